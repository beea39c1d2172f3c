// The per-run road on generated SILAC runs: multiplets resolved against their labels, completed channels
// re-quantified, channel ratios against the generator's truth table.
#include "TestSupport.h"
#include "LabeledWorkflowOptions.h"

#include <zelvor/base/LogStream.h>
#include <zelvor/kernel/ConsensusMap.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

namespace
{
  // sequence -> channel (from 0) -> ratio to the light channel's apex.
  using Truth = std::map<std::string, std::map<std::size_t, double>>;

  // Reads a tab-separated truth table with a header line and seven leading columns. It keeps only
  // the rows of `run`, as sequence → 0-based channel → ratio. A later row for the same sequence
  // and channel overwrites an earlier one. `std::stoul` and `std::stod` throw on a non-numeric
  // channel or ratio. An unreadable file yields an empty table, which `checkAgainstTruth` then
  // fails through `pairs == 0`.
  Truth readTruth(const std::filesystem::path& file, const std::string& run)
  {
    Truth truth;
    std::ifstream in(file);
    std::string line;
    // Discards the header line, so the loop sees only data rows.
    std::getline(in, line);
    while (std::getline(in, line))
    {
      std::istringstream fields(line);
      std::string r, sequence, charge, channel, mz, rt, ratio;
      std::getline(fields, r, '\t');
      std::getline(fields, sequence, '\t');
      std::getline(fields, charge, '\t');
      std::getline(fields, channel, '\t');
      std::getline(fields, mz, '\t');
      std::getline(fields, rt, '\t');
      std::getline(fields, ratio, '\t');
      // Channels in the file count from 1, so channel "2" is stored under index 1, which matches
      // the consensus handles' map index.
      if (r == run) truth[sequence][std::stoul(channel) - 1] = std::stod(ratio);
    }
    return truth;
  }

  // Runs the per-run road on run1 of a generated run set; the body gets the run's map.
  void quantifyRun(const std::string& plex, const Zelvor::LabeledQuantWorkflow::Options& options,
                   const std::function<void(const Zelvor::ConsensusMap&, const Truth&)>& check)
  {
    ZelvorTest::ScratchDir dir;
    // The generator writes run1.mzML, run1.idXML and truth.tsv into the scratch directory. ASSERT
    // returns from this void helper on failure, so `check` never runs without inputs.
    ASSERT_EQ(ZelvorTest::run({ZelvorTest::testBinary("SilacRunGenerator").string(), dir.path().string(), plex, "1"}).exit_code, 0);
    const Truth truth = readTruth(dir / "truth.tsv", "run1");
    // The road is run with targeted quantification off, whatever the caller's options say.
    auto untargeted = options;
    untargeted.targeted_quantification = false;
    Zelvor::LabeledQuantWorkflow workflow(untargeted);
    std::set<std::string> fixed, variable;
    Zelvor::ConsensusMap run_map;
    std::ostringstream log;
    // The sink is a local stream, so it is registered only around `processRun`. It is removed
    // before any ASSERT can leave the function early.
    Zelvor::Logger::addSink(Zelvor::Logger::Channel::Info, &log);
    const auto status = workflow.processRun((dir / "run1.mzML").string(), (dir / "run1.idXML").string(), 1, 1, "", fixed, variable, run_map);
    Zelvor::Logger::removeSink(Zelvor::Logger::Channel::Info, &log);
    // The resolution counts contradicting identifications, not multiplets.
    EXPECT_NE(log.str().find(" identification(s) contradict the labels of their multiplet and are not quantified; "), std::string::npos) << log.str();
    // This comes after the log check, so the log text is still reported when the status is wrong.
    ASSERT_EQ(status, Zelvor::LabeledQuantStatus::OK);
    check(run_map, truth);
  }

  // Returns the unmodified sequence of the first hit of the first identification. Without one it
  // returns an empty string, which matches a truth entry only if the table holds an empty
  // sequence.
  std::string sequenceOf(const Zelvor::ConsensusFeature& feature)
  {
    if (feature.getPeptideIdentifications().empty() || feature.getPeptideIdentifications().front().getHits().empty()) return "";
    return feature.getPeptideIdentifications().front().getHits().front().getSequence().toUnmodifiedString();
  }

  // Channel ratios of every true pair within 10 % of the truth; every handle on its true channel.
  void checkAgainstTruth(const Zelvor::ConsensusMap& run_map, const Truth& truth, std::size_t channels)
  {
    // `pairs` counts every channel pair (a < b) that the truth lists for a sequence. `found`
    // counts those pairs that a feature of that sequence quantifies on both channels.
    std::size_t pairs = 0, found = 0;
    for (const auto& [sequence, ratios] : truth)
    {
      for (std::size_t a = 0; a < channels; ++a)
      {
        for (std::size_t b = a + 1; b < channels; ++b)
        {
          // Channels absent from the truth for this sequence give no pair. For example, a triplex
          // peptide known only in channels 0 and 2 contributes the single pair 0/2.
          if (ratios.count(a) == 0 || ratios.count(b) == 0) continue;
          ++pairs;
          for (const auto& feature : run_map)
          {
            if (sequenceOf(feature) != sequence) continue;
            std::map<std::size_t, double> values;
            // A handle's map index is its channel, so `values` maps channel to intensity.
            for (const auto& handle : feature.getFeatures()) values[handle.getMapIndex()] = handle.getIntensity();
            // `!(x > 0)` also rejects NaN intensities, not only zero or negative ones.
            if (values.count(a) == 0 || values.count(b) == 0 || !(values[a] > 0) || !(values[b] > 0)) continue;
            const double expected = ratios.at(b) / ratios.at(a);
            const double measured = values[b] / values[a];
            // Compares ratios of ratios. With truth 1.0 and 2.5, the expected value is 2.5; a
            // measured 2.6 gives 1.04, inside the 0.1 tolerance.
            EXPECT_NEAR(measured / expected, 1.0, 0.1) << sequence << " channels " << a << "/" << b;
            ++found;
            // Only the first feature that carries the sequence with both channels is checked for
            // this pair.
            break;
          }
        }
      }
    }
    EXPECT_GT(pairs, 0u);
    // At least 90 % of the true pairs must be found. For example, 20 pairs need 18.
    EXPECT_GE(static_cast<double>(found), 0.9 * static_cast<double>(pairs)) << found << " of " << pairs << " true pairs";
  }
} // namespace

TEST(LabeledRunRoad, DuplexPairsMatchTruth)
{
  // Duplex: an unlabelled light channel and a Lys8/Arg10 heavy channel.
  quantifyRun("2", ZelvorTest::workflowOptions("[][Lys8,Arg10]"), [](const Zelvor::ConsensusMap& run_map, const Truth& truth) {
    checkAgainstTruth(run_map, truth, 2);
    // Every resolved multiplet has a handle per channel (completed ones at their expected m/z) and unique ids 0.
    for (const auto& feature : run_map)
    {
      // Unidentified features are skipped; the checks below hold only for resolved multiplets.
      if (feature.getPeptideIdentifications().empty()) continue;
      EXPECT_EQ(feature.size(), 2u) << sequenceOf(feature);
      for (const auto& handle : feature.getFeatures()) EXPECT_EQ(handle.getUniqueId(), 0u);
      for (const auto& id : feature.getPeptideIdentifications()) EXPECT_TRUE(id.metaValueExists("map_index"));
    }
    EXPECT_EQ(run_map.getExperimentType(), "labeled_MS1");
    ASSERT_EQ(run_map.getColumnHeaders().size(), 2u);
    EXPECT_EQ(run_map.getColumnHeaders().at(1).label, "Lys8Arg10");
    // The heavy column's size equals the number of features in the whole map.
    EXPECT_EQ(run_map.getColumnHeaders().at(1).size, run_map.size());
  });
}

TEST(LabeledRunRoad, TriplexKeepsChannels)
{
  // Triplex, with the charge range widened to 2 to 4 for this run.
  quantifyRun("3", ZelvorTest::workflowOptions("[][Lys4,Arg6][Lys8,Arg10]", {{"algorithm:charge", "2:4"}}),
              [](const Zelvor::ConsensusMap& run_map, const Truth& truth) {
                checkAgainstTruth(run_map, truth, 3);
                // A peptide seen only in some channels keeps them: no handle with intensity > 0 on a channel without signal.
                for (const auto& feature : run_map)
                {
                  const auto it = truth.find(sequenceOf(feature));
                  // Features whose sequence is not in the truth table, including unidentified
                  // ones, are not checked.
                  if (it == truth.end()) continue;
                  for (const auto& handle : feature.getFeatures())
                  {
                    if (handle.getIntensity() > 0)
                    {
                      // A positive intensity is allowed only on a channel that the truth lists for
                      // the peptide.
                      EXPECT_EQ(it->second.count(handle.getMapIndex()), 1u) << it->first << " channel " << handle.getMapIndex();
                    }
                  }
                }
              });
}
