// Identifications find their spectrum in the forms pipelines write: the ID forms of search engines and
// vendors against runs named the way different converters name spectra.
#include <zelvor/analysis/id/SpectrumReferenceMatcher.h>

#include <zelvor/kernel/MSSpectrum.h>
#include <zelvor/kernel/PeptideIdentification.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace Zelvor;
using Way = SpectrumReferenceMatcher::Way;

namespace
{
  // Five spectra; the one at position i has scan number i + 1.
  std::vector<MSSpectrum> run(const std::function<std::string(int)>& native_id, const std::function<std::string(int)>& title = {})
  {
    // Positions run 0 to 4, so the expected match for scan 3 is always position 2.
    std::vector<MSSpectrum> spectra(5);
    for (int i = 0; i < 5; ++i)
    {
      spectra[i].setNativeID(native_id(i + 1));
      // Titles are stored only when a title function is given, since an empty std::function tests
      // false. Only the "from MGF" run carries titles.
      if (title) spectra[i].setMetaValue("spectrum title", title(i + 1));
    }
    return spectra;
  }

  std::string thermo(int scan) { return "controllerType=0 controllerNumber=1 scan=" + std::to_string(scan); }
  std::string mgfTitle(int scan) { return "run." + std::to_string(scan) + "." + std::to_string(scan) + ".2"; }
  // The title embeds the Thermo native ID of the same scan. This lets a run whose native IDs are
  // index-based still be matched by scan number.
  std::string converterTitle(int scan) { return mgfTitle(scan) + " File:\"run.raw\", NativeID:\"" + thermo(scan) + "\""; }
} // namespace

TEST(SpectrumReferenceMatcher, IdFormsAgainstConvertedRuns)
{
  // How converters name the spectra of a run.
  const std::map<std::string, std::vector<MSSpectrum>> runs = {
    {"thermo", run(thermo)},                                                                          // from a Thermo raw file
    {"scan only", run([](int s) { return "scan=" + std::to_string(s); })},                           // from mzXML
    {"from MGF", run([](int s) { return "index=" + std::to_string(s - 1); }, converterTitle)},       // index native IDs with titles
    {"waters", run([](int s) { return "function=1 process=0 scan=" + std::to_string(s); })},
    {"sciex", run([](int s) { return "sample=1 period=1 cycle=" + std::to_string(s) + " experiment=1"; })},
    {"bruker", run([](int s) { return "merged=" + std::to_string(s - 1) + " frame=" + std::to_string(s) + " scanStart=1 scanEnd=918"; })},
  };
  struct Case
  {
    std::string id_form, reference, title;
    std::map<std::string, Way> found; // runs where the spectrum at scan 3 is found, and how; none in the others
  };
  const std::vector<Case> cases = {
    {"Thermo native ID", thermo(3), "",
     {{"thermo", Way::NATIVE_ID}, {"scan only", Way::SCAN_NUMBER}, {"from MGF", Way::SCAN_NUMBER}, {"waters", Way::SCAN_NUMBER}}},
    {"Waters native ID", "function=1 process=0 scan=3", "",
     {{"thermo", Way::SCAN_NUMBER}, {"scan only", Way::SCAN_NUMBER}, {"from MGF", Way::SCAN_NUMBER}, {"waters", Way::NATIVE_ID}}},
    {"Sciex native ID", "sample=1 period=1 cycle=3 experiment=1", "", {{"sciex", Way::NATIVE_ID}}},
    {"Bruker native ID", "merged=2 frame=3 scanStart=1 scanEnd=918", "", {{"bruker", Way::NATIVE_ID}}},
    {"scan=", "scan=3", "",
     {{"thermo", Way::SCAN_NUMBER}, {"scan only", Way::NATIVE_ID}, {"from MGF", Way::SCAN_NUMBER}, {"waters", Way::SCAN_NUMBER}}},
    {"index=", "index=2", "",
     {{"thermo", Way::INDEX}, {"scan only", Way::INDEX}, {"from MGF", Way::NATIVE_ID}, {"waters", Way::INDEX}, {"sciex", Way::INDEX},
      {"bruker", Way::INDEX}}},
    {"MGF title as reference", mgfTitle(3), "",
     {{"thermo", Way::TITLE}, {"scan only", Way::TITLE}, {"from MGF", Way::TITLE}, {"waters", Way::TITLE}}},
    {"converter title as reference", converterTitle(3), "",
     {{"thermo", Way::SCAN_NUMBER}, {"scan only", Way::SCAN_NUMBER}, {"from MGF", Way::SCAN_NUMBER}, {"waters", Way::SCAN_NUMBER}}},
    {"title beside an unknown reference", "query=17", converterTitle(3),
     {{"thermo", Way::TITLE}, {"scan only", Way::TITLE}, {"from MGF", Way::TITLE}, {"waters", Way::TITLE}}},
  };
  for (const auto& c : cases)
  {
    for (const auto& [converter, spectra] : runs)
    {
      SCOPED_TRACE(c.id_form + " against " + converter);
      PeptideIdentification id;
      id.setSpectrumReference(c.reference);
      if (!c.title.empty()) id.setMetaValue("spectrum title", c.title);
      // A fresh matcher is built per run. find returns an empty result or the matched position
      // together with the way it was found.
      const auto match = SpectrumReferenceMatcher(spectra).find(id);
      const auto expected = c.found.find(converter);
      if (expected == c.found.end())
      {
        // On an unexpected match, the native ID of the wrongly found spectrum is printed.
        EXPECT_FALSE(match) << "found " << (match ? spectra[match->spectrum].getNativeID() : "");
        continue;
      }
      ASSERT_TRUE(match);
      EXPECT_EQ(match->spectrum, 2u);
      EXPECT_EQ(match->way, expected->second);
    }
  }
}

TEST(SpectrumReferenceMatcher, NoGuessWhereTheReferenceIsAmbiguousOrOutside)
{
  // Two functions of a Waters run share their scan numbers: "scan=3" names neither.
  std::vector<MSSpectrum> spectra = run([](int s) { return "function=1 process=0 scan=" + std::to_string(s); });
  MSSpectrum second_function;
  second_function.setNativeID("function=2 process=0 scan=3");
  // The added spectrum sits at position 5 and shares scan number 3 with position 2 of function 1.
  spectra.push_back(second_function);
  const SpectrumReferenceMatcher matcher(spectra);
  // scan=3 fits both position 2 and position 5, so no match is returned rather than either one.
  EXPECT_FALSE(matcher.find("scan=3"));
  EXPECT_EQ(matcher.find("function=2 process=0 scan=3")->spectrum, 5u);
  // Scan 4 occurs in function 1 only, so it resolves to position 3.
  EXPECT_EQ(matcher.find("scan=4")->spectrum, 3u);
  // Six spectra occupy indices 0 to 5, so index 6 lies past the end.
  EXPECT_FALSE(matcher.find("index=6"));   // past the run
  EXPECT_FALSE(matcher.find("scan=30"));   // no such scan
  EXPECT_FALSE(matcher.find("xscan=4"));   // not a scan key
  EXPECT_FALSE(matcher.find("scan=4x"));
  EXPECT_FALSE(matcher.find(""));

  SpectrumMatchSummary summary;
  summary.by_way[static_cast<std::size_t>(Way::SCAN_NUMBER)] = 3;
  summary.by_way[static_cast<std::size_t>(Way::NATIVE_ID)] = 1;
  summary.unmatched = 2;
  // Ways with a count of zero do not appear in the text. Native ID is listed before scan number,
  // and the unmatched count comes last.
  EXPECT_EQ(summary.describe("a.mzid", "a.mzML"), "Identifications of a.mzid matched to the spectra of a.mzML: 1 by native ID, 3 by scan number, 2 not matched.");
}
