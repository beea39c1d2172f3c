// Identification fixes after mapping: closest multiplet per spectrum match, identifications of undetected
// channels attached to their peptide's partial multiplet, contradicting identifications dropped.
#include "LabeledSetup.h"

#include <zelvor/analysis/quantitation/labeled/MultipletIdentificationFixes.h>

#include <zelvor/analysis/featurefinding/GroupArbiterAlgorithm.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/FeatureMap.h>

#include <gtest/gtest.h>

using namespace Zelvor;

namespace
{
  // Lys8 mass shift in Da. Halved, it gives the heavy m/z offset at charge 2.
  constexpr double LYS8 = 8.0141988132;

  // An empty `reference` leaves the spectrum reference unset; the hit always has charge 2.
  PeptideIdentification psm(const std::string& sequence, const std::string& reference, double rt = 100.0)
  {
    PeptideIdentification id;
    id.setRT(rt);
    if (!reference.empty()) id.setSpectrumReference(reference);
    id.insertHit(PeptideHit(0.01, 1, 2, AASequence::fromString(sequence)));
    return id;
  }

  // Each handle's first value is its map index. Unique ids start at 1000 plus the truncated RT, so
  // multiplets at the same RT reuse the same ids. `handles` must not be empty, because the m/z is
  // taken from its first entry.
  ConsensusFeature multiplet(const std::vector<std::pair<std::uint64_t, double>>& handles, double rt = 100.0)
  {
    ConsensusFeature f;
    std::uint64_t uid = 1000 + static_cast<std::uint64_t>(rt);
    for (const auto& [channel, mz] : handles) f.insert(FeatureHandle(channel, uid++, rt, mz, 1e6, 2));
    f.setRT(rt);
    f.setMZ(handles.front().second);
    return f;
  }

  // Starts from the defaults and sets only the label list.
  GroupArbiterAlgorithm resolver(const std::string& labels)
  {
    GroupArbiterAlgorithm algorithm;
    Param p = algorithm.getDefaults();
    p.setValue("algorithm:labels", labels);
    algorithm.setParameters(p);
    return algorithm;
  }
} // namespace

TEST(HeavyLightQuantIdFixes, KeepClosestMultiplet)
{
  {
    ZelvorTest::LabeledSetup s;
    const double mz = AASequence::fromString("PEPTIDEK").getMZ(2);
    ConsensusMap map;
    // The light channel is 5 ppm off here and 3 ppm off in the next multiplet, so the scan=1 match
    // belongs to the next one.
    map.push_back(multiplet({{0, mz * (1 + 5e-6)}, {1, mz + LYS8 / 2}}));
    map.push_back(multiplet({{0, mz * (1 + 3e-6)}, {1, mz + LYS8 / 2}}));
    map.push_back(multiplet({{0, mz * (1 + 3e-6)}, {1, mz + LYS8 / 2}}, 101.0)); // same ppm, farther in RT
    for (auto& m : map)
    {
      m.getPeptideIdentifications().push_back(psm("PEPTIDEK", "scan=1"));
      m.getPeptideIdentifications().push_back(psm("PEPTIDEK(Label:13C(6)15N(2))", "")); // no reference: stays everywhere
    }
    map[1].getPeptideIdentifications().push_back(psm("PEPTIDEK", "scan=1")); // the same match twice on one multiplet
    // The scan=1 match is kept once, on map[1]. The kept identifications get a map index: 0 for
    // the light sequence and 1 for the labelled one.
    MultipletIdentificationFixes::keepClosestMultiplet(map);
    EXPECT_EQ(map[0].getPeptideIdentifications().size(), 1u);
    ASSERT_EQ(map[1].getPeptideIdentifications().size(), 2u);
    EXPECT_EQ(map[1].getPeptideIdentifications()[0].getSpectrumReference(), "scan=1");
    EXPECT_EQ(static_cast<int>(map[1].getPeptideIdentifications()[0].getMetaValue("map_index")), 0);
    EXPECT_EQ(static_cast<int>(map[1].getPeptideIdentifications()[1].getMetaValue("map_index")), 1);
    EXPECT_EQ(map[2].getPeptideIdentifications().size(), 1u);
    EXPECT_TRUE(map.getUnassignedPeptideIdentifications().empty()); // erased, not moved
  }
}

TEST(HeavyLightQuantIdFixes, AttachUndetectedChannelKeepsRealChannels)
{
  // Duplex and triplex; `heavy` is the last channel's index, 1 or 2.
  for (const std::string labels : {"[][Lys8,Arg10]", "[][Lys4,Arg6][Lys8,Arg10]"})
  {
    {
      ZelvorTest::LabeledSetup s;
      const auto arbiter = resolver(labels);
      int own = 0;
      const auto expected = arbiter.expectedChannelMZs(AASequence::fromString("PEPTIDEK"), 2, own);
      const std::uint64_t heavy = expected.size() - 1;
      // The heavy channel alone was detected; the detection gave the single channel the number 0.
      ConsensusMap map;
      // Detected at the heavy m/z but numbered 0. The fix must renumber it to `heavy` and add the
      // light channel at 0.
      map.push_back(multiplet({{0, expected[heavy]}}));
      // A complete multiplet elsewhere is never a target.
      map.push_back(multiplet({{0, 500.0}, {heavy, 504.0}}, 300.0));
      FeatureMap features;
      // One feature per handle, with matching unique id, m/z, RT and charge 2.
      for (const auto& m : map)
      {
        for (const auto& h : m.getFeatures())
        {
          Feature f;
          f.setUniqueId(h.getUniqueId());
          f.setMZ(h.getMZ());
          f.setRT(h.getRT());
          f.setCharge(2);
          features.push_back(f);
        }
      }
      // Only scan=9 (same peptide, RT 103) is expected to attach to map[0].
      map.getUnassignedPeptideIdentifications() = {psm("PEPTIDEK", "scan=9", 103.0), psm("PEPTIDEK", "scan=10", 200.0),
                                                  psm("AAAK", "scan=11", 103.0)};
      PeptideIdentification no_charge = psm("PEPTIDEK", "scan=12", 103.0);
      no_charge.getHits()[0].setCharge(0);
      map.getUnassignedPeptideIdentifications().push_back(no_charge);
      MultipletIdentificationFixes(s.settings, s.channels).attachUndetectedChannelIds(map, features, arbiter);
      ASSERT_EQ(map[0].getPeptideIdentifications().size(), 1u);
      std::map<std::uint64_t, double> handles;
      for (const auto& h : map[0].getFeatures()) handles[h.getMapIndex()] = h.getMZ();
      // Light added at its expected m/z as channel 0; the heavy handle is channel 2 in triplex, never "medium".
      ASSERT_EQ(handles.size(), 2u);
      EXPECT_NEAR(handles.at(0), expected[0], 1e-9);
      EXPECT_NEAR(handles.at(heavy), expected[heavy], 1e-9);
      EXPECT_EQ(map.getUnassignedPeptideIdentifications().size(), 3u); // too late, other peptide, charge 0
      EXPECT_EQ(map[1].getPeptideIdentifications().size(), 0u);
    }
  }
}

// The multiplet is built at PEPTIDEK's m/z and carries a PEPTIDEK and a PEPTIDER identification;
// only the PEPTIDER one (reference b) ends up removed.
TEST(HeavyLightQuantIdFixes, DropContradictingIds)
{
  {
    ZelvorTest::LabeledSetup s;
    const auto arbiter = resolver("[][Lys8,Arg10]");
    const double mz = AASequence::fromString("PEPTIDEK").getMZ(2);
    ConsensusMap map;
    map.push_back(multiplet({{0, mz}, {1, mz + LYS8 / 2}}));
    map[0].getPeptideIdentifications() = {psm("PEPTIDEK", "a"), psm("PEPTIDER", "b")};
    map[0].getPeptideIdentifications()[1].setMetaValue("map_index", 0);
    map.push_back(multiplet({{0, 700.0}, {1, 704.0}}, 200.0));
    map[1].getPeptideIdentifications() = {psm("PEPTIDER", "c")}; // alone: never changed
    MultipletIdentificationFixes::dropContradictingIds(map, arbiter);
    ASSERT_EQ(map[0].getPeptideIdentifications().size(), 1u);
    EXPECT_EQ(map[0].getPeptideIdentifications()[0].getSpectrumReference(), "a");
    ASSERT_EQ(map.getUnassignedPeptideIdentifications().size(), 1u);
    // The moved identification loses its map index in the unassigned list.
    EXPECT_FALSE(map.getUnassignedPeptideIdentifications()[0].metaValueExists("map_index"));
    EXPECT_EQ(map[1].getPeptideIdentifications().size(), 1u);
  }
}
