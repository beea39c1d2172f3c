// What -write_ini shows is what a run uses: the scoring section shows the declared scoring
// defaults key by key, and each DIA tool, run on the parameter file it wrote, writes the same
// outputs as without it.
#include "SimulatedRunPair.h"
#include "TestSupport.h"

#include <zelvor/analysis/dia/scoring/PeakGroupPicker.h>
#include <zelvor/analysis/dia/scoring/ScoreSettings.h>
#include <zelvor/analysis/dia/scoring/ScoringDefaults.h>
#include <zelvor/format/param/ParamXMLFile.h>

#include <functional>
#include <map>

namespace fs = std::filesystem;
using namespace Zelvor;

namespace
{
  // Writes the tool's parameter file with -write_ini and loads it back into a Param. A failed
  // write is recorded with EXPECT rather than ASSERT, so the load below still runs.
  Param writtenIni(const std::string& tool, const fs::path& ini)
  {
    const auto r = ZelvorTest::run({ZelvorTest::toolBinary(tool).string(), "-write_ini", ini.string()});
    EXPECT_EQ(r.exit_code, 0) << tool << r.err;
    Param p;
    ParamXMLFile().load(ini.string(), p);
    return p;
  }
} // namespace

TEST(WrittenDefaults, ScoringSectionShowsTheDeclaredDefaults)
{
  ZelvorTest::ScratchDir dir;
  const Param ini = writtenIni("SweepPipeline", dir / "SweepPipeline.ini");
  // Passing true strips the prefix, so keys come out relative, such as
  // "Scores:use_ms1_correlation". This lets them be compared directly with the declared table and
  // written back with setValue below.
  const Param shown = ini.copy("SweepPipeline:1:TargetedDataExtraction:Scoring:", true);
  const Param declared = scoringSectionDefaults();
  // `keys` advances with the iterator, so after the loop it holds the number of declared entries.
  std::size_t keys = 0;
  for (auto it = declared.begin(); it != declared.end(); ++it, ++keys)
  {
    const std::string key = it.getName();
    ASSERT_TRUE(shown.exists(key)) << key;
    // Both sides are rendered with the same toString(true) call, so the type and the text form of
    // each default must match.
    EXPECT_EQ(shown.getValue(key).toString(true), it->value.toString(true)) << key;
    EXPECT_FALSE(shown.getDescription(key).empty()) << key;
  }
  // Every declared key was found in `shown` above, so equal counts mean the section has no key
  // beyond the declared ones.
  std::size_t shown_keys = 0;
  for (auto it = shown.begin(); it != shown.end(); ++it) ++shown_keys;
  EXPECT_EQ(shown_keys, keys) << "the section shows a key the table does not declare";

  // A run resolves the "auto" switches (the default run: precursor traces and identifying
  // transitions on, no ion mobility) and sets the elution-model switch from its flag (off); the
  // settings it then builds are the declared ones with exactly those switches.
  Param resolved = shown;
  // These five values are what a default run resolves the switches to. Every other key keeps the
  // value shown in the written file.
  resolved.setValue("Scores:use_ms1_correlation", "true");
  resolved.setValue("Scores:use_ms1_fullscan", "true");
  resolved.setValue("Scores:use_uis_scores", "true");
  resolved.setValue("Scores:use_ion_mobility_scores", "false");
  resolved.setValue("Scores:use_elution_model_score", "false");
  // Expected settings are the default-constructed ones with only the three switches a default run
  // turns on set to true.
  ScoreSettings expected;
  expected.ms1_correlation = expected.ms1_fullscan = expected.uis = true;
  const ScoreSettings run = ScoreSettings::fromParam(resolved);
  EXPECT_EQ(run, expected);
  // The peak-group picker depends on none of the switches, so the resolved section must give its
  // default-constructed settings.
  EXPECT_EQ(PeakGroupPicker::fromParam(resolved), PeakGroupPicker::Settings());
}

TEST(WrittenDefaults, EveryDiaToolRunsTheSameOnItsWrittenIni)
{
  // Static, so the simulated pair is made once per test process and shared by every later run of
  // this test.
  static const SweepPipelineTest::SimulatedRunPair data(31, 300);
  ZelvorTest::ScratchDir dir;
  const std::string library = data.library.string(), a = data.a.string(), b = data.b.string();
  // This file only exists after the pipeline run below, which keeps its intermediates. The lambdas
  // read it only when they are called, which happens after that run.
  const fs::path working = dir / "pipeline" / "SweepPipeline_intermediates" / "workflow.grz";
  // Gives each tool that takes only -in its own copy inside `out`. The copy then counts towards
  // what folderContents compares, and the shared working file is not handed to it. copy_file fails
  // if the target exists, but each `out` folder is new.
  const auto copyWorking = [&](const fs::path& out) {
    fs::copy_file(working, out / "in.grz");
    return (out / "in.grz").string();
  };
  // Pairs each tool name with a function that builds that tool's own arguments for a given output
  // folder.
  const std::vector<std::pair<std::string, std::function<std::vector<std::string>(const fs::path&)>>> tools = {
    {"SweepPipeline",
     [&](const fs::path& out) {
       return std::vector<std::string>{"-in", a, b, "-tr", library, "-out_dir", out.string()};
     }},
    {"TargetedMapSlicer",
     [&](const fs::path& out) {
       return std::vector<std::string>{"-in", a, b, "-tr", library, "-out", (out / "maps.xipm").string()};
     }},
    {"PrecursorEvidenceScreen",
     [&](const fs::path& out) {
       return std::vector<std::string>{"-in", a, "-tr", library, "-out", (out / "kept.tsv").string()};
     }},
    {"ResultRescorer", [&](const fs::path& out) { return std::vector<std::string>{"-in", copyWorking(out)}; }},
    {"ResultInference", [&](const fs::path& out) { return std::vector<std::string>{"-in", copyWorking(out)}; }},
    {"ResultTableExport",
     [&](const fs::path& out) {
       // The export tool only reads the working file, so it is given the shared file directly
       // rather than a copy.
       return std::vector<std::string>{"-in", working.string(), "-out_dir", out.string()};
     }},
  };
  // The working file the result tools read.
  const auto made = ZelvorTest::run({ZelvorTest::toolBinary("SweepPipeline").string(), "-in", a, b, "-tr", library,
                                     "-out_dir", (dir / "pipeline").string(), "-workflow:keep_intermediate_files",
                                     "true", "-threads", "1", "-no_progress", "-test"});
  // Without the working file, the result tools below would have nothing to read.
  ASSERT_EQ(made.exit_code, 0) << made.err;
  for (const auto& [tool, arguments] : tools)
  {
    const fs::path ini = dir / (tool + ".ini");
    // The file is written fresh for each tool; only the file on disk is used, not the returned
    // Param.
    writtenIni(tool, ini);
    // Index 0 holds the plain run and index 1 the run with the ini, matching `with_ini`.
    std::map<std::string, std::string> results[2];
    for (int with_ini = 0; with_ini < 2; ++with_ini)
    {
      const fs::path out = dir / tool / (with_ini ? "ini" : "plain");
      fs::create_directories(out);
      std::vector<std::string> args = {ZelvorTest::toolBinary(tool).string()};
      // Only the second pass adds -ini. Every other argument is the same in both passes, so any
      // difference in the outputs comes from the ini.
      if (with_ini) args.insert(args.end(), {"-ini", ini.string()});
      const auto given = arguments(out);
      args.insert(args.end(), given.begin(), given.end());
      args.insert(args.end(), {"-threads", "1", "-no_progress", "-test"});
      const auto r = ZelvorTest::run(args);
      ASSERT_EQ(r.exit_code, 0) << tool << (with_ini ? " with its ini" : "") << "\n" << r.err;
      results[with_ini] = ZelvorTest::folderContents(out);
    }
    // Guards against two empty folders making the comparison below pass trivially.
    ASSERT_FALSE(results[0].empty()) << tool;
    EXPECT_EQ(results[0], results[1]) << tool << ": the run on its written ini differs from the default run";
  }
}
