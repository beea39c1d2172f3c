/*
 * Gathers values row by row and writes them with multi-row INSERT statements. endRow() writes as
 * soon as a full statement's worth of rows is held, and it reuses one statement prepared for that
 * size. finish() prepares a statement sized to whatever is left. Values wait in values_, and
 * copied texts wait in texts_, where values_ refers to them by index.
 */
#include <zelvor/format/sqlite/SqliteBatchedInsert.h>

#include <zelvor/base/Exception.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>

#include <algorithm>
#include <cstdint>

namespace Zelvor
{
  SqliteBatchedInsert::SqliteBatchedInsert(SqliteDatabase& db, const std::string& table,
                                           const std::vector<std::string>& columns)
    : db_(db), columns_(columns.size()), rows_per_statement_(std::max<std::size_t>(1, MAX_PARAMETERS / std::max<std::size_t>(1, columns.size())))
  {
    if (columns.empty() || columns.size() > MAX_PARAMETERS)
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                       "A batched insert into '" + table + "' needs 1 to " +
                                         std::to_string(MAX_PARAMETERS) + " columns, not " +
                                         std::to_string(columns.size()) + ".");
    }
    head_ = "INSERT INTO \"" + table + "\" (";
    // Column names go in between double quotes as given, so the SQL text is fixed for the object's
    // life.
    for (std::size_t c = 0; c < columns.size(); ++c) head_ += (c ? ", \"" : "\"") + columns[c] + "\"";
    head_ += ") VALUES ";
    values_.reserve(rows_per_statement_ * columns_);
  }

  SqliteBatchedInsert::~SqliteBatchedInsert() = default;

  void SqliteBatchedInsert::addLasting(std::string_view text)
  {
    if (text.size() > UINT32_MAX)
    {
      add(text); // copied: a length this large does not fit beside the pointer
      return;
    }
    Value v{Kind::LastingText, static_cast<std::uint32_t>(text.size()), {}};
    v.data = text.data();
    values_.push_back(v);
  }

  std::unique_ptr<SqliteStatement> SqliteBatchedInsert::prepare_(std::size_t rows) const
  {
    std::string tuple = "(?";
    for (std::size_t c = 1; c < columns_; ++c) tuple += ", ?";
    tuple += ")";
    std::string sql = head_;
    // The estimate counts each tuple plus the ", " that separates it from the next.
    sql.reserve(head_.size() + rows * (tuple.size() + 2));
    for (std::size_t r = 0; r < rows; ++r)
    {
      if (r > 0) sql += ", ";
      sql += tuple;
    }
    return std::make_unique<SqliteStatement>(db_, sql.c_str());
  }

  void SqliteBatchedInsert::endRow()
  {
    // Only whole rows are checked: with 3 columns, 7 held values throw and 6 pass.
    if (values_.size() % columns_ != 0)
    {
      throw Exception::InvalidSize(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                   "A row of a batched insert needs " + std::to_string(columns_) + " values.");
    }
    // Below a full statement's worth, the row simply stays held.
    if (values_.size() < rows_per_statement_ * columns_) return;
    // The full-size statement is prepared on the first full batch and reused for every later one.
    if (!full_) full_ = prepare_(rows_per_statement_);
    write_(*full_, rows_per_statement_);
  }

  void SqliteBatchedInsert::finish()
  {
    // Fewer rows than a full statement's are left (endRow() writes every full one).
    const std::size_t rows = values_.size() / columns_;
    // A statement sized to the remaining rows is prepared for this single run and freed when it
    // returns.
    if (rows > 0) write_(*prepare_(rows), rows);
  }

  void SqliteBatchedInsert::write_(SqliteStatement& statement, std::size_t rows)
  {
    // Every parameter is bound for every run; texts are not copied (they outlive the run).
    statement.reset();
    for (std::size_t i = 0; i < rows * columns_; ++i)
    {
      const Value& v = values_[i];
      // SQLite parameters start at 1, so value i binds to parameter i + 1, and the value for row
      // r, column c sits at r * columns_ + c.
      const int index = static_cast<int>(i + 1);
      switch (v.kind)
      {
        case Kind::Integer: statement.bind(index, v.integer); break;
        case Kind::Real: statement.bind(index, v.real); break;
        // A copied text is bound without a second copy; texts_ keeps it alive until the bindings
        // are cleared below.
        case Kind::Text: statement.bindLasting(index, std::string_view(texts_[static_cast<std::size_t>(v.integer)])); break;
        case Kind::LastingText: statement.bindLasting(index, std::string_view(v.data, v.size)); break;
        case Kind::Null: statement.bindNull(index); break;
      }
    }
    statement.run();
    statement.reset(true); // before the texts go
    // Both vectors start empty again, so the text indices of the next rows count from zero, as
    // texts_ does.
    values_.clear();
    texts_.clear();
  }
} // namespace Zelvor
