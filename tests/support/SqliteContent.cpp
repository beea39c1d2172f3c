/*
 * Dumps an SQLite file as text, first the sqlite_master rows and then each table's rows, so two
 * files with equal content give equal strings.
 */
#include "SqliteContent.h"

#include <zelvor/format/sqlite/SqliteDatabase.h>

#include <bit>
#include <cstdint>
#include <vector>

namespace ZelvorTest
{
  namespace
  {
    // An integer, or a real to the last bit.
    std::string exactNumber(std::int64_t integer, double real)
    {
      // Printing the real's bit pattern means values that look alike in decimal still differ.
      return std::to_string(integer) + "/" + std::to_string(std::bit_cast<std::uint64_t>(real));
    }
  } // namespace

  std::string sqliteContent(const std::filesystem::path& path)
  {
    Zelvor::SqliteDatabase db(path.string(), Zelvor::SqliteDatabase::Mode::READ_ONLY);
    std::string out;
    std::vector<std::string> tables;
    // The schema rows include indexes and other objects, but only tables are dumped below.
    auto schema = db.prepare("SELECT type, name, sql FROM sqlite_master ORDER BY rowid");
    while (schema.step())
    {
      out += schema.getText(0) + " " + schema.getText(1) + ": " + schema.getText(2) + "\n";
      if (schema.getText(0) == "table") tables.push_back(schema.getText(1));
    }
    for (const auto& table : tables)
    {
      // rowid comes first, and the table name is double-quoted as an identifier.
      const std::string sql = "SELECT rowid, * FROM \"" + table + "\" ORDER BY rowid";
      auto rows = db.prepare(sql.c_str());
      while (rows.step())
      {
        out += table;
        for (int c = 0; c < rows.columnCount(); ++c)
        {
          // Texts and blobs alike are written through getBlob, between single quotes.
          if (rows.isNull(c)) out += " NULL";
          else if (rows.isNumber(c)) out += " " + exactNumber(rows.getInt64(c), rows.getDouble(c));
          else out += " '" + std::string(rows.getBlob(c)) + "'";
        }
        out += "\n";
      }
    }
    return out;
  }
} // namespace ZelvorTest
