// Feature rows written while the working file is still being made join it once it is complete:
// the file must end as a writer on it from the start would leave it, wherever the join falls, and
// a failed library write or join must leave neither a half-joined working file nor the early rows'
// file behind.
#include <zelvor/base/Exception.h>
#include <zelvor/format/grz/GlimraGRZBesideLibraryWriter.h>
#include <zelvor/format/grz/GlimraGRZWriter.h>
#include <zelvor/format/pqp/TransitionPQPFile.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>
#include <zelvor/format/sqlite/SqliteFileCopy.h>
#include <zelvor/format/transitiontsv/TransitionTSVFile.h>
#include <zelvor/kernel/GlimraLibraryIDNormalizer.h>

#include "SqliteContent.h"
#include "TestSupport.h"

#include <fstream>
#include <functional>

using namespace Zelvor;
using namespace ZelvorTest;

namespace
{
  // Rows of run `run` whose score columns grow along the run ("late" from row 4 on), some without MS1.
  std::vector<GRZFeatureRecord> records(int first, int count)
  {
    std::vector<GRZFeatureRecord> rows;
    for (int r = first; r < first + count; ++r)
    {
      GRZFeatureRecord row;
      row.precursor_id = r + 1;
      row.exp_rt = 10.0 * r;
      row.ms2_scores = {{"alpha", r + 0.5}};
      if (r >= 4) row.ms2_scores["late"] = -r;
      row.has_ms1 = r % 3 != 1;
      if (row.has_ms1) row.ms1_scores = {{"ppm", r * 0.1}};
      for (int k = 0; k < r % 3 + 1; ++k)
      {
        GRZTransitionRecord transition;
        transition.transition_id = 100 * r + k;
        transition.scores = {{"corr", k * 1.5}};
        if (r >= 6) transition.scores["late"] = 2.0;
        row.transitions.push_back(transition);
      }
      rows.push_back(row);
    }
    return rows;
  }

  // What the extraction asks of the writer, step by step: runs added, rows written, a run cleared
  // for its retry.
  const std::vector<std::function<void(GlimraResultWriter&)>> kSteps = {
    [](GlimraResultWriter& w) { w.addRun(7, "first.mzML"); },
    [](GlimraResultWriter& w) { w.writeFeatures(7, records(0, 3)); },
    [](GlimraResultWriter& w) { w.writeFeatures(7, records(3, 3)); },
    [](GlimraResultWriter& w) { w.clearRun(7); },
    [](GlimraResultWriter& w) { w.writeFeatures(7, records(0, 5)); },
    [](GlimraResultWriter& w) { w.addRun(9, "second.mzML"); },
    [](GlimraResultWriter& w) { w.writeFeatures(9, records(5, 4)); },
  };

  // The library the working file starts as: the head of a community library.
  void writeLibrary(const fs::path& tsv, const fs::path& pqp)
  {
    Glimra::LightTargetedExperiment list;
    TransitionTSVFile().convertTSVToTargetedExperiment(tsv.string(), FileTypes::TSV, list);
    const auto mapping = GlimraLibraryIDNormalizer::normalizeSourceIDs(list);
    TransitionPQPFile().convertLightTargetedExperimentToPQP(pqp.string(), list, &mapping);
  }

  std::size_t filesIn(const fs::path& dir)
  {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }
} // namespace

// The working file is complete before the first step, between any two, or only at the commit: the
// file holds the same schema (in the same order) and rows as one written by a writer on it from
// the start; the early rows' file is gone.
TEST(GlimraGRZBesideLibraryWriter, JoinedFileEqualsOneWrittenInPlace)
{
  ZELVOR_REQUIRE_SHARED_DATA(tsv, "dia/libraries/phl004_plasma.head.diann.tsv");
  ScratchDir dir;
  writeLibrary(tsv, dir / "library.pqp");
  fs::create_directory(dir / "reference");
  SqliteFileCopy::copyDatabase((dir / "library.pqp").string(), (dir / "reference" / "work.grz").string());
  {
    GlimraGRZWriter writer((dir / "reference" / "work.grz").string());
    for (const auto& step : kSteps) step(writer);
    writer.commit();
  }
  const std::string expected = sqliteContent(dir / "reference" / "work.grz");

  for (std::size_t ready_after = 0; ready_after <= kSteps.size(); ++ready_after)
  {
    const fs::path folder = dir / ("joined" + std::to_string(ready_after));
    fs::create_directory(folder);
    const fs::path working = folder / "work.grz";
    std::promise<void> written;
    {
      GlimraGRZBesideLibraryWriter writer(working.string(), written.get_future().share());
      for (std::size_t s = 0; s <= kSteps.size(); ++s)
      {
        if (s == ready_after)
        {
          SqliteFileCopy::copyDatabase((dir / "library.pqp").string(), working.string());
          written.set_value();
        }
        if (s < kSteps.size()) kSteps[s](writer);
      }
      writer.commit();
    }
    EXPECT_TRUE(sqliteContent(working) == expected) << "ready after step " << ready_after;
    EXPECT_EQ(filesIn(folder), 1u) << "ready after step " << ready_after;
  }
}

// The working file's write fails, or the join does (a table of the early rows' names is in the
// way, the working file is damaged): the failure reaches the caller, the working file is left as
// it was made (no half-joined tables), and the early rows' file goes with the writer.
TEST(GlimraGRZBesideLibraryWriter, FailureLeavesNoHalfJoinedFile)
{
  struct Case
  {
    const char* name;
    std::function<void(const fs::path&, std::promise<void>&)> make; // the working file and its future
  };
  const std::vector<Case> cases = {
    {"write failed",
     [](const fs::path&, std::promise<void>& written) {
       written.set_exception(std::make_exception_ptr(
         Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "work.grz", "disk full")));
     }},
    {"table in the way",
     [](const fs::path& working, std::promise<void>& written) {
       SqliteDatabase db(working.string(), SqliteDatabase::Mode::CREATE);
       db.execute("CREATE TABLE VERSION(ID INT NOT NULL); INSERT INTO VERSION VALUES (3);"
                  "CREATE TABLE FEATURE_MS2(FEATURE_ID INT)");
       written.set_value();
     }},
    {"damaged file",
     [](const fs::path& working, std::promise<void>& written) {
       std::ofstream(working) << std::string(4096, 'x');
       written.set_value();
     }},
  };
  for (const Case& c : cases)
  {
    for (const bool at_commit : {false, true})
    {
      ScratchDir dir;
      const fs::path working = dir / "work.grz";
      std::promise<void> written;
      {
        GlimraGRZBesideLibraryWriter writer(working.string(), written.get_future().share());
        writer.addRun(1, "run.mzML");
        writer.writeFeatures(1, records(0, 3));
        c.make(working, written);
        if (at_commit) EXPECT_ANY_THROW(writer.commit()) << c.name;
        else EXPECT_ANY_THROW(writer.writeFeatures(1, records(3, 3))) << c.name;
      }
      if (std::string(c.name) == "write failed")
      {
        EXPECT_EQ(filesIn(dir.path()), 0u) << c.name;
        continue;
      }
      EXPECT_EQ(filesIn(dir.path()), 1u) << c.name; // the working file alone
      if (std::string(c.name) == "table in the way")
      {
        SqliteDatabase db(working.string(), SqliteDatabase::Mode::READ_ONLY);
        EXPECT_FALSE(db.tableExists("FEATURE")) << c.name;
        EXPECT_FALSE(db.tableExists("RUN")) << c.name;
      }
    }
  }
}
