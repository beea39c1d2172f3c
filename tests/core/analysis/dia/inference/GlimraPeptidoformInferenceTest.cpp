// Peptidoform inference on a hand-computed peak group.
#include <zelvor/analysis/dia/inference/GlimraPeptidoformInference.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace Zelvor;

TEST(GlimraPeptidoformInference, PosteriorsByHand)
{
  // Transitions: t1 fits A (1) and B (2), PEP 0.1; t2 fits A, PEP 0.2; t3 fits B, PEP 0.5.
  // Likelihoods: A 0.9 * 0.8 * 0.5 = 0.36; B 0.9 * 0.2 * 0.5 = 0.09; none 0.1 * 0.2 * 0.5 = 0.01.
  // Posteriors with the null hypothesis: A 0.36 / 0.46, B 0.09 / 0.46; peak group PEP 0.1.
  const std::vector<IPFPrecursorRow> precursors = {{7, 1, 3, 0.1}};
  const std::vector<IPFTransitionRow> transitions = {{7, 11, 0.1, {1, 2}}, {7, 12, 0.2, {1}}, {7, 13, 0.5, {2}}};
  PeptidoformInferenceConfig config;
  config.ipf_max_transition_pep = 0.6;
  auto results = GlimraPeptidoformInference().infer(precursors, transitions, {}, config);
  ASSERT_EQ(results.size(), 2u);
  const double pep_a = 1 - 0.36 / 0.46 * 0.9;
  const double pep_b = 1 - 0.09 / 0.46 * 0.9;
  EXPECT_EQ(results[0].peptide_id, 1);
  EXPECT_NEAR(results[0].pep, pep_a, 1e-12);
  EXPECT_NEAR(results[1].pep, pep_b, 1e-12);
  EXPECT_NEAR(results[0].precursor_peakgroup_pep, 0.1, 1e-12);
  // q-values: running mean of the sorted PEPs.
  EXPECT_NEAR(results[0].qvalue, pep_a, 1e-12);
  EXPECT_NEAR(results[1].qvalue, (pep_a + pep_b) / 2, 1e-12);

  // Without the null hypothesis: A 0.8, B 0.2.
  config.ipf_h0 = false;
  results = GlimraPeptidoformInference().infer(precursors, transitions, {}, config);
  EXPECT_NEAR(results[0].pep, 1 - 0.8 * 0.9, 1e-12);

  // The transition limit drops t3 (then B: 0.9 * 0.2 = 0.18, A 0.72, none 0.02); MS1 evidence
  // joins the peak group: 1 - 0.9 * 0.8.
  config.ipf_h0 = true;
  config.ipf_max_transition_pep = 0.4;
  std::vector<IPFPrecursorRow> with_ms1 = precursors;
  with_ms1[0].ms1_precursor_pep = 0.2;
  results = GlimraPeptidoformInference().infer(with_ms1, transitions, {}, config);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_NEAR(results[0].precursor_peakgroup_pep, 1 - 0.9 * 0.8, 1e-12);
  EXPECT_NEAR(results[0].pep, 1 - 0.72 / 0.92 * 0.72, 1e-12);

  // Peak groups above the limits give nothing.
  config.ipf_max_peakgroup_pep = 0.05;
  EXPECT_TRUE(GlimraPeptidoformInference().infer(precursors, transitions, {}, config).empty());

  // Across runs: peak group 8 without evidence borrows that of 7.
  config = PeptidoformInferenceConfig();
  config.propagate_signal_across_runs = true;
  config.ipf_max_transition_pep = 0.6;
  config.across_run_confidence_threshold = 0.3;
  const std::vector<IPFPrecursorRow> two = {{7, 1, 3, 0.1}, {8, 2, 3, 0.1}};
  results = GlimraPeptidoformInference().infer(two, transitions, {{8, 7, 0.9}}, config);
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[2].feature_id, 8);
  // t3 (PEP 0.5) is not borrowed: A 0.9 * 0.8 = 0.72, B 0.9 * 0.2 = 0.18, none 0.02.
  EXPECT_NEAR(results[2].pep, 1 - 0.72 / 0.92 * 0.9, 1e-12);
}

// The precursor evidence that each switch lets in: MS1 PEP 0.2, MS2 precursor-ion PEP 0.3 (or
// 0.8, above ipf_max_precursor_pep 0.7), on a peak group of PEP 0.1. Both together count as
// independent evidence: 0.2 * 0.3 / (0.2 * 0.3 + 0.8 * 0.7).
TEST(GlimraPeptidoformInference, PrecursorEvidenceByScoringSwitches)
{
  const double both = 0.06 / 0.62;
  struct Case
  {
    bool ms1, ms2;
    double ms2_pep;
    double expected; // precursor-peakgroup PEP; NaN: the peak group is left out
  };
  const double out = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : {Case{false, false, 0.3, 0.1}, Case{true, false, 0.3, 1 - 0.9 * 0.8},
                        Case{false, true, 0.3, 1 - 0.9 * 0.7}, Case{true, true, 0.3, 1 - 0.9 * (1 - both)},
                        Case{true, true, std::numeric_limits<double>::quiet_NaN(), 1 - 0.9 * 0.8},
                        Case{false, true, 0.8, out}, Case{true, false, 0.8, 1 - 0.9 * 0.8}})
  {
    IPFPrecursorRow precursor{7, 1, 3, 0.1};
    precursor.ms1_precursor_pep = 0.2;
    precursor.ms2_precursor_pep = c.ms2_pep;
    PeptidoformInferenceConfig config;
    config.ipf_ms1_scoring = c.ms1;
    config.ipf_ms2_scoring = c.ms2;
    config.ipf_max_precursor_peakgroup_pep = 0.5;
    const auto results = GlimraPeptidoformInference().infer({precursor}, {{7, 11, 0.1, {1}}}, {}, config);
    const std::string label = std::to_string(c.ms1) + std::to_string(c.ms2) + " " + std::to_string(c.ms2_pep);
    if (std::isnan(c.expected))
    {
      EXPECT_TRUE(results.empty()) << label;
      continue;
    }
    ASSERT_EQ(results.size(), 1u) << label;
    EXPECT_NEAR(results[0].precursor_peakgroup_pep, c.expected, 1e-12) << label;
  }
}
