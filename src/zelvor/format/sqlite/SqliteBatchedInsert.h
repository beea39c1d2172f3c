// Inserts rows into one table several at a time: one statement with many VALUES
// tuples runs SQLite's insert program once for all its rows (opening the table and its indexes
// once), which costs a fraction of one statement run per row. The rows go in in the order given,
// exactly as row-by-row inserts would put them. Values are held until a statement's worth of
// rows is complete; finish() writes the rest. NaN is stored as NULL, as SQLite stores it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Zelvor
{
  class SqliteDatabase;
  class SqliteStatement;

  class SqliteBatchedInsert
  {
  public:
    // At most this many parameters per statement (the smallest limit SQLite builds have had).
    static constexpr std::size_t MAX_PARAMETERS = 999;

    // `columns` are quoted as given; the caller vouches for the names (they cannot be bound).
    SqliteBatchedInsert(SqliteDatabase& db, const std::string& table, const std::vector<std::string>& columns);
    ~SqliteBatchedInsert();
    SqliteBatchedInsert(const SqliteBatchedInsert&) = delete;
    SqliteBatchedInsert& operator=(const SqliteBatchedInsert&) = delete;

    // The next value of the current row, column after column.
    void add(std::int64_t value)
    {
      Value v{Kind::Integer, 0, {}};
      v.integer = value;
      values_.push_back(v);
    }
    void add(int value) { add(static_cast<std::int64_t>(value)); }
    void add(double value)
    {
      Value v{Kind::Real, 0, {}};
      v.real = value;
      values_.push_back(v);
    }
    // Text is copied.
    void add(std::string_view text)
    {
      Value v{Kind::Text, 0, {}};
      v.integer = static_cast<std::int64_t>(texts_.size());
      values_.push_back(v);
      texts_.emplace_back(text);
    }
    // Text that stays valid until finish() returns: not copied.
    void addLasting(std::string_view text);
    void addNull() { values_.push_back(Value{Kind::Null, 0, {}}); }
    // Ends the current row (it must have a value for every column); writes a full statement.
    void endRow();
    // Writes the rows held.
    void finish();

  private:
    enum class Kind : unsigned char
    {
      Integer,
      Real,
      Text,
      LastingText,
      Null
    };
    struct Value
    {
      Kind kind;
      std::uint32_t size; // lasting text: its length
      union
      {
        std::int64_t integer; // text: its index in texts_
        double real;
        const char* data; // lasting text
      };
    };

    std::unique_ptr<SqliteStatement> prepare_(std::size_t rows) const;
    void write_(SqliteStatement& statement, std::size_t rows);

    SqliteDatabase& db_;
    std::string head_; // INSERT INTO "table" ("a", "b") VALUES
    std::size_t columns_;
    std::size_t rows_per_statement_;
    std::unique_ptr<SqliteStatement> full_; // made on first use
    std::vector<Value> values_;
    std::vector<std::string> texts_;
  };
} // namespace Zelvor
