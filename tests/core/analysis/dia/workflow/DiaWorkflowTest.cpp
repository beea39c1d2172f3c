// The DIA workflow's own parts: the default trees of the subsections of SweepPipeline and of the
// targeted map slicer, the removal of working files with their side files and the run output names.
#include <zelvor/analysis/dia/rescoring/ResultRescorer.h> // the defaults of its section
#include <zelvor/analysis/dia/workflow/RunOutputPaths.h>
#include <zelvor/analysis/dia/workflow/SliceSectionDefaults.h>
#include <zelvor/analysis/dia/workflow/WorkflowSectionDefaults.h>
#include <zelvor/analysis/dia/workflow/WorkingDirectory.h>
#include <zelvor/base/Exception.h>

#include "TestSupport.h"

#include <filesystem>

using namespace Zelvor;
namespace fs = std::filesystem;

TEST(WorkflowSectionDefaults, SubsectionTrees)
{
  const Param scoring = workflowSectionDefaults("TargetedDataExtraction:Scoring");
  // Keys the workflow's scoring section leaves out of the tree it builds.
  for (const char* removed :
       {"rt_extraction_window", "Scores:use_elution_model_score", "TransitionGroupPicker:stop_after_intensity_ratio",
        "TransitionGroupPicker:PeakPickerChromatogram:sn_win_len", "TransitionGroupPicker:PeakPickerChromatogram:sn_bin_count",
        "TransitionGroupPicker:PeakPickerChromatogram:stop_after_feature", "EMGScoring:interpolation_step",
        "EMGScoring:statistics:mean", "EMGScoring:statistics:variance"})
  {
    EXPECT_FALSE(scoring.exists(removed)) << removed;
  }
  EXPECT_EQ(scoring.getValue("stop_report_after_feature").toString(true), "5");
  EXPECT_EQ(scoring.getValue("Scores:use_ion_mobility_scores").toString(true), "auto");
  // The automatic switch offers three valid strings, in this order, with "auto" last.
  EXPECT_EQ(scoring.getValidStrings("Scores:use_ion_mobility_scores"), (std::vector<std::string>{"true", "false", "auto"}));
  // Every value the tool sets satisfies the restrictions it inherits.
  for (auto it = scoring.begin(); it != scoring.end(); ++it)
  {
    std::string message;
    // isValid writes the reason for a failure into message, which is printed with the key.
    EXPECT_TRUE(it->isValid(message)) << it.getName() << ": " << message;
  }
  const Param calibration = workflowSectionDefaults("TargetedDataExtraction:Calibration");
  // The calibration section's RT window minimum is 30.
  EXPECT_EQ(calibration.getValue("windows:min_rt_window").toString(true), "30");
  for (const char* key : {"files:linear_irt_file", "auto_irt:enabled", "auto_irt:irt_bins",
                          "auto_irt:irt_peptides_per_bin", "auto_irt:prefilter:enabled", "windows:estimate_rt", "rt_norm",
                          "tr_irt_priority_sampling"})
  {
    EXPECT_TRUE(calibration.exists(key)) << key;
  }
  // Both auto-iRT counts have a lower bound of 1; the calibration test relies on this when it sets
  // irt_bins to 0.
  EXPECT_EQ(calibration.getEntry("auto_irt:irt_bins").min_int, 1);
  EXPECT_EQ(calibration.getEntry("auto_irt:irt_peptides_per_bin").min_int, 1);
  const Param mass = workflowSectionDefaults("TargetedDataExtraction:Calibration:MassIMCorrection");
  EXPECT_EQ(mass.getValue("mz_correction_function").toString(true), "quadratic_regression_delta_ppm");
  EXPECT_FALSE(mass.getDescription("mz_correction_function").empty());
  EXPECT_EQ(workflowSectionDefaults("TargetedDataExtraction:MRMMapping").getValue("product_tolerance").toString(true),
            "1.2");
  EXPECT_TRUE(workflowSectionDefaults("TargetedDataExtraction:Library").exists("retentionTimeInterpretation"));
  EXPECT_EQ(workflowSectionDefaults("Rescoring"), ResultRescorer().getDefaults());
  // An unknown section name throws InvalidValue rather than returning an empty tree.
  EXPECT_THROW(workflowSectionDefaults("TargetedDataExtraction:Nothing"), Exception::InvalidValue);
}

TEST(WorkingDirectory, RemoveWorkingPathTakesSideFiles)
{
  ZelvorTest::ScratchDir dir;
  const fs::path db = dir / "workflow.grz";
  ZelvorTest::writeFile(db, "db");
  ZelvorTest::writeFile(dir / "workflow.grz-journal", "j");
  // The -wal side entry is made as a directory with a subdirectory, so its removal has to handle a
  // non-empty directory.
  fs::create_directories(dir / "workflow.grz-wal" / "inner");
  ZelvorTest::writeFile(dir / "workflow.grz-shm", "s");
  // An unrelated file in the same folder must survive the removal.
  ZelvorTest::writeFile(dir / "other", "kept");
  removeWorkingPath(db.string());
  for (const char* name : {"workflow.grz", "workflow.grz-journal", "workflow.grz-wal", "workflow.grz-shm"})
  {
    EXPECT_FALSE(fs::exists(dir / name)) << name;
  }
  EXPECT_TRUE(fs::exists(dir / "other"));
  // The working path can itself be a directory, as a GRZPQ archive is; it is removed together with
  // its contents.
  fs::create_directories(dir / "archive.grzpq" / "x");
  removeWorkingPath((dir / "archive.grzpq").string());
  EXPECT_FALSE(fs::exists(dir / "archive.grzpq"));
  // Removing a path that does not exist is not an error.
  EXPECT_NO_THROW(removeWorkingPath((dir / "missing").string()));
}

TEST(RunOutputPaths, ExportPrefix)
{
  // One input names the prefix after its stem; two inputs, or none, fall back to SweepPipeline in
  // the output folder.
  EXPECT_EQ(RunOutputPaths::exportPrefix({"/data/A.mzML"}, "/out"), "/out/A");
  EXPECT_EQ(RunOutputPaths::exportPrefix({"/data/A.mzML", "/data/B.mzML"}, "/out"), "/out/SweepPipeline");
  EXPECT_EQ(RunOutputPaths::exportPrefix({}, "/out"), "/out/SweepPipeline");
}

TEST(SliceSectionDefaults, SubsectionTrees)
{
  // The RT normalisation slice has 17 keys.
  EXPECT_EQ(sliceSectionDefaults("Calibration:RTNormalization").size(), 17u);
  // Only the calibrants' mapping: the assays' own tolerances are not read here.
  const Param mapping = sliceSectionDefaults("MRMMapping");
  // The mapping slice keeps four keys, with the iRT precursor tolerance in place of the assay one.
  EXPECT_EQ(mapping.size(), 4u);
  EXPECT_FALSE(mapping.exists("precursor_tolerance"));
  EXPECT_TRUE(mapping.exists("irt_precursor_tolerance"));
  const Param calibration = sliceSectionDefaults("Calibration");
  EXPECT_TRUE(calibration.exists("rt_norm"));
  EXPECT_TRUE(calibration.exists("tr_irt_priority_sampling"));
  EXPECT_TRUE(sliceSectionDefaults("Calibration:RTNormalization").getValue("RANSACMaxPercentRTThreshold").valueType() ==
              ParamValue::INT_VALUE);
  // Section names are matched exactly: a lowercase "calibration" is rejected like the absent
  // "Scoring" slice.
  for (const char* unknown : {"Scoring", "calibration"})
  {
    EXPECT_THROW(sliceSectionDefaults(unknown), Exception::InvalidValue) << unknown;
  }
  // With false, both ion-mobility switches of the calibration scoring tree are off.
  const Param scoring = calibrationScoringDefaults(false);
  EXPECT_EQ(scoring.getValue("use_ms1_ion_mobility").toString(), "false");
  EXPECT_EQ(scoring.getValue("Scores:use_ion_mobility_scores").toString(), "false");
}

TEST(RunOutputPaths, SlicerNames)
{
  // An empty debug name stays empty, so no debug file is named.
  EXPECT_EQ(RunOutputPaths::debugFileNameForRun("", "a", "/out"), "");
  // A name with a directory keeps that directory and gets the run label before the file name; a
  // bare name goes into the output folder, except that "." adds no folder; a leading "/" stays.
  EXPECT_EQ(RunOutputPaths::debugFileNameForRun("dbg/irt.trafoXML", "a", "/out"), "dbg/a_irt.trafoXML");
  EXPECT_EQ(RunOutputPaths::debugFileNameForRun("irt.trafoXML", "a", "/out"), "/out/a_irt.trafoXML");
  EXPECT_EQ(RunOutputPaths::debugFileNameForRun("irt.trafoXML", "b", "."), "b_irt.trafoXML");
  EXPECT_EQ(RunOutputPaths::debugFileNameForRun("/irt.trafoXML", "a", "."), "/a_irt.trafoXML");
  // The file number is the index plus one, so index 0 gives _1; a trailing slash on the folder is
  // not doubled.
  EXPECT_EQ(RunOutputPaths::slicedRunOutputPath("/x/out", {"/d/a.mzML"}, 0), "/x/out/a_1.xipm");
  EXPECT_EQ(RunOutputPaths::slicedRunOutputPath("/x/out/", {"/d/b.mzML", "/d/c.mzML"}, 1), "/x/out/b_2.xipm");
  // With no inputs the name falls back to "run", still numbered from the index: index 2 gives
  // run_3.
  EXPECT_EQ(RunOutputPaths::slicedRunOutputPath("/x/out", {}, 2), "/x/out/run_3.xipm");
  // Only the last extension is dropped: "run.one.mzML" gives "run.one".
  EXPECT_EQ(RunOutputPaths::runLabel("/d/run.one.mzML"), "run.one");
}

TEST(RunOutputPaths, ResultFileOutputPrefix)
{
  struct Case
  {
    const char* in;
    const char* out_dir;
    const char* directory;
    const char* prefix;
  };
  // An empty output folder puts results beside the input, a bare file name yields "." and "./x", a
  // given folder overrides the input's, and a relative directory stays relative.
  for (const Case& c : {Case{"/data/x.grz", "", "/data", "/data/x"}, Case{"x.grz", "", ".", "./x"},
                        Case{"/data/x.grz", "/out", "/out", "/out/x"}, Case{"rel/y.grz", "", "rel", "rel/y"}})
  {
    EXPECT_EQ(RunOutputPaths::resultFileOutputDirectory(c.in, c.out_dir), c.directory) << c.in;
    EXPECT_EQ(RunOutputPaths::resultFileOutputPrefix(c.in, c.out_dir), c.prefix) << c.in;
  }
}
