/*
 * Wraps one sqlite3 connection and its prepared statements, turning every SQLite result code into
 * one of the program's exceptions. The constructor maps each Mode to open flags and turns on
 * extended result codes. isDamagedFile() and isWriteFailure() classify those codes. Every
 * statement call passes its code to check_(), which hands failures to throwFailure(). There, a
 * damaged file becomes ParseError, a failed read FileNotReadable, a refused write
 * UnableToCreateFile, and anything else IOException, each with the system error text when there is
 * one.
 */
#include <zelvor/format/sqlite/SqliteDatabase.h>

#include <zelvor/base/AtomicFileWriter.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace Zelvor
{
  namespace
  {
    // SQLite URI of a path: reserved characters percent-encoded, opened read-only and immutable.
    std::string immutableUri(const std::string& path)
    {
      std::string uri = "file:";
      // The path is made absolute first, since a file: URI is not resolved against the working
      // directory.
      for (unsigned char c : File::absolutePath(path))
      {
        // The bytes escaped are '%', '?' and '#', which carry meaning in a URI, plus control and
        // non-ASCII bytes. A space (0x20) is kept as it is.
        if (c == '%' || c == '?' || c == '#' || c < 0x20 || c >= 0x7F)
        {
          char escaped[4];
          // "%%%02X" writes a percent sign and two hex digits, so byte 0xC3 becomes %C3. Those
          // three characters and the terminating NUL fill all four bytes of escaped.
          std::snprintf(escaped, sizeof escaped, "%%%02X", c);
          uri += escaped;
        }
        else
        {
          uri += static_cast<char>(c);
        }
      }
      // immutable=1 tells SQLite that the file never changes, so it takes no locks and ignores any
      // journal.
      return uri + "?mode=ro&immutable=1";
    }

    // SQLite's failures by their cause: writes that the disk, a size limit or a read-only file
    // refuse are an output that cannot be written; a failed read an input that cannot be read.
    [[noreturn]] void throwFailure(sqlite3* db, const std::string& path, int rc, const std::string& message)
    {
      // A damaged or foreign file is bad input, not an internal fault: the error names the file.
      if (SqliteDatabase::isDamagedFile(rc))
      {
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path,
                                    "damaged or not an SQLite database (" + message + ")");
      }
      std::string text = message;
      // The system errno is only available from an open connection; without one it stays 0.
      int error_number = db ? sqlite3_system_errno(db) : 0;
      // A commit that failed leaves the connection without the system's error; the database file
      // keeps the last one.
      if (error_number == 0 && db && SqliteDatabase::isWriteFailure(rc))
        sqlite3_file_control(db, "main", SQLITE_FCNTL_LAST_ERRNO, &error_number);
      if (error_number != 0)
      {
        text += " (" + std::string(std::strerror(error_number)) + ")";
      }
      // A failed read names the input path in FileNotReadable.
      if (rc == SQLITE_IOERR_READ || rc == SQLITE_IOERR_SHORT_READ)
      {
        throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path, text);
      }
      if (SqliteDatabase::isWriteFailure(rc))
      {
        // A refused write is reported against outputNameOf(path) rather than the path itself.
        throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, outputNameOf(path), text);
      }
      // Every other failure, busy or misuse, say, becomes a plain IOException.
      throw Exception::IOException(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path, text);
    }
  } // namespace

  void SqliteDatabase::disableMemoryStatistics()
  {
    // SQLITE_CONFIG_MEMSTATUS is a global setting, which SQLite accepts only before it is
    // initialised.
    const int rc = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    if (rc != SQLITE_OK)
    {
      throw Exception::InternalToolError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                         std::string("SQLite refused to turn off its memory statistics: ") +
                                           sqlite3_errstr(rc));
    }
  }

  SqliteDatabase::SqliteDatabase(const std::string& path, Mode mode) : path_(path)
  {
    // A missing file is caught here, so it gives FileNotFound rather than SQLite's vaguer open
    // error.
    if (mode != Mode::CREATE && !std::filesystem::exists(path))
    {
      throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path);
    }
    // NOMUTEX leaves the connection without its own mutex, so each connection must be used by one
    // thread at a time.
    int flags = SQLITE_OPEN_NOMUTEX;
    switch (mode)
    {
      case Mode::READ_ONLY: flags |= SQLITE_OPEN_READONLY; break;
      // The URI flag makes SQLite read the "file:" name and its query parameters as a URI.
      case Mode::INSPECT: flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI; break;
      case Mode::READ_WRITE: flags |= SQLITE_OPEN_READWRITE; break;
      case Mode::CREATE: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
    }
    const std::string name = mode == Mode::INSPECT ? immutableUri(path) : path;
    const int rc = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK)
    {
      // sqlite3_open_v2 usually returns a handle even when it fails; that handle carries the
      // message and still has to be closed.
      const std::string message = db_ ? sqlite3_errmsg(db_) : "cannot open database";
      sqlite3_close(db_);
      db_ = nullptr;
      if (mode == Mode::CREATE) throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path, message);
      throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path, message);
    }
    // Without extended codes SQLite reports only primary ones, and SQLITE_IOERR_READ could not be
    // told apart from a failed write.
    sqlite3_extended_result_codes(db_, 1);
  }

  bool SqliteDatabase::isDamagedFile(int extended_code)
  {
    // The low byte is the primary code, so SQLITE_CORRUPT_INDEX masks to SQLITE_CORRUPT and counts
    // as damage.
    const int primary = extended_code & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT || extended_code == SQLITE_IOERR_SHORT_READ;
  }

  bool SqliteDatabase::isWriteFailure(int extended_code)
  {
    const int primary = extended_code & 0xff;
    // Every I/O error except the two read failures counts as a write failure, SQLITE_IOERR_WRITE
    // or SQLITE_IOERR_FSYNC, for example.
    if (primary == SQLITE_IOERR) return extended_code != SQLITE_IOERR_READ && extended_code != SQLITE_IOERR_SHORT_READ;
    return primary == SQLITE_FULL || primary == SQLITE_READONLY;
  }

  // close_v2 accepts a connection that still has unfinalized statements; SQLite frees it once the
  // last of them is finalized.
  SqliteDatabase::~SqliteDatabase() { sqlite3_close_v2(db_); }

  void SqliteDatabase::execute(const char* sql)
  {
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK)
    {
      // The message is copied before SQLite's buffer is freed.
      const std::string message = error ? error : "SQL error";
      sqlite3_free(error);
      throwFailure(db_, path_, sqlite3_extended_errcode(db_), message);
    }
  }

  // SQLite leaves autocommit mode exactly while a transaction is open.
  bool SqliteDatabase::inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

  void SqliteDatabase::rollbackAfterFailure() noexcept
  {
    // Results are ignored, since this must not throw while another failure is being reported.
    if (inTransaction()) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    // After a failed write SQLite may have ended the transaction but left the file grown and its
    // journal in place; the next read plays the journal back and removes it.
    sqlite3_exec(db_, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  }

  bool SqliteDatabase::brokeConstraint() const { return (sqlite3_extended_errcode(db_) & 0xff) == SQLITE_CONSTRAINT; }

  SqliteStatement SqliteDatabase::prepare(const char* sql) { return SqliteStatement(*this, sql); }

  bool SqliteDatabase::tableExists(const std::string& table)
  {
    // The table name is bound to ?1, so it never enters the SQL text.
    auto stmt = prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    stmt.bind(1, table);
    // Any row found means a table of that name exists.
    return stmt.step();
  }

  std::vector<std::string> SqliteDatabase::columnNames(const std::string& table)
  {
    auto stmt = prepare("SELECT name FROM pragma_table_info(?1)");
    stmt.bind(1, table);
    std::vector<std::string> names;
    while (stmt.step()) names.push_back(stmt.getText(0));
    return names;
  }

  void SqliteDatabase::checkIntegrity()
  {
    // quick_check(1) stops at the first problem, and its single row reads "ok" when there is none.
    auto stmt = prepare("PRAGMA quick_check(1)");
    // A query that gives no row at all counts as damage too.
    const std::string verdict = stmt.step() ? stmt.getText(0) : std::string("no verdict");
    if (verdict != "ok")
    {
      throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path_,
                                  "the SQLite file is damaged (" + verdict + ")");
    }
  }

  SqliteStatement::SqliteStatement(SqliteDatabase& db, const char* sql) : db_(&db)
  {
    // A length of -1 makes SQLite read the SQL up to its terminating NUL.
    const int rc = sqlite3_prepare_v2(db.handle(), sql, -1, &stmt_, nullptr);
    // Our SQL is constant, so a plain error here means the file lacks a table or column it names.
    if ((rc & 0xff) == SQLITE_ERROR)
    {
      throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, db.path(),
                                  std::string("not the expected layout (") + sqlite3_errmsg(db.handle()) + ")");
    }
    // Any other failure, a damaged file or a busy database, say, goes through check_.
    check_(rc, "prepare");
  }

  SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept : db_(other.db_), stmt_(other.stmt_)
  {
    // The moved-from statement holds null, and finalizing null does nothing in SQLite.
    other.stmt_ = nullptr;
  }

  SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

  void SqliteStatement::check_(int rc, const char* what) const
  {
    // SQLITE_ROW and SQLITE_DONE are the normal results of step, so they pass along with
    // SQLITE_OK.
    if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
    if (SqliteDatabase::isDamagedFile(sqlite3_extended_errcode(db_->handle())))
    {
      // A damaged file is reported without the operation prefix, since its ParseError already
      // names the file.
      throwFailure(db_->handle(), db_->path(), sqlite3_extended_errcode(db_->handle()), sqlite3_errmsg(db_->handle()));
    }
    // Other failures carry their operation, as in "step: disk I/O error".
    throwFailure(db_->handle(), db_->path(), sqlite3_extended_errcode(db_->handle()),
                 std::string(what) + ": " + sqlite3_errmsg(db_->handle()));
  }

  SqliteStatement& SqliteStatement::bind(int index, std::int64_t value)
  {
    check_(sqlite3_bind_int64(stmt_, index, value), "bind");
    return *this;
  }
  SqliteStatement& SqliteStatement::bind(int index, double value)
  {
    check_(sqlite3_bind_double(stmt_, index, value), "bind");
    return *this;
  }
  SqliteStatement& SqliteStatement::bind(int index, std::string_view text)
  {
    // SQLITE_TRANSIENT makes SQLite take its own copy before the call returns.
    check_(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8), "bind");
    return *this;
  }
  SqliteStatement& SqliteStatement::bindLasting(int index, std::string_view text)
  {
    // SQLITE_STATIC makes SQLite keep only the pointer, which is why the text must outlive its
    // binding.
    check_(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8), "bind");
    return *this;
  }
  SqliteStatement& SqliteStatement::bindBlob(int index, const void* data, std::size_t size)
  {
    check_(sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_TRANSIENT), "bind");
    return *this;
  }
  SqliteStatement& SqliteStatement::bindNull(int index)
  {
    check_(sqlite3_bind_null(stmt_, index), "bind");
    return *this;
  }

  bool SqliteStatement::step()
  {
    const int rc = sqlite3_step(stmt_);
    check_(rc, "step");
    return rc == SQLITE_ROW;
  }

  std::int64_t SqliteStatement::singleInt64()
  {
    // A statement that gives no row at all throws ParseError naming the database path.
    if (!step()) throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, db_->path(), "a scalar query gave no row");
    const std::int64_t value = getInt64(0);
    // The reset lets the same statement run again, and its bindings are kept.
    reset();
    return value;
  }

  void SqliteStatement::run()
  {
    // Any rows the statement gives are stepped through and discarded.
    while (step())
    {
    }
    reset();
  }

  void SqliteStatement::reset(bool clear_bindings)
  {
    // sqlite3_reset repeats the last step's error code; step has already reported it, so it is
    // ignored here.
    sqlite3_reset(stmt_);
    // Clearing sets every parameter back to NULL.
    if (clear_bindings) sqlite3_clear_bindings(stmt_);
  }

  int SqliteStatement::columnCount() const { return sqlite3_column_count(stmt_); }
  bool SqliteStatement::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  bool SqliteStatement::isNumber(int column) const
  {
    const int type = sqlite3_column_type(stmt_, column);
    return type == SQLITE_INTEGER || type == SQLITE_FLOAT;
  }
  std::int64_t SqliteDatabase::lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

  std::int64_t SqliteStatement::getInt64(int column) const { return sqlite3_column_int64(stmt_, column); }
  double SqliteStatement::getDouble(int column) const { return sqlite3_column_double(stmt_, column); }
  std::string SqliteStatement::getText(int column) const
  {
    const auto* text = sqlite3_column_text(stmt_, column);
    // The text is fetched before its byte count, which SQLite requires for the length to match. A
    // NULL column gives an empty string, and the explicit length keeps any embedded NUL bytes.
    return text ? std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(stmt_, column)) : std::string();
  }
  std::string_view SqliteStatement::getBlob(int column) const
  {
    const void* data = sqlite3_column_blob(stmt_, column);
    // The view points into SQLite's memory and is valid only until the next step, reset or
    // finalize.
    return data ? std::string_view(static_cast<const char*>(data), sqlite3_column_bytes(stmt_, column)) : std::string_view();
  }
} // namespace Zelvor
