// Agreement that one wrong fragment cannot spoil: the library agreement that leaves the worst
// fragment out, and the median of the fragment pairs' correlations.
#include <zelvor/analysis/dia/scoring/RobustAgreement.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Zelvor;

TEST(RobustAgreement, LibraryAgreementWithoutTheWorstFragment)
{
  // Five fragments in the library's proportions; then one of them wrong (no signal, or far too
  // much: interference or a fragment that is not the peptide's).
  const std::vector<double> library = {100.0, 80.0, 60.0, 40.0, 20.0};
  std::vector<double> missing = library, interfered = library;
  missing[1] = 0.0;
  interfered[3] = 400.0;
  const auto plain = [&](const std::vector<double>& observed) {
    double dot = 0, xx = 0, yy = 0;
    for (std::size_t i = 0; i < library.size(); ++i)
    {
      dot += std::sqrt(observed[i] * library[i]);
      xx += observed[i];
      yy += library[i];
    }
    return dot / std::sqrt(xx * yy);
  };
  EXPECT_NEAR(RobustAgreement::leaveOneOutDotProduct(library, library), 1.0, 1e-12);
  for (const auto& wrong : {missing, interfered})
  {
    EXPECT_LT(plain(wrong), 0.93);
    EXPECT_NEAR(RobustAgreement::leaveOneOutDotProduct(wrong, library), 1.0, 1e-12);
  }
  // Two wrong fragments: leaving one out cannot restore the agreement.
  std::vector<double> two = missing;
  two[3] = 400.0;
  EXPECT_LT(RobustAgreement::leaveOneOutDotProduct(two, library), 0.95);
  // Up to two fragments there is nothing to leave out.
  EXPECT_NEAR(RobustAgreement::leaveOneOutDotProduct({1.0, 0.0}, {1.0, 1.0}), std::sqrt(0.5), 1e-12);
}

TEST(RobustAgreement, MedianOfPairsWithOneWrongFragment)
{
  // Pair correlations of five fragments, the last one wrong: its four pairs at 0, the six others
  // at 0.9. The mean falls to 0.54, the median stays at 0.9.
  std::vector<double> pairs(6, 0.9);
  pairs.insert(pairs.end(), 4, 0.0);
  EXPECT_DOUBLE_EQ(RobustAgreement::median(pairs), 0.9);
  EXPECT_DOUBLE_EQ(RobustAgreement::median({0.2, 0.8}), 0.5);
  EXPECT_DOUBLE_EQ(RobustAgreement::median({}), 0.0);
}
