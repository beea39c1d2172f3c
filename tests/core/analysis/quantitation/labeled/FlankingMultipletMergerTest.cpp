// Merging partial multiplets that flank a larger multiplet of the same peptide.
#include "LabeledSetup.h"

#include <zelvor/analysis/quantitation/labeled/FlankingMultipletMerger.h>

#include <zelvor/analysis/featurefinding/GroupArbiterAlgorithm.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/FeatureMap.h>

#include <gtest/gtest.h>

using namespace Zelvor;

namespace
{
  // Makes one hull from rt_low to rt_high, 0.001 wide on either side in m/z, with the RT at its
  // centre. For example, 120 and 130 give an RT of 125.
  Feature detected(std::uint64_t id, double mz, double rt_low, double rt_high)
  {
    Feature f;
    f.setUniqueId(id);
    f.setMZ(mz);
    f.setRT((rt_low + rt_high) / 2);
    ConvexHull2D hull;
    hull.setHullPoints({{rt_low, mz - 0.001}, {rt_high, mz + 0.001}});
    f.getConvexHulls().push_back(hull);
    return f;
  }

  // Each tuple is (channel, feature id, m/z). Every handle gets the same RT, intensity 1e5 and
  // charge.
  ConsensusFeature multiplet(const std::vector<std::tuple<std::uint64_t, std::uint64_t, double>>& handles, double rt, int charge = 2)
  {
    ConsensusFeature m;
    for (const auto& [channel, id, mz] : handles) m.insert(FeatureHandle(channel, id, rt, mz, 1e5, charge));
    m.setRT(rt);
    m.setCharge(charge);
    return m;
  }
} // namespace

TEST(HeavyLightQuantMerge, FlankingPartialMultipletsMergeIntoTheLargerOne)
{
  {
    ZelvorTest::LabeledSetup s;
    s.settings.rt_typical = 40;
    ConsensusMap map;
    FeatureMap features;
    // The complete duplex holds channel 0 (id 1) and channel 1 (id 2).
    map.push_back(multiplet({{0, 1, 500.0}, {1, 2, 504.0}}, 100.0)); // complete
    features.push_back(detected(1, 500.0, 90, 110));
    features.push_back(detected(2, 504.0, 90, 110));
    // This has channel 0 only, about 0.001 off the root's m/z. Its extent begins 10 s after the
    // root's extent ends.
    map.push_back(multiplet({{0, 3, 500.001}}, 125.0)); // flanks it: extents 120..130 vs 90..110, h = 20
    features.push_back(detected(3, 500.001, 120, 130));
    map.push_back(multiplet({{0, 4, 500.001}}, 170.0)); // 40 s away: stays
    features.push_back(detected(4, 500.001, 165, 175));
    // This one has the same RT and m/z as the root but a FAIMS_CV of -45. The root has no CV.
    ConsensusFeature other_cv = multiplet({{0, 5, 500.001}}, 100.0);
    other_cv.setMetaValue("FAIMS_CV", -45.0);
    map.push_back(other_cv); // other voltage: stays
    features.push_back(detected(5, 500.001, 95, 105));
    // Charge 3 against the root's charge 2.
    map.push_back(multiplet({{0, 6, 500.001}}, 100.0, 3)); // other charge: stays
    features.push_back(detected(6, 500.001, 95, 105));

    // Filled by merge: the id of each absorbed handle maps to the id of the handle that took it
    // in.
    std::map<std::uint64_t, std::uint64_t> owners;
    const FeatureMap channel_features = FlankingMultipletMerger(s.settings, s.channels).merge(map, features, owners);
    // Only the flanking multiplet goes, so 5 multiplets become 4.
    ASSERT_EQ(map.size(), 4u);
    EXPECT_EQ(owners, (std::map<std::uint64_t, std::uint64_t>{{3, 1}}));
    // There are 5 channel features: 2 for the root (indices 0 and 1), then one each for the
    // multiplets at 170, with the other CV, and with charge 3 (indices 2, 3 and 4).
    ASSERT_EQ(channel_features.size(), 5u);
    // The root's channel features span the merged extent.
    const auto box = channel_features[0].getConvexHulls()[0].getBoundingBox();
    EXPECT_DOUBLE_EQ(box.min_rt, 90.0);
    // The root's hull is the union of 90..110 and 120..130.
    EXPECT_DOUBLE_EQ(box.max_rt, 130.0);
    // All four remaining multiplets have a channel 0 handle; only the root has one in channel 1.
    EXPECT_EQ(map.getColumnHeaders().at(0).size, 4u);
    EXPECT_EQ(map.getColumnHeaders().at(1).size, 1u);
    // Index 3 is the other_cv multiplet, and its voltage is carried onto its channel feature.
    EXPECT_DOUBLE_EQ(static_cast<double>(channel_features[3].getMetaValue("FAIMS_CV")), -45.0);

    // Reserved peaks of the merged handle now belong to the handle that absorbed it.
    MSExperiment blacklist;
    MSSpectrum spectrum;
    spectrum.push_back(Peak1D(500.001, 1.0f));
    spectrum.push_back(Peak1D(504.0, 1.0f));
    // Owners are set per peak index: peak 0 belongs to handle 3, peak 1 to handle 2.
    GroupArbiterAlgorithm::setBlacklistOwners(spectrum, {3, 2});
    blacklist.addSpectrum(spectrum);
    // Owner 3 is replaced by 1. Owner 2 has no entry in owners and stays as it is.
    FlankingMultipletMerger::remapBlacklistOwners(blacklist, owners);
    EXPECT_EQ(GroupArbiterAlgorithm::blacklistOwner(blacklist.getSpectra()[0], 0), 1u);
    EXPECT_EQ(GroupArbiterAlgorithm::blacklistOwner(blacklist.getSpectra()[0], 1), 2u);
  }
}
