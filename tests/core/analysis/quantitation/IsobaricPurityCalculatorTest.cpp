// Precursor purities of an isobaric run: FAIMS voltages and interpolation between MS1 scans.
#include <zelvor/analysis/quantitation/IsobaricPurityCalculator.h>
#include <zelvor/kernel/MSExperiment.h>

#include <gtest/gtest.h>

using namespace Zelvor;

namespace
{
  MSSpectrum ms1(double rt, double cv, double contaminant)
  {
    MSSpectrum s;
    s.setMSLevel(1);
    s.setRT(rt);
    s.setDriftTime(cv);
    s.setDriftTimeUnit(DriftTimeUnit::FAIMS_COMPENSATION_VOLTAGE);
    s.push_back(Peak1D(500.0, 300.0f));
    s.push_back(Peak1D(500.2, static_cast<float>(contaminant)));
    s.push_back(Peak1D(500.5, 100.0f));
    return s;
  }
} // namespace

TEST(IsobaricPurityCalculator, FaimsUsesTheNearestEarlierScanOfTheSameVoltage)
{
  const IsobaricPurityOptions single{false, 10.0, false, false};
  MSExperiment run;
  run.addSpectrum(ms1(1.0, -40.0, 100.0)); // purity 400/500 = 0.8
  run.addSpectrum(ms1(2.0, -60.0, 0.0));   // purity 1.0, other voltage
  MSSpectrum ms2;
  ms2.setMSLevel(2);
  ms2.setRT(2.5);
  ms2.setDriftTime(-40.0);
  ms2.setDriftTimeUnit(DriftTimeUnit::FAIMS_COMPENSATION_VOLTAGE);
  Precursor precursor;
  precursor.setMZ(500.0);
  precursor.setCharge(2);
  precursor.setIsolationWindowLowerOffset(1.0);
  precursor.setIsolationWindowUpperOffset(1.0);
  ms2.getPrecursors().push_back(precursor);
  run.addSpectrum(ms2);
  // The scan before the MS2 spectrum has the other voltage: the one before it is used.
  const IsobaricPurities purities = IsobaricPurityCalculator::compute(2, 2, 1, run, single);
  EXPECT_NEAR(purities.precursor, 0.8, 1e-9);
  EXPECT_NEAR(purities.quant, 0.8, 1e-9);
  // Without a scan of the same voltage before it, no purity.
  run.getSpectra()[0].setDriftTime(-50.0);
  EXPECT_EQ(IsobaricPurityCalculator::compute(2, 2, 1, run, single).precursor, -1.0);
  // Interpolation between the scans before and after the MS2 spectrum (RT 2.5 between 2 and 3).
  MSExperiment plain;
  MSSpectrum before = ms1(2.0, 0.0, 0.0), after = ms1(3.0, 0.0, 400.0); // 1.0 and 400/800 = 0.5
  before.setDriftTimeUnit(DriftTimeUnit::NONE);
  after.setDriftTimeUnit(DriftTimeUnit::NONE);
  plain.addSpectrum(before);
  MSSpectrum plain_ms2 = ms2;
  plain_ms2.setDriftTimeUnit(DriftTimeUnit::NONE);
  plain.addSpectrum(plain_ms2);
  plain.addSpectrum(after);
  EXPECT_NEAR(IsobaricPurityCalculator::compute(1, 1, 0, plain, {false, 10.0, false, true}).precursor, 0.75, 1e-9);
}
