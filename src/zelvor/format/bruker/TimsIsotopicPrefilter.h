// Removes points that have no isotopic partner.
#pragma once

#include <zelvor/chemistry/Constants.h>
#include <zelvor/format/bruker/TimsPoints.h>

namespace Zelvor::Tims
{
  // Mass difference between 13C and 12C.
  constexpr double kIsotopeSpacing = Constants::C13C12_MASSDIFF_U;

  // Keeps a point when another point lies at m/z +- kIsotopeSpacing / q (q = 1..5) within
  // tolerance_ppm of that partner m/z, at most one scan away.
  Points isotopicPrefilter(const Points& points, double tolerance_ppm);
} // namespace Zelvor::Tims
