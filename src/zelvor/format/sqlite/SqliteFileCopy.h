// Copies and replaces SQLite database files together with their side files.
#pragma once

#include <functional>
#include <string>

namespace Zelvor
{
  class SqliteDatabase;

  namespace SqliteFileCopy
  {
    // Removes a database file and its "-journal", "-wal" and "-shm" side files (absent ones
    // are fine). Throws FileNotWritable when one of them cannot be removed.
    void removeWithSideFiles(const std::string& path);

    // Copies the database at `from` to `to` through SQLite's online backup (a consistent copy,
    // also of a database in WAL mode); `from` is opened read-only and never changed. The copy
    // is made under a temporary name beside `to`, handed to `prepare` (may be empty), closed,
    // and then replaces `to` and its side files. Refuses (IllegalArgument) when both name the
    // same file.
    void copyDatabase(const std::string& from, const std::string& to,
                      const std::function<void(SqliteDatabase&)>& prepare = {});
  } // namespace SqliteFileCopy
} // namespace Zelvor
