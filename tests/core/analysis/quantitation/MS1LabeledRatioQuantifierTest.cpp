/*
 * Tests the quantifier that turns duplex-labelled MS1 features into peptide and protein-group
 * ratios: its median and normalisation helpers, ratios against known truth, and the handling of
 * missing reference signal and targeted evidence. Synthetic runs are linked by QT grouping, each
 * protein hit is made its own indistinguishable group, and quantifyRatios writes ratios to feature
 * meta values and to the group's data arrays. Probe exposes normalizedRatio_ under a public name
 * for direct checks.
 */
#include <gtest/gtest.h>

#include "LabeledRunMaps.h"

#include <zelvor/analysis/alignment/FeatureGroupingAlgorithmQT.h>
#include <zelvor/analysis/quantitation/MS1LabeledRatioQuantifier.h>
#include <zelvor/format/experimentaldesign/ExperimentalDesignFile.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/ExperimentalDesign.h>

#include <cmath>

using namespace Zelvor;

namespace
{
  struct Probe : MS1LabeledRatioQuantifier
  {
    using MS1LabeledRatioQuantifier::normalizedRatio_;
  };

  // Two linked runs of a duplex experiment: one fraction group per run.
  ConsensusMap linkedRuns(const std::vector<ZelvorTest::LabeledPeptide>& peptides, double noise)
  {
    std::vector<ConsensusMap> runs = {ZelvorTest::labeledRunMap("runA.mzML", peptides, 1.0, 0.0, 0.0, noise, 11),
                                      ZelvorTest::labeledRunMap("runB.mzML", peptides, 1.0, 3.0, 0.0, noise, 12)};
    FeatureGroupingAlgorithmQT grouping;
    Param p = grouping.getDefaults();
    // Grouping by identifications links the same peptide's features across the two runs.
    p.setValue("use_identifications", "true");
    grouping.setParameters(p);
    ConsensusMap linked;
    grouping.group(runs, linked);
    return linked;
  }

  ProteinIdentification singletonGroups(const ConsensusMap& map)
  {
    // The first protein run is copied, and each hit gets a one-accession group so that each
    // protein is reported as its own group.
    ProteinIdentification run = map.getProteinIdentifications().front();
    for (const auto& hit : run.getHits())
    {
      ProteinIdentification::ProteinGroup group;
      group.accessions = {hit.getAccession()};
      run.insertIndistinguishableProteins(group);
    }
    return run;
  }

  ExperimentalDesign twoRunDesign()
  {
    return ExperimentalDesignFile::load(ExperimentalDesignFile::unfractionatedDesign({"runA.mzML", "runB.mzML"}, 2), false, "test");
  }
} // namespace

TEST(MS1LabeledRatioQuantifier, MedianIsTheUsualMedian)
{
  const struct
  {
    std::vector<double> values;
    double median;
  } cases[] = {{{3.0}, 3.0}, {{4.0, 1.0}, 2.5}, {{2.0, 1.0, 2.0, 2.0}, 2.0}, {{5.0, 1.0, 3.0}, 3.0}, {{1.0, 1.0, 3.0, 3.0}, 2.0}};
  // Even counts average the two middle values: {4, 1} gives 2.5 and {1, 1, 3, 3} gives 2.
  for (auto c : cases) EXPECT_DOUBLE_EQ(MS1LabeledRatioQuantifier::median(c.values), c.median);
  std::vector<double> none;
  EXPECT_TRUE(std::isnan(MS1LabeledRatioQuantifier::median(none)));
  // The ratio 2.0 is divided by the normaliser 4.0 stored under {1, 2}, its first two fields,
  // giving 0.5; with no normalisers it stays 2.0.
  EXPECT_DOUBLE_EQ(Probe::normalizedRatio_({{{1, 2}, 4.0}}, ChannelRatio{1, 2, 2.0, 0.0, 1, 0, 0}), 0.5);
  EXPECT_DOUBLE_EQ(Probe::normalizedRatio_({}, ChannelRatio{1, 2, 2.0, 0.0, 1, 0, 0}), 2.0);
}

TEST(MS1LabeledRatioQuantifier, ProteinRatiosNearTheTruth)
{
  const std::vector<double> truth = {0.25, 0.5, 1.0, 2.0, 4.0, 8.0};
  // Six proteins with five peptides each, one true ratio per protein, so every ratio below must
  // count 5.
  const auto peptides = ZelvorTest::labeledPeptides(6, 5, truth, 0, 21);
  ConsensusMap map = linkedRuns(peptides, 0.2);
  ASSERT_EQ(map.size(), peptides.size());
  ProteinIdentification run = singletonGroups(map);
  MS1LabeledRatioQuantifier quantifier;
  quantifier.quantifyRatios(map, twoRunDesign(), run);

  ASSERT_EQ(quantifier.getPeptideRatios().size(), peptides.size());
  ASSERT_EQ(quantifier.getProteinGroupRatios().size(), truth.size());
  for (std::size_t p = 0; p < truth.size(); ++p)
  {
    const auto& ratios = quantifier.getProteinGroupRatios().at("PROT" + std::to_string(p));
    // Fraction groups 1 and 2 (one per run), channels 1 (reference, 1.0) and 2.
    ASSERT_EQ(ratios.size(), 4u);
    for (const auto& ratio : ratios)
    {
      EXPECT_EQ(ratio.count, 5u);
      if (ratio.channel == 1) EXPECT_DOUBLE_EQ(ratio.ratio, 1.0);
      else EXPECT_NEAR(ratio.ratio / truth[p], 1.0, 0.15) << "PROT" << p << " fraction group " << ratio.fraction_group;
    }
  }
  // The group arrays, in the order of the ratios.
  const auto& group = run.getIndistinguishableProteins().front();
  // Three integer arrays; the second labels the fraction group of each ratio, and its order 1, 2,
  // 1, 2 is the order of the ratios.
  ASSERT_EQ(group.integer_data_arrays.size(), 3u); // no targeted or re-quantified ratios in this map
  EXPECT_EQ(group.integer_data_arrays[1].getName(), "fraction_group_level_ratio_label");
  EXPECT_EQ(std::vector<int>(group.integer_data_arrays[1].begin(), group.integer_data_arrays[1].end()), (std::vector<int>{1, 2, 1, 2}));
  ASSERT_EQ(group.float_data_arrays.size(), 2u);
  // Feature meta values: evidence ratios per run and channel, peptide lists per fraction group and channel.
  const auto& feature = map.front();
  // Evidence runs over runs first and channels within each run.
  EXPECT_EQ(feature.getMetaValue("MS1Label:evidence_ratio_run").toStringVector(), (std::vector<std::string>{"runA.mzML", "runA.mzML", "runB.mzML", "runB.mzML"}));
  EXPECT_EQ(feature.getMetaValue("MS1Label:peptide_ratio_channel").toIntVector(), (std::vector<int>{1, 2, 1, 2}));
  EXPECT_FALSE(feature.metaValueExists("MS1Label:peptide_ratio_targeted_count"));

  // A second call replaces the arrays instead of adding to them.
  quantifier.quantifyRatios(map, twoRunDesign(), run);
  // The count stays 3 after the second call.
  EXPECT_EQ(run.getIndistinguishableProteins().front().integer_data_arrays.size(), 3u);
}

TEST(MS1LabeledRatioQuantifier, MissingReferenceAndTargetedEvidence)
{
  const auto peptides = ZelvorTest::labeledPeptides(2, 2, {2.0}, 0, 31);
  ConsensusMap map = linkedRuns(peptides, 0.0);
  // Two proteins with two peptides each give four linked features.
  ASSERT_EQ(map.size(), 4u);
  // Feature 0: no light signal in either run: no ratio at all.
  ConsensusFeature::HandleSetType handles;
  for (FeatureHandle handle : map[0].getFeatures())
  {
    // Handles in the set cannot be changed in place, so copies are edited and the whole set is
    // replaced.
    if (handle.getMapIndex() == 0 || handle.getMapIndex() == 2) handle.setIntensity(0.0);
    handles.insert(handle);
  }
  map[0].setFeatures(handles);
  // Feature 1 was measured by targeted quantification in run B.
  map[1].setMetaValue("MS1Label:targeted_runs", std::vector<std::string>{"runB.mzML"});
  ProteinIdentification run = singletonGroups(map);
  Param parameters = MS1LabeledRatioQuantifier().getDefaults();
  // A single ratio is enough for a result, and normalisation is turned off.
  parameters.setValue("min_ratio_count", 1);
  parameters.setValue("normalize", "false");
  MS1LabeledRatioQuantifier quantifier;
  quantifier.setParameters(parameters);
  quantifier.quantifyRatios(map, twoRunDesign(), run);

  EXPECT_FALSE(map[0].metaValueExists("MS1Label:evidence_ratio"));
  EXPECT_FALSE(map[1].metaValueExists("MS1Label:peptide_ratio_normalized"));
  // The targeted counts are 1 only for the two run-B entries, where the targeted run is listed.
  EXPECT_EQ(map[1].getMetaValue("MS1Label:peptide_ratio_targeted_count").toIntVector(), (std::vector<int>{0, 0, 1, 1}));
  const auto& group = run.getIndistinguishableProteins();
  // At least one group must carry the targeted-count array, since one feature holds targeted
  // evidence.
  const bool targeted_array = std::any_of(group.begin(), group.end(), [](const auto& g) {
    return std::any_of(g.integer_data_arrays.begin(), g.integer_data_arrays.end(),
                       [](const auto& a) { return a.getName() == "fraction_group_level_ratio_targeted_count"; });
  });
  EXPECT_TRUE(targeted_array);
}
