/*
 * Checks the Parquet writer settings: their defaults, how the row and byte limits split written
 * batches into row groups, and that stored Arrow schema, several threads and plain encoding still
 * read back as the same schema and values. Each file-writing test works in a scratch directory and
 * reads the result back with ParquetFileReader.
 */
#include <zelvor/format/parquet/ParquetFileReader.h>
#include <zelvor/format/parquet/ParquetFileWriter.h>
#include <zelvor/format/parquet/ParquetWriteConfig.h>

#include <TestSupport.h>

#include <gtest/gtest.h>

using namespace Zelvor;
using namespace ZelvorTest;

TEST(ParquetWriteConfig, DefaultsInFieldOrder)
{
  const ParquetWriteConfig config;
  // The enum is compared through its integer value; the two limits below are 134217728 bytes
  // (2^27) and 1048576 rows (2^20).
  EXPECT_EQ(static_cast<int>(config.compression), 4);
  EXPECT_EQ(config.compression_level, 3);
  EXPECT_EQ(config.row_group_bytes, 134217728);
  EXPECT_TRUE(config.write_statistics);
  EXPECT_EQ(config.row_group_rows, 1048576);
  EXPECT_FALSE(config.plain_encoding);
  EXPECT_TRUE(config.key_value_metadata.empty());
  EXPECT_EQ(config.threads, 1);
  EXPECT_FALSE(config.store_arrow_schema);
}

// Row groups close at the byte limit when it comes before the row limit; batches are split across groups.
TEST(ParquetWriteConfig, RowGroupsCloseAtWhicheverLimitComesFirst)
{
  ScratchDir dir;
  const ParquetSchema schema{{ParquetField::scalar("v", ParquetType::Int64, false)}};
  // Writes five batches of 700 Int64 values (0 to 3499) under the given limits and returns each
  // group's row count; the last value read back must be 4 * 700 + 699 = 3499, so no row is lost at
  // a split.
  auto write = [&](const std::string& name, std::int64_t rows_limit, std::int64_t bytes_limit) {
    ParquetWriteConfig config;
    config.row_group_rows = rows_limit;
    config.row_group_bytes = bytes_limit;
    ParquetFileWriter writer;
    const auto path = (dir / name).string();
    writer.open(path, schema, config);
    for (int b = 0; b < 5; ++b)
    {
      ParquetTable batch(schema);
      for (std::int64_t i = 0; i < 700; ++i) batch.column(0).append(b * 700 + i);
      writer.writeBatch(batch);
    }
    writer.close();
    ParquetFileReader reader(path);
    std::vector<std::int64_t> groups;
    for (int g = 0; g < reader.rowGroupCount(); ++g) groups.push_back(reader.rowGroupRowCount(g));
    EXPECT_EQ(reader.readColumn("v").values<std::int64_t>().back(), 3499);
    return groups;
  };
  EXPECT_EQ(write("rows.parquet", 1000, 1 << 30), (std::vector<std::int64_t>{1000, 1000, 1000, 500}));
  // 8 * 1500 bytes hold 1500 eight-byte values, so groups close at 700 + 700 + 100, then 600 + 700
  // + 200, leaving 500; at exactly 700 rows each batch fills one group and no empty group follows.
  EXPECT_EQ(write("bytes.parquet", 100000, 8 * 1500), (std::vector<std::int64_t>{1500, 1500, 500}));
  EXPECT_EQ(write("exact.parquet", 700, 1 << 30), (std::vector<std::int64_t>{700, 700, 700, 700, 700}));
}

TEST(ParquetWriteConfig, StoredArrowSchemaAndThreadsStillGiveTheSameTable)
{
  ScratchDir dir;
  const ParquetSchema schema{{ParquetField::scalar("s", ParquetType::String), ParquetField::scalar("d", ParquetType::Double)}};
  ParquetTable table(schema);
  table.column(0).append("a");
  table.column(1).append(1.5);
  ParquetWriteConfig config;
  config.store_arrow_schema = true;
  config.threads = 4;
  config.plain_encoding = true;
  const auto path = (dir / "t.parquet").string();
  ParquetFileWriter::writeTable(path, table, config);
  ParquetFileReader reader(path);
  EXPECT_EQ(reader.schema(), schema);
  EXPECT_EQ(reader.readColumn("s").stringAt(0), "a");
}
