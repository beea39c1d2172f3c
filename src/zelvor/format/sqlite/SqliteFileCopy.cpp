/*
 * Copies SQLite databases in two ways: copyDatabase and copyInto take a whole-file copy through
 * SQLite's online backup, and copyTablesInto rebuilds another file's tables and indexes inside an
 * open connection and fills them with its rows. copyDatabase refuses identical files, has copyInto
 * fill and close a temporary that an AtomicOutput names beside the target, and commits only
 * afterwards.
 */
#include <zelvor/format/sqlite/SqliteFileCopy.h>

#include <zelvor/base/AtomicFileWriter.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/base/FileIdentity.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>
#include <zelvor/format/sqlite/SqliteTransaction.h>

#include <sqlite3.h>

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace Zelvor::SqliteFileCopy
{
  namespace fs = std::filesystem;

  void copyDatabase(const std::string& from, const std::string& to,
                    const std::function<void(SqliteDatabase&)>& prepare)
  {
    // Compared by file identity, not by string, so two spellings of one path are refused as well.
    if (FileIdentity::sameFile(from, to))
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                       "Cannot copy '" + from + "' onto itself ('" + to + "').");
    }
    AtomicOutput output(to, AtomicOutput::Kind::SQLITE);
    // commit is reached only when copyInto returns; on any exception the target is not replaced
    // here.
    copyInto(from, output.temporaryPath(), to, prepare);
    output.commit(); // replaces `to` together with its side files
  }

  void copyInto(const std::string& from, const std::string& into, const std::string& reported_as,
                const std::function<void(SqliteDatabase&)>& prepare)
  {
    {
      // Both connections live only in this block, so they are closed before copyInto returns and
      // the caller can rename the file.
      SqliteDatabase source(from, SqliteDatabase::Mode::READ_ONLY);
      SqliteDatabase copy(into, SqliteDatabase::Mode::CREATE);
      sqlite3_backup* backup = sqlite3_backup_init(copy.handle(), "main", source.handle(), "main");
      if (backup == nullptr)
      {
        throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, reported_as, sqlite3_errmsg(copy.handle()));
      }
      // -1 copies every page in one step; finish runs before rc is checked, so the backup object
      // is released on every path.
      const int rc = sqlite3_backup_step(backup, -1);
      sqlite3_backup_finish(backup);
      if (rc != SQLITE_DONE)
      {
        // The copy failed writing (full disk, size limit, read-only place) or reading the source.
        const int error_number = sqlite3_system_errno(copy.handle());
        const std::string cause =
          std::string(sqlite3_errstr(rc)) + (error_number != 0 ? " (" + systemErrorText(error_number) + ")" : "");
        // A failed copy is sorted by cause: a write failure names reported_as, a damaged source is
        // a ParseError on from, and anything else is a read failure of from.
        if (SqliteDatabase::isWriteFailure(rc))
        {
          throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, reported_as, cause);
        }
        if (SqliteDatabase::isDamagedFile(rc))
        {
          throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, from,
                                      std::string("damaged or not an SQLite database (") + sqlite3_errstr(rc) + ")");
        }
        throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, from, sqlite3_errstr(rc));
      }
      // The copy is a single self-contained file.
      copy.execute("PRAGMA journal_mode=DELETE");
      if (prepare) prepare(copy);
    }
  }

  void copyTablesInto(SqliteDatabase& into, const std::string& from)
  {
    // The path is bound as a parameter, so it needs no quoting; ATTACH sits outside the try, so a
    // failed attach leaves nothing to detach.
    into.prepare("ATTACH DATABASE ?1 AS copied").bind(1, from).run();
    try
    {
      std::vector<std::pair<std::string, std::string>> objects; // (a table's name or empty for an index, its SQL)
      auto schema = into.prepare("SELECT type, name, sql FROM copied.sqlite_master WHERE sql IS NOT NULL AND name "
                                 "NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY rowid");
      while (schema.step())
        objects.emplace_back(schema.getText(0) == "table" ? schema.getText(1) : std::string(), schema.getText(2));
      SqliteTransaction transaction(into);
      // Every CREATE runs before any row is copied, inside the one transaction, so a failure
      // undoes the schema along with the rows.
      for (const auto& object : objects) into.execute(object.second.c_str());
      for (const auto& object : objects)
      {
        if (object.first.empty()) continue;
        std::string quoted = "\"";
        // Doubles each double quote so any name becomes a quoted identifier, e.g. a"b becomes
        // "a""b".
        for (const char c : object.first) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        quoted += "\"";
        into.execute(("INSERT INTO main." + quoted + " SELECT * FROM copied." + quoted).c_str());
      }
      transaction.commit();
    }
    catch (...)
    {
      // Quietly: the failure that led here is the one to report.
      sqlite3_exec(into.handle(), "DETACH DATABASE copied", nullptr, nullptr, nullptr);
      // The transaction was local to the try block, so its destructor has already rolled back
      // before this detach runs; the original exception then propagates.
      throw;
    }
    into.execute("DETACH DATABASE copied");
  }
} // namespace Zelvor::SqliteFileCopy
