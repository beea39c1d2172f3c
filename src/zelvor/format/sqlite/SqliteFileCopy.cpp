#include <zelvor/format/sqlite/SqliteFileCopy.h>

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

  void removeWithSideFiles(const std::string& path)
  {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
    {
      const std::string file = path + suffix;
      std::error_code ec;
      if (!fs::exists(fs::symlink_status(file, ec))) continue;
      fs::remove(file, ec);
      if (ec)
      {
        throw Exception::FileNotWritable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, file, ec.message());
      }
    }
  }

  void copyDatabase(const std::string& from, const std::string& to,
                    const std::function<void(SqliteDatabase&)>& prepare)
  {
    if (FileIdentity::sameFile(from, to))
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                       "Cannot copy '" + from + "' onto itself ('" + to + "').");
    }
    const fs::path target(to);
    const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string temporary =
      (directory / ("." + target.filename().string() + "." + File::getUniqueName(false) + ".tmp")).string();
    try
    {
      {
        SqliteDatabase source(from, SqliteDatabase::Mode::READ_ONLY);
        SqliteDatabase copy(temporary, SqliteDatabase::Mode::CREATE);
        sqlite3_backup* backup = sqlite3_backup_init(copy.handle(), "main", source.handle(), "main");
        if (backup == nullptr)
        {
          throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, to,
                                              sqlite3_errmsg(copy.handle()));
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
      removeWithSideFiles(to);
      std::error_code ec;
      fs::rename(temporary, to, ec);
      if (ec) throw Exception::FileNotWritable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, to, ec.message());
    }
    catch (...)
    {
      std::error_code ec;
      for (const char* suffix : {"", "-journal", "-wal", "-shm"}) fs::remove(temporary + suffix, ec);
      throw;
    }
  }
} // namespace Zelvor::SqliteFileCopy
