// Channels measured over their own elution: the isotopes of a lighter channel that fall, unresolved, on a
// heavier channel's peaks (a Dimethyl4 M+4 on the Dimethyl8 peak, 0.0059 Da apart) are taken out.
#include "LabeledSetup.h"

#include <zelvor/analysis/quantitation/labeled/OwnElutionMeasurer.h>

#include <zelvor/chemistry/AASequence.h>
#include <zelvor/chemistry/EmpiricalFormula.h>
#include <zelvor/chemistry/IsotopeDistribution.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/FeatureMap.h>
#include <zelvor/kernel/MSExperiment.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace Zelvor;

TEST(OwnElutionMeasurer, LighterChannelsIsotopesOnAHeavierPeakAreTakenOut)
{
  // INHNGLPQYIIR with one dimethyl label (N-terminus), charge 2: channel m/z from the label masses.
  const int charge = 2;
  const double spacing = 1.0033548378 / charge;
  const double light = (AASequence::fromString("INHNGLPQYIIR").getMonoWeight() + 28.0313 + charge * 1.007276466812) / charge;
  const std::vector<double> mzs = {light, light + 4.0251 / charge, light + 8.0444 / charge};
  const IsotopeDistribution distribution = AASequence::fromString("INHNGLPQYIIR").getFormula().getIsotopeDistribution(8);
  std::vector<double> pattern;
  for (const auto& peak : distribution.getContainer()) pattern.push_back(peak.getIntensity());

  struct Case
  {
    std::vector<double> ratios;
  };
  for (const auto& c : {Case{{1.0, 10.0, 0.1}}, Case{{1.0, 4.0, 2.0}}, Case{{1.0, 0.25, 0.5}}})
  {
    ZelvorTest::LabeledSetup setup("[Dimethyl0][Dimethyl4][Dimethyl8]");
    MSExperiment spectra;
    for (double rt = 80.0; rt <= 120.0; rt += 1.0)
    {
      std::vector<Peak1D> peaks;
      const double elution = 1e6 * std::exp(-0.5 * std::pow((rt - 100.0) / 5.0, 2));
      for (std::size_t ch = 0; ch < mzs.size(); ++ch)
        for (std::size_t i = 0; i < pattern.size(); ++i)
          peaks.emplace_back(mzs[ch] + static_cast<double>(i) * spacing, static_cast<float>(elution * c.ratios[ch] * pattern[i] / pattern[0]));
      std::sort(peaks.begin(), peaks.end(), [](const Peak1D& a, const Peak1D& b) { return a.getMZ() < b.getMZ(); });
      MSSpectrum s;
      s.setMSLevel(1);
      s.setRT(rt);
      for (const auto& p : peaks) s.push_back(p);
      spectra.addSpectrum(s);
    }
    ConsensusMap multiplets;
    FeatureMap features;
    ConsensusFeature m;
    for (std::size_t ch = 0; ch < mzs.size(); ++ch)
    {
      m.insert(FeatureHandle(ch, ch + 1, 100.0, mzs[ch], 1.0, charge));
      Feature f;
      f.setUniqueId(ch + 1);
      f.setMZ(mzs[ch]);
      for (std::size_t i = 0; i < 4; ++i)
      {
        ConvexHull2D hull;
        hull.setHullPoints({{95.0, mzs[ch] + i * spacing}, {105.0, mzs[ch] + i * spacing}});
        f.getConvexHulls().push_back(hull);
      }
      features.push_back(f);
    }
    m.setCharge(charge);
    multiplets.push_back(m);

    EXPECT_EQ(OwnElutionMeasurer(setup.settings, setup.channels).measure(multiplets, features, spectra), 3u);
    std::vector<double> measured;
    for (const auto& handle : multiplets[0].getFeatures()) measured.push_back(handle.getIntensity());
    ASSERT_EQ(measured.size(), 3u);
    for (std::size_t ch = 1; ch < 3; ++ch)
    {
      const double ratio = measured[ch] / measured[0];
      EXPECT_NEAR(ratio / c.ratios[ch], 1.0, 0.05) << "channel " << ch + 1 << " of " << c.ratios[1] << ":" << c.ratios[2];
    }
  }
}
