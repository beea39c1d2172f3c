// Rows inserted several to a statement land as row-by-row inserts would put them.
#include <zelvor/base/Exception.h>
#include <zelvor/format/sqlite/SqliteBatchedInsert.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>

#include "TestSupport.h"

#include <cmath>
#include <limits>

using namespace Zelvor;
using namespace ZelvorTest;

// Row counts below, at and across the rows of one statement (999 / 10 columns = 99), each with
// integers, reals and NaN (stored as NULL), appended to rows already in the table.
TEST(SqliteBatchedInsert, RowsLandInOrderWithTheirValues)
{
  ScratchDir dir;
  const std::vector<std::string> columns = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"};
  for (const std::size_t count : {1u, 98u, 99u, 100u, 250u})
  {
    const fs::path path = dir / ("rows" + std::to_string(count) + ".db");
    SqliteDatabase db(path.string(), SqliteDatabase::Mode::CREATE);
    db.execute("CREATE TABLE T(ID INTEGER PRIMARY KEY, A INT, B REAL, C REAL, D REAL, E REAL, F REAL, G REAL, "
               "H REAL, I REAL, J INT)");
    db.execute("CREATE INDEX T_A ON T(A)");
    db.execute("INSERT INTO T(A) VALUES (-1)");
    {
      SqliteBatchedInsert insert(db, "T", columns);
      for (std::size_t r = 0; r < count; ++r)
      {
        insert.add(static_cast<std::int64_t>(r));
        for (int c = 1; c < 9; ++c)
          insert.add(c == 3 && r % 7 == 0 ? std::numeric_limits<double>::quiet_NaN() : r + c * 0.5);
        insert.add(static_cast<std::int64_t>(1) << 40);
        insert.endRow();
      }
      insert.finish();
    }
    auto rows = db.prepare("SELECT ID, A, B, D, J, typeof(A), typeof(J) FROM T WHERE A >= 0 ORDER BY ID");
    std::size_t r = 0;
    while (rows.step())
    {
      EXPECT_EQ(rows.getInt64(0), static_cast<std::int64_t>(r + 2)) << count;
      EXPECT_EQ(rows.getInt64(1), static_cast<std::int64_t>(r));
      EXPECT_DOUBLE_EQ(rows.getDouble(2), r + 0.5);
      EXPECT_EQ(rows.isNull(3), r % 7 == 0);
      if (r % 7 != 0)
      {
        EXPECT_DOUBLE_EQ(rows.getDouble(3), r + 1.5);
      }
      EXPECT_EQ(rows.getInt64(4), static_cast<std::int64_t>(1) << 40);
      EXPECT_EQ(rows.getText(5), "integer");
      EXPECT_EQ(rows.getText(6), "integer");
      ++r;
    }
    EXPECT_EQ(r, count);
  }
}

// Texts are bound without copies: a copied text whose source is gone at once, and a lasting one,
// land as given across statements (999 / 2 columns = 499 rows each), empty and long ones too.
TEST(SqliteBatchedInsert, TextsLandAsGiven)
{
  ScratchDir dir;
  SqliteDatabase db((dir / "texts.db").string(), SqliteDatabase::Mode::CREATE);
  db.execute("CREATE TABLE T(ID INTEGER PRIMARY KEY, COPIED TEXT, LASTING TEXT)");
  const auto text = [](std::size_t r) { return r % 100 == 0 ? std::string() : std::string(r % 37, 'a') + std::to_string(r); };
  std::vector<std::string> lasting;
  for (std::size_t r = 0; r < 1200; ++r) lasting.push_back("lasting-" + text(r));
  {
    SqliteBatchedInsert insert(db, "T", {"COPIED", "LASTING"});
    for (std::size_t r = 0; r < lasting.size(); ++r)
    {
      insert.add(std::string_view(std::string("copied-") + text(r))); // the temporary goes at the end of the line
      insert.addLasting(lasting[r]);
      insert.endRow();
    }
    insert.finish();
  }
  auto rows = db.prepare("SELECT COPIED, LASTING FROM T ORDER BY ID");
  std::size_t r = 0;
  for (; rows.step(); ++r)
  {
    EXPECT_EQ(rows.getText(0), "copied-" + text(r)) << r;
    EXPECT_EQ(rows.getText(1), lasting[r]) << r;
  }
  EXPECT_EQ(r, lasting.size());
}

TEST(SqliteBatchedInsert, RefusesRowsOfTheWrongWidthAndTooManyColumns)
{
  ScratchDir dir;
  SqliteDatabase db((dir / "t.db").string(), SqliteDatabase::Mode::CREATE);
  db.execute("CREATE TABLE T(A INT, B INT)");
  SqliteBatchedInsert insert(db, "T", {"A", "B"});
  insert.add(static_cast<std::int64_t>(1));
  EXPECT_THROW(insert.endRow(), Exception::InvalidSize);
  EXPECT_THROW(SqliteBatchedInsert(db, "T", {}), Exception::IllegalArgument);
  EXPECT_THROW(SqliteBatchedInsert(db, "T", std::vector<std::string>(1000, "A")), Exception::IllegalArgument);
}
