// The reporter region against a kit: the 13C isotope of a reporter is no other kit's channel, a
// reporter the kit lacks is, and a run without the kit's reporters is told apart from one with
// empty channels.
#include <zelvor/analysis/quantitation/IsobaricQuantitationMethod.h>
#include <zelvor/analysis/quantitation/ReporterRegionSurvey.h>
#include <zelvor/kernel/MSSpectrum.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace Zelvor;

namespace
{
  const std::map<std::string, double> TMT = {{"126", 126.127726},  {"127N", 127.124761}, {"127C", 127.131081}, {"128N", 128.128116},
                                             {"128C", 128.134436}, {"129N", 129.131471}, {"129C", 129.137790}, {"130N", 130.134825},
                                             {"130C", 130.141145}, {"131N", 131.138180}, {"131C", 131.144500}};

  // A TMT11 spectrum with every reporter at 1000 (131C at `c131`) and the 13C isotope of 131N at 9 %.
  MSSpectrum tmt11Spectrum(float c131 = 1000.0f)
  {
    MSSpectrum s;
    for (const auto& [name, mz] : TMT) s.push_back(Peak1D(mz, name == "131C" ? c131 : 1000.0f));
    s.push_back(Peak1D(131.138180 + 1.003355, 90.0f));
    s.sortByPosition();
    return s;
  }

  const IsobaricQuantitationMethod& kitNamed(const std::string& name)
  {
    static std::vector<std::unique_ptr<IsobaricQuantitationMethod>> kits;
    if (kits.empty())
      for (int type = 1; type <= IsobaricQuantitationMethod::METHOD_COUNT; ++type) kits.push_back(IsobaricQuantitationMethod::create(type));
    for (const auto& kit : kits)
      if (kit->getMethodName() == name) return *kit;
    throw std::out_of_range(name);
  }

  ReporterRegionSurvey survey(const std::string& kit_name, std::size_t spectra, float c131 = 1000.0f)
  {
    ReporterRegionSurvey result(kitNamed(kit_name), 0.002);
    for (std::size_t i = 0; i < spectra; ++i) result.add(tmt11Spectrum(c131));
    return result;
  }
} // namespace

TEST(ReporterRegionSurvey, KitsAgainstATmt11Run)
{
  struct Case
  {
    std::string kit;
    float c131;
    bool absent;
    std::vector<std::string> empty;
    std::vector<double> foreign;
  };
  const std::vector<Case> cases = {
    {"tmt11plex", 1000.0f, false, {}, {}},        // the 132N isotope (9 %) is no TMTpro channel
    {"tmt11plex", 0.0f, false, {"131C"}, {}},     // one channel empty while the others are full
    {"tmt10plex", 1000.0f, false, {}, {131.1445}}, // 131C is read by no channel of the kit
    {"tmt10plex", 100.0f, false, {}, {}},          // a weak 131C (10 %) is not taken for a reporter
    // 132N holds the 13C isotope of 131N in every spectrum: at 9 % it looks like a weak real channel.
    {"tmt16plex", 1000.0f, false, {"132C", "133N", "133C", "134N"}, {}},
    {"itraq4plex", 1000.0f, true, {}, {}},
  };
  for (const auto& c : cases)
  {
    const ReporterRegionSurvey s = survey(c.kit, 4, c.c131);
    EXPECT_EQ(s.kitAbsent(), c.absent) << c.kit;
    if (c.absent) continue;
    EXPECT_EQ(s.emptyChannels(), c.empty) << c.kit;
    std::vector<double> foreign;
    for (const auto& m : s.foreignChannels()) foreign.push_back(std::round(m.mz * 1e4) / 1e4);
    EXPECT_EQ(foreign, c.foreign) << c.kit;
    EXPECT_EQ(s.matchingKit(), c.c131 > 0.0f ? "tmt11plex" : "tmt10plex") << c.kit;
  }
  // The strongest masses name their channels; no spectrum, no verdict.
  const auto strongest = survey("itraq4plex", 3).strongestMasses(2);
  ASSERT_EQ(strongest.size(), 2u);
  EXPECT_EQ(strongest.front().spectra, 3u);
  EXPECT_FALSE(strongest.front().channels.empty());
  const ReporterRegionSurvey none = survey("tmt11plex", 0);
  EXPECT_FALSE(none.kitAbsent());
  EXPECT_TRUE(none.emptyChannels().empty());
  EXPECT_TRUE(none.matchingKit().empty());
}
