/*
 * Operations on the peak list of an IsotopeDistribution: rescaling intensities, cutting peaks off
 * either end or beyond a count, and reading mass summaries. Each works in place on peaks_ and
 * relies on its order, so the trims and truncate remove the heaviest or lightest peaks only while
 * peaks_ is sorted by mass.
 */
#include <zelvor/chemistry/IsotopeDistribution.h>

#include <zelvor/base/Exception.h>

#include <algorithm>

namespace Zelvor
{
  void IsotopeDistribution::renormalize()
  {
    double sum = 0.0;
    for (const IsotopePeak& peak : peaks_)
    {
      sum += peak.intensity;
    }
    // E.g. intensities 2, 1, 1 sum to 4 and become 0.5, 0.25, 0.25; an empty list or one of all
    // zeros is left as it is.
    if (sum > 0.0)
    {
      for (IsotopePeak& peak : peaks_)
      {
        peak.intensity /= sum;
      }
    }
  }

  void IsotopeDistribution::normalizeToMax()
  {
    double max = 0.0;
    for (const IsotopePeak& peak : peaks_)
    {
      max = std::max(max, peak.intensity);
    }
    if (max > 0.0)
    {
      for (IsotopePeak& peak : peaks_)
      {
        peak.intensity /= max;
      }
    }
  }

  void IsotopeDistribution::trimRight(double cutoff)
  {
    // Stops at the last peak at or above cutoff, so low peaks between taller ones are kept.
    while (!peaks_.empty() && peaks_.back().intensity < cutoff)
    {
      peaks_.pop_back();
    }
  }

  void IsotopeDistribution::trimLeft(double cutoff)
  {
    auto first = std::find_if(peaks_.begin(), peaks_.end(), [cutoff](const IsotopePeak& p) { return p.intensity >= cutoff; });
    // Erases everything before the first peak at or above cutoff; if no peak reaches the cutoff,
    // all peaks go.
    peaks_.erase(peaks_.begin(), first);
  }

  void IsotopeDistribution::truncate(std::size_t n)
  {
    if (peaks_.size() > n)
    {
      peaks_.resize(n);
    }
  }

  double IsotopeDistribution::getMin() const { return peaks_.empty() ? 0.0 : peaks_.front().mz; }
  double IsotopeDistribution::getMax() const { return peaks_.empty() ? 0.0 : peaks_.back().mz; }

  double IsotopeDistribution::averageMass() const
  {
    double sum = 0.0, weighted = 0.0;
    for (const IsotopePeak& peak : peaks_)
    {
      sum += peak.intensity;
      weighted += peak.intensity * peak.mz;
    }
    // Returns 0 for an empty list or a zero total intensity instead of dividing by zero.
    return sum > 0.0 ? weighted / sum : 0.0;
  }

  const IsotopePeak& IsotopeDistribution::getMostAbundant() const
  {
    if (peaks_.empty())
    {
      throw Exception::Precondition(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "empty isotope distribution");
    }
    // max_element with < returns the first of several equal maxima.
    return *std::max_element(peaks_.begin(), peaks_.end(),
                             [](const IsotopePeak& a, const IsotopePeak& b) { return a.intensity < b.intensity; });
  }

  bool IsotopeDistribution::operator==(const IsotopeDistribution& rhs) const
  {
    // The four-iterator form also requires equal sizes; masses and intensities must match exactly,
    // with no tolerance.
    return std::equal(peaks_.begin(), peaks_.end(), rhs.peaks_.begin(), rhs.peaks_.end(),
                      [](const IsotopePeak& a, const IsotopePeak& b) { return a.mz == b.mz && a.intensity == b.intensity; });
  }
} // namespace Zelvor
