// Cutting intensity profiles at valleys: hand-checked boundaries.
#include <zelvor/analysis/centroiding/ValleySplitter.h>

#include <gtest/gtest.h>

using namespace Zelvor;

TEST(ValleySplitter, CutsAtDeepValleysOnly)
{
  struct Case
  {
    const char* what;
    std::vector<double> profile;
    double factor;
    int smoothing;
    std::size_t min_segment;
    std::vector<std::size_t> bounds;
  };
  const std::vector<Case> cases = {
    {"single peak", {1, 5, 9, 5, 1}, 1.3, 0, 1, {0, 5}},
    {"two peaks, deep valley", {1, 8, 2, 9, 1}, 1.3, 0, 1, {0, 2, 5}},
    {"shallow valley kept", {1, 8, 7, 9, 1}, 1.3, 0, 1, {0, 5}},
    {"zero between peaks", {4, 6, 0, 6, 4}, 1.3, 0, 1, {0, 2, 5}},
    {"three peaks", {5, 1, 5, 1, 5}, 1.3, 0, 1, {0, 1, 3, 5}},
    {"minimum part length", {5, 1, 5, 1, 5}, 1.3, 0, 2, {0, 3, 5}},
    {"smoothing hides a one-point dip", {2, 6, 8, 3, 8, 6, 2}, 1.3, 1, 1, {0, 7}},
    {"too short to cut", {5, 1}, 1.3, 0, 1, {0, 2}},
    {"empty", {}, 1.3, 0, 1, {0, 0}},
  };
  for (const auto& c : cases)
  {
    // Bounds start at 0 and end at the profile size, with cuts in between. For {1,8,2,9,1} the
    // peaks 8 and 9 exceed 1.3 times the valley value 2, so the cut is at 2. For {1,8,7,9,1}, 8/7
    // is below 1.3, so no cut is made. With min_segment 2, a cut at 1 would leave a one-point
    // part, so only the cut at 3 is kept.
    EXPECT_EQ(ValleySplitter::split(c.profile, c.factor, c.smoothing, c.min_segment), c.bounds) << c.what;
  }
}
