// Target-decoy q-values, protein inference (aggregation and Bayesian), the identification filters,
// repeated identifications, the merger and peptide/protein abundances.
#include <zelvor/analysis/id/BasicProteinInferenceAlgorithm.h>
#include <zelvor/analysis/id/BayesianProteinInferenceAlgorithm.h>
#include <zelvor/analysis/id/FalseDiscoveryRate.h>
#include <zelvor/analysis/id/IDConflictResolverAlgorithm.h>
#include <zelvor/analysis/id/IDFilter.h>
#include <zelvor/analysis/id/IDMergerAlgorithm.h>
#include <zelvor/analysis/quantitation/PeptideAndProteinQuant.h>
#include <zelvor/base/Exception.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/ExperimentalDesign.h>
#include <zelvor/kernel/PeptideIdentification.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Zelvor;

namespace
{
  // Builds an identification holding one PEPTIDEK-style hit at charge 2, with one peptide evidence
  // per listed accession and a target or decoy label. Score type and orientation are set on the
  // identification, so the FDR and conflict tests can mix higher- and lower-is-better
  // identifications.
  PeptideIdentification psm(const std::string& sequence, double score, const std::vector<std::string>& proteins, bool decoy = false,
                            bool higher_better = true, const std::string& reference = "")
  {
    PeptideIdentification id;
    id.setScoreType("score");
    id.setHigherScoreBetter(higher_better);
    // The reference is left unset when empty, which is how the conflict-resolver test produces an
    // identification that counts as having no reference.
    if (!reference.empty()) id.setSpectrumReference(reference);
    PeptideHit hit(score, 1, 2, AASequence::fromString(sequence));
    for (const auto& p : proteins) hit.addPeptideEvidence(PeptideEvidence(p));
    // Every hit gets a label, so even the all-target maps carry one. Only psm calls with decoy set
    // to true produce decoys.
    hit.setMetaValue("target_decoy", std::string(decoy ? "decoy" : "target"));
    id.insertHit(hit);
    return id;
  }

  // One feature per identification, with four channels of the given intensities.
  ConsensusMap mapOf(const std::vector<PeptideIdentification>& ids, const std::vector<std::vector<double>>& intensities = {})
  {
    // Every map gets the same four channel headers. Each feature carries one handle per channel,
    // and it holds exactly the identification at the same index.
    ConsensusMap map;
    for (std::size_t c = 0; c < 4; ++c)
    {
      ConsensusMap::ColumnHeader header;
      header.filename = "run.mzML";
      header.label = "itraq4plex_11" + std::to_string(4 + c);
      header.setMetaValue("channel_id", int(c));
      map.getColumnHeaders()[c] = header;
    }
    map.setExperimentType("labeled_MS2");
    for (std::size_t i = 0; i < ids.size(); ++i)
    {
      ConsensusFeature feature;
      for (std::size_t c = 0; c < 4; ++c)
        feature.insert(FeatureHandle(c, c, 1.0, 114.0 + double(c), intensities.empty() ? 100.0 : intensities[i][c]));
      feature.getPeptideIdentifications().push_back(ids[i]);
      map.push_back(feature);
    }
    // An empty protein run is appended so that tests can take front() or [0] and let inference or
    // quantification write protein hits into it.
    map.getProteinIdentifications().emplace_back();
    return map;
  }
} // namespace

TEST(FalseDiscoveryRate, QValuesByHandAndNoDecoysLeavesScores)
{
  // Best first: T T D T D T -> decoys/targets 0,0,1/2,1/3,2/3,2/4 -> monotone from below.
  const std::vector<std::pair<double, bool>> scored = {{10, false}, {9, false}, {8, true}, {7, false}, {6, true}, {5, false}};
  const std::vector<double> q = FalseDiscoveryRate::qValues(scored, true);
  // The raw ratios are lowered to the minimum over all later ranks. At rank 3 the raw 1/2 becomes
  // 1/3 because of rank 4, and at rank 5 the raw 2/3 becomes 0.5 because of rank 6.
  const double expected[] = {0.0, 0.0, 1.0 / 3.0, 1.0 / 3.0, 0.5, 0.5};
  for (std::size_t i = 0; i < q.size(); ++i) EXPECT_NEAR(q[i], expected[i], 1e-12) << i;
  // Lower is better: the same ranking reversed.
  const std::vector<double> q_low = FalseDiscoveryRate::qValues({{1, false}, {2, true}, {3, false}}, false);
  EXPECT_NEAR(q_low[0], 0.0, 1e-12);
  EXPECT_NEAR(q_low[1], 0.5, 1e-12);

  ConsensusMap map = mapOf({psm("PEPTIDEK", 10, {"A"}), psm("PEPTIDER", 9, {"B"})});
  FalseDiscoveryRate fdr;
  // Without a single decoy applyBasic returns false, and the score type and raw scores stay
  // exactly as they were.
  EXPECT_FALSE(fdr.applyBasic(map, true));
  EXPECT_EQ(map[0].getPeptideIdentifications()[0].getScoreType(), "score");
  EXPECT_EQ(map[0].getPeptideIdentifications()[0].getHits()[0].getScore(), 10.0);

  ConsensusMap with_decoys = mapOf({psm("PEPTIDEK", 10, {"A"}), psm("KEDITPEP", 9, {"DECOY_A"}, true), psm("PEPTIDER", 8, {"B"})});
  // Ranked 10 T, 9 D, 8 T, the third identification has seen 1 decoy and 2 targets, giving 1/2 =
  // 0.5.
  EXPECT_TRUE(fdr.applyBasic(with_decoys, true));
  const auto& id = with_decoys[2].getPeptideIdentifications()[0];
  // After conversion the identification switches to q-values with lower being better. The original
  // score 8 is still readable under the meta key "score".
  EXPECT_EQ(id.getScoreType(), "q-value");
  EXPECT_FALSE(id.isHigherScoreBetter());
  EXPECT_NEAR(id.getHits()[0].getScore(), 0.5, 1e-12);
  EXPECT_EQ(double(id.getHits()[0].getMetaValue("score")), 8.0);
}

TEST(FalseDiscoveryRate, PickedProteinFdrKeepsTheBetterOfEachPair)
{
  ProteinIdentification run;
  run.setScoreType("score");
  run.setHigherScoreBetter(true);
  for (const auto& [accession, score] : std::vector<std::pair<std::string, double>>{
         {"P1", 10}, {"rev_P1", 3}, {"P2", 4}, {"rev_P2", 8}, {"P3", 7}})
  {
    run.insertHit(ProteinHit(score, 1, accession, ""));
  }
  FalseDiscoveryRate fdr;
  // The test data pairs each target Pn with rev_Pn; P3 has no partner.
  ASSERT_TRUE(fdr.applyPickedProteinFDR(run, "", true, false));
  // Picked: P1 10 (T), rev_P2 8 (D), P3 7 (T) -> q 0, 0.5, 0.5; losers get 1.
  std::map<std::string, double> q;
  // Values are looked up by accession, so the checks do not depend on the order the hits end up
  // in.
  for (const auto& hit : run.getHits()) q[hit.getAccession()] = hit.getScore();
  EXPECT_NEAR(q["P1"], 0.0, 1e-12);
  EXPECT_NEAR(q["rev_P2"], 0.5, 1e-12);
  // Picked hits ranked 10 T, 8 D, 7 T give raw ratios 0/1, 1/1 and 1/2. The minimum over later
  // ranks gives 0, 0.5 and 0.5. P3 is picked unopposed.
  EXPECT_NEAR(q["P3"], 0.5, 1e-12);
  EXPECT_EQ(q["P2"], 1.0);
  EXPECT_EQ(q["rev_P1"], 1.0);
}

TEST(BasicProteinInference, BestPeptideScoresAndIndistinguishableGroups)
{
  // A and B have exactly the same two peptides, so they cannot be told apart. C has only SAMPLER,
  // so it ends up in a second group of its own.
  ConsensusMap map = mapOf({psm("PEPTIDEK", 10, {"A", "B"}), psm("PEPTIDER", 30, {"A", "B"}), psm("SAMPLER", 20, {"C"})});
  BasicProteinInferenceAlgorithm inference;
  ProteinIdentification& run = map.getProteinIdentifications().front();
  inference.run(map, run, false);
  ASSERT_EQ(run.getHits().size(), 3u);
  // The first hit carries 30, the best score among A's two peptides (10 and 30).
  EXPECT_EQ(run.getHits()[0].getScore(), 30.0);
  ASSERT_EQ(run.getIndistinguishableProteins().size(), 2u);
  EXPECT_EQ(run.getIndistinguishableProteins()[0].accessions, (std::vector<std::string>{"A", "B"}));
  // num_peptides counts the distinct peptides behind the hit: PEPTIDEK and PEPTIDER give 2.
  EXPECT_EQ(int(run.getHits()[0].getMetaValue("num_peptides")), 2);
}

TEST(BayesianProteinInference, ExactPosteriorByHandAndSamplingAgrees)
{
  // One protein, one peptide of probability 0.9; prior 0.3, emission 0.1, spurious 0.001:
  // L(1) = 0.1009*0.9 + 0.8991*0.1 = 0.18072, L(0) = 0.001*0.9 + 0.999*0.1 = 0.1008,
  // posterior = 0.3 L(1) / (0.3 L(1) + 0.7 L(0)) = 0.434507...
  ConsensusMap single = mapOf({psm("PEPTIDEK", 0.9, {"A"})});
  BayesianProteinInferenceAlgorithm inference;
  // The PSM score 0.9 is taken as the peptide probability. The 0.1009 in L(1) is 1 - 0.9 * 0.999,
  // the chance that the peptide is produced by the protein or spuriously.
  inference.inferPosteriorProbabilities(single, false);
  ASSERT_EQ(single.getProteinIdentifications()[0].getHits().size(), 1u);
  // Numerator 0.3 * 0.18072 = 0.054216. Denominator 0.054216 + 0.7 * 0.1008 = 0.124776. Ratio
  // about 0.4345.
  EXPECT_NEAR(single.getProteinIdentifications()[0].getHits()[0].getScore(), 0.054216 / 0.124776, 1e-5);

  // A chain A-B-C over shared peptides: exact marginalisation and Gibbs sampling agree.
  const std::vector<PeptideIdentification> ids = {psm("PEPTIDEK", 0.95, {"A"}), psm("PEPTIDER", 0.8, {"A", "B"}),
                                                  psm("SAMPLER", 0.7, {"B", "C"}), psm("ELVISK", 0.99, {"C"}),
                                                  psm("LIVESK", 0.6, {"C"})};
  ConsensusMap exact_map = mapOf(ids), sampled_map = mapOf(ids);
  inference.inferPosteriorProbabilities(exact_map, false);
  BayesianProteinInferenceAlgorithm sampler;
  Param p = sampler.getParameters();
  // A size limit of 1 pushes the three-protein component past exact marginalisation and onto Gibbs
  // sampling. Many sweeps keep the sampled values within the 0.02 tolerance checked below.
  p.setValue("max_exact_component_size", 1);
  p.setValue("gibbs_sweeps", 20000);
  sampler.setParameters(p);
  sampler.inferPosteriorProbabilities(sampled_map, false);
  std::map<std::string, double> exact, sampled;
  for (const auto& h : exact_map.getProteinIdentifications()[0].getHits()) exact[h.getAccession()] = h.getScore();
  for (const auto& h : sampled_map.getProteinIdentifications()[0].getHits()) sampled[h.getAccession()] = h.getScore();
  ASSERT_EQ(exact.size(), 3u);
  for (const auto& [accession, value] : exact) EXPECT_NEAR(sampled[accession], value, 0.02) << accession;
  // B has only shared evidence that A and C explain: it is less probable than both.
  EXPECT_LT(exact["B"], exact["A"]);
  EXPECT_LT(exact["B"], exact["C"]);
  EXPECT_EQ(exact_map.getProteinIdentifications()[0].getScoreType(), "Posterior Probability");

  // Raw scores without decoys cannot become probabilities.
  ConsensusMap raw = mapOf({psm("PEPTIDEK", 25.0, {"A"})});
  // A score of 25 lies outside [0, 1], and without decoys nothing maps it there, so inference
  // refuses with MissingInformation.
  EXPECT_THROW(inference.inferPosteriorProbabilities(raw, false), Exception::MissingInformation);
}

TEST(IdentificationFilters, ScoresReferencesAndGroups)
{
  PeptideIdentificationList ids = {psm("PEPTIDEK", 0.01, {"A"}, false, false), psm("PEPTIDER", 0.05, {"A"}, false, false)};
  // The NaN replaces a score of 0.05, which would fail the 0.01 threshold anyway. This isolates
  // the NaN case for lower-is-better scores.
  ids[1].getHits()[0].setScore(std::numeric_limits<double>::quiet_NaN());
  IDFilter::filterHitsByScore(ids, 0.01);
  EXPECT_EQ(ids[0].getHits().size(), 1u); // equal to the threshold stays
  EXPECT_TRUE(ids[1].getHits().empty());  // NaN goes

  ConsensusMap map = mapOf({psm("PEPTIDEK", 10, {"A", "GONE"}), psm("SAMPLER", 5, {"GONE"})});
  map.getProteinIdentifications()[0].insertHit(ProteinHit(1, 1, "A", ""));
  map.getProteinIdentifications()[0].insertHit(ProteinHit(1, 1, "UNUSED", ""));
  // GONE is not among the run's protein hits. PEPTIDEK keeps only its evidence for A, while
  // SAMPLER loses its only evidence and its hit disappears.
  IDFilter::removeDanglingProteinReferences(map, true);
  EXPECT_EQ(map[0].getPeptideIdentifications()[0].getHits()[0].getPeptideEvidences().size(), 1u);
  EXPECT_TRUE(map[1].getPeptideIdentifications()[0].getHits().empty());
  // After that step no peptide points to UNUSED, so only A is left in the run.
  IDFilter::removeUnreferencedProteins(map, true);
  ASSERT_EQ(map.getProteinIdentifications()[0].getHits().size(), 1u);
  std::vector<ProteinIdentification::ProteinGroup> groups(2);
  groups[0].accessions = {"A", "UNUSED"};
  groups[1].accessions = {"UNUSED"};
  // Group members without a protein hit are removed: the first group shrinks to A, the second
  // becomes empty and is dropped. The call returns false for this input.
  EXPECT_FALSE(IDFilter::updateProteinGroups(groups, map.getProteinIdentifications()[0].getHits()));
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].accessions, std::vector<std::string>{"A"});

  PeptideIdentificationList unique = {psm("PEPTIDEK", 1, {"A"}), psm("PEPTIDER", 1, {"A", "B"})};
  unique[0].getHits()[0].setMetaValue("protein_references", std::string("non-unique"));
  // The first hit has a single accession yet is removed because its protein_references annotation
  // says non-unique. The second maps to two proteins and is removed too.
  IDFilter::keepUniquePeptidesPerProtein(unique);
  EXPECT_TRUE(unique[0].getHits().empty());
  EXPECT_TRUE(unique[1].getHits().empty());
}

TEST(IDConflictResolver, RepeatsOfOneSpectrumAreReducedToTheBest)
{
  PeptideIdentificationList ids = {psm("PEPTIDEK", 5, {"A"}, false, true, "s1"), psm("PEPTIDEK", 9, {"A"}, false, true, "s1"),
                                   psm("SAMPLER", 7, {"B"}, false, true, "s1"), psm("PEPTIDEK", 1, {"A"}, false, true, ""),
                                   psm("ELVISK", 3, {"C"}, false, true, "s2"), psm("ELVISK", 4, {"C"}, false, false, "s2")};
  const auto result = IDConflictResolverAlgorithm::reduceToOnePerSpectrum(ids);
  EXPECT_EQ(result.removed_repeats, 1u);
  EXPECT_EQ(result.orientation_conflicts, 1u);
  EXPECT_EQ(result.without_reference, 1u);
  EXPECT_EQ(result.differing_spectra, 1u);
  EXPECT_EQ(result.example, "s1 (PEPTIDEK, 2)");
  // Only the PEPTIDEK repeat on s1 is dropped, 6 to 5. The survivor stays first and keeps the
  // better score, 9.
  ASSERT_EQ(ids.size(), 5u);
  EXPECT_EQ(ids[0].getHits()[0].getScore(), 9.0);
}

TEST(IDMerger, UnitesProteinHitsOfAllRuns)
{
  // The first argument becomes the identifier of the merged run, as the check on getIdentifier
  // shows.
  IDMergerAlgorithm merger("merged", false);
  std::vector<ProteinIdentification> first(1), second(1);
  first[0].insertHit(ProteinHit(1, 1, "A", ""));
  first[0].setScoreType("score");
  first[0].setPrimaryMSRunPath({"a.mzML"});
  second[0].insertHit(ProteinHit(2, 1, "A", ""));
  second[0].insertHit(ProteinHit(3, 1, "B", ""));
  second[0].setPrimaryMSRunPath({"b.mzML"});
  merger.insertRuns(std::move(first), PeptideIdentificationList());
  merger.insertRuns(std::move(second), PeptideIdentificationList());
  ProteinIdentification run;
  PeptideIdentificationList peptides;
  merger.returnResultsAndClear(run, peptides);
  EXPECT_EQ(run.getIdentifier(), "merged");
  ASSERT_EQ(run.getHits().size(), 2u);
  // A appears in both runs with scores 1 and 2. The merged hit keeps 1, from the run inserted
  // first.
  EXPECT_EQ(run.getHits()[0].getScore(), 1.0);
  std::vector<std::string> files;
  run.getPrimaryMSRunPath(files);
  // Primary MS run paths are concatenated in insertion order.
  EXPECT_EQ(files, (std::vector<std::string>{"a.mzML", "b.mzML"}));
}

TEST(PeptideAndProteinQuant, TopPeptidesWithNonFiniteValuesSkipped)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ConsensusMap map = mapOf({psm("PEPTIDEK", 1, {"A"}), psm("PEPTIDEK", 1, {"A"}), psm("PEPTIDER", 1, {"A"}), psm("SAMPLER", 1, {"A", "B"})},
                           {{100, nan, 10, 0}, {100, 50, INFINITY, 0}, {300, 30, 30, 0}, {1e6, 1e6, 1e6, 1e6}});
  ProteinIdentification& run = map.getProteinIdentifications().front();
  run.insertHit(ProteinHit(1, 1, "A", ""));
  run.insertHit(ProteinHit(1, 1, "B", ""));
  ProteinIdentification::ProteinGroup a, b;
  a.accessions = {"A"};
  b.accessions = {"B"};
  run.insertIndistinguishableProteins(a);
  run.insertIndistinguishableProteins(b);
  PeptideAndProteinQuant quant;
  Param p = quant.getParameters();
  p.setValue("top:include_all", "true");
  p.setValue("top:aggregate", "mean");
  quant.setParameters(p);
  quant.readQuantData(map, ExperimentalDesign());
  quant.quantifyPeptides(PeptideIdentificationList());
  const auto& peptide = quant.getPeptideResults().at("PEPTIDEK").total_abundances;
  // The channel 0 value sums both PEPTIDEK features: 100 + 100 = 200. Channel 1 drops the NaN (50
  // is left), and channel 2 drops the infinity (10 is left).
  EXPECT_EQ(peptide[0], 200.0);
  EXPECT_EQ(peptide[1], 50.0);
  EXPECT_EQ(peptide[2], 10.0);
  // Both channel 3 values are 0 and count as missing, so the total is NaN rather than 0.
  EXPECT_TRUE(std::isnan(peptide[3]));
  quant.quantifyProteins(run);
  // SAMPLER is shared between groups: only PEPTIDEK and PEPTIDER count for A; B has none.
  ASSERT_EQ(quant.getProteinResults().size(), 1u);
  const auto& protein = quant.getProteinResults().at("A").total_abundances;
  // With include_all and mean over PEPTIDEK and PEPTIDER: channel 0 is (200 + 300) / 2 = 250,
  // channel 1 is (50 + 30) / 2 = 40, channel 2 is (10 + 30) / 2 = 20.
  EXPECT_EQ(protein[0], 250.0);
  EXPECT_EQ(protein[1], 40.0);
  EXPECT_EQ(protein[2], 20.0);
  // Neither peptide has a channel 3 value left, so the mean stays NaN.
  EXPECT_TRUE(std::isnan(protein[3]));
  PeptideAndProteinQuant::annotateQuantificationsToProteins(quant.getProteinResults(), run, true);
  EXPECT_EQ(run.getHits()[0].getMetaValue("abundances").toDoubleVector().size(), 4u);
  // Hit 1 is B, which got no quantity because its only peptide is shared, so no abundances are
  // written to it.
  EXPECT_FALSE(run.getHits()[1].metaValueExists("abundances"));
}

TEST(BayesianProteinInference, AllPsmsOfAPeptideCountWithoutBestOnly)
{
  // Two PSMs of one peptide, 0.5 and 0.8: best only gives p = 0.8, all PSMs 1 - 0.5*0.2 = 0.9
  // (the posterior of the single-protein case above for p = 0.9).
  ConsensusMap map = mapOf({psm("PEPTIDEK", 0.5, {"A"}), psm("PEPTIDEK", 0.8, {"A"})});
  BayesianProteinInferenceAlgorithm inference;
  Param p = inference.getParameters();
  p.setValue("keep_best_PSM_only", "false");
  inference.setParameters(p);
  inference.inferPosteriorProbabilities(map, false);
  // The posterior equals the p = 0.9 value from the single-protein case. Using only the best PSM
  // (p = 0.8) would give a different result.
  EXPECT_NEAR(map.getProteinIdentifications()[0].getHits()[0].getScore(), 0.054216 / 0.124776, 1e-5);
}

TEST(IDConflictResolver, OneIdentificationPerFeatureTheRestUnassigned)
{
  ConsensusMap map = mapOf({psm("PEPTIDEK", 5, {"A"})});
  auto& ids = map[0].getPeptideIdentifications();
  ids.push_back(psm("SAMPLER", 9, {"B"}));
  ids.push_back(psm("SAMPLER", 7, {"B"}));
  // The SAMPLER 9 identification gets a second, lower hit, which resolving is expected to cut off.
  ids[1].getHits().push_back(PeptideHit(1, 2, 2, AASequence::fromString("ELVISK")));
  // The copy is taken before the first resolve changes map, so that both modes start from the same
  // three identifications.
  ConsensusMap matching = map;
  // SAMPLER 9 is the best and stays, trimmed to its top hit. PEPTIDEK 5 and SAMPLER 7 move to the
  // unassigned list, matching the returned count of 2.
  EXPECT_EQ(IDConflictResolverAlgorithm::resolve(map, false), 2u);
  ASSERT_EQ(map[0].getPeptideIdentifications().size(), 1u);
  EXPECT_EQ(map[0].getPeptideIdentifications()[0].getHits().size(), 1u);
  EXPECT_EQ(map[0].getPeptideIdentifications()[0].getHits()[0].getScore(), 9.0);
  EXPECT_EQ(map.getUnassignedPeptideIdentifications().size(), 2u);
  EXPECT_EQ(IDConflictResolverAlgorithm::resolve(matching, true), 1u);
  // With true, the other SAMPLER identification shares the best one's sequence and stays on the
  // feature, so only PEPTIDEK leaves.
  EXPECT_EQ(matching[0].getPeptideIdentifications().size(), 2u);
}
