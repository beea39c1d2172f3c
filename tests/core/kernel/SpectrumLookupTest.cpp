// Spectrum look-up by native ID, retention time, scan number and reference text.
#include <zelvor/base/Exception.h>
#include <zelvor/kernel/MSSpectrum.h>
#include <zelvor/kernel/SpectrumLookup.h>

#include <gtest/gtest.h>

using namespace Zelvor;

namespace
{
  // Four spectra at RTs 10 to 16, whose native IDs carry a scan number in different forms; the
  // last carries none.
  std::vector<MSSpectrum> spectra()
  {
    std::vector<MSSpectrum> result;
    const std::vector<std::pair<double, std::string>> table = {
      {10.0, "controllerType=0 controllerNumber=1 scan=5"}, {12.0, "scan=7"}, {14.0, "index=2"}, {16.0, "no number here"}};
    for (const auto& [rt, id] : table)
    {
      MSSpectrum s;
      s.setRT(rt);
      s.setNativeID(id);
      result.push_back(s);
    }
    return result;
  }
} // namespace

TEST(SpectrumLookup, FindsByNativeIdScanAndRT)
{
  SpectrumLookup lookup;
  lookup.readSpectra(spectra());
  EXPECT_EQ(lookup.size(), 4u);
  EXPECT_EQ(lookup.findByNativeID("scan=7"), 1u);
  EXPECT_THROW(lookup.findByNativeID("scan=8"), Exception::ElementNotFound);
  EXPECT_EQ(lookup.findByScanNumber(5), 0u);
  // The default pattern also takes the trailing number of "index=2", so scan 2 is the third
  // spectrum.
  EXPECT_EQ(lookup.findByScanNumber(2), 2u); // "index=2" ends in "=2"
  EXPECT_EQ(SpectrumLookup::extractScanNumber("no number here", SpectrumLookup::default_scan_regexp), -1);

  EXPECT_EQ(lookup.findByRT(12.005), 1u);
  EXPECT_THROW(lookup.findByRT(13.0), Exception::ElementNotFound); // beyond the tolerance
  lookup.rt_tolerance = 1.0;
  // With tolerance 1.0, 13.0 lies 1.0 from both RT 12 and RT 14, and the later spectrum wins; 12.9
  // is nearer 12.
  EXPECT_EQ(lookup.findByRT(13.0), 2u); // equally far: the later one
  EXPECT_EQ(lookup.findByRT(12.9), 1u);
  EXPECT_THROW(lookup.findByRT(std::numeric_limits<double>::quiet_NaN()), Exception::ElementNotFound);
}

TEST(SpectrumLookup, ReferenceFormats)
{
  SpectrumLookup lookup;
  lookup.readSpectra(spectra());
  // A reference is resolved only through a registered format, so before any is added even a
  // well-formed one is a ParseError.
  EXPECT_THROW(lookup.findByReference("scan=5"), Exception::ParseError); // no format yet
  lookup.addReferenceFormat("^scan=(?<SCAN>\\d+)$");
  lookup.addReferenceFormat("^index=(?<INDEX0>\\d+)$");
  EXPECT_EQ(lookup.findByReference("scan=5"), 0u);
  // INDEX0 counts from zero, so "index=3" names the fourth spectrum, at position 3.
  EXPECT_EQ(lookup.findByReference("index=3"), 3u);
  EXPECT_THROW(lookup.findByReference("index=9"), Exception::ElementNotFound);
  // Text that matches no registered format is a ParseError, while a match that names a missing
  // spectrum is ElementNotFound.
  EXPECT_THROW(lookup.findByReference("spectrum=1"), Exception::ParseError);
  // A format without a named group is refused when it is added.
  EXPECT_THROW(lookup.addReferenceFormat("^scan=(\\d+)$"), Exception::IllegalArgument);
}
