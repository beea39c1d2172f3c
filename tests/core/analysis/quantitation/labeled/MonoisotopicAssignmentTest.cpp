// Whether a multiplet's summed isotope pattern puts its monoisotopic peak one isotope below the detected start.
#include <zelvor/analysis/quantitation/labeled/MonoisotopicAssignment.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Zelvor;

// Summed intensities from two isotopes below the detected start (the first two patterns are the z=4 form of
// the real K+8 run, 3374.7 Da, as detected at 844.939 and at 844.688).
TEST(MonoisotopicAssignment, PeakBelowExplainedAsMonoisotopic)
{
  struct Case
  {
    std::string what;
    std::vector<double> summed;
    double mass;
    bool explained;
    bool fits_lower;
  };
  const std::vector<Case> cases = {
    {"detected one isotope high", {0, 2.59, 7.68, 11.7, 10.0, 9.15, 6.04}, 3374.7, true, false},
    {"detected at the monoisotopic peak", {0, 0, 1.89, 5.35, 8.17, 6.60, 5.69}, 3373.7, false, false},
    {"another pattern starts below", {1.0, 1.96, 1.0, 2.06, 1.70, 0, 0}, 2903.6, false, false},
    {"light peptide one isotope high", {0.02, 1.09, 1.0, 0.58, 0.06, 0, 0}, 1422.8, true, true},
    {"too weak below for a light peptide", {0, 0.30, 1.0, 0.92, 0.42, 0.04, 0.03}, 1629.8, false, false},
    {"nothing detected", {0, 0, 0, 0, 0, 0, 0}, 1000.0, false, false},
    {"too short", {0, 1.0, 1.0}, 1000.0, false, false},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(MonoisotopicAssignment::explainedAsMonoisotopic(c.summed, c.mass), c.explained) << c.what;
    if (c.explained) EXPECT_EQ(MonoisotopicAssignment::fitsBetterLower(c.summed, c.mass), c.fits_lower) << c.what;
  }
}
