// Ion-mobility peak picking on generated frames: peaks where the ions are, intensity kept, each
// picked peak inside its raw points, and the same result from a shared picker on many threads.
#include <zelvor/analysis/centroiding/MobilityCentroider.h>

#include <zelvor/base/Exception.h>
#include <zelvor/kernel/MSSpectrum.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

using namespace Zelvor;

namespace
{
  struct Ion
  {
    double mz;
    double im;
    double height;
  };

  // A frame of 40 mobility scans (1/K0 from 1.2 down to 0.81): each ion a Gaussian over scans
  // (points above 2 % of its height) with a small m/z jitter per scan, as a timsTOF frame has them.
  MSSpectrum makeFrame(const std::vector<Ion>& ions)
  {
    MSSpectrum s;
    std::vector<float> im;
    for (int scan = 0; scan < 40; ++scan)
    {
      const double k0 = 1.2 - 0.01 * scan;
      for (const Ion& ion : ions)
      {
        const double d = (k0 - ion.im) / 0.01;
        const double intensity = ion.height * std::exp(-0.5 * d * d);
        if (intensity < 0.02 * ion.height) continue;
        const double jitter = ion.mz * 3e-6 * ((scan % 3) - 1);
        s.push_back(Peak1D(ion.mz + jitter, static_cast<float>(intensity)));
        im.push_back(static_cast<float>(k0));
      }
    }
    s.setIMData(im, DriftTimeUnit::VSSC);
    s.setNativeID("frame");
    return s;
  }

  double totalIntensity(const MSSpectrum& s)
  {
    double sum = 0.0;
    for (const auto& p : s) sum += p.getIntensity();
    return sum;
  }

  using Method = std::function<void(const MobilityCentroider&, MSSpectrum&)>;
  const std::vector<std::pair<const char*, Method>> methods = {
    {"mobilogram", [](const MobilityCentroider& m, MSSpectrum& s) { m.pickIMTraces(s); }},
    {"cluster", [](const MobilityCentroider& m, MSSpectrum& s) { m.pickIMCluster(s); }},
    {"traces", [](const MobilityCentroider& m, MSSpectrum& s) { m.pickIMElutionProfiles(s); }},
  };
} // namespace

TEST(MobilityCentroider, OnePeakPerIonWithItsPositionAndIntensity)
{
  const std::vector<Ion> ions = {{500.25, 1.0, 1e5}, {500.27, 0.9, 5e4}, {812.4, 1.05, 2e4}};
  for (const auto& [name, pick] : methods)
  {
    MSSpectrum frame = makeFrame(ions);
    const double raw_total = totalIntensity(frame);
    const MobilityCentroider picker;
    pick(picker, frame);
    ASSERT_EQ(frame.size(), ions.size()) << name;
    EXPECT_NEAR(totalIntensity(frame), raw_total, raw_total * 1e-6) << name;
    const auto& im = frame.getFloatDataArrays()[frame.getIMData().first];
    for (std::size_t i = 0; i < ions.size(); ++i)
    {
      EXPECT_NEAR(frame[i].getMZ(), ions[i].mz, ions[i].mz * 2e-6) << name;
      EXPECT_NEAR(im[i], ions[i].im, 0.005) << name;
    }
    EXPECT_EQ(frame.getIMPeakType(), IMPeakType::IM_CENTROIDED) << name;
    EXPECT_EQ(frame.getType(), SpectrumSettings::SpectrumType::CENTROID) << name;
    EXPECT_EQ(frame.getIMData().second, DriftTimeUnit::VSSC) << name;
  }
}

TEST(MobilityCentroider, SameMzTwoMobilitiesGiveTwoPeaks)
{
  // Isobaric ions apart in ion mobility (a valley between them): the mobilogram and trace
  // methods split them, the cluster method too (the tolerance is 3 % of the mobility).
  for (const auto& [name, pick] : methods)
  {
    MSSpectrum frame = makeFrame({{650.3, 1.1, 1e5}, {650.3, 0.9, 8e4}});
    pick(MobilityCentroider(), frame);
    ASSERT_EQ(frame.size(), 2u) << name;
    const auto& im = frame.getFloatDataArrays()[frame.getIMData().first];
    EXPECT_NEAR(std::min(im[0], im[1]), 0.9, 0.005) << name;
    EXPECT_NEAR(std::max(im[0], im[1]), 1.1, 0.005) << name;
  }
}

TEST(MobilityCentroider, ParametersChangeThePicking)
{
  // A wide m/z tolerance merges the two nearby ions of the first test into one mobilogram,
  // which the valley in mobility still splits; min_points drops single points.
  MobilityCentroider picker;
  Param p = picker.getParameters();
  p.setValue("pickIMCluster:mz_tolerance", 100.0);
  p.setValue("pickIMCluster:im_tolerance", 50.0);
  picker.setParameters(p);
  MSSpectrum frame = makeFrame({{500.25, 1.0, 1e5}, {500.27, 0.9, 5e4}});
  picker.pickIMCluster(frame);
  EXPECT_EQ(frame.size(), 1u);

  p.setValue("pickIMTraces:min_points", 1000);
  picker.setParameters(p);
  frame = makeFrame({{500.25, 1.0, 1e5}});
  picker.pickIMTraces(frame);
  EXPECT_TRUE(frame.empty());

  p.setValue("pickIMTraces:valley_factor", 0.5);
  EXPECT_THROW(picker.setParameters(p), Exception::InvalidParameter);
}

TEST(MobilityCentroider, SpectraWithoutMobilityStayAndBrokenArraysThrow)
{
  MSSpectrum plain;
  plain.push_back(Peak1D(400.0, 10.0f));
  plain.push_back(Peak1D(401.0, 20.0f));
  const MSSpectrum before = plain;
  for (const auto& [name, pick] : methods)
  {
    pick(MobilityCentroider(), plain);
    EXPECT_EQ(plain, before) << name;
  }

  MSSpectrum broken = makeFrame({{500.0, 1.0, 1e4}});
  broken.getFloatDataArrays()[broken.getIMData().first].pop_back();
  for (const auto& [name, pick] : methods)
  {
    MSSpectrum copy = broken;
    EXPECT_THROW(pick(MobilityCentroider(), copy), Exception::ParseError) << name;
  }
}

TEST(MobilityCentroider, SharedPickerGivesTheSameResultAsOnePerThread)
{
  std::vector<MSSpectrum> frames;
  for (int i = 0; i < 32; ++i)
  {
    std::vector<Ion> ions;
    for (int k = 0; k < 40; ++k)
    {
      ions.push_back({300.0 + 17.31 * k + 0.013 * i, 0.85 + 0.007 * ((k * 7 + i) % 40), 1e3 + 97.0 * ((k * 13 + i) % 50)});
    }
    frames.push_back(makeFrame(ions));
  }
  for (const auto& [name, pick] : methods)
  {
    std::vector<MSSpectrum> expected = frames;
    for (auto& frame : expected) pick(MobilityCentroider(), frame);

    std::vector<MSSpectrum> shared_result = frames;
    const MobilityCentroider shared;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
      threads.emplace_back([&, t] {
        for (std::size_t i = static_cast<std::size_t>(t); i < shared_result.size(); i += 4) pick(shared, shared_result[i]);
      });
    }
    for (auto& thread : threads) thread.join();
    for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(shared_result[i], expected[i]) << name << " frame " << i;
  }
}
