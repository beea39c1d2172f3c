// Copies SQLite database files, replacing the target together with its side files.
#pragma once

#include <functional>
#include <string>

namespace Zelvor
{
  class SqliteDatabase;

  namespace SqliteFileCopy
  {
    // Copies the database at `from` to `to` through SQLite's online backup (a consistent copy,
    // also of a database in WAL mode); `from` is opened read-only and never changed. The copy
    // is made under a temporary name beside `to`, handed to `prepare` (may be empty), closed,
    // and then replaces `to` and its side files. Refuses (IllegalArgument) when both name the
    // same file.
    void copyDatabase(const std::string& from, const std::string& to,
                      const std::function<void(SqliteDatabase&)>& prepare = {});

    // The same copy into the new file `into` (a temporary of the caller's), handed to `prepare`;
    // failures to write name `reported_as` (the output the temporary becomes).
    void copyInto(const std::string& from, const std::string& into, const std::string& reported_as,
                  const std::function<void(SqliteDatabase&)>& prepare = {});

    // Copies every table and index of the database at `from` (its schema, and its rows with their
    // rowids) into `into`, in one transaction; `into` must hold none of their names. Into the
    // empty tables made from the same schema, SQLite moves the stored rows without decoding them.
    void copyTablesInto(SqliteDatabase& into, const std::string& from);
  } // namespace SqliteFileCopy
} // namespace Zelvor
