// One multiplet per elution: parts of one elution detected apart are joined, two elutions are not.
#include "LabeledSetup.h"

#include <zelvor/analysis/quantitation/labeled/SplitElutionJoiner.h>

#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/FeatureMap.h>
#include <zelvor/kernel/MSExperiment.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace Zelvor;

namespace
{
  const double LIGHT = 500.0, HEAVY = 504.0;

  // Spectra every second from 60 to 150 s with both channels at `profile`(rt), their M+1 at half of it; from
  // no_mono.first to no_mono.second the monoisotopic peaks are missing (a saturated apex).
  MSExperiment spectra(const std::function<double(double)>& profile, std::pair<double, double> no_mono)
  {
    const double next = 1.0033548378 / 2;
    MSExperiment run;
    for (double rt = 60.0; rt <= 150.0; rt += 1.0)
    {
      MSSpectrum s;
      s.setMSLevel(1);
      s.setRT(rt);
      const bool mono = rt < no_mono.first || rt > no_mono.second;
      if (profile(rt) > 1.0)
      {
        for (double mz : {LIGHT, HEAVY})
        {
          if (mono) s.push_back(Peak1D(mz, static_cast<float>(profile(rt))));
          s.push_back(Peak1D(mz + next, static_cast<float>(profile(rt) / 2)));
        }
      }
      s.sortByPosition();
      run.addSpectrum(s);
    }
    return run;
  }

  double gauss(double rt, double apex, double sigma) { return 1e6 * std::exp(-0.5 * std::pow((rt - apex) / sigma, 2)); }

  struct Part
  {
    double rt_low, rt_high;
    bool heavy = true; // with the heavy channel
    int charge = 2;
    double intensity = 10.0;
    double heavy_ppm = 0.0;           // the heavy channel's m/z off by this much
    std::uint64_t heavy_channel = 1;  // the channel the detection took the heavy peaks for
  };

  // A multiplet of these channels (map index, m/z) and its channel features (unique ids from `first_id`) over the
  // region from rt_low to rt_high.
  void addChannels(const std::vector<std::pair<std::uint64_t, double>>& channels, double rt_low, double rt_high, int charge, double intensity,
                   std::uint64_t first_id, ConsensusMap& multiplets, FeatureMap& features)
  {
    ConsensusFeature m;
    std::uint64_t id = first_id;
    for (const auto& [channel, mz] : channels)
    {
      m.insert(FeatureHandle(channel, id, (rt_low + rt_high) / 2, mz, intensity, charge));
      Feature f;
      f.setUniqueId(id++);
      f.setMZ(mz);
      f.setIntensity(intensity);
      ConvexHull2D hull;
      hull.setHullPoints({{rt_low, mz}, {rt_high, mz}});
      f.getConvexHulls().push_back(hull);
      features.push_back(f);
    }
    m.setRT((rt_low + rt_high) / 2);
    m.setCharge(charge);
    multiplets.push_back(m);
  }

  void add(const Part& part, std::uint64_t first_id, ConsensusMap& multiplets, FeatureMap& features)
  {
    std::vector<std::pair<std::uint64_t, double>> channels{{0, LIGHT}};
    if (part.heavy) channels.emplace_back(part.heavy_channel, HEAVY * (1.0 + part.heavy_ppm * 1e-6));
    addChannels(channels, part.rt_low, part.rt_high, part.charge, part.intensity, first_id, multiplets, features);
  }
} // namespace

TEST(SplitElutionJoiner, PartsOfOneElutionJoinTwoElutionsStayApart)
{
  const auto one_peak = [](double rt) { return gauss(rt, 100.0, 6.0); };
  const auto two_peaks = [](double rt) { return gauss(rt, 95.0, 3.0) + gauss(rt, 125.0, 3.0); };
  struct Case
  {
    std::string what;
    std::function<double(double)> profile;
    Part second;
    std::size_t joined;
    double light_intensity; // of the remaining first multiplet
    double rt_high;         // of its light channel feature
    std::pair<double, double> no_mono = {0.0, 0.0};
  };
  const std::vector<Case> cases = {
    {"the tail of the same elution", one_peak, {108.0, 118.0}, 1, 20.0, 118.0},
    {"overlapping regions", one_peak, {100.0, 110.0}, 1, 20.0, 110.0},
    {"a light-only part: region joined, intensity kept", one_peak, {108.0, 118.0, false}, 1, 10.0, 118.0},
    {"a second elution behind a valley", two_peaks, {120.0, 130.0}, 0, 10.0, 104.0},
    {"another charge", one_peak, {108.0, 118.0, true, 3}, 0, 10.0, 104.0},
    {"beyond spectra without monoisotopic peaks", one_peak, {107.0, 118.0}, 1, 20.0, 118.0, {104.5, 106.5}},
    // Each detection within the 6 ppm tolerance of the peaks: two of them up to 12 ppm apart.
    {"the tail, its heavy channel read 10 ppm off", one_peak, {108.0, 118.0, true, 2, 10.0, 10.0}, 1, 20.0, 118.0},
    {"a part whose heavy channel lies 14 ppm off", one_peak, {108.0, 118.0, true, 2, 10.0, 14.0}, 0, 10.0, 104.0},
    // One label's step between two channels read as another's: the same peaks under another channel.
    {"the tail, its heavy peaks taken for another channel", one_peak, {108.0, 118.0, true, 2, 10.0, 0.0, 2}, 1, 20.0, 118.0},
    {"a gap longer than the typical elution width", [](double rt) { return rt < 140.0 ? gauss(100.0, 100.0, 6.0) : 0.0; }, {146.0, 150.0}, 0, 10.0, 104.0},
  };
  for (const auto& c : cases)
  {
    ZelvorTest::LabeledSetup setup;
    ConsensusMap multiplets;
    multiplets.getColumnHeaders()[0].size = 0;
    multiplets.getColumnHeaders()[1].size = 0;
    multiplets.getColumnHeaders()[2].size = 0;
    FeatureMap features;
    add({92.0, 104.0}, 1, multiplets, features);
    add(c.second, 10, multiplets, features);
    std::map<std::uint64_t, std::uint64_t> owners;
    const std::size_t joined = SplitElutionJoiner(setup.settings).join(multiplets, features, spectra(c.profile, c.no_mono), owners);
    EXPECT_EQ(joined, c.joined) << c.what;
    ASSERT_EQ(multiplets.size(), 2 - c.joined) << c.what;
    EXPECT_EQ(features.size(), c.joined == 1 ? 2u : 2u + c.second.heavy + 1u) << c.what;
    const FeatureHandle& light = *multiplets[0].getFeatures().begin();
    EXPECT_DOUBLE_EQ(light.getIntensity(), c.light_intensity) << c.what;
    EXPECT_DOUBLE_EQ(features[0].getConvexHulls().front().getBoundingBox().max_rt, c.rt_high) << c.what;
    if (c.joined == 1) EXPECT_EQ(owners.at(10), 1u) << c.what;
    if (c.joined == 1) EXPECT_EQ(multiplets.getColumnHeaders()[0].size, 1u) << c.what; // recounted
  }
}

// Partial multiplets of one elution whose channels do not nest ([light, middle] and [light, heavy]) share the light
// channel's peaks: one multiplet with every channel. Not when the shared channel lies on other peaks, when the other
// channel is one the larger already has, or at another charge.
TEST(SplitElutionJoiner, PartialMultipletsWhoseChannelsDoNotNestJoin)
{
  const double HEAVIEST = 508.0;
  struct Case
  {
    std::string what;
    std::vector<std::pair<std::uint64_t, double>> second;
    int charge;
    std::size_t joined;
  };
  const std::vector<Case> cases = {
    {"[light, heavy] beside [light, middle]", {{0, LIGHT}, {2, HEAVIEST}}, 2, 1},
    {"its light channel 14 ppm off", {{0, LIGHT * (1.0 + 14e-6)}, {2, HEAVIEST}}, 2, 0},
    {"its other channel one the larger has, elsewhere", {{0, LIGHT}, {1, HEAVIEST}}, 2, 0},
    {"another charge", {{0, LIGHT}, {2, HEAVIEST}}, 3, 0},
  };
  for (const auto& c : cases)
  {
    ZelvorTest::LabeledSetup setup;
    ConsensusMap multiplets;
    for (std::size_t channel = 0; channel < 3; ++channel) multiplets.getColumnHeaders()[channel].size = 0;
    FeatureMap features;
    addChannels({{0, LIGHT}, {1, HEAVY}}, 92.0, 108.0, 2, 20.0, 1, multiplets, features);
    addChannels(c.second, 94.0, 110.0, c.charge, 10.0, 10, multiplets, features);
    std::map<std::uint64_t, std::uint64_t> owners;
    const auto run = spectra([](double rt) { return gauss(rt, 100.0, 6.0); }, {0.0, 0.0});
    EXPECT_EQ(SplitElutionJoiner(setup.settings).join(multiplets, features, run, owners), c.joined) << c.what;
    ASSERT_EQ(multiplets.size(), 2 - c.joined) << c.what;
    if (c.joined == 0)
    {
      EXPECT_EQ(features.size(), 4u) << c.what;
      continue;
    }
    // One multiplet with the three channels; the second's light channel joined the first's, its heavy channel moved.
    std::vector<std::uint64_t> ids;
    for (const auto& handle : multiplets[0].getFeatures()) ids.push_back(handle.getUniqueId());
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2, 11})) << c.what;
    EXPECT_EQ(owners.at(10), 1u) << c.what;
    ASSERT_EQ(features.size(), 3u) << c.what;
    for (const auto& feature : features) EXPECT_DOUBLE_EQ(feature.getConvexHulls().front().getBoundingBox().max_rt, 110.0) << c.what;
    for (std::size_t channel = 0; channel < 3; ++channel) EXPECT_EQ(multiplets.getColumnHeaders()[channel].size, 1u) << c.what;
  }
}
