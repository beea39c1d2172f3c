// Targeted quantification of identified peptides without a multiplet, on a generated duplex run.
#include "TestSupport.h"
#include "LabeledWorkflowOptions.h"

#include <zelvor/analysis/featurefinding/GroupArbiterAlgorithm.h>
#include <zelvor/analysis/quantitation/labeled/TargetedQuantifier.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/format/consensusxml/ConsensusXMLFile.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/FeatureMap.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace
{
  Zelvor::GroupArbiterAlgorithm resolverOf(const Zelvor::LabeledQuantWorkflow& workflow)
  {
    Zelvor::GroupArbiterAlgorithm resolver;
    Zelvor::Param p = resolver.getDefaults();
    p.setValue("algorithm:labels", workflow.channels().labels());
    resolver.setParameters(p);
    return resolver;
  }

  // sequence -> {light ratio, heavy ratio} of run1.
  std::map<std::string, std::map<int, double>> truthOf(const std::filesystem::path& file)
  {
    std::map<std::string, std::map<int, double>> truth;
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line))
    {
      std::istringstream f(line);
      std::string run, sequence, charge, channel, mz, rt, ratio;
      f >> run >> sequence >> charge >> channel >> mz >> rt >> ratio;
      if (run == "run1") truth[sequence][std::stoi(channel) - 1] = std::stod(ratio);
    }
    return truth;
  }
} // namespace

// Without any multiplet every identified peptide is measured from its peaks: one feature per peptide carrying all
// its identifications, channel ratios within 10 % of the truth, decoys counted and left unassigned.
TEST(HeavyLightQuantTargeted, PeptidesWithoutMultipletAreMeasured)
{
  ZelvorTest::ScratchDir dir;
  ASSERT_EQ(ZelvorTest::run({ZelvorTest::testBinary("SilacRunGenerator").string(), dir.path().string(), "2", "1"}).exit_code, 0);
  const auto truth = truthOf(dir / "truth.tsv");
  Zelvor::LabeledQuantWorkflow workflow(ZelvorTest::workflowOptions("[][Lys8,Arg10]"));
  ZelvorTest::DetectedRun detected;
  ASSERT_NO_FATAL_FAILURE(ZelvorTest::detectRun1(workflow, dir.path(), detected));
  auto& [runs, ids, fixed, variable, multiplets, features, blacklist, centroided] = detected;
  std::size_t decoys = 0;
  for (const auto& id : ids) decoys += !id.getHits().empty() && id.getHits().front().isDecoy() ? 1 : 0;

  Zelvor::ConsensusMap run_map;
  run_map.setUnassignedPeptideIdentifications(ids);
  const auto resolver = resolverOf(workflow);
  std::ostringstream log;
  Zelvor::Logger::addSink(Zelvor::Logger::Channel::Info, &log);
  Zelvor::TargetedQuantifier(workflow.settings(), workflow.channels()).quantify(run_map, Zelvor::ConsensusMap(), Zelvor::FeatureMap(), resolver, centroided, Zelvor::MSExperiment(), std::nullopt);
  Zelvor::Logger::removeSink(Zelvor::Logger::Channel::Info, &log);
  EXPECT_NE(log.str().find(std::to_string(decoys) + " decoy(s)."), std::string::npos) << log.str();

  std::size_t pairs = 0, matched = 0;
  for (const auto& [sequence, ratios] : truth)
  {
    if (ratios.size() == 2) ++pairs;
  }
  std::set<std::string> seen;
  for (const auto& feature : run_map)
  {
    EXPECT_EQ(feature.getMetaValue("quantification_method").toString(), "targeted");
    ASSERT_FALSE(feature.getPeptideIdentifications().empty());
    const std::string sequence = feature.getPeptideIdentifications().front().getHits().front().getSequence().toUnmodifiedString();
    EXPECT_TRUE(seen.insert(sequence).second) << sequence << " measured twice";
    for (const auto& id : feature.getPeptideIdentifications())
    {
      EXPECT_EQ(id.getMetaValue("quantification_method").toString(), "targeted");
      EXPECT_TRUE(id.metaValueExists("map_index"));
    }
    std::map<std::uint64_t, double> values;
    for (const auto& handle : feature.getFeatures()) values[handle.getMapIndex()] = handle.getIntensity();
    const auto it = truth.find(sequence);
    ASSERT_NE(it, truth.end()) << sequence;
    if (it->second.size() == 2 && values.count(0) > 0 && values.count(1) > 0 && values[0] > 0 && values[1] > 0)
    {
      EXPECT_NEAR(values[1] / values[0] / (it->second.at(1) / it->second.at(0)), 1.0, 0.1) << sequence;
      ++matched;
    }
    // A channel without signal is absent (0), never a value.
    for (const auto& [channel, value] : values)
    {
      if (it->second.count(static_cast<int>(channel)) == 0)
      {
        EXPECT_EQ(value, 0.0) << sequence << " channel " << channel;
      }
    }
  }
  EXPECT_GE(static_cast<double>(matched), 0.9 * static_cast<double>(pairs)) << log.str();
  // Decoys stay unassigned.
  std::size_t unassigned_decoys = 0;
  for (const auto& id : run_map.getUnassignedPeptideIdentifications()) unassigned_decoys += id.getHits().front().isDecoy() ? 1 : 0;
  EXPECT_EQ(unassigned_decoys, decoys);

  // Unidentified multiplets kept for match between runs whose reserved peaks the targeted measurement uses are
  // replaced by the targeted features.
  Zelvor::ConsensusMap kept;
  for (const auto& multiplet : multiplets)
  {
    if (multiplet.size() == 2) kept.push_back(multiplet);
  }
  ASSERT_FALSE(kept.empty());
  const Zelvor::ConsensusMap pre_resolver = kept;
  kept.setUnassignedPeptideIdentifications(ids);
  ASSERT_TRUE(Zelvor::GroupArbiterAlgorithm::hasBlacklistOwners(blacklist));
  std::ostringstream replaced_log;
  Zelvor::Logger::addSink(Zelvor::Logger::Channel::Info, &replaced_log);
  Zelvor::TargetedQuantifier(workflow.settings(), workflow.channels()).quantify(kept, pre_resolver, features, resolver, centroided, blacklist, std::map<std::uint64_t, std::string>());
  Zelvor::Logger::removeSink(Zelvor::Logger::Channel::Info, &replaced_log);
  EXPECT_NE(replaced_log.str().find("unidentified multiplet(s) kept for match between runs were replaced by the targeted feature(s)"),
            std::string::npos)
    << replaced_log.str();
  std::size_t unidentified_left = 0;
  for (const auto& feature : kept) unidentified_left += feature.getPeptideIdentifications().empty() ? 1 : 0;
  EXPECT_LT(unidentified_left, pre_resolver.size());

  // With the multiplets of the run, the identified peptides are quantified already: nothing is measured again.
  Zelvor::ConsensusMap again;
  again.setUnassignedPeptideIdentifications(ids);
  for (auto multiplet : multiplets)
  {
    if (multiplet.size() < 2) continue;
    multiplet.getPeptideIdentifications().clear();
    for (const auto& id : ids)
    {
      if (id.getHits().empty() || id.getHits().front().isDecoy() || std::fabs(id.getRT() - multiplet.getRT()) > 10) continue;
      const double mz = id.getHits().front().getSequence().getMZ(id.getHits().front().getCharge());
      for (const auto& handle : multiplet.getFeatures())
      {
        if (std::fabs(handle.getMZ() - mz) < 0.01)
        {
          multiplet.getPeptideIdentifications().push_back(id);
          break;
        }
      }
    }
    if (!multiplet.getPeptideIdentifications().empty()) again.push_back(multiplet);
  }
  const std::size_t before = again.size();
  Zelvor::TargetedQuantifier(workflow.settings(), workflow.channels()).quantify(again, Zelvor::ConsensusMap(), Zelvor::FeatureMap(), resolver, centroided, Zelvor::MSExperiment(), std::nullopt);
  EXPECT_GT(before, 0u);
  for (std::size_t i = before; i < again.size(); ++i)
  {
    const std::string sequence = again[i].getPeptideIdentifications().front().getHits().front().getSequence().toUnmodifiedString();
    for (std::size_t k = 0; k < before; ++k)
    {
      EXPECT_NE(again[k].getPeptideIdentifications().front().getHits().front().getSequence().toUnmodifiedString(), sequence);
    }
  }
}

// Runs cut at an intensity floor (generated with noisier intensities near it): weak envelopes show some of their
// isotopes per spectrum only (the floors leave a heavy channel's smaller M+1 in enough spectra for a pair). Every ratio the tool reports stays within 15 % of the truth, a channel without
// signal never gets a value, and a pair whose light channel never shows its M+1 next to its monoisotopic peak is
// still quantified (from its summed traces) where the floor leaves its envelope in enough spectra.
TEST(HeavyLightQuantTargeted, RunsAtAnIntensityFloor)
{
  struct FlooredRun
  {
    std::string seed, floor;
    std::size_t min_pairs; // pairs with a ratio
  };
  for (const auto& [seed, floor, min_pairs] : {FlooredRun{"3", "3e5", 3}, FlooredRun{"5", "4e5", 3}, FlooredRun{"7", "5e5", 1}})
  {
    const std::string what = "seed " + seed + ", floor " + floor;
    ZelvorTest::ScratchDir dir;
    ASSERT_EQ(ZelvorTest::run({ZelvorTest::testBinary("SilacRunGenerator").string(), dir.path().string(), "2", "1", seed, floor}).exit_code, 0);
    const auto truth = truthOf(dir / "truth.tsv");
    const auto result = ZelvorTest::run({ZelvorTest::toolBinary("HeavyLightQuant").string(), "-in", (dir / "run1.mzML").string(), "-ids",
                                         (dir / "run1.idXML").string(), "-labels", "[][Lys8,Arg10]", "-out_cxml", (dir / "out.consensusXML").string(),
                                         "-no_progress"});
    ASSERT_EQ(result.exit_code, 0) << what << "\n" << result.out << result.err;
    Zelvor::ConsensusMap map;
    Zelvor::ConsensusXMLFile().load((dir / "out.consensusXML").string(), map);
    std::size_t pairs = 0;
    for (const auto& feature : map)
    {
      if (feature.getPeptideIdentifications().empty()) continue;
      const std::string sequence = feature.getPeptideIdentifications().front().getHits().front().getSequence().toUnmodifiedString();
      const auto it = truth.find(sequence);
      ASSERT_NE(it, truth.end()) << what << ": " << sequence;
      std::map<int, double> values;
      for (const auto& handle : feature.getFeatures()) values[static_cast<int>(handle.getMapIndex() % 2)] = handle.getIntensity();
      for (const auto& [channel, value] : values)
      {
        if (it->second.count(channel) == 0)
        {
          EXPECT_FALSE(value > 0.0) << what << ": " << sequence << " channel " << channel << " has no signal";
        }
      }
      if (values[0] > 0.0 && values[1] > 0.0 && it->second.size() == 2)
      {
        EXPECT_NEAR(values[1] / values[0] / (it->second.at(1) / it->second.at(0)), 1.0, 0.15) << what << ": " << sequence;
        ++pairs;
      }
    }
    EXPECT_GE(pairs, min_pairs) << what << "\n" << result.out;
  }
}
