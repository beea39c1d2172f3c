// Match between runs: multiplets at their first channel's m/z, so that an unidentified multiplet meets the
// identified one of its peptide in the linker; the transfer is checked channel by channel.
#include <zelvor/analysis/quantitation/labeled/MatchBetweenRuns.h>

#include <zelvor/analysis/alignment/FeatureGroupingAlgorithmQT.h>
#include <zelvor/kernel/ConsensusMap.h>

#include <gtest/gtest.h>

#include <optional>

using namespace Zelvor;

namespace
{
  // A duplex run map with one multiplet (channel -> m/z), identified as `sequence` when that is not empty.
  // Its consensus m/z is the mean of the channels, as the detection leaves it.
  ConsensusMap runMap(const std::string& file, const std::vector<double>& channel_mzs, const std::string& sequence, double rt = 100.0)
  {
    ConsensusMap map;
    for (std::uint64_t c = 0; c < 2; ++c)
    {
      map.getColumnHeaders()[c].filename = file;
      map.getColumnHeaders()[c].size = 1;
    }
    ConsensusFeature multiplet;
    double sum = 0.0;
    for (std::size_t c = 0; c < channel_mzs.size(); ++c)
    {
      multiplet.insert(FeatureHandle(c, 0, rt, channel_mzs[c], 1e6, 2));
      sum += channel_mzs[c];
    }
    multiplet.setRT(rt);
    multiplet.setMZ(sum / static_cast<double>(channel_mzs.size()));
    multiplet.setCharge(2);
    if (!sequence.empty())
    {
      PeptideIdentification id;
      id.insertHit(PeptideHit(0.01, 1, 2, AASequence::fromString(sequence)));
      id.setMetaValue("map_index", 0);
      multiplet.getPeptideIdentifications().push_back(id);
    }
    map.push_back(multiplet);
    return map;
  }

  ConsensusMap link(std::vector<ConsensusMap>& runs)
  {
    for (auto& run : runs) MatchBetweenRuns::placeAtFirstChannel(run);
    FeatureGroupingAlgorithmQT grouping;
    Param p = grouping.getDefaults();
    p.setValue("distance_MZ:max_difference", 10.0);
    p.setValue("distance_MZ:unit", "ppm");
    p.setValue("use_identifications", "true");
    p.setValue("distance_RT:max_difference", 60.0);
    grouping.setParameters(p);
    ConsensusMap linked;
    grouping.group(runs, linked);
    return linked;
  }
} // namespace

TEST(MatchBetweenRuns, MultipletsSitAtTheirFirstChannel)
{
  ConsensusMap run = runMap("a.mzML", {633.3401, 637.3472}, "");
  ConsensusFeature heavy_only;
  heavy_only.insert(FeatureHandle(1, 0, 100.0, 637.3472, 1e6, 2));
  heavy_only.setMZ(637.3472);
  run.push_back(heavy_only);
  ConsensusFeature heavy_only_unknown = heavy_only;
  run.push_back(heavy_only_unknown);
  int asked = 0;
  MatchBetweenRuns::placeAtFirstChannel(run, [&asked](const ConsensusFeature&) -> std::optional<double> {
    return ++asked == 1 ? std::optional<double>(633.3401) : std::nullopt;
  });
  EXPECT_DOUBLE_EQ(run[0].getMZ(), 633.3401); // was 635.34, the mean of its channels
  EXPECT_DOUBLE_EQ(run[1].getMZ(), 633.3401); // from its identification
  EXPECT_DOUBLE_EQ(run[2].getMZ(), 637.3472); // nothing known: unchanged
  EXPECT_EQ(asked, 2);
}

// Run A identifies the peptide; run B holds an unidentified multiplet near it.
TEST(MatchBetweenRuns, TransfersOnlyToTheSamePattern)
{
  const std::vector<double> identified = {633.3401, 637.3472};
  struct Case
  {
    const char* what;
    std::vector<double> unidentified;
    std::size_t transferred, refused, features;
    bool b_identifies = false; // run B identifies the peptide itself, in a feature of its own
  };
  for (const auto& c : {Case{"same peptide", {633.3420, 637.3490}, 1, 0, 1},
                        // Same light m/z, the heavy channel one label further: another peptide.
                        Case{"other label count", {633.3420, 641.3543}, 0, 1, 2},
                        // The nearest unidentified multiplet is 30 ppm away: not linked at all.
                        Case{"other m/z", {633.3591, 637.3662}, 0, 0, 2},
                        // Run B quantifies the peptide in its own feature: a transfer would report the elution twice.
                        Case{"run B identifies the peptide itself", {633.3420, 637.3490}, 0, 0, 2, true}})
  {
    std::vector<ConsensusMap> runs = {runMap("a.mzML", identified, "PEPTIDEK"), runMap("b.mzML", c.unidentified, "", 104.0)};
    ConsensusMap linked = link(runs);
    // Run B's own identification, in a feature elsewhere (say, quantified by targeted quantification).
    MatchBetweenRuns::OwnPeptides own;
    MatchBetweenRuns::collectOwnPeptides({runMap("a.mzML", identified, ""), runMap("b.mzML", identified, c.b_identifies ? "PEPTIDEK" : "", 400.0)}, own);
    const auto transfers = MatchBetweenRuns::checkTransfers(linked, runs, {10.0, true}, own);
    EXPECT_EQ(transfers.transferred, c.transferred) << c.what;
    EXPECT_EQ(transfers.refused, c.refused) << c.what;
    EXPECT_EQ(transfers.own, c.b_identifies ? 1u : 0u) << c.what;
    ASSERT_EQ(linked.size(), c.features) << c.what;
    for (const auto& feature : linked)
    {
      // The identified feature holds run A's channels (columns 0 and 1) and, after a transfer, run B's.
      if (feature.getPeptideIdentifications().empty()) continue;
      EXPECT_EQ(feature.size(), c.transferred == 1 ? 4u : 2u) << c.what;
    }
    std::size_t handles = 0;
    for (const auto& feature : linked) handles += feature.size();
    EXPECT_EQ(handles, 4u) << c.what;
  }
}
