// Channel measurement from paired MS1 peaks.
#include "LabeledSetup.h"

#include <zelvor/analysis/quantitation/labeled/ChannelMeasurement.h>

#include <zelvor/analysis/featurefinding/GroupArbiterAlgorithm.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace Zelvor;

namespace
{
  constexpr double SPACING = 1.0033548378;

  // Spectra at RT 1..n with the reference channel (500 + isotopes) and the target channel (508 + isotopes).
  MSExperiment run(const std::vector<std::vector<std::pair<double, double>>>& peaks_per_spectrum, const std::optional<double>& cv = std::nullopt)
  {
    MSExperiment e;
    double rt = 1.0;
    for (const auto& peaks : peaks_per_spectrum)
    {
      MSSpectrum s;
      s.setRT(rt++);
      s.setMSLevel(1);
      for (const auto& [mz, intensity] : peaks) s.push_back(Peak1D(mz, static_cast<float>(intensity)));
      s.sortByPosition();
      if (cv) s.setMetaValue("FAIMS_CV", *cv);
      e.addSpectrum(s);
    }
    return e;
  }

  // Reference (z=1) at 500 with isotopes 1000, 800; target at 508 with `t0`, `t1`.
  std::vector<std::pair<double, double>> pair(double t0, double t1, double lower = 0.0)
  {
    std::vector<std::pair<double, double>> peaks = {{500.0, 1000.0}, {500.0 + SPACING, 800.0}};
    if (t0 > 0) peaks.emplace_back(508.0, t0);
    if (t1 > 0) peaks.emplace_back(508.0 + SPACING, t1);
    if (lower > 0) peaks.emplace_back(508.0 - SPACING, lower);
    return peaks;
  }

  const auto NEVER = [](const MSSpectrum&, std::size_t) { return false; };
  const auto ALWAYS = [](const MSSpectrum&, std::size_t) { return true; };
} // namespace

TEST(HeavyLightQuantMeasurement, PairedIntensityAndCorrelation)
{
  const IsotopeTraces reference = {{1000, 1000, 1000}, {800, 800, 800}};
  // Two full spectra: value = sum(T) * I / sum(R) over the paired isotopes.
  auto q = measurePairedIntensity({{500, 500, 0}, {400, 400, 0}}, reference, {0, 0, 0}, 0, 2, 2000.0, 0.3);
  EXPECT_NEAR(q.value, (500 + 500 + 400 + 400) * 2000.0 / (1000 + 1000 + 800 + 800), 1e-9);
  EXPECT_EQ(q.paired_spectra, 2u);
  EXPECT_EQ(q.pattern_spectra, 2u);
  // First two isotopes together in one spectrum only: absent, though that spectrum is paired.
  q = measurePairedIntensity({{500, 500, 0}, {400, 0, 0}}, reference, {0, 0, 0}, 0, 2, 2000.0, 0.3);
  EXPECT_EQ(q.value, 0.0);
  EXPECT_EQ(q.paired_spectra, 2u);
  // One isotope measured: the monoisotopic peak in two spectra suffices.
  q = measurePairedIntensity({{500, 500, 0}}, {{1000, 1000, 1000}}, {0, 0, 0}, 0, 2, 2000.0, 0.3);
  EXPECT_NEAR(q.value, 1000.0, 1e-9);
  // A lower isotope of 31 % fails the pattern of its spectrum at allowance 0.3.
  q = measurePairedIntensity({{500, 500, 0}, {400, 400, 0}}, reference, {155, 0, 0}, 0, 2, 2000.0, 0.3);
  EXPECT_EQ(q.pattern_spectra, 1u);
  EXPECT_EQ(measurePairedIntensity({}, reference, {}, 0, 2, 2000.0, 0.3).value, 0.0);
  EXPECT_EQ(measurePairedIntensity({{500, 500}}, reference, {0, 0}, 0, 1, 0.0, 0.3).value, 0.0);

  EXPECT_TRUE(std::isnan(elutionProfileCorrelation({{1, 2}}, {{1, 2}})));
  EXPECT_NEAR(elutionProfileCorrelation({{1, 2, 3}}, {{2, 4, 6}}), 1.0, 1e-12);
}

TEST(HeavyLightQuantMeasurement, MeasureChannel)
{
  {
    ZelvorTest::LabeledSetup s("[][Lys4,Arg6][Lys8,Arg10]");
    s.settings.mz_in_ppm = false;
    s.settings.mz_tolerance = 0.01;
    EXPECT_EQ(s.settings.max_isotope_index, 5);
    const std::vector<double> channels = {500.0, 508.0};
    EXPECT_TRUE(s.measurer().isotopeOfOtherChannel(500.0 + 3 * SPACING + 0.005, 1, channels, 1));
    EXPECT_FALSE(s.measurer().isotopeOfOtherChannel(500.0 + 6 * SPACING, 1, channels, 1));
    EXPECT_FALSE(s.measurer().isotopeOfOtherChannel(500.0 + 3 * SPACING, 0, channels, 1));

    const MSExperiment blacklist;
    const auto measure = [&](const MSExperiment& spectra, const MSExperiment& reserved, const ForbiddenPeakTest& forbidden,
                             const std::optional<double>& cv = std::nullopt, bool correlation = false, double reference_intensity = 2000.0) {
      return s.measurer().measureChannel(spectra, reserved, forbidden, cv, 0.0, 100.0, 508.0, 1, channels, 2, 500.0, reference_intensity, 0.3, correlation);
    };
    const MSExperiment good = run({pair(500, 400), pair(500, 400), pair(250, 200)});
    auto m = measure(good, blacklist, NEVER);
    EXPECT_NEAR(m.value, (1250 + 1000) * 2000.0 / (3000 + 2400), 1e-6);
    EXPECT_EQ(m.paired_spectra, 3u);
    EXPECT_FALSE(m.pattern_failed);
    EXPECT_EQ(s.measurer().measureChannel(good, blacklist, NEVER, std::nullopt, 0, 100, 508.0, 0, channels, 2, 500.0, 2000.0, 0.3, false).value, 0.0);
    EXPECT_EQ(s.measurer().measureChannel(good, blacklist, NEVER, std::nullopt, 0, 100, 508.0, 1, channels, 0, 500.0, 2000.0, 0.3, false).paired_spectra, 0u);

    // The pattern in one spectrum only: not quantifiable.
    m = measure(run({pair(500, 400), pair(500, 400, 200)}), blacklist, NEVER);
    EXPECT_TRUE(std::isnan(m.value));
    EXPECT_TRUE(m.pattern_failed);

    // No peaks at all: absent; peaks that are all reserved for other features: not quantifiable.
    EXPECT_EQ(measure(run({pair(0, 0), pair(0, 0)}), blacklist, NEVER).value, 0.0);
    const MSExperiment reserved = run({{{508.0, 500}, {508.0 + SPACING, 400}}, {{508.0, 500}, {508.0 + SPACING, 400}}});
    const MSExperiment two = run({pair(500, 400), pair(500, 400)});
    EXPECT_TRUE(std::isnan(measure(two, reserved, ALWAYS).value));
    EXPECT_GT(measure(two, reserved, NEVER).value, 0.0);

    // Compensation voltages: the filter and the spectra must agree.
    const MSExperiment faims = run({pair(500, 400), pair(500, 400)}, -45.0);
    EXPECT_EQ(measure(faims, blacklist, NEVER).paired_spectra, 0u);
    EXPECT_EQ(measure(faims, blacklist, NEVER, -45.0).paired_spectra, 2u);
    EXPECT_EQ(measure(two, blacklist, NEVER, -45.0).paired_spectra, 0u);

    // Correlation check of weak channels: a profile that does not follow the reference is rejected.
    const MSExperiment odd = run({pair(10, 8), pair(1, 1), pair(30, 24)});
    MSExperiment rising = odd;
    for (std::size_t s = 0; s < rising.size(); ++s)
    {
      for (auto& peak : rising.getSpectra()[s])
      {
        if (peak.getMZ() < 505) peak.setIntensity(static_cast<float>(peak.getIntensity() * (s == 1 ? 0.1 : s == 0 ? 0.5 : 1.0)));
      }
    }
    m = measure(odd, blacklist, NEVER, std::nullopt, true);
    EXPECT_TRUE(m.correlation_failed);
    EXPECT_TRUE(std::isnan(m.value));
    EXPECT_FALSE(measure(rising, blacklist, NEVER, std::nullopt, true).correlation_failed);
    s.settings.requantify_min_correlation = -1;
    EXPECT_FALSE(std::isnan(measure(odd, blacklist, NEVER, std::nullopt, true).value));
    s.settings.requantify_min_correlation = 0.5;
    // At or above the ratio no correlation is asked for.
    s.settings.requantify_correlation_ratio = 0.001;
    EXPECT_FALSE(std::isnan(measure(odd, blacklist, NEVER, std::nullopt, true).value));
    s.settings.requantify_correlation_ratio = 0.3;
    // A lower isotope on another channel's isotope is not measured: the reference's M+3 below a target at 504.
    const std::vector<double> close = {500.0, 504.0};
    MSExperiment on_reference = run({{{500.0, 1000}, {500 + SPACING, 800}, {504.0, 500}, {504 + SPACING, 400}, {504 - SPACING, 400}},
                                     {{500.0, 1000}, {500 + SPACING, 800}, {504.0, 500}, {504 + SPACING, 400}, {504 - SPACING, 400}}});
    EXPECT_FALSE(s.measurer().measureChannel(on_reference, blacklist, NEVER, std::nullopt, 0, 100, 504.0, 1, close, 2, 500.0, 2000.0, 0.3, false).pattern_failed);

    // Deuterium labels allow a larger peak one isotope below.
    GroupArbiterAlgorithm resolver;
    Param p = resolver.getDefaults();
    p.setValue("algorithm:labels", "[][Lys4,Arg6][Lys8,Arg10]");
    resolver.setParameters(p);
    const auto allowances = s.measurer().lowerIsotopeAllowances(resolver, PeptideHit(0.01, 1, 2, AASequence::fromString("PEPTIDEK")));
    ASSERT_EQ(allowances.size(), 3u);
    EXPECT_DOUBLE_EQ(allowances[0], 0.3);
    EXPECT_GT(allowances[1], 0.3);
    EXPECT_DOUBLE_EQ(allowances[2], 0.3);
  }
}
