/*
 * Exercises the spectrum and run model. It covers peak sorting that carries per-peak data arrays
 * along, nearest-peak and m/z range searches, and precursor and product navigation across MS
 * levels. It also covers retention-time ordering and ranges, the ion-mobility format of spectra
 * and runs, and splitting a frame into one spectrum per mobility value and joining it back. The
 * helper in the anonymous namespace builds spectra of a given MS level that name their precursor
 * spectrum by native ID; the navigation test chains eight of them into one run.
 */
#include <zelvor/base/Exception.h>
#include <zelvor/kernel/IMTypes.h>
#include <zelvor/kernel/MSExperiment.h>

#include <gtest/gtest.h>

using namespace Zelvor;

namespace
{
  MSSpectrum spectrum(unsigned level, const std::string& id, const std::string& ref = "")
  {
    MSSpectrum s;
    s.setMSLevel(level);
    s.setNativeID(id);
    // Only MSn spectra get a precursor; an empty ref leaves it naming no spectrum, so navigation
    // must fall back on MS levels.
    if (level > 1)
    {
      Precursor p;
      p.setSpectrumRef(ref);
      s.getPrecursors().push_back(p);
    }
    return s;
  }
} // namespace

TEST(MSSpectrum, SortingKeepsDataArraysAligned)
{
  MSSpectrum s;
  s.push_back(Peak1D(300.0, 3.0f));
  s.push_back(Peak1D(100.0, 1.0f));
  s.push_back(Peak1D(200.0, 2.0f));
  // Mobilities follow the peaks' insertion order, so after sorting by m/z they must read 0.1, 0.2,
  // 0.3.
  s.setIMData({0.3f, 0.1f, 0.2f}, DriftTimeUnit::VSSC);
  DataArrays::IntegerDataArray charges;
  charges.assign({3, 1, 2});
  charges.setName("charge");
  s.getIntegerDataArrays().push_back(charges);
  DataArrays::FloatDataArray unrelated; // not one value per peak: left alone
  unrelated.assign({9.0f});
  s.getFloatDataArrays().push_back(unrelated);

  // Peaks 300, 100, 200 sort to 100, 200, 300, and the IM and charge arrays must be permuted the
  // same way, giving intensity i+1, charge i+1 and mobility 0.1×(i+1) at index i.
  s.sortByPosition();
  ASSERT_TRUE(s.isSorted());
  const auto [im_index, unit] = s.getIMData();
  EXPECT_EQ(unit, DriftTimeUnit::VSSC);
  for (std::size_t i = 0; i < 3; ++i)
  {
    EXPECT_FLOAT_EQ(s[i].getIntensity(), static_cast<float>(i + 1));
    EXPECT_FLOAT_EQ(s.getFloatDataArrays()[im_index][i], 0.1f * static_cast<float>(i + 1));
    EXPECT_EQ(s.getIntegerDataArrays()[0][i], static_cast<int>(i + 1));
  }
  // The one-value array does not match the three peaks in length, so sorting leaves it as it was.
  EXPECT_EQ(s.getFloatDataArrays()[1].size(), 1u);

  // Sorting by intensity in reverse puts the peak of intensity 3 first, and its mobility 0.3 moves
  // with it.
  s.sortByIntensity(true);
  EXPECT_FLOAT_EQ(s[0].getIntensity(), 3.0f);
  EXPECT_FLOAT_EQ(s.getFloatDataArrays()[im_index][0], 0.3f);
}

TEST(MSSpectrum, NearestPeakSearch)
{
  MSSpectrum s;
  // Intensity equals m/z, so the highest peak in any window is the one with the largest m/z.
  for (double mz : {100.0, 101.0, 105.0}) s.push_back(Peak1D(mz, static_cast<float>(mz)));
  struct Case
  {
    double mz, left, right;
    long expected;
  };
  // Each case gives a target m/z, left and right tolerances and the expected index or -1. For
  // 100.4 the nearest peak, 100, is 0.4 away, within 0.5. For 103.0 both neighbours lie 2.0 away,
  // so none is found. 106.0 is exactly 1.0 from 105 and is accepted, while 106.1 is not.
  const Case cases[] = {
    {100.4, 0.5, 0.5, 0},  {100.6, 0.5, 0.5, 1}, {103.0, 0.5, 0.5, -1}, {99.0, 0.5, 0.5, -1},
    {106.0, 1.0, 1.0, 2},  {106.1, 1.0, 1.0, -1},
    {104.0, 0.1, 1.5, 2}, // nearest (105) lies to the right within the right tolerance
    {102.5, 2.0, 0.1, 1}, // the nearer peak (101) is on the left within the left tolerance
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(s.findNearest(c.mz, c.left, c.right), c.expected) << c.mz;
  }
  // Without tolerances a non-empty spectrum yields its closest peak, here the first for 0.0 and
  // the last for 1e6.
  EXPECT_EQ(s.findNearest(0.0), 0u);
  EXPECT_EQ(s.findNearest(1e6), 2u);
  // MZBegin gives the first peak at or above 100.5 (index 1), MZEnd the first peak above 101.0
  // (index 2).
  EXPECT_EQ(s.MZBegin(100.5) - s.begin(), 1);
  EXPECT_EQ(s.MZEnd(101.0) - s.begin(), 2);
  // With intensities equal to m/z, the peak at 105 (index 2) is the highest in the window.
  EXPECT_EQ(s.findHighestInWindow(101.0, 1.5, 10.0), 2);

  MSSpectrum empty;
  // An empty spectrum yields -1 when a tolerance is given but throws without one, since there is
  // no index to return.
  EXPECT_EQ(empty.findNearest(100.0, 1.0), -1);
  EXPECT_THROW(empty.findNearest(100.0), Exception::Precondition);
  EXPECT_THROW(empty.getIMData(), Exception::MissingInformation);
}

TEST(MSExperiment, MSLevelNavigation)
{
  // 0 MS1, 1 MS2(a), 2 MS2(b), 3 MS3 of 1 (by reference), 4 MS3 of 2, 5 MS1, 6 MS2 without reference
  MSExperiment e;
  e.addSpectrum(spectrum(1, "s0"));
  e.addSpectrum(spectrum(2, "s1", "s0"));
  e.addSpectrum(spectrum(2, "s2", "s0"));
  e.addSpectrum(spectrum(3, "s3", "s1"));
  e.addSpectrum(spectrum(3, "s4", "s2"));
  e.addSpectrum(spectrum(1, "s5"));
  e.addSpectrum(spectrum(2, "s6"));
  e.addSpectrum(spectrum(1, "s7"));

  // Expected precursor index per spectrum. s3 and s4 follow their references to s1 and s2. s6
  // names no precursor and falls back to s5, the closest earlier spectrum of a lower level. MS1
  // spectra have none.
  const long precursor[] = {-1, 0, 0, 1, 2, -1, 5, -1};
  // The first product of s1 is s3, which references it, not s2, which merely follows it.
  const long product[] = {1, 3, 4, -1, -1, 6, -1, -1};
  for (long i = 0; i < 8; ++i)
  {
    EXPECT_EQ(e.getPrecursorSpectrum(i), precursor[i]) << i;
    EXPECT_EQ(e.getFirstProductSpectrum(i), product[i]) << i;
  }
  EXPECT_EQ(e.getPrecursorSpectrum(-1), -1);
  EXPECT_EQ(e.getPrecursorSpectrum(8), -1);

  // A reference naming an unknown spectrum falls back to the closest lower level.
  e.getSpectra()[3].getPrecursors()[0].setSpectrumRef("missing");
  // With s3's reference unknown, the fallback picks s2, the nearest earlier MS2 spectrum, not s1.
  EXPECT_EQ(e.getPrecursorSpectrum(3), 2);
}

TEST(MSExperiment, RetentionTimeRangesAndSorting)
{
  MSExperiment e;
  for (double rt : {30.0, 10.0, 20.0})
  {
    MSSpectrum s;
    s.setRT(rt);
    s.push_back(Peak1D(rt * 10, 1.0f));
    s.push_back(Peak1D(rt, 2.0f));
    e.addSpectrum(s);
  }
  EXPECT_FALSE(e.isSorted());
  // RTs 30, 10, 20 become 10, 20, 30, and passing true also sorts the peaks inside each spectrum,
  // which isSorted(true) then checks.
  e.sortSpectra(true);
  EXPECT_TRUE(e.isSorted(true));
  // RTBegin(15) lands on the first spectrum at or after 15, RT 20 at index 1; RTEnd(20) lands on
  // the first after 20, index 2.
  EXPECT_EQ(e.RTBegin(15.0) - e.begin(), 1);
  EXPECT_EQ(e.RTEnd(20.0) - e.begin(), 2);
  e.updateRanges();
  EXPECT_DOUBLE_EQ(e.getMinRT(), 10.0);
  // The largest m/z is 30 × 10 = 300, and the run holds three spectra of two peaks each.
  EXPECT_DOUBLE_EQ(e.getMaxMZ(), 300.0);
  EXPECT_EQ(e.getSize(), 6u);
  // 24.0 is 4 from RT 20 (index 1) and 6 from RT 30.
  EXPECT_EQ(e.findNearestSpectrum(24.0), 1);
}

TEST(IMTypes, FormatOfSpectraAndRuns)
{
  MSSpectrum none;
  MSSpectrum per_spectrum;
  per_spectrum.setDriftTime(0.9);
  per_spectrum.setDriftTimeUnit(DriftTimeUnit::VSSC);
  MSSpectrum per_peak;
  per_peak.push_back(Peak1D(1, 1));
  per_peak.setIMData({1.0f}, DriftTimeUnit::MILLISECOND);
  MSSpectrum faims; // a compensation voltage does not make ion-mobility spectra
  faims.setDriftTime(-40.0);
  faims.setDriftTimeUnit(DriftTimeUnit::FAIMS_COMPENSATION_VOLTAGE);

  EXPECT_EQ(IMTypes::determineIMFormat(none), IMFormat::NONE);
  EXPECT_EQ(IMTypes::determineIMFormat(per_spectrum), IMFormat::IM_SPECTRUM);
  EXPECT_EQ(IMTypes::determineIMFormat(per_peak), IMFormat::IM_PEAK);
  EXPECT_EQ(IMTypes::determineIMFormat(faims), IMFormat::NONE);
  EXPECT_EQ(per_peak.getFloatDataArrays()[0].getAccession(), "MS:1002477");

  MSExperiment run;
  per_peak.setMSLevel(1);
  per_spectrum.setMSLevel(2);
  run.addSpectrum(per_peak);
  run.addSpectrum(per_spectrum);
  EXPECT_EQ(IMTypes::determineIMFormat(run, 1), IMFormat::IM_PEAK);
  EXPECT_EQ(IMTypes::determineIMFormat(run, 2), IMFormat::IM_SPECTRUM);
  // Level 0 takes spectra of every level, so the IM_PEAK and IM_SPECTRUM spectra together report
  // MIXED; no spectrum has level 3, which reports NONE.
  EXPECT_EQ(IMTypes::determineIMFormat(run, 0), IMFormat::MIXED);
  EXPECT_EQ(IMTypes::determineIMFormat(run, 3), IMFormat::NONE);
}

#include <zelvor/kernel/IMDataConverter.h>

TEST(IMDataConverter, SplitAndConcatenateAreInverse)
{
  MSSpectrum frame;
  frame.setRT(12.5);
  frame.setMSLevel(2);
  frame.setNativeID("frame=3");
  const std::vector<std::pair<double, float>> peaks{{500.0, 1.1f}, {300.0, 0.9f}, {400.0, 1.1f}, {200.0, 0.9f}, {600.0, 1.0f}};
  std::vector<float> im;
  for (const auto& [mz, mobility] : peaks)
  {
    frame.push_back(Peak1D(mz, static_cast<float>(mz)));
    im.push_back(mobility);
  }
  frame.setIMData(im, DriftTimeUnit::VSSC);

  const auto parts = IMDataConverter::splitByIonMobility(frame);
  // The five mobilities take three distinct values, 0.9, 1.0 and 1.1, so the frame splits into
  // three spectra in ascending mobility. The 0.9 part holds m/z 300 and 200, sorted to start at
  // 200.
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_FLOAT_EQ(static_cast<float>(parts[0].getDriftTime()), 0.9f);
  EXPECT_EQ(parts[0].getDriftTimeUnit(), DriftTimeUnit::VSSC);
  EXPECT_EQ(IMTypes::determineIMFormat(parts[0]), IMFormat::IM_SPECTRUM);
  ASSERT_EQ(parts[0].size(), 2u);
  EXPECT_DOUBLE_EQ(parts[0][0].getMZ(), 200.0);
  EXPECT_EQ(parts[2].getNativeID(), "frame=3");
  EXPECT_DOUBLE_EQ(parts[2].getRT(), 12.5);

  // Concatenation must restore all five peaks in m/z order, each with its own mobility in a
  // per-peak array.
  const MSSpectrum back = IMDataConverter::concatenate(parts);
  ASSERT_EQ(back.size(), frame.size());
  EXPECT_EQ(IMTypes::determineIMFormat(back), IMFormat::IM_PEAK);
  MSSpectrum sorted = frame;
  sorted.sortByPosition();
  const auto& a = back.getFloatDataArrays()[back.getIMData().first];
  const auto& b = sorted.getFloatDataArrays()[sorted.getIMData().first];
  for (std::size_t i = 0; i < back.size(); ++i)
  {
    EXPECT_DOUBLE_EQ(back[i].getMZ(), sorted[i].getMZ());
    EXPECT_FLOAT_EQ(a[i], b[i]);
  }

  MSSpectrum other = parts[1];
  other.setDriftTimeUnit(DriftTimeUnit::MILLISECOND);
  // Parts with different drift-time units, or no parts at all, are refused with IllegalArgument.
  EXPECT_THROW(IMDataConverter::concatenate({parts[0], other}), Exception::IllegalArgument);
  EXPECT_THROW(IMDataConverter::concatenate({}), Exception::IllegalArgument);
}
