/*
 * Converts between SQLite tables and Parquet files, one file per table. Table and column names are
 * limited to upper-case letters, digits and '_'; each table maps to its lower-case name plus
 * ".parquet", and back. Export reads a table's columns and types from SQLite, picks a Parquet type
 * for each, and streams the rows in rowid order in batches. Import builds a table from a file's
 * schema and inserts every row group within one transaction. The name checks come before any name
 * is put into SQL text or a file name.
 */
#include <zelvor/format/grzpq/GRZParquetTables.h>

#include <zelvor/base/Exception.h>
#include <zelvor/format/parquet/ParquetFileReader.h>
#include <zelvor/format/parquet/ParquetFileWriter.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>
#include <zelvor/format/sqlite/SqliteTransaction.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace Zelvor
{
  namespace
  {
    // Rows buffered during export before each writeBatch call.
    constexpr std::size_t BATCH_ROWS = 65536;
    const char* SUFFIX = ".parquet";

    // Examples: "SCORE_MS1" passes, while "1A", "score" and the empty name fail. No accepted name
    // can contain the '"' that sqlName wraps around it.
    bool validName(const std::string& name)
    {
      if (name.empty() || !std::isupper(static_cast<unsigned char>(name[0]))) return false;
      return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_';
      });
    }

    // Tables whose ID column numbers their rows (and is assigned by SQLite on insert).
    bool hasRowId(const std::string& table)
    {
      // On import, an Int64 ID in these tables becomes INTEGER PRIMARY KEY, an alias of rowid.
      // Export's ORDER BY rowid then follows ID, and a duplicate ID fails the insert.
      static const std::set<std::string> tables = {"RUN",     "FEATURE",   "GENE",      "PROTEIN",
                                                   "PEPTIDE", "PRECURSOR", "TRANSITION"};
      return tables.count(table) > 0;
    }

    std::string sqlName(const std::string& name) { return "\"" + name + "\""; }

    // A name from a file as a message shows it: bytes outside printable ASCII as \xNN.
    std::string shownName(const std::string& name)
    {
      // Example: "A\nB" is shown as "A\x0aB". Byte 0x7F and bytes 0x80 and up are escaped too.
      std::string shown;
      for (const unsigned char c : name)
      {
        if (c >= 0x20 && c < 0x7F)
        {
          shown += static_cast<char>(c);
          continue;
        }
        static const char* const digits = "0123456789abcdef";
        shown += {'\\', 'x', digits[c >> 4], digits[c & 0xF]};
      }
      return shown;
    }

    // The column type from SQLite's affinity rules; a column without a declared type (or with
    // NUMERIC affinity) takes the widest type of the values it holds.
    ParquetType columnType(SqliteDatabase& db, const std::string& table, const std::string& column,
                           std::string declared)
    {
      // The checks run in order, so "BIGINT" gives Int64, "VARCHAR(10)" gives String and "DOUBLE"
      // gives Double. "FLOATING POINT" gives Int64, because "POINT" contains "INT" and INT is
      // tested first.
      std::transform(declared.begin(), declared.end(), declared.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      const auto has = [&](const char* part) { return declared.find(part) != std::string::npos; };
      if (has("INT")) return ParquetType::Int64;
      if (has("CHAR") || has("TEXT") || has("CLOB")) return ParquetType::String;
      if (has("REAL") || has("FLOA") || has("DOUB")) return ParquetType::Double;
      // A full scan of the column. Any text or blob makes it String, else any real makes it
      // Double, else integer values make it Int64. A column that is all null, or a table that is
      // empty, gives Double.
      const std::string sql = "SELECT DISTINCT typeof(" + sqlName(column) + ") FROM " + sqlName(table);
      auto stmt = db.prepare(sql.c_str());
      std::set<std::string> kinds;
      while (stmt.step()) kinds.insert(stmt.getText(0));
      if (kinds.count("text") || kinds.count("blob")) return ParquetType::String;
      if (kinds.count("real")) return ParquetType::Double;
      if (kinds.count("integer")) return ParquetType::Int64;
      return ParquetType::Double;
    }

    // Bool and Int32 widen to INT, and Float widens to REAL. Any other type returns nullptr, and
    // importTable rejects it.
    const char* declaredOfType(ParquetType type)
    {
      switch (type)
      {
        case ParquetType::Bool:
        case ParquetType::Int32:
        case ParquetType::Int64:
          return "INT";
        case ParquetType::Float:
        case ParquetType::Double:
          return "REAL";
        case ParquetType::String:
          return "TEXT";
        default:
          return nullptr;
      }
    }

    // The value is read as the column's Parquet type, not SQLite's storage type. In a column typed
    // Double, an integer 3 is written as 3.0.
    void appendValue(ParquetColumn& column, const SqliteStatement& stmt, int index)
    {
      if (stmt.isNull(index))
      {
        column.appendNull();
        return;
      }
      switch (column.type())
      {
        case ParquetType::Int64:
          column.append(stmt.getInt64(index));
          break;
        case ParquetType::String:
          column.append(stmt.getText(index));
          break;
        default:
          column.append(stmt.getDouble(index));
      }
    }

    // Bool values are stored as bytes and bound as integer 0 or 1; Int32 and Float are widened to
    // fit SQLite's 64-bit integer and double binds.
    void bindValue(SqliteStatement& stmt, int index, const ParquetColumn& column, std::size_t row)
    {
      if (column.isNull(row))
      {
        stmt.bindNull(index);
        return;
      }
      switch (column.type())
      {
        case ParquetType::Bool:
          stmt.bind(index, static_cast<std::int64_t>(column.values<std::uint8_t>()[row]));
          break;
        case ParquetType::Int32:
          stmt.bind(index, static_cast<std::int64_t>(column.values<std::int32_t>()[row]));
          break;
        case ParquetType::Int64:
          stmt.bind(index, column.values<std::int64_t>()[row]);
          break;
        case ParquetType::Float:
          stmt.bind(index, static_cast<double>(column.values<float>()[row]));
          break;
        case ParquetType::Double:
          stmt.bind(index, column.values<double>()[row]);
          break;
        default:
          stmt.bind(index, column.stringAt(row));
      }
    }

  } // namespace

  namespace GRZParquetTables
  {
    std::filesystem::path directoryPath(const std::string& path)
    {
      // Example: "a.grzpq/" relative to "/w" becomes "/w/a.grzpq/" with an empty filename, and so
      // becomes "/w/a.grzpq".
      fs::path p = fs::absolute(fs::path(path)).lexically_normal();
      if (p.filename().empty()) p = p.parent_path(); // trailing '/'
      return p;
    }

    void checkName(const std::string& name)
    {
      if (!validName(name))
      {
        throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                         "Invalid GRZPQ table or column name '" + name +
                                           "' (upper-case letters, digits and '_' only).");
      }
    }

    std::string fileName(const std::string& table)
    {
      // Checked first, so a name that could not be a table never becomes a path. Example:
      // "SCORE_MS1" gives "score_ms1.parquet".
      checkName(table);
      std::string lower = table;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      return lower + SUFFIX;
    }

    std::string tableName(const std::string& file_name)
    {
      const std::string suffix = SUFFIX;
      // A name without the suffix, or exactly ".parquet", yields an empty string, meaning "not a
      // table file".
      if (file_name.size() <= suffix.size() || file_name.compare(file_name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return {};
      std::string table = file_name.substr(0, file_name.size() - suffix.size());
      for (char& c : table)
      {
        // Any upper-case letter rejects the file, so "Run.parquet" is ignored and only names that
        // fileName could produce map to tables. "run.parquet" gives "RUN".
        if (std::isupper(static_cast<unsigned char>(c))) return {};
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      return validName(table) ? table : std::string();
    }

    std::vector<std::string> listTables(SqliteDatabase& db)
    {
      std::vector<std::string> tables;
      // SQLite's internal tables are excluded. The names come back sorted.
      auto stmt = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                             "ORDER BY name");
      while (stmt.step()) tables.push_back(stmt.getText(0));
      return tables;
    }

    std::vector<std::string> listArchiveTables(const std::string& directory)
    {
      std::vector<std::string> tables;
      // Directories and files with no table name are skipped; sorting fixes the order in which
      // tables load.
      for (const auto& entry : fs::directory_iterator(directory))
      {
        if (!entry.is_regular_file()) continue;
        const std::string table = tableName(entry.path().filename().string());
        if (!table.empty()) tables.push_back(table);
      }
      std::sort(tables.begin(), tables.end());
      return tables;
    }

    void exportTable(SqliteDatabase& db, const std::string& table, const std::string& path)
    {
      checkName(table);
      ParquetSchema schema;
      std::vector<std::pair<std::string, std::string>> declared;
      {
        auto info = db.prepare("SELECT name, type FROM pragma_table_info(?1)");
        info.bind(1, table);
        while (info.step())
        {
          const std::string column = info.getText(0);
          checkName(column);
          declared.emplace_back(column, info.getText(1));
        }
      }
      for (const auto& [column, type] : declared)
        schema.fields.push_back(ParquetField::scalar(column, columnType(db, table, column, type)));
      if (schema.fields.empty())
      {
        throw Exception::ElementNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "table " + table);
      }
      std::string sql = "SELECT ";
      for (std::size_t i = 0; i < schema.fields.size(); ++i) sql += (i ? ", " : "") + sqlName(schema.fields[i].name);
      // rowid order keeps the rows as they were inserted, or in ID order for the tables where ID
      // is the rowid.
      sql += " FROM " + sqlName(table) + " ORDER BY rowid";

      ParquetWriteConfig config;
      config.key_value_metadata[FORMAT_KEY] = FORMAT_VERSION;
      config.key_value_metadata["zelvor.grzpq.table"] = table;
      ParquetFileWriter writer;
      writer.open(path, schema, config);
      try
      {
        ParquetTable batch(schema);
        auto stmt = db.prepare(sql.c_str());
        while (stmt.step())
        {
          for (std::size_t i = 0; i < schema.fields.size(); ++i)
            appendValue(batch.column(i), stmt, static_cast<int>(i));
          if (batch.rowCount() >= BATCH_ROWS)
          {
            writer.writeBatch(batch);
            batch.clearRows();
          }
        }
        // The final partial batch is written. For a table with no rows, an empty batch is still
        // written. Example: exactly 65536 rows are written inside the loop, and here the batch is
        // empty with rowsWritten nonzero, so nothing more is written.
        if (batch.rowCount() > 0 || writer.rowsWritten() == 0) writer.writeBatch(batch);
        writer.close();
      }
      catch (...)
      {
        // Any failure discards the writer and rethrows.
        writer.discard();
        throw;
      }
    }

    void importTable(SqliteDatabase& db, const std::string& path, const std::string& table)
    {
      checkName(table);
      ParquetFileReader reader(path);
      const ParquetSchema& schema = reader.schema();
      // Nested or unsupported columns, or a file with no columns, reject the whole file before the
      // table is touched.
      if (!reader.unsupportedColumns().empty() || schema.fields.empty())
      {
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path,
                                    "not a GRZPQ table (nested or unsupported columns)");
      }
      std::string create = "CREATE TABLE " + sqlName(table) + "(";
      std::string insert = "INSERT INTO " + sqlName(table) + " (";
      std::string values;
      std::set<std::string> names;
      for (std::size_t i = 0; i < schema.fields.size(); ++i)
      {
        const ParquetField& field = schema.fields[i];
        // names.insert returns false on the second occurrence of a name, so a duplicate column is
        // reported as "occurs twice".
        if (!validName(field.name) || !names.insert(field.name).second)
        {
          throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path,
                                      "the column name '" + shownName(field.name) +
                                        (validName(field.name) ? "' occurs twice"
                                                               : "' is not a GRZPQ name (upper-case letters, digits "
                                                                 "and '_' only)"));
        }
        const char* declared = declaredOfType(field.type);
        if (declared == nullptr)
        {
          throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path,
                                      "column '" + field.name + "' has the unsupported type " +
                                        parquetTypeName(field.type));
        }
        // Only an Int64 ID in the tables listed by hasRowId becomes the primary key. An Int32 ID,
        // or an ID in any other table, stays a plain INT column.
        const bool row_id = field.name == "ID" && hasRowId(table) && field.type == ParquetType::Int64;
        create += (i ? ", " : "") + sqlName(field.name) + " " + (row_id ? "INTEGER PRIMARY KEY" : declared);
        insert += (i ? ", " : "") + sqlName(field.name);
        // Parameters are numbered from 1: three columns give "?1, ?2, ?3".
        values += (i ? ", ?" : "?") + std::to_string(i + 1);
      }
      create += ")";
      insert += ") VALUES (" + values + ")";

      SqliteTransaction transaction(db);
      // The drop, the create and every insert share the transaction, and commit() is reached only
      // when every row is inserted.
      const std::string drop = "DROP TABLE IF EXISTS " + sqlName(table);
      db.execute(drop.c_str());
      db.execute(create.c_str());
      auto stmt = db.prepare(insert.c_str());
      // One row group is held in memory at a time.
      for (int group = 0; group < reader.rowGroupCount(); ++group)
      {
        const ParquetTable batch = reader.readRowGroup(group);
        for (std::size_t row = 0; row < batch.rowCount(); ++row)
        {
          for (std::size_t c = 0; c < batch.columnCount(); ++c)
            bindValue(stmt, static_cast<int>(c + 1), batch.column(c), row);
          try
          {
            stmt.run();
          }
          catch (const Exception::BaseException&)
          {
            // The one constraint of the table: an ID that numbers its rows is unique.
            if (!db.brokeConstraint()) throw;
            throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path,
                                        "more than one row has the ID " +
                                          std::to_string(batch.column("ID").values<std::int64_t>()[row]));
          }
          // Reset so the same prepared insert is bound again for the next row.
          stmt.reset();
        }
      }
      transaction.commit();
    }
  } // namespace GRZParquetTables
} // namespace Zelvor
