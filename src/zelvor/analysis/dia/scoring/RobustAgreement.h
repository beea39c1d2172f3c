// Agreement that one wrong fragment cannot break: a library fragment that is not the peptide's
// (or lies under interference) pulls a plain dot product or a mean pair correlation down for a
// true peak group; the measures here let the worst fragment go.
#pragma once

#include <cstddef>
#include <vector>

namespace Zelvor
{
  namespace RobustAgreement
  {
    // Normalized dot product of the square roots of the observed areas and the library
    // intensities, the best over leaving out any one fragment (from three fragments on; with
    // fewer, the plain one). 0 when either side holds no signal.
    double leaveOneOutDotProduct(const std::vector<double>& observed, const std::vector<double>& library);

    // Median of the values of all fragment pairs (e.g. their correlations): one wrong fragment
    // spoils n - 1 of the n (n - 1) / 2 pairs, fewer than half from five fragments on. 0 when empty.
    double median(std::vector<double> values);
  } // namespace RobustAgreement
} // namespace Zelvor
