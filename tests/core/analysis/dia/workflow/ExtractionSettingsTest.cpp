// The extraction stage's settings: the scoring tree the runs start from.
#include <zelvor/analysis/dia/workflow/ExtractionSettings.h>

#include <gtest/gtest.h>

using namespace Zelvor;

TEST(ExtractionSettings, ScoringTreeSwitches)
{
  ExtractionSettings s;
  // The core trees keep these switches on auto; here two are left on auto and one is set outright
  // to check both cases.
  s.scoring.setValue("Scores:use_ms1_correlation", "auto", "");
  s.scoring.setValue("Scores:use_ms1_fullscan", "false", "");
  s.scoring.setValue("Scores:use_uis_scores", "auto", "");
  s.scoring.setValue("TransitionGroupPicker:compute_peak_shape_metrics", "true", "");
  s.enable_ms1 = true;
  s.im.use_ms1_im = false;
  s.use_elution_model_score = true;
  // The second argument is true here; the same settings with false, checked last, turn the
  // automatic UIS switch off.
  const Param with_ipf = scoringTree(s, true);
  // "auto" follows the extraction it needs; a value given stands.
  EXPECT_EQ(with_ipf.getValue("Scores:use_ms1_correlation").toString(true), "true");
  EXPECT_EQ(with_ipf.getValue("Scores:use_ms1_fullscan").toString(true), "false");
  EXPECT_EQ(with_ipf.getValue("Scores:use_uis_scores").toString(true), "true");
  // The picker's compute_peak_shape_metrics value is carried into the score switch for peak shape
  // metrics.
  EXPECT_EQ(with_ipf.getValue("Scores:use_peak_shape_metrics").toString(true), "true");
  EXPECT_EQ(with_ipf.getValue("Scores:use_elution_model_score").toString(true), "true");
  // The MS1 ion-mobility key follows s.im.use_ms1_im, which is false, and not enable_ms1.
  EXPECT_EQ(with_ipf.getValue("use_ms1_ion_mobility").toString(true), "false");
  EXPECT_EQ(scoringTree(s, false).getValue("Scores:use_uis_scores").toString(true), "false");
}
