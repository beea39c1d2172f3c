#include <zelvor/format/sqlite/SqliteFileCopy.h>

#include <zelvor/base/AtomicFileWriter.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/base/FileIdentity.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>

#include <sqlite3.h>

#include <filesystem>
#include <system_error>

namespace Zelvor::SqliteFileCopy
{
  namespace fs = std::filesystem;

  void copyDatabase(const std::string& from, const std::string& to,
                    const std::function<void(SqliteDatabase&)>& prepare)
  {
    if (FileIdentity::sameFile(from, to))
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                       "Cannot copy '" + from + "' onto itself ('" + to + "').");
    }
    AtomicOutput output(to, AtomicOutput::Kind::SQLITE);
    {
      SqliteDatabase source(from, SqliteDatabase::Mode::READ_ONLY);
      SqliteDatabase copy(output.temporaryPath(), SqliteDatabase::Mode::CREATE);
      sqlite3_backup* backup = sqlite3_backup_init(copy.handle(), "main", source.handle(), "main");
      if (backup == nullptr)
      {
        throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, to, sqlite3_errmsg(copy.handle()));
      }
      const int rc = sqlite3_backup_step(backup, -1);
      sqlite3_backup_finish(backup);
      if (rc != SQLITE_DONE)
      {
        throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, from, sqlite3_errstr(rc));
      }
      // The copy is a single self-contained file.
      copy.execute("PRAGMA journal_mode=DELETE");
      if (prepare) prepare(copy);
    }
    output.commit(); // replaces `to` together with its side files
  }
} // namespace Zelvor::SqliteFileCopy
