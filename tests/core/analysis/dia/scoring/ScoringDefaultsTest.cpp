// The scoring settings are declared once: every tree and settings struct holds the table's
// defaults, and the roads that differ do so only where the workflow section or the calibration
// says.
#include <zelvor/analysis/dia/scoring/PeakGroupPicker.h>
#include <zelvor/analysis/dia/scoring/ScoreSettings.h>
#include <zelvor/analysis/dia/scoring/ScoringDefaults.h>
#include <zelvor/analysis/dia/workflow/SliceSectionDefaults.h>
#include <zelvor/analysis/dia/workflow/WorkflowSectionDefaults.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace Zelvor;

// Walks every entry of the scoring table once: keys must be unique, each entry needs a
// description, a default drawn from valid strings must appear among them, a numeric default must
// reach its minimum, and an entry is Auto in the section exactly when it names what it follows.
TEST(ScoringDefaults, EachKeyDeclaredOnceWithTextAndAValidDefault)
{
  std::set<std::string> keys;
  for (const auto& e : scoringDefaultTable())
  {
    // std::set::insert returns false in .second when the key is already present, so a second
    // declaration of the same key fails here.
    EXPECT_TRUE(keys.insert(e.key).second) << e.key << " is declared twice";
    EXPECT_FALSE(e.description.empty()) << e.key;
    if (!e.valid_strings.empty())
    {
      // Counting for exactly one match also fails when the valid strings list the default twice,
      // not only when it is absent.
      EXPECT_EQ(std::count(e.valid_strings.begin(), e.valid_strings.end(), e.value.toString()), 1) << e.key;
    }
    if (e.minimum)
    {
      // The lower bound is optional; entries without one are not range-checked.
      EXPECT_GE(double(e.value), *e.minimum) << e.key;
    }
    // Both directions are checked: an Auto entry with an empty follows list fails, and so does a
    // non-Auto entry that follows something.
    EXPECT_EQ(e.in_section == ScoringDefault::InSection::Auto, !e.follows.empty()) << e.key;
  }
}

// The values the peak picking of the DIA tools is documented with.
TEST(ScoringDefaults, DeclaredValues)
{
  const Param p = scoringDefaults();
  const std::string tgp = "TransitionGroupPicker:", ppc = tgp + "PeakPickerChromatogram:";
  const std::vector<std::pair<std::string, std::string>> expected = {
    {"stop_report_after_feature", "5"},       {"rt_normalization_factor", "100"},
    {"Scores:use_ms1_mi", "true"},            {"Scores:use_mi_score", "true"},
    {tgp + "min_peak_width", "-1"},         {tgp + "recalculate_peaks", "true"},
    {tgp + "compute_peak_quality", "false"},  {tgp + "minimal_quality", "-1.5"},
    {tgp + "background_subtraction", "none"}, {tgp + "compute_peak_shape_metrics", "false"},
    {ppc + "use_gauss", "false"},             {ppc + "sgolay_polynomial_order", "3"},
    {ppc + "sgolay_frame_length", "11"},      {ppc + "peak_width", "-1"},
    {ppc + "remove_overlapping_peaks", "true"}, {ppc + "write_sn_log_messages", "false"},
    {tgp + "recalculate_peaks_max_z", "0.75"}, {ppc + "method", "corrected"},
    {ppc + "signal_to_noise", "0.1"},         {ppc + "gauss_width", "30"},
    {"uis_threshold_sn", "-1"},               {"uis_threshold_peak_area", "0"},
    {"EMGScoring:max_iteration", "10"},       {"Scores:use_elution_model_score", "false"},
  };
  // Each key is compared through its string form, so a numeric default such as 0.75 must print
  // exactly as written in the list.
  for (const auto& [key, value] : expected) EXPECT_EQ(p.getValue(key).toString(true), value) << key;
}

// A default-constructed settings struct is the table's; so is one read from the core tree.
TEST(ScoringDefaults, StructsHoldTheTable)
{
  const Param p = scoringDefaults();
  // Each settings struct needs operator==; the pair fails if a struct's member initialiser and the
  // table's default for its key drift apart.
  EXPECT_EQ(PeakGroupPicker::Settings(), PeakGroupPicker::fromParam(p));
  EXPECT_EQ(ScoreSettings(), ScoreSettings::fromParam(p));
  EXPECT_EQ(SpectrumScoreSettings(), ScoreSettings::fromParam(p).spectrum);
  const PeakGroupPicker::Settings picker;
  EXPECT_TRUE(picker.recalculate_peaks);
  EXPECT_FALSE(picker.use_gauss);
  // The picker's max_groups is 5, the same number the table gives stop_report_after_feature.
  EXPECT_EQ(picker.max_groups, 5);
  EXPECT_DOUBLE_EQ(picker.recalculate_max_z, 0.75);
  const ScoreSettings scores;
  EXPECT_FALSE(scores.elution_model);
  EXPECT_FALSE(scores.ion_mobility);
  EXPECT_TRUE(scores.mi);
  EXPECT_EQ(scores.elution_model_max_iteration, 10);
}

// The workflow's section and the calibration's tree differ from the core tree only where they say.
TEST(ScoringDefaults, RoadsDifferOnlyWhereDeclared)
{
  const Param core = scoringDefaults();
  const Param section = workflowSectionDefaults("TargetedDataExtraction:Scoring");
  const std::set<std::string> automatic = {"Scores:use_ms1_correlation", "Scores:use_ms1_fullscan",
                                           "Scores:use_uis_scores", "Scores:use_ion_mobility_scores"};
  for (auto it = core.begin(); it != core.end(); ++it)
  {
    const std::string key = it.getName();
    // This key is absent from the section, and the loop skips it before the existence assertion
    // below.
    if (key == "Scores:use_elution_model_score")
    {
      EXPECT_FALSE(section.exists(key)) << "set from TargetedDataExtraction:use_elution_model_score";
      continue;
    }
    // ASSERT ends the test at the first core key that the section lacks, instead of reporting
    // every later key against a missing entry.
    ASSERT_TRUE(section.exists(key)) << key;
    // The four automatic switches read "auto" in the section; every other key copies the core
    // value unchanged.
    EXPECT_EQ(section.getValue(key).toString(true), automatic.count(key) ? "auto" : it->value.toString(true)) << key;
    if (!automatic.count(key))
    {
      // Descriptions are compared only for keys that keep the core value, since the automatic ones
      // are declared with their own values.
      EXPECT_EQ(section.getDescription(key), it->description) << key;
    }
  }

  // With true, ion-mobility scores stay off while use_ms1_ion_mobility is on.
  Param calibration = calibrationScoringDefaults(true);
  EXPECT_EQ(calibration.getValue("Scores:use_ion_mobility_scores").toString(), "false");
  EXPECT_EQ(calibration.getValue("use_ms1_ion_mobility").toString(), "true");
  // With the extra MS1 ion-mobility key removed, the calibration tree reads back to the same
  // structs as the defaults, so the calibration differs from the core only in that key.
  calibration.remove("use_ms1_ion_mobility");
  EXPECT_EQ(ScoreSettings::fromParam(calibration), ScoreSettings());
  EXPECT_EQ(PeakGroupPicker::fromParam(calibration), PeakGroupPicker::Settings());
}
