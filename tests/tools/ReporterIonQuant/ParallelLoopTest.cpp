// The parallel quantification loop: a failure inside one iteration leaves the loop as the
// exception of the lowest failing group, whatever the thread count.
#include "DRUVReporterIonQuant.h"

#include <zelvor/analysis/quantitation/IsobaricChannelExtractor.h>

#include <gtest/gtest.h>

#include <omp.h>

#include <stdexcept>

using namespace Zelvor;

TEST(ReporterIonQuantLoop, FirstFailureIsRethrownAfterTheLoop)
{
  DRUVReporterIonQuant tool;
  const IsobaricQuantitationMethod& method = *tool.methods().at("itraq4plex");
  IsobaricChannelExtractor extractor(&method);
  DRUVReporterIonQuant::RunSettings settings;
  settings.method = &method;
  settings.extractor = &extractor;
  settings.isotope_correction = false;

  for (int threads : {1, 4})
  {
    omp_set_num_threads(threads);
    DRUVReporterIonQuant::FileState file;
    MSSpectrum ms2;
    ms2.setMSLevel(2);
    ms2.setNativeID("good");
    Precursor precursor;
    precursor.setMZ(500.0);
    ms2.getPrecursors().push_back(precursor);
    ms2.push_back(Peak1D(114.1112, 100.0f));
    file.spectra.addSpectrum(ms2);
    // Groups 3, 5 and 7 point at spectra the run does not hold.
    for (int i = 0; i < 8; ++i)
    {
      const std::string reference = "ref" + std::to_string(i);
      file.ms2_index[reference] = (i % 2 == 1 && i > 1) ? static_cast<std::size_t>(100 + i) : 0;
      file.group_references.push_back(reference);
      file.groups.emplace_back(1);
    }
    file.channel_stats.assign(4, ChannelQC());
    for (auto& s : file.channel_stats) s.mz_deltas.assign(8, 0.0);
    file.file_map.resize(8);
    try
    {
      tool.quantifySpectrumGroups_(file, settings);
      FAIL() << "no exception with " << threads << " thread(s)";
    }
    catch (const std::out_of_range& e)
    {
      EXPECT_NE(std::string(e.what()).find("103"), std::string::npos) << e.what();
    }
  }
}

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

TEST(ReporterIonQuantPurity, FaimsUsesTheNearestEarlierScanOfTheSameVoltage)
{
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
  const auto purities = DRUVReporterIonQuant::computePurities_(2, 2, 1, run, false, 10.0, false, false);
  EXPECT_NEAR(purities.second, 0.8, 1e-9);
  EXPECT_NEAR(purities.first, 0.8, 1e-9);
  // Without a scan of the same voltage before it, no purity.
  run.getSpectra()[0].setDriftTime(-50.0);
  const auto none = DRUVReporterIonQuant::computePurities_(2, 2, 1, run, false, 10.0, false, false);
  EXPECT_EQ(none.second, -1.0);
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
  const auto interpolated = DRUVReporterIonQuant::computePurities_(1, 1, 0, plain, false, 10.0, false, true);
  EXPECT_NEAR(interpolated.second, 0.75, 1e-9);
}
