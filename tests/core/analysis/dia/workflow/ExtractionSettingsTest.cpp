// The extraction stage's settings: which calibration the runs get, and the scoring tree they start from.
#include <zelvor/analysis/dia/workflow/ExtractionStage.h>
#include <zelvor/analysis/dia/workflow/WorkflowSectionDefaults.h>
#include <zelvor/base/Exception.h>

#include "TestSupport.h"

#include <fstream>

using namespace Zelvor;

namespace
{
  ExtractionSettings withCalibration(const std::vector<std::pair<std::string, std::string>>& values)
  {
    ExtractionSettings s;
    s.calibration = workflowSectionDefaults("TargetedDataExtraction:Calibration");
    for (const auto& [key, value] : values) s.calibration.setValue(key, value, "");
    return s;
  }
} // namespace

TEST(ExtractionSettings, CalibrationSources)
{
  ZelvorTest::ScratchDir dir;
  const std::string tsv = (dir.path() / "priority.tsv").string();
  const std::string traml = (dir.path() / "priority.traML").string();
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
    ExtractionSettings s = withCalibration(c.values);
    EXPECT_EQ(resolveCalibrationSources(s), c.problem) << c.name;
    EXPECT_EQ(s.auto_irt, c.auto_irt) << c.name;
    EXPECT_EQ(s.priority, c.priority) << c.name;
  }
  // Values outside the calibration's restrictions are bad parameters, not a problem of the runs.
  ExtractionSettings bins = withCalibration({{"auto_irt:enabled", "true"}});
  bins.calibration.setValue("auto_irt:irt_bins", 0, "");
  EXPECT_THROW(resolveCalibrationSources(bins), Exception::InvalidParameter);
  // The settings are read from their declared tree: a key missing from it is a fault, not a default.
  for (const char* key : {"rt_norm", "tr_irt_priority_sampling", "files:linear_irt_file"})
  {
    ExtractionSettings partial = withCalibration({});
    partial.calibration.remove(key);
    EXPECT_THROW(resolveCalibrationSources(partial), Exception::ElementNotFound) << key;
  }
}

TEST(ExtractionSettings, ScoringTreeSwitches)
{
  ExtractionSettings s;
  s.scoring.setValue("Scores:use_ms1_correlation", "auto", "");
  s.scoring.setValue("Scores:use_ms1_fullscan", "false", "");
  s.scoring.setValue("Scores:use_uis_scores", "auto", "");
  s.scoring.setValue("TransitionGroupPicker:compute_peak_shape_metrics", "true", "");
  s.enable_ms1 = true;
  s.im.use_ms1_im = false;
  s.use_elution_model_score = true;
  const Param with_ipf = scoringTree(s, true);
  // "auto" follows the extraction it needs; a value given stands.
  EXPECT_EQ(with_ipf.getValue("Scores:use_ms1_correlation").toString(true), "true");
  EXPECT_EQ(with_ipf.getValue("Scores:use_ms1_fullscan").toString(true), "false");
  EXPECT_EQ(with_ipf.getValue("Scores:use_uis_scores").toString(true), "true");
  EXPECT_EQ(with_ipf.getValue("Scores:use_peak_shape_metrics").toString(true), "true");
  EXPECT_EQ(with_ipf.getValue("Scores:use_elution_model_score").toString(true), "true");
  EXPECT_EQ(with_ipf.getValue("use_ms1_ion_mobility").toString(true), "false");
  EXPECT_EQ(scoringTree(s, false).getValue("Scores:use_uis_scores").toString(true), "false");
}
