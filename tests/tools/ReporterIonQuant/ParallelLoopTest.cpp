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
