// A small RAII layer over SQLite: a database handle and prepared statements with bound
// parameters. SQL text is always constant; values only ever enter through bind().
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace Zelvor
{
  class SqliteStatement;

  class SqliteDatabase
  {
  public:
    enum class Mode
    {
      READ_ONLY,
      // Read-only and immutable, opened by URI: looking inside never touches the database or its journal.
      INSPECT,
      READ_WRITE,
      CREATE // read-write, created when absent
    };

    // Turns off SQLite's count of its memory, which takes a global lock on every allocation. A
    // process-wide choice for the program's start-up: only before the first database is opened.
    // Throws InternalToolError when SQLite refuses (it was already in use).
    static void disableMemoryStatistics();

    // Throws FileNotFound (read modes, missing file) or FileNotReadable / UnableToCreateFile.
    // Later calls throw ParseError naming the file when it is damaged or not SQLite, or lacks a
    // table or column that a statement names; IOException for other failures.
    SqliteDatabase(const std::string& path, Mode mode);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Runs constant SQL without parameters (schema statements, pragmas, transactions).
    void execute(const char* sql);
    // Whether a transaction is open. A write that fails (full disk, size limit) may end it: SQLite
    // then rolls it back by itself.
    bool inTransaction() const;
    // For failure paths: rolls back the open transaction, if any, and plays back the journal that a
    // failed write may have left, so that the file holds its last commit again (and no journal is
    // left beside it). Never throws: the failure that led here is the one to report.
    void rollbackAfterFailure() noexcept;
    // Whether the statement that failed last broke a constraint of the schema (a unique key, say).
    bool brokeConstraint() const;
    SqliteStatement prepare(const char* sql);
    bool tableExists(const std::string& table);
    // Row id of the last row this connection inserted.
    std::int64_t lastInsertRowId() const;
    // Column names of a table (via a bound-parameter query of pragma_table_info).
    std::vector<std::string> columnNames(const std::string& table);
    // Reads every page (PRAGMA quick_check); throws ParseError naming the file and the first
    // problem found when a page or b-tree is damaged.
    void checkIntegrity();

    const std::string& path() const { return path_; }
    sqlite3* handle() const { return db_; }

    // An extended result code of a write that the disk, a file-size limit or a read-only file
    // refused (a failed read is not one).
    static bool isWriteFailure(int extended_code);
    // Whether an extended result code says the file is damaged or no SQLite database (bad input).
    static bool isDamagedFile(int extended_code);

  private:
    sqlite3* db_ = nullptr;
    std::string path_;
  };

  class SqliteStatement
  {
  public:
    SqliteStatement(SqliteDatabase& db, const char* sql);
    ~SqliteStatement();
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&&) = delete;
    SqliteStatement(const SqliteStatement&) = delete;

    // Parameters are 1-based, as in SQLite.
    SqliteStatement& bind(int index, std::int64_t value);
    SqliteStatement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    SqliteStatement& bind(int index, double value);
    SqliteStatement& bind(int index, std::string_view text);
    SqliteStatement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    SqliteStatement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    // Text not copied: it must stay valid until the parameter is bound anew or the bindings are
    // cleared (reset(true)).
    SqliteStatement& bindLasting(int index, std::string_view text);
    SqliteStatement& bindBlob(int index, const void* data, std::size_t size);
    SqliteStatement& bindNull(int index);

    // Advances to the next row: true when a row is available, false when done.
    [[nodiscard]] bool step();
    // Steps to the one row of a scalar query (a count, say) and returns its first column;
    // ParseError naming the database when the query gives no row.
    std::int64_t singleInt64();
    // Runs a statement that returns no rows.
    void run();
    // Ready for the next execution; bindings are kept unless cleared.
    void reset(bool clear_bindings = false);

    int columnCount() const;
    bool isNull(int column) const;
    // True for an integer or floating value (not NULL, text or blob).
    bool isNumber(int column) const;
    std::int64_t getInt64(int column) const;
    int getInt(int column) const { return static_cast<int>(getInt64(column)); }
    double getDouble(int column) const;
    std::string getText(int column) const;
    std::string_view getBlob(int column) const;

  private:
    void check_(int rc, const char* what) const;
    SqliteDatabase* db_;
    sqlite3_stmt* stmt_ = nullptr;
  };
} // namespace Zelvor
