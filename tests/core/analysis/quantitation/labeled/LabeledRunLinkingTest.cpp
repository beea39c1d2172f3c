// Alignment and linking of the runs of one fraction: the linking window, fitting only with enough points,
// failures with and without 'force', one-run fractions and targeted features.
#include "LabeledRunMaps.h"
#include "LabeledWorkflowOptions.h"

#include <zelvor/base/Exception.h>
#include <zelvor/kernel/ConsensusMap.h>

#include <gtest/gtest.h>

#include <set>

using namespace Zelvor;

namespace
{
  std::vector<ConsensusMap> runsOf(std::size_t peptides_count, double offset, unsigned seed = 51)
  {
    const auto peptides = ZelvorTest::labeledPeptides(1, peptides_count, {2.0}, 0, seed);
    return {ZelvorTest::labeledRunMap("a.mzML", peptides, 1.0, 0.0, 0.0, 0.0, 1), ZelvorTest::labeledRunMap("b.mzML", peptides, 1.0, offset, 0.0, 0.0, 2)};
  }

  std::set<std::uint64_t> columnsOf(const ConsensusFeature& feature)
  {
    std::set<std::uint64_t> columns;
    for (const auto& handle : feature.getFeatures()) columns.insert(handle.getMapIndex());
    return columns;
  }
} // namespace

TEST(LabeledRunLinking, WindowAndFitting)
{
  const LabeledQuantWorkflow workflow(ZelvorTest::workflowOptions("[][Lys8,Arg10]", {{"alignment:max_rt_shift", 0.0}}));
  std::vector<TransformationDescription> ten, eleven;
  auto runs = runsOf(30, 60.0);
  std::vector<TransformationDescription> transformations;
  const double clean_window = workflow.alignRuns(runs, transformations).value();
  // One peptide of run b elutes 900 s late: the largest residual bounds the window at 600 s.
  auto shifted = runsOf(30, 60.0);
  shifted[1][0].setRT(shifted[1][0].getRT() + 900.0);
  const double outlier_window = workflow.alignRuns(shifted, transformations).value();
  auto few = runsOf(10, 60.0);
  workflow.alignRuns(few, ten);
  auto enough = runsOf(11, 60.0);
  workflow.alignRuns(enough, eleven);
  EXPECT_DOUBLE_EQ(clean_window, 120.0);
  EXPECT_DOUBLE_EQ(outlier_window, 600.0);
  EXPECT_EQ(ten[1].getModelType(), "none");
  EXPECT_EQ(eleven[1].getModelType(), "b_spline");
}

// Runs without shared identifications cannot be aligned: without 'force' a user error that says why and how
// to go on (exit 11, not an unexpected internal error); with it the runs are linked unaligned.
TEST(LabeledRunLinking, FailedAlignmentNeedsForce)
{
  const auto without_ids = [] {
    auto runs = runsOf(12, 60.0);
    for (auto& feature : runs[1]) feature.getPeptideIdentifications().clear();
    return runs;
  };
  const LabeledQuantWorkflow strict(ZelvorTest::workflowOptions());
  testing::internal::CaptureStderr();
  auto strict_runs = without_ids();
  ConsensusMap strict_fraction;
  const LabeledQuantStatus strict_status = strict.alignAndLink(strict_runs, strict_fraction);
  const std::string strict_err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(strict_status, LabeledQuantStatus::INCOMPATIBLE_INPUT);
  EXPECT_NE(strict_err.find("cannot be aligned: they share too few identified multiplets"), std::string::npos) << strict_err;
  EXPECT_NE(strict_err.find("use '-force' to link the runs without alignment"), std::string::npos) << strict_err;
  auto forced_options = ZelvorTest::workflowOptions();
  forced_options.force = true;
  const LabeledQuantWorkflow forced(forced_options);
  ConsensusMap fraction;
  testing::internal::CaptureStderr();
  auto runs = without_ids();
  EXPECT_EQ(forced.alignAndLink(runs, fraction), LabeledQuantStatus::OK);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Error: alignment failed. Details:"), std::string::npos) << err;
  EXPECT_NE(err.find("Processing will continue using 'identity' transformations."), std::string::npos) << err;
  // Retention times unchanged; the runs 60 s apart still link within the 120 s window.
  EXPECT_EQ(fraction.size(), 12u);
  for (const auto& feature : fraction) EXPECT_EQ(columnsOf(feature).size(), 4u);
}

TEST(LabeledRunLinking, OneRunAndTargetedFeatures)
{
  const LabeledQuantWorkflow workflow(ZelvorTest::workflowOptions());
  auto untargeted_options = ZelvorTest::workflowOptions();
  untargeted_options.targeted_quantification = false;
  const LabeledQuantWorkflow untargeted(untargeted_options);
  ConsensusMap single, apart, together;
  testing::internal::CaptureStdout();
  auto one = runsOf(5, 0.0);
  one.pop_back();
  workflow.alignAndLink(one, single);
  const std::string single_out = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  // The first peptide of run b was measured by targeted quantification.
  auto runs = runsOf(15, 30.0);
  runs[1][0].setMetaValue("quantification_method", "targeted");
  workflow.alignAndLink(runs, apart);
  runs = runsOf(15, 30.0);
  runs[1][0].setMetaValue("quantification_method", "targeted");
  untargeted.alignAndLink(runs, together);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(single.size(), 5u);
  EXPECT_EQ(single.getColumnHeaders().size(), 2u);
  // Targeted features are linked among themselves: the peptide has a multiplet feature and a targeted one.
  EXPECT_EQ(apart.size(), 16u);
  EXPECT_EQ(apart.getColumnHeaders().at(2).size, 15u);
  EXPECT_EQ(apart.getColumnHeaders().at(0).size, 15u);
  EXPECT_NE(out.find("Linked 2 run(s) into 1 consensus feature(s) of targeted quantification."), std::string::npos) << out;
  EXPECT_EQ(together.size(), 15u);
  // A fraction of one run is neither aligned nor linked.
  EXPECT_EQ(single_out.find("Max alignment difference"), std::string::npos) << single_out;
  EXPECT_EQ(single_out.find("Linked"), std::string::npos) << single_out;
  EXPECT_LT(out.find("Max alignment difference"), out.find("Linked 2 run(s) into 15 consensus multiplet(s)."));
  // Identifications of run b name their output column; the run's own column is kept.
  for (const auto& feature : together)
  {
    for (const auto& id : feature.getPeptideIdentifications())
    {
      EXPECT_EQ(static_cast<int>(id.getMetaValue("old_map_index")), 0);
      EXPECT_TRUE(static_cast<int>(id.getMetaValue("map_index")) == 0 || static_cast<int>(id.getMetaValue("map_index")) == 2);
    }
  }
}
