// The parallel quantification of an isobaric run's spectrum groups: a failure inside one group
// leaves as the exception of the lowest failing group, whatever the thread count.
#include <zelvor/analysis/quantitation/IsobaricChannelExtractor.h>
#include <zelvor/analysis/quantitation/IsobaricQuantitationMethod.h>
#include <zelvor/analysis/quantitation/IsobaricSpectrumQuantifier.h>
#include <zelvor/base/ThreadBudget.h>

#include <gtest/gtest.h>


#include <stdexcept>

using namespace Zelvor;

TEST(IsobaricSpectrumQuantifier, FirstFailureIsRethrownAfterTheLoop)
{
  const auto method = IsobaricQuantitationMethod::create(1); // itraq4plex
  ASSERT_EQ(method->getMethodName(), "itraq4plex");
  IsobaricChannelExtractor extractor(method.get());
  IsobaricQuantSettings settings;
  settings.method = method.get();
  settings.extractor = &extractor;
  settings.isotope_correction = false;
  const IsobaricSpectrumQuantifier quantifier(settings);

  for (int threads : {1, 4})
  {
    ThreadBudget::set(static_cast<unsigned>(threads));
    IsobaricFileState file;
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
      quantifier.quantifyGroups(file);
      FAIL() << "no exception with " << threads << " thread(s)";
    }
    catch (const std::out_of_range& e)
    {
      EXPECT_NE(std::string(e.what()).find("103"), std::string::npos) << e.what();
    }
  }
}
