// Each stage of the DIA workflow on its own, on a small simulated run: the library stage prepares
// targets and decoys, the calibration stage finds the run's RT line without touching the library,
// the extraction stage writes feature rows, and the rescoring, inference and export stages each
// add what they own to the working file or the output folder; the archive stages do inference and
// exports on a GRZPQ archive.
#include <zelvor/analysis/dia/library/GlimraLibraryPreparation.h>
#include <zelvor/analysis/dia/library/TransitionListLoader.h>
#include <zelvor/analysis/dia/workflow/ArchiveStages.h>
#include <zelvor/analysis/dia/workflow/CalibrationStage.h>
#include <zelvor/analysis/dia/workflow/ExportStage.h>
#include <zelvor/analysis/dia/workflow/ExtractionStage.h>
#include <zelvor/analysis/dia/workflow/InferenceStage.h>
#include <zelvor/analysis/dia/workflow/LibraryStage.h>
#include <zelvor/analysis/dia/workflow/RescoringStage.h>
#include <zelvor/analysis/dia/workflow/WorkflowSectionDefaults.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/ThreadBudget.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>

#include "SqliteContent.h"
#include "TestSupport.h"

#include <fstream>

using namespace Zelvor;
namespace fs = std::filesystem;

namespace
{
  // One simulated run (10 windows, 10-minute gradient: run RT = 3 x library RT + 180 s) and its
  // transition list, made once per test program; each step below is made when first asked for.
  class SmallRun
  {
  public:
    // The function-local static is built on the first call, so the simulator runs once and every
    // test here shares its folder and the files built from it.
    static SmallRun& get()
    {
      static SmallRun run;
      return run;
    }

    const fs::path& folder() const { return dir_.path(); }
    // The simulator's constructor writes the mzML here, next to library.tsv and truth.tsv.
    std::string mzml() const { return (dir_ / "run.mzML").string(); }

    // The prepared library's PQP (library stage).
    const std::string& library()
    {
      // An empty path means the step has not run yet; afterwards the cached path is returned.
      if (library_.empty())
      {
        // In this use the library stage hands back the prepared library unwritten, and the test
        // writes it as prepared.pqp.
        const PreparedLibrary prepared = LibraryStage().prepare(libraryOptions());
        library_ = (dir_ / "prepared.pqp").string();
        GlimraLibraryPreparation::writePQP(*prepared.unwritten, library_);
      }
      return library_;
    }

    // The working file after the extraction (extraction stage).
    const std::string& extracted()
    {
      if (extracted_.empty())
      {
        const ExtractionTargets targets = extractionTargets("extracted.grz");
        // The calibration stage is passed into the extraction, which uses it for the run's
        // calibration before extracting.
        CalibrationStage calibration(calibrationSettings());
        ExtractionStage(DataProcessing()).run(extractionSettings(), targets, calibration, {}, nullptr, {});
        extracted_ = targets.working_file;
      }
      return extracted_;
    }

    // A copy of the working file after rescoring at ms1ms2 (rescoring stage).
    const std::string& rescored()
    {
      if (rescored_.empty())
      {
        rescored_ = (dir_ / "rescored.grz").string();
        // The rescoring works on a copy, so extracted.grz stays unrescored for the tests that read
        // it.
        fs::copy_file(extracted(), rescored_);
        // Only the MS1MS2 level is rescored, with the rescorer's default tree.
        RescoringStage::run(rescored_, {.levels = {ResultRescorer::MS1MS2}, .rescorer = ResultRescorer().getDefaults()});
      }
      return rescored_;
    }

    LibraryStageOptions libraryOptions() const
    {
      // AUTO mode with no prepared library makes the stage build one from the TSV; the library
      // test checks that this resolves to TRANSITION_LIST.
      return {.tr = (dir_ / "library.tsv").string(),
              .type = FileTypes::TSV,
              .mode = LibraryMode::AUTO,
              .prepared_library = {},
              .working_dir = dir_.path().string(),
              .library_params = workflowSectionDefaults("TargetedDataExtraction:Library"),
              .assay = {},
              .decoys = [] { return GlimraLibraryPreparation::DecoyGeneratorParameters(); },
              .predicted = std::nullopt,
              .peptidoform_inference = false};
    }

    ExtractionSettings extractionSettings() const
    {
      ExtractionSettings s;
      s.in = {mzml()};
      s.read_mode = "normal";
      s.mapping = assayMapping(workflowSectionDefaults("TargetedDataExtraction:MRMMapping"));
      s.scoring = workflowSectionDefaults("TargetedDataExtraction:Scoring");
      s.library_tree = workflowSectionDefaults("TargetedDataExtraction:Library");
      // A 600 s MS2 window is the starting value; the calibration test checks that calibration
      // narrows it.
      s.ms2.rt_extraction_window = 600.0;
      // The chained assignment copies ms2 into ms1 and then into irt, after which only the iRT
      // window is changed.
      s.irt = s.ms1 = s.ms2;
      s.irt.rt_extraction_window = -1.0;
      s.ms1_isotopes = 3;
      return s;
    }

    CalibrationStageSettings calibrationSettings() const
    {
      CalibrationStageSettings c;
      c.calibration = workflowSectionDefaults("TargetedDataExtraction:Calibration");
      c.irt_mapping = calibrantMapping(workflowSectionDefaults("TargetedDataExtraction:MRMMapping"));
      c.mass_correction =
        MassCorrectionSettings::fromParam(workflowSectionDefaults("TargetedDataExtraction:Calibration:MassIMCorrection"));
      c.rt_normalization =
        RtNormalizationOptions::fromParam(workflowSectionDefaults("TargetedDataExtraction:Calibration:RTNormalization"));
      // Besides returning an empty string when nothing is wrong, the call fills c.auto_irt and
      // c.priority from the tree, as the CalibrationSources test checks, so it runs before the
      // settings are returned.
      EXPECT_EQ(resolveCalibrationSources(c), "");
      return c;
    }

    ExtractionTargets extractionTargets(const std::string& working_file)
    {
      // Asking for library() here builds the prepared library first if no earlier test has.
      return {.prepared_library = library(),
              .working_file = (dir_ / working_file).string(),
              .parquet = false,
              .out_dir = dir_.path().string(),
              .scoring = scoringTree(extractionSettings(), false)};
    }

  private:
    SmallRun()
    {
      // A fixed seed keeps the simulated run the same on every test program run; the run follows
      // run RT = 3 x library RT + 180 s.
      const auto made = ZelvorTest::run({ZelvorTest::testBinary("DiaRunSimulator").string(), "-out_mzml", mzml(),
                                         "-out_tsv", (dir_ / "library.tsv").string(), "-out_truth",
                                         (dir_ / "truth.tsv").string(), "-seed", "3", "-windows", "10", "-gradient",
                                         "600", "-transitions", "3000"});
      // EXPECT rather than ASSERT: a failed simulator is reported here, and the steps that read
      // its files fail after it.
      EXPECT_EQ(made.exit_code, 0) << made.err;
    }

    ZelvorTest::ScratchDir dir_;
    std::string library_, extracted_, rescored_;
  };

  // Opens the file read-only and returns the single integer of a one-value query.
  std::int64_t count(const std::string& file, const char* sql)
  {
    SqliteDatabase db(file, SqliteDatabase::Mode::READ_ONLY);
    return db.prepare(sql).singleInt64();
  }
} // namespace

TEST(LibraryStage, PreparesTargetsAndDecoysOfASmallRun)
{
  SmallRun& run = SmallRun::get();
  const std::string& library = run.library();
  // More than 100 target precursors and more than 100 decoys are expected.
  EXPECT_GT(count(library, "SELECT COUNT(*) FROM PRECURSOR WHERE DECOY = 0"), 100);
  EXPECT_GT(count(library, "SELECT COUNT(*) FROM PRECURSOR WHERE DECOY = 1"), 100);
  // A transition list without decoys is prepared, not taken as it is.
  EXPECT_EQ(LibraryStage().prepare(run.libraryOptions()).mode, LibraryMode::TRANSITION_LIST);
}

// The run's RT line is the simulator's, and the library the calibration read is left as loaded.
TEST(CalibrationStage, FindsTheRunsLineAndLeavesTheLibrary)
{
  SmallRun& run = SmallRun::get();
  const ExtractionSettings settings = run.extractionSettings();
  const Glimra::LightTargetedExperiment library =
    TransitionListLoader::load(FileTypes::PQP, run.library(), settings.library_tree, nullptr, ProgressLogger::NO_PROGRESS);
  // A copy taken before calibration, to compare each compound's RT and drift time afterwards.
  const Glimra::LightTargetedExperiment before = library;
  LoadedRun loaded = loadRun(settings, {run.mzml()}, ProgressLogger::NO_PROGRESS);
  // Without a loaded run there is nothing to calibrate, so the test stops here.
  ASSERT_TRUE(loaded.loaded);
  CalibrationStage stage(run.calibrationSettings());
  // ms2 and ms1 are copies that the calibration updates in place; settings.ms2 keeps the original
  // window for the comparison below.
  ChromExtractParams ms2 = settings.ms2, ms1 = settings.ms1;
  const std::vector<std::string> files = {run.mzml()};
  Param scoring = run.extractionTargets("unused.grz").scoring;
  scoring.setValue("Scores:use_ion_mobility_scores", "false", ""); // as the run's ion-mobility choice leaves it
  // Index 0 of a count of 1: the single run is calibrated.
  const RunCalibration found = stage.calibrate({.maps = loaded.maps,
                                                .library = library,
                                                .files = files,
                                                .index = 0,
                                                .count = 1,
                                                .scoring = scoring,
                                                .irt = settings.irt,
                                                .pasef = false,
                                                .out_dir = run.folder().string()},
                                               ms2, ms1);
  // Two points of the transformation give its slope and intercept: at_0 = 180 and at_100 = 480
  // would give slope (480 - 180) / 100 = 3, the simulator's line.
  const double at_0 = found.transformation.apply(0.0), at_100 = found.transformation.apply(100.0);
  EXPECT_NEAR((at_100 - at_0) / 100.0, 3.0, 0.3);
  EXPECT_NEAR(at_0, 180.0, 30.0);
  EXPECT_LT(ms2.rt_extraction_window, settings.ms2.rt_extraction_window) << "the window is estimated";
  EXPECT_FALSE(found.ion_mobility.active) << "no ion mobility in the run";
  // ASSERT stops at the first compound whose RT or drift time the calibration changed.
  ASSERT_EQ(library.compounds.size(), before.compounds.size());
  for (std::size_t i = 0; i < library.compounds.size(); ++i)
  {
    ASSERT_EQ(library.compounds[i].rt, before.compounds[i].rt);
    ASSERT_EQ(library.compounds[i].drift_time, before.compounds[i].drift_time);
  }
}

namespace
{
  // Starts from the calibration section's defaults and overrides the given keys, each with an
  // empty description.
  CalibrationStageSettings withCalibration(const std::vector<std::pair<std::string, std::string>>& values)
  {
    CalibrationStageSettings s;
    s.calibration = workflowSectionDefaults("TargetedDataExtraction:Calibration");
    for (const auto& [key, value] : values) s.calibration.setValue(key, value, "");
    return s;
  }
} // namespace

TEST(CalibrationStage, CalibrationSources)
{
  ZelvorTest::ScratchDir dir;
  const std::string tsv = (dir.path() / "priority.tsv").string();
  const std::string traml = (dir.path() / "priority.traML").string();
  // Only the files' existence and their names matter to the cases below; the contents are minimal.
  std::ofstream(tsv) << "PrecursorMz\n";
  std::ofstream(traml) << "<TraML/>\n";
  struct Case
  {
    std::string name;
    std::vector<std::pair<std::string, std::string>> values;
    bool auto_irt;
    std::string priority, problem;
  };
  const std::vector<Case> cases = {
    {"defaults: auto-iRT", {}, true, "", ""},
    {"auto-iRT with a priority file", {{"auto_irt:enabled", "true"}, {"tr_irt_priority_sampling", tsv}}, true, tsv, ""},
    {"a linear file switches auto-iRT and priority sampling off",
     {{"auto_irt:enabled", "true"}, {"tr_irt_priority_sampling", tsv}, {"files:linear_irt_file", tsv}}, false, "", ""},
    {"a priority file without auto-iRT is ignored",
     {{"auto_irt:enabled", "false"}, {"tr_irt_priority_sampling", tsv}},
     false,
     "",
     ""},
    {"missing priority file",
     {{"auto_irt:enabled", "true"}, {"tr_irt_priority_sampling", tsv + ".gone"}},
     true,
     tsv + ".gone",
     "Parameter error: Priority iRT file does not exist: " + tsv + ".gone"},
    {"priority file not TSV",
     {{"auto_irt:enabled", "true"}, {"tr_irt_priority_sampling", traml}},
     true,
     traml,
     "Parameter error: Priority iRT file must be in TSV format."},
  };
  for (const auto& c : cases)
  {
    CalibrationStageSettings s = withCalibration(c.values);
    // Each case checks the returned problem text and both fields the call fills.
    EXPECT_EQ(resolveCalibrationSources(s), c.problem) << c.name;
    EXPECT_EQ(s.auto_irt, c.auto_irt) << c.name;
    EXPECT_EQ(s.priority, c.priority) << c.name;
  }
  // Values outside the calibration's restrictions are bad parameters, not a problem of the runs.
  CalibrationStageSettings bins = withCalibration({{"auto_irt:enabled", "true"}});
  // 0 is below the minimum of 1 declared for irt_bins.
  bins.calibration.setValue("auto_irt:irt_bins", 0, "");
  EXPECT_THROW(resolveCalibrationSources(bins), Exception::InvalidParameter);
  // The settings are read from their declared tree: a key missing from it is a fault, not a default.
  for (const char* key : {"rt_norm", "tr_irt_priority_sampling", "files:linear_irt_file"})
  {
    // Each round starts from a full tree, so exactly one key is missing.
    CalibrationStageSettings partial = withCalibration({});
    partial.calibration.remove(key);
    EXPECT_THROW(resolveCalibrationSources(partial), Exception::ElementNotFound) << key;
  }
}

// Feature rows of targets and decoys, one run; the library stays in the working file.
TEST(ExtractionStage, WritesFeatureRowsOfASmallRun)
{
  SmallRun& run = SmallRun::get();
  const std::string& working = run.extracted();
  // One run, so exactly one RUN row.
  EXPECT_EQ(count(working, "SELECT COUNT(*) FROM RUN"), 1);
  EXPECT_GT(count(working, "SELECT COUNT(*) FROM FEATURE"), 200);
  EXPECT_GT(count(working, "SELECT COUNT(DISTINCT FEATURE.PRECURSOR_ID) FROM FEATURE JOIN PRECURSOR ON "
                           "PRECURSOR.ID = FEATURE.PRECURSOR_ID WHERE DECOY = 1"),
            50);
  // The working file holds as many precursors as the prepared library, not only those with
  // features.
  EXPECT_EQ(count(working, "SELECT COUNT(*) FROM PRECURSOR"), count(run.library(), "SELECT COUNT(*) FROM PRECURSOR"));
}

TEST(RescoringStage, ScoresEveryPeakGroupAndNamesItsLevels)
{
  SmallRun& run = SmallRun::get();
  const std::string& rescored = run.rescored();
  // Every FEATURE row has a SCORE_MS2 row.
  EXPECT_EQ(count(rescored, "SELECT COUNT(*) FROM SCORE_MS2"), count(rescored, "SELECT COUNT(*) FROM FEATURE"));
  EXPECT_GT(count(rescored, "SELECT COUNT(*) FROM SCORE_MS2 WHERE QVALUE < 0.01"), 50);
  using L = ResultRescorer;
  // An empty list gives MS1MS2 alone, with TRANSITION added when the second argument is true;
  // named levels keep the given order; an unknown name throws InvalidValue.
  EXPECT_EQ(rescoringLevels({}, false), std::vector<L::Level>{L::MS1MS2});
  EXPECT_EQ(rescoringLevels({}, true), (std::vector<L::Level>{L::MS1MS2, L::TRANSITION}));
  EXPECT_EQ(rescoringLevels({"transition", "ms2"}, true), (std::vector<L::Level>{L::TRANSITION, L::MS2}));
  EXPECT_THROW(rescoringLevels({"peptide"}, false), Exception::InvalidValue);
}

// Peptide and protein inference in the global context: at one thread in turn, and with more the
// reads and inferences beside each other, to the same results.
TEST(InferenceStage, InfersPeptidesAndProteinsOfASmallRun)
{
  SmallRun& run = SmallRun::get();
  InferenceStageOptions options;
  options.tasks = {{InferenceTaskKind::LevelContext, InferenceLevel::Peptide, InferenceContext::Global},
                   {InferenceTaskKind::LevelContext, InferenceLevel::Protein, InferenceContext::Global}};
  // The global thread budget is saved and restored around each inference, since later tests share
  // the program's settings.
  const unsigned budget_before = ThreadBudget::threads();
  std::vector<std::string> results;
  for (const unsigned budget : {1u, 4u})
  {
    const std::string inferred = (run.folder() / ("inferred" + std::to_string(budget) + ".grz")).string();
    // Each budget gets its own copy of the rescored file, so both runs start from the same input
    // and the shared file is left unchanged.
    fs::copy_file(run.rescored(), inferred, fs::copy_options::overwrite_existing);
    ThreadBudget::set(budget);
    InferenceStage::run(inferred, options);
    ThreadBudget::set(budget_before);
    EXPECT_GT(count(inferred, "SELECT COUNT(*) FROM SCORE_PEPTIDE WHERE CONTEXT = 'global' AND QVALUE < 0.01"), 50);
    EXPECT_GT(count(inferred, "SELECT COUNT(*) FROM SCORE_PROTEIN WHERE CONTEXT = 'global' AND QVALUE < 0.01"), 20);
    results.push_back(ZelvorTest::sqliteContent(inferred));
  }
  // The full content of the two inferred files must match, so the thread count changes nothing in
  // the results.
  EXPECT_TRUE(results[0] == results[1]) << "the same results at 1 and 4 threads";
}

// The results table of the inferred working file, made in a folder of its own.
TEST(ExportStage, WritesTheResultsTableOfASmallRun)
{
  SmallRun& run = SmallRun::get();
  const std::string inferred = (run.folder() / "export.grz").string();
  // Its own copy, so the export test does not depend on the inference test having run.
  fs::copy_file(run.rescored(), inferred, fs::copy_options::overwrite_existing);
  InferenceStageOptions inference;
  inference.tasks = {{InferenceTaskKind::LevelContext, InferenceLevel::Peptide, InferenceContext::Global},
                     {InferenceTaskKind::LevelContext, InferenceLevel::Protein, InferenceContext::Global}};
  InferenceStage::run(inferred, inference);
  const fs::path out = run.folder() / "export";
  ExportStageOptions options;
  options.targets = {{ExportKind::Results}};
  // The prefix out/run makes the results table out/run.results.tsv.
  options.prefix = (out / "run").string();
  options.results = [] { return GlimraResultsExportConfig(); };
  options.matrix = [](GlimraMatrixLevel) { return GlimraMatrixExportConfig(); };
  // The cut is set on the options, while both config factories return defaults; the two checks
  // show the cut reaches their filters anyway.
  options.min_peak_quality = 0.25;
  // The quality cut reaches every results and matrix filter.
  EXPECT_EQ(options.resultsConfig().filter.min_peak_quality, 0.25);
  EXPECT_EQ(options.matrixConfig(PROTEIN_LEVEL).filter.min_peak_quality, 0.25);
  ExportStage::run(inferred, options, out.string(), ExportDrafts());
  std::ifstream table(out / "run.results.tsv");
  std::size_t lines = 0;
  // Counts every line of the table, header included.
  for (std::string line; std::getline(table, line);) ++lines;
  EXPECT_GT(lines, 50u);
}

// The GRZPQ road: the run extracted into an archive, rescored, then inferred and exported by the
// archive stages, which commit the archive.
TEST(ArchiveStages, InferAndExportAnArchiveOfASmallRun)
{
  SmallRun& run = SmallRun::get();
  ExtractionTargets targets = run.extractionTargets("workflow.grzpq");
  // parquet set to true makes the extraction write an archive at workflow.grzpq instead of a
  // SQLite working file.
  targets.parquet = true;
  CalibrationStage calibration(run.calibrationSettings());
  const ExtractionStage::Outcome extracted =
    ExtractionStage(DataProcessing()).run(run.extractionSettings(), targets, calibration, {}, nullptr, {});
  // The outcome's row count is held to the same floor as the FEATURE rows of the SQLite road.
  EXPECT_GT(extracted.rows, 200u);
  // Rescoring runs on the archive path just as on a working file.
  RescoringStage::run(targets.working_file, {.levels = {ResultRescorer::MS1MS2}, .rescorer = ResultRescorer().getDefaults()});
  const fs::path out = run.folder() / "archive_out";
  ArchiveStageOptions options{.working_file = targets.working_file,
                              .prepared_library = run.library(),
                              .library_params = workflowSectionDefaults("TargetedDataExtraction:Library"),
                              .inference = InferenceStageOptions(),
                              .exports = {},
                              .out_dir = out.string(),
                              .run_owned = false};
  // inference is optional; it was set above, so its tasks can be filled through it: here the
  // peptide level only.
  options.inference->tasks = {{InferenceTaskKind::LevelContext, InferenceLevel::Peptide, InferenceContext::Global}};
  options.exports.targets = {{ExportKind::Results}};
  options.exports.prefix = (out / "run").string();
  options.exports.results = [] { return GlimraResultsExportConfig(); };
  // The archive stages run the inference and the results export and write the table into the
  // output folder.
  ArchiveStages::run(options, ProgressLogger::NO_PROGRESS);
  std::ifstream table(out / "run.results.tsv");
  std::size_t lines = 0;
  for (std::string line; std::getline(table, line);) ++lines;
  EXPECT_GT(lines, 50u);
}
