// Calibrant selection over the library's retention-time range.
#include <zelvor/analysis/dia/calibration/CalibrationWorkflow.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Zelvor;

TEST(IrtCalibrantSelection, CompoundsWithoutFiniteRetentionTimeAreNotChosen)
{
  // Libraries built in code can hold any value; only finite ones have a place on the gradient.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The cases are all NaN, NaN and infinity mixed with finite values, and negative infinity next
  // to a finite value.
  for (const auto& rts : std::vector<std::vector<double>>{{nan, nan, nan}, {nan, 10.0, inf, 50.0}, {-inf, 5.0}})
  {
    Glimra::LightTargetedExperiment library;
    for (std::size_t i = 0; i < rts.size(); ++i)
    {
      Glimra::LightCompound c;
      c.id = "c" + std::to_string(i);
      c.rt = rts[i];
      c.precursor_mz = 500.0;
      library.compounds.push_back(c);
      // Each compound gets one transition that refers to it through peptide_ref.
      Glimra::LightTransition t;
      t.transition_name = "t" + std::to_string(i);
      t.peptide_ref = c.id;
      t.product_mz = 600.0;
      t.library_intensity = 1.0;
      library.transitions.push_back(t);
    }
    const auto chosen =
      CalibrationWorkflow().prepareIrtExperiments(CalibrationWorkflow::AUTO_IRT, library, {}, 0).calibrants;
    std::size_t finite = 0;
    for (double rt : rts) finite += std::isfinite(rt) ? 1 : 0;
    // The chosen calibrants must equal the number of finite RTs, so every finite compound here is
    // chosen and none of the others is.
    EXPECT_EQ(chosen.compounds.size(), finite);
    for (const auto& c : chosen.compounds) EXPECT_TRUE(std::isfinite(c.rt)) << c.id;
  }
}
