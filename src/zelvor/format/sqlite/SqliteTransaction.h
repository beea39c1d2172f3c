// An immediate write transaction that is undone unless committed.
#pragma once

#include <zelvor/format/sqlite/SqliteDatabase.h>

namespace Zelvor
{
  class SqliteTransaction
  {
  public:
    explicit SqliteTransaction(SqliteDatabase& db) : db_(db) { db_.execute("BEGIN IMMEDIATE"); }
    ~SqliteTransaction()
    {
      if (committed_) return;
      try
      {
        db_.execute("ROLLBACK");
      }
      catch (...)
      {
      }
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
