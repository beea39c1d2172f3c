// Joining partial multiplets that hold other channels of an identified partial multiplet.
#include "LabeledSetup.h"

#include <zelvor/analysis/quantitation/labeled/IdentifiedChannelJoiner.h>

#include <zelvor/analysis/featurefinding/GroupArbiterAlgorithm.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/FeatureMap.h>

#include <gtest/gtest.h>

using namespace Zelvor;

namespace
{
  constexpr double SPACING = 1.0033548378;

  Feature channelFeature(std::uint64_t id, double mz, double rt_start, double rt_end)
  {
    Feature f;
    f.setUniqueId(id);
    f.setMZ(mz);
    f.setRT((rt_start + rt_end) / 2);
    f.setCharge(2);
    for (int k = 0; k < 2; ++k)
    {
      ConvexHull2D trace;
      trace.setHullPoints({{rt_start, mz + k * SPACING / 2}, {rt_end, mz + k * SPACING / 2}});
      f.getConvexHulls().push_back(trace);
    }
    return f;
  }

  // Triplex data of PEPTIDEK (light : medium : heavy = 1 : 2 : 4) in `spectra` spectra at RT 1, 2, ...
  void build(std::size_t spectra_count, const std::vector<double>& expected, ConsensusMap& map, FeatureMap& features, MSExperiment& spectra)
  {
    const std::vector<double> ratio = {1.0, 2.0, 4.0};
    for (std::size_t s = 0; s < spectra_count; ++s)
    {
      MSSpectrum spectrum;
      spectrum.setRT(1.0 + s);
      spectrum.setMSLevel(1);
      for (std::size_t c = 0; c < 3; ++c)
      {
        spectrum.push_back(Peak1D(expected[c], static_cast<float>(1e5 * ratio[c])));
        spectrum.push_back(Peak1D(expected[c] + SPACING / 2, static_cast<float>(5e4 * ratio[c])));
      }
      spectrum.sortByPosition();
      spectra.addSpectrum(spectrum);
    }
    const double end = static_cast<double>(spectra_count);
    for (std::uint64_t c = 0; c < 3; ++c) features.push_back(channelFeature(10 + c, expected[c], 1.0, end));
    ConsensusFeature light;
    light.insert(FeatureHandle(0, 10, 3.0, expected[0], 1.5e6, 2));
    light.setMZ(expected[0]);
    PeptideIdentification id;
    id.setRT(3.0);
    id.insertHit(PeptideHit(0.01, 1, 2, AASequence::fromString("PEPTIDEK")));
    light.getPeptideIdentifications().push_back(id);
    ConsensusFeature heavier; // medium and heavy, detected apart and quantified over other spectra
    heavier.insert(FeatureHandle(1, 11, 3.0, expected[1], 9e6, 2));
    heavier.insert(FeatureHandle(2, 12, 3.0, expected[2], 2e7, 2));
    map.push_back(light);
    map.push_back(heavier);
    for (std::uint64_t c = 0; c < 3; ++c) map.getColumnHeaders()[c].size = 1;
  }
} // namespace

TEST(HeavyLightQuantJoin, JoinsMediumAndHeavyToTheIdentifiedLightChannel)
{
  for (const std::size_t spectra_count : {8u, 5u})
  {
    {
      ZelvorTest::LabeledSetup s("[][Lys4,Arg6][Lys8,Arg10]");
      GroupArbiterAlgorithm resolver;
      Param p = resolver.getDefaults();
      p.setValue("algorithm:labels", "[][Lys4,Arg6][Lys8,Arg10]");
      resolver.setParameters(p);
      int own = 0;
      const auto expected = resolver.expectedChannelMZs(AASequence::fromString("PEPTIDEK"), 2, own);
      ConsensusMap map;
      FeatureMap features;
      MSExperiment spectra;
      build(spectra_count, expected, map, features, spectra);
      IdentifiedChannelJoiner(s.settings, s.channels).join(map, features, resolver, spectra, MSExperiment());
      if (spectra_count < 6)
      {
        // Five spectra with paired peaks are too few: nothing joined.
        EXPECT_EQ(map.size(), 2u);
        return;
      }
      ASSERT_EQ(map.size(), 1u);
      std::map<std::uint64_t, double> intensity;
      for (const auto& handle : map[0].getFeatures()) intensity[handle.getMapIndex()] = handle.getIntensity();
      ASSERT_EQ(intensity.size(), 3u); // light 0, medium 1, heavy 2
      // The heavy channel (most intense) is the reference; the light channel, outside its group, is re-measured
      // against it from paired peaks; the medium channel of the reference's group keeps its value.
      EXPECT_NEAR(intensity[0] / intensity[2], 0.25, 1e-3);
      EXPECT_DOUBLE_EQ(intensity[1], 9e6);
      EXPECT_EQ(map[0].getPeptideIdentifications().size(), 1u);
      EXPECT_EQ(map.getColumnHeaders().at(0).size, 1u);
      EXPECT_EQ(map.getColumnHeaders().at(2).size, 1u);
      EXPECT_NEAR(map[0].getMZ(), expected[0], 1e-9);
    }
  }
}
