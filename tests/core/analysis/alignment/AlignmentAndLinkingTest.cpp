/*
 * Runs identification-based retention-time alignment, the RT transformer and QT feature grouping
 * on labelled run maps made by the test helpers. Maps are aligned first, giving one
 * TransformationDescription per map. The transformations are then fitted and applied to the maps.
 * The transformed maps are grouped, and the test reads the linked features' map indices, column
 * headers and identifications. Further tests check that peptide sequence, charge and adduct keep
 * features apart, and how the aligner fails on bad input.
 */
#include <gtest/gtest.h>

#include "LabeledRunMaps.h"

#include <zelvor/analysis/alignment/FeatureGroupingAlgorithmQT.h>
#include <zelvor/analysis/alignment/MapAlignmentAlgorithmIdentification.h>
#include <zelvor/analysis/alignment/MapAlignmentTransformer.h>
#include <zelvor/base/Exception.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/TransformationDescription.h>

#include <cmath>
#include <map>
#include <set>

using namespace Zelvor;

namespace
{
  // Two runs of the same peptides; the second elutes 400 s later and 3% slower, with a wobble.
  std::vector<ConsensusMap> shiftedRuns(std::vector<ZelvorTest::LabeledPeptide>& peptides)
  {
    peptides = ZelvorTest::labeledPeptides(8, 5, {0.5, 1.0, 2.0, 4.0}, 0, 7);
    return {ZelvorTest::labeledRunMap("runA.mzML", peptides, 1.0, 0.0, 0.0, 0.05, 1),
            ZelvorTest::labeledRunMap("runB.mzML", peptides, 1.03, 400.0, 15.0, 0.05, 2)};
  }

  // Grouping allows 10 ppm in m/z and the given RT difference; with use_identifications features
  // that carry different sequences are not linked.
  Param linkingParameters(double max_rt)
  {
    Param p = FeatureGroupingAlgorithmQT().getDefaults();
    p.setValue("distance_RT:max_difference", max_rt);
    p.setValue("distance_MZ:max_difference", 10.0);
    p.setValue("distance_MZ:unit", "ppm");
    p.setValue("use_identifications", "true");
    return p;
  }

  // Sequence of the first hit of every linked feature -> the runs (output columns) it holds.
  std::map<std::string, std::set<std::uint64_t>> columnsPerPeptide(const ConsensusMap& linked)
  {
    std::map<std::string, std::set<std::uint64_t>> columns;
    for (const auto& feature : linked)
    {
      for (const auto& id : feature.getPeptideIdentifications())
      {
        // Every map index of the feature's handles is added under each identification's first-hit
        // sequence, so a peptide maps to all output columns it reached.
        for (const auto& handle : feature.getFeatures()) columns[id.getHits().front().getSequence().toString()].insert(handle.getMapIndex());
      }
    }
    return columns;
  }
} // namespace

TEST(MapAlignmentAndLinking, ShiftedRunsLinkPerPeptideAfterAlignment)
{
  std::vector<ZelvorTest::LabeledPeptide> peptides;
  std::vector<ConsensusMap> runs = shiftedRuns(peptides);

  MapAlignmentAlgorithmIdentification aligner;
  Param alignment = aligner.getDefaults();
  alignment.setValue("max_rt_shift", 0.0);
  alignment.setValue("use_feature_rt", "true");
  alignment.setValue("use_unassigned_peptides", "false");
  aligner.setParameters(alignment);
  std::vector<TransformationDescription> transformations;
  // Alignment yields one transformation per map, with one data point per shared peptide.
  aligner.align(runs, transformations);
  ASSERT_EQ(transformations.size(), 2u);
  for (auto& transformation : transformations)
  {
    ASSERT_EQ(transformation.getDataPoints().size(), peptides.size());
    // The model is fitted before the residual statistics are read and before the transformation is
    // applied below.
    transformation.fitModel("b_spline", TransformationDescription::getDefaultParameters("b_spline"));
    // Residuals after the fit: the wobble is smooth, so the b-spline follows it within a few seconds.
    EXPECT_LT(transformation.getStatistics().percentiles_after.at(100), 10.0);
  }
  // Before the fit, run B's median deviation stays above 300 s, in line with its 400 s offset.
  EXPECT_GT(transformations[1].getStatistics().percentiles_before.at(50), 300.0);

  // Without alignment a 240 s window links nothing; after it every peptide forms one feature of both runs.
  FeatureGroupingAlgorithmQT grouping;
  grouping.setParameters(linkingParameters(240.0));
  ConsensusMap unaligned;
  grouping.group(runs, unaligned);
  // With no links each run keeps its own feature per peptide, hence twice the peptide count.
  EXPECT_EQ(unaligned.size(), 2 * peptides.size());

  // The retention times are transformed in place, so the second grouping sees the aligned maps.
  for (std::size_t i = 0; i < runs.size(); ++i) MapAlignmentTransformer::transformRetentionTimes(runs[i], transformations[i]);
  ConsensusMap linked;
  grouping.group(runs, linked);
  ASSERT_EQ(linked.size(), peptides.size());
  // Each run gives two columns (light and labelled), so column 2 is run B's first column and
  // column 3 holds the Lys8Arg10 channel.
  ASSERT_EQ(linked.getColumnHeaders().size(), 4u);
  EXPECT_EQ(linked.getColumnHeaders().at(2).filename, "runB.mzML");
  EXPECT_EQ(linked.getColumnHeaders().at(3).label, "Lys8Arg10");
  for (const auto& [sequence, columns] : columnsPerPeptide(linked)) EXPECT_EQ(columns, (std::set<std::uint64_t>{0, 1, 2, 3})) << sequence;
  for (const auto& feature : linked)
  {
    ASSERT_EQ(feature.getPeptideIdentifications().size(), 2u);
    // The identifications' map index names the output column of their run's light channel.
    EXPECT_EQ(static_cast<int>(feature.getPeptideIdentifications()[0].getMetaValue("map_index")), 0);
    EXPECT_EQ(static_cast<int>(feature.getPeptideIdentifications()[1].getMetaValue("map_index")), 2);
  }
  EXPECT_EQ(linked.getProteinIdentifications().size(), 2u);
  std::string message;
  // isMapConsistent writes the reason into message when it fails.
  EXPECT_TRUE(linked.isMapConsistent(&message)) << message;
}

TEST(MapAlignmentAndLinking, DifferentPeptidesAndChargesStayApart)
{
  std::vector<ZelvorTest::LabeledPeptide> peptides = ZelvorTest::labeledPeptides(1, 2, {1.0}, 0, 3);
  std::vector<ConsensusMap> runs = {ZelvorTest::labeledRunMap("a.mzML", peptides, 1.0, 0.0, 0.0, 0.0, 1),
                                    ZelvorTest::labeledRunMap("b.mzML", peptides, 1.0, 5.0, 0.0, 0.0, 2)};
  // Same position, other peptide in run b: identifications keep them apart; so does another charge.
  runs[1][0].getPeptideIdentifications()[0].getHits()[0].setSequence(runs[1][1].getPeptideIdentifications()[0].getHits()[0].getSequence());
  // The second feature gets another charge, which must keep it apart as well.
  runs[1][1].setCharge(3);
  FeatureGroupingAlgorithmQT grouping;
  grouping.setParameters(linkingParameters(100.0));
  ConsensusMap linked;
  grouping.group(runs, linked);
  // Four linked features means neither of run b's features joined its counterpart in run a.
  EXPECT_EQ(linked.size(), 4u);
}

TEST(MapAlignmentAndLinking, AlignmentFailuresAndUnfittedTransformations)
{
  std::vector<ZelvorTest::LabeledPeptide> peptides = ZelvorTest::labeledPeptides(2, 3, {1.0}, 0, 5);
  std::vector<ConsensusMap> runs = {ZelvorTest::labeledRunMap("a.mzML", peptides, 1.0, 0.0, 0.0, 0.0, 1),
                                    ZelvorTest::labeledRunMap("b.mzML", peptides, 1.0, 30.0, 0.0, 0.0, 2)};
  MapAlignmentAlgorithmIdentification aligner;
  std::vector<TransformationDescription> transformations;
  // A run without identifications gives no retention-time information.
  std::vector<ConsensusMap> without_ids = runs;
  // Clearing every identification of run b leaves the aligner no points for that run.
  for (auto& feature : without_ids[1]) feature.getPeptideIdentifications().clear();
  EXPECT_THROW(aligner.align(without_ids, transformations), Exception::MissingInformation);
  // The extra argument 2 is rejected with two maps.
  EXPECT_THROW(aligner.align(runs, transformations, 2), Exception::IllegalArgument);

  // Six shared peptides: the points are there, an unfitted transformation changes nothing.
  Param feature_rt = aligner.getDefaults();
  feature_rt.setValue("use_feature_rt", "true");
  aligner.setParameters(feature_rt);
  aligner.align(runs, transformations);
  // The six peptides shared by both runs give six data points.
  ASSERT_EQ(transformations[1].getDataPoints().size(), 6u);
  ConsensusMap copy = runs[1];
  // Without a fitted model the transformation leaves the RT unchanged.
  MapAlignmentTransformer::transformRetentionTimes(copy, transformations[1], true);
  EXPECT_DOUBLE_EQ(copy[0].getRT(), runs[1][0].getRT());
  // A linear fit of the 30 s offset moves both the consensus feature and its handles back by 30 s
  // and keeps the old RT as "original_RT".
  transformations[1].fitModel("linear");
  MapAlignmentTransformer::transformRetentionTimes(copy, transformations[1], true);
  EXPECT_NEAR(copy[0].getRT(), runs[1][0].getRT() - 30.0, 1e-6);
  EXPECT_NEAR(copy[0].getFeatures().begin()->getRT(), runs[1][0].getRT() - 30.0, 1e-6);
  EXPECT_DOUBLE_EQ(static_cast<double>(copy[0].getMetaValue("original_RT")), runs[1][0].getRT());
}

// 'ignore_adduct' false keeps features of different adducts apart (of the feature, else of its best hit);
// an unknown adduct links with any.
TEST(FeatureGroupingQT, AdductsKeepFeaturesApartUnlessIgnored)
{
  // Builds a one-feature map at RT 100 and m/z 500, with the feature's adduct and a hit's adduct
  // each set only when non-empty.
  const auto map = [](const std::string& feature_adduct, const std::string& hit_adduct) {
    ConsensusMap m;
    m.getColumnHeaders()[0].filename = "run.mzML";
    ConsensusFeature f;
    f.insert(FeatureHandle(0, 0, 100.0, 500.0, 1e5, 1));
    f.setRT(100.0);
    f.setMZ(500.0);
    if (!feature_adduct.empty()) f.setMetaValue("dc_charge_adducts", feature_adduct);
    if (!hit_adduct.empty())
    {
      PeptideIdentification id;
      PeptideHit hit(10.0, 1, 1, AASequence::fromString("PEPTIDE"));
      hit.setMetaValue("adduct", hit_adduct);
      id.insertHit(hit);
      f.getPeptideIdentifications().push_back(id);
    }
    m.push_back(f);
    return m;
  };
  struct Case
  {
    std::string a_feature, a_hit, b_feature, b_hit;
    std::string ignore;
    std::size_t linked_features;
  };
  // H1 against Na1 links only with ignore_adduct "true"; differing hit adducts keep features
  // apart; equal adducts link, and an empty adduct links with H1.
  for (const auto& c : {Case{"H1", "", "Na1", "", "true", 1}, Case{"H1", "", "Na1", "", "false", 2}, Case{"", "[M+H]+", "", "[M+Na]+", "false", 2},
                        Case{"H1", "", "H1", "", "false", 1}, Case{"H1", "", "", "", "false", 1}})
  {
    Param p = linkingParameters(60.0);
    p.setValue("ignore_adduct", c.ignore);
    FeatureGroupingAlgorithmQT grouping;
    grouping.setParameters(p);
    ConsensusMap linked;
    grouping.group({map(c.a_feature, c.a_hit), map(c.b_feature, c.b_hit)}, linked);
    EXPECT_EQ(linked.size(), c.linked_features) << c.a_feature << c.a_hit << " / " << c.b_feature << c.b_hit << " ignore " << c.ignore;
  }
}
