// Fuzz target: one table file of a GRZPQ archive folder, imported into an SQLite database as the
// archive reader does.
#include "FuzzSupport.h"

#include <zelvor/format/grzpq/GRZParquetTables.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  return ZelvorFuzz::readAs("transition.parquet", data, size, [](const std::string& f) {
    Zelvor::SqliteDatabase db(":memory:", Zelvor::SqliteDatabase::Mode::CREATE);
    Zelvor::GRZParquetTables::importTable(db, f, "TRANSITION");
    (void)Zelvor::GRZParquetTables::listTables(db);
  });
}
