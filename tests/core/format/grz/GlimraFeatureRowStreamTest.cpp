// The feature-row stream cuts transactions at fixed row counts from batches of any size: the
// working file must not depend on how the rows arrived.
#include <zelvor/base/Exception.h>
#include <zelvor/format/grz/GlimraFeatureRowStream.h>
#include <zelvor/format/grz/GlimraGRZWriter.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>

#include "TestSupport.h"

#include <atomic>
#include <numeric>
#include <stdexcept>

using namespace Zelvor;
using namespace ZelvorTest;

namespace
{
  // Rows whose score names change along the run: "late" only in rows 9-10 (MS2) and 14 (MS1 and
  // transitions), "Alpha" (the column of "alpha") in a few rows; rows without MS1 between, one
  // of them with MS1 scores that are not written.
  std::vector<GRZFeatureRecord> records()
  {
    std::vector<GRZFeatureRecord> rows;
    for (int r = 0; r < 17; ++r)
    {
      GRZFeatureRecord row;
      row.precursor_id = r + 1;
      row.exp_rt = 10.0 * r;
      row.ms2_scores = {{"alpha", r + 0.5}, {"beta", r + 0.25}};
      if (r % 5 == 2) row.ms2_scores.erase("beta");
      if (r == 9 || r == 10) row.ms2_scores["late"] = -r;
      if (r % 7 == 3) row.ms2_scores["Alpha"] = 100.0 + r;
      row.has_ms1 = r % 3 != 1;
      if (row.has_ms1) row.ms1_scores = {{"ppm", r * 0.1}};
      if (r == 14) row.ms1_scores["late"] = 1.0;
      if (r == 13) row.ms1_scores["unused"] = 1.0;
      for (int k = 0; k < r % 3 + 1; ++k)
      {
        GRZTransitionRecord transition;
        transition.transition_id = 100 * r + k;
        transition.scores = {{"corr", k * 1.5}};
        if (r == 14 && k == 1) transition.scores["late"] = 2.0;
        row.transitions.push_back(transition);
      }
      rows.push_back(row);
    }
    return rows;
  }

  // Forwards to a file's writer and notes the score columns of the file after every write.
  class ColumnsAfterEachWrite : public GlimraResultWriter
  {
  public:
    ColumnsAfterEachWrite(GlimraResultWriter& writer, fs::path path) : writer_(writer), path_(std::move(path)) {}
    std::int64_t addRun(const std::string& filename) override { return writer_.addRun(filename); }
    void addRun(std::int64_t run_id, const std::string& filename) override { writer_.addRun(run_id, filename); }
    void clearRun(std::int64_t run_id) override { writer_.clearRun(run_id); }
    void writeFeatures(std::int64_t run_id, const std::vector<GRZFeatureRecord>& features) override
    {
      writer_.writeFeatures(run_id, features);
      note_();
    }
    void writeFeatureSlices(std::int64_t run_id, const std::vector<GRZFeatureSlice>& slices) override
    {
      writer_.writeFeatureSlices(run_id, slices);
      note_();
    }
    void commit() override {}

    std::vector<std::string> columns; // per write: the tables' columns after it

  private:
    void note_()
    {
      SqliteDatabase db(path_.string(), SqliteDatabase::Mode::READ_ONLY);
      std::string noted;
      for (const char* table : {"FEATURE_MS1", "FEATURE_MS2", "FEATURE_TRANSITION"})
        for (const auto& column : db.columnNames(table)) noted += std::string(table) + "." + column + " ";
      columns.push_back(noted);
    }

    GlimraResultWriter& writer_;
    fs::path path_;
  };

  struct Written
  {
    std::string file;
    std::vector<std::string> columns;
  };

  // A result file with one run: the rows written in transactions of 4 rows, arriving in batches
  // of the given sizes (none: the rows written by writeFeatures, 4 at a time).
  Written write(const fs::path& path, const std::vector<std::size_t>& batch_sizes)
  {
    const auto rows = records();
    {
      SqliteDatabase create(path.string(), SqliteDatabase::Mode::CREATE);
      GlimraGRZWriter::createResultTables(create);
    }
    GlimraGRZWriter file(path.string());
    ColumnsAfterEachWrite writer(file, path);
    writer.addRun(1, "run.mzML");
    if (batch_sizes.empty())
    {
      for (std::size_t begin = 0; begin < rows.size(); begin += 4)
        writer.writeFeatures(1, {rows.begin() + begin, rows.begin() + std::min(rows.size(), begin + 4)});
    }
    else
    {
      EXPECT_EQ(std::accumulate(batch_sizes.begin(), batch_sizes.end(), std::size_t{0}), rows.size());
      GlimraFeatureRowStream stream(writer, 1, 4);
      std::size_t begin = 0;
      for (const std::size_t size : batch_sizes)
      {
        stream.add(std::vector<GRZFeatureRecord>(rows.begin() + begin, rows.begin() + begin + size));
        begin += size;
      }
      stream.finish().get();
    }
    return {readFile(path), writer.columns};
  }
} // namespace

// Batches straddling transactions, single rows, one batch of all rows: the file is byte for byte
// that of the rows written by transaction, so each transaction adds only the columns its own rows
// carry (a batch's other rows' columns come with a later transaction), in the same order.
TEST(GlimraFeatureRowStream, FileDoesNotDependOnTheBatches)
{
  ScratchDir dir;
  const Written expected = write(dir / "reference.grz", {});
  // "late" arrives with the third transaction at MS2, with the fourth at MS1 and transitions.
  ASSERT_EQ(expected.columns.size(), 5u);
  for (std::size_t t = 0; t < 5; ++t)
  {
    const std::string& columns = expected.columns[t];
    EXPECT_EQ(columns.find("FEATURE_MS2.VAR_ALPHA FEATURE_MS2.VAR_BETA ") != std::string::npos, true) << columns;
    EXPECT_EQ(columns.find("FEATURE_MS2.VAR_LATE") != std::string::npos, t >= 2) << columns;
    EXPECT_EQ(columns.find("FEATURE_MS1.VAR_LATE") != std::string::npos, t >= 3) << columns;
    EXPECT_EQ(columns.find("FEATURE_TRANSITION.VAR_LATE") != std::string::npos, t >= 3) << columns;
    EXPECT_EQ(columns.find("UNUSED"), std::string::npos) << columns;
  }
  const std::vector<std::vector<std::size_t>> splits = {
    {17}, std::vector<std::size_t>(17, 1), {3, 7, 1, 6}, {5, 5, 5, 2}, {8, 9}, {4, 4, 4, 4, 1}, {2, 15}};
  for (std::size_t s = 0; s < splits.size(); ++s)
  {
    const Written written = write(dir / ("split" + std::to_string(s) + ".grz"), splits[s]);
    EXPECT_EQ(written.columns, expected.columns) << "split " << s;
    EXPECT_TRUE(written.file == expected.file) << "split " << s;
  }
}

namespace
{
  // Fails its second transaction.
  class FailingSecondWrite : public GlimraResultWriter
  {
  public:
    std::int64_t addRun(const std::string&) override { return 1; }
    void addRun(std::int64_t, const std::string&) override {}
    void clearRun(std::int64_t) override {}
    void writeFeatures(std::int64_t, const std::vector<GRZFeatureRecord>&) override {}
    void writeFeatureSlices(std::int64_t, const std::vector<GRZFeatureSlice>& slices) override
    {
      for (const auto& slice : slices) rows += slice.end - slice.begin;
      if (++writes == 2) throw Exception::FileNotWritable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "disk.grz");
    }
    void commit() override {}
    std::atomic<int> writes{0}; // written on the stream's thread
    std::atomic<std::size_t> rows{0};
  };
} // namespace

// A transaction written on the stream's thread fails: the failure reaches the caller, from a later
// add() or from finish(), and nothing after it is written.
TEST(GlimraFeatureRowStream, FailedTransactionReachesTheCaller)
{
  for (const bool finish : {true, false})
  {
    FailingSecondWrite writer;
    const auto rows = records();
    const auto run = [&] {
      GlimraFeatureRowStream stream(writer, 1, 4);
      for (std::size_t r = 0; r < rows.size(); ++r)
      {
        stream.add(std::vector<GRZFeatureRecord>{rows[r]});
        if (!finish && writer.writes >= 2) throw std::runtime_error("stopped early"); // left without finish()
      }
      (void)stream.finish();
    };
    if (finish) EXPECT_THROW(run(), Exception::FileNotWritable);
    else EXPECT_ANY_THROW(run());
    EXPECT_EQ(writer.writes, 2);
    EXPECT_EQ(writer.rows, 8u);
  }
}
