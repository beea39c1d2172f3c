// An immediate write transaction that is undone unless committed.
#pragma once

#include <zelvor/format/sqlite/SqliteDatabase.h>

namespace Zelvor
{
  class SqliteTransaction
  {
  public:
    explicit SqliteTransaction(SqliteDatabase& db) : db_(db) { db_.execute("BEGIN IMMEDIATE"); }
    // Without a commit (a failure): the file is back at its last commit, and the failure stays
    // the one reported.
    ~SqliteTransaction()
    {
      if (!committed_) db_.rollbackAfterFailure();
    }
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;

    void commit()
    {
      db_.execute("COMMIT");
      committed_ = true;
    }

  private:
    SqliteDatabase& db_;
    bool committed_ = false;
  };
} // namespace Zelvor
