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

// Propagation across aligned runs: peak group 8 (run 2, aligned to 7 at mapping confidence 0.6)
// holds t12 at PEP 0.55 and t13 only above the transition limit; the reference holds t12 at 0.2
// and t13 at 0.5. Where both transitions are taken over at the reference's PEPs, 8 is inferred
// exactly as 7 is; where t12 alone is, as 7 without t13; where nothing is, as on its own.
TEST(GlimraPeptidoformInference, PropagationTakesTheReferencesConfidentTransitions)
{
  const std::vector<IPFPrecursorRow> precursors = {{7, 1, 3, 0.1}, {8, 2, 3, 0.1}};
  const std::vector<IPFTransitionRow> transitions = {{7, 11, 0.1, {1, 2}}, {7, 12, 0.2, {1}}, {7, 13, 0.5, {2}},
                                                     {8, 11, 0.1, {1, 2}}, {8, 12, 0.55, {1}}, {8, 13, 0.9, {2}}};
  const std::vector<IPFAlignmentRow> alignments = {{8, 7, 0.6}};
  const auto pepsOf = [](const std::vector<IPFResultRow>& rows, std::int64_t feature) {
    std::vector<double> peps;
    for (const auto& row : rows)
      if (row.feature_id == feature) peps.push_back(row.pep);
    return peps;
  };
  PeptidoformInferenceConfig base;
  base.ipf_max_transition_pep = 0.6;
  const auto plain = GlimraPeptidoformInference().infer(precursors, transitions, alignments, base);
  std::vector<IPFTransitionRow> without_t13 = transitions;
  without_t13.erase(without_t13.begin() + 2);
  const auto reference_without_t13 = GlimraPeptidoformInference().infer(precursors, without_t13, {}, base);

  enum class Expected { OwnEvidence, Reference, ReferenceWithoutT13 };
  struct Case
  {
    std::string name;
    bool propagate;
    double min_confidence, threshold;
    Expected expected;
  };
  for (const Case& c : {Case{"propagation off", false, 0.0, 0.5, Expected::OwnEvidence},
                        Case{"defaults otherwise", true, 0.0, 0.5, Expected::Reference},
                        Case{"threshold below t13", true, 0.0, 0.3, Expected::ReferenceWithoutT13},
                        Case{"threshold below every transition", true, 0.0, 0.05, Expected::OwnEvidence},
                        Case{"mapping confidence at the minimum", true, 0.6, 0.5, Expected::Reference},
                        Case{"mapping confidence below the minimum", true, 0.61, 0.5, Expected::OwnEvidence}})
  {
    PeptidoformInferenceConfig config = base;
    config.propagate_signal_across_runs = c.propagate;
    config.ipf_min_alignment_mapping_confidence = c.min_confidence;
    config.across_run_confidence_threshold = c.threshold;
    const auto results = GlimraPeptidoformInference().infer(precursors, transitions, alignments, config);
    EXPECT_EQ(pepsOf(results, 7), pepsOf(plain, 7)) << c.name << ": the reference keeps its own evidence";
    const std::vector<double> expected = c.expected == Expected::OwnEvidence ? pepsOf(plain, 8)
                                         : c.expected == Expected::Reference ? pepsOf(plain, 7)
                                                                             : pepsOf(reference_without_t13, 7);
    EXPECT_EQ(pepsOf(results, 8), expected) << c.name;
  }
  EXPECT_NE(pepsOf(plain, 8), pepsOf(plain, 7));
  EXPECT_NE(pepsOf(reference_without_t13, 7), pepsOf(plain, 7));
}
