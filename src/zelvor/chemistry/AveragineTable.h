// Averagine isotope patterns (CoarseIsotopePatternGenerator's) made once per mass bin, for callers
// that look up many of them. A bin holds the pattern of its middle mass, masses below 100 Da take
// that of 100 Da. Read-only once made: threads may share a table.
#pragma once

#include <cstddef>
#include <vector>

namespace Zelvor
{
  class AveragineTable
  {
  public:
    // Bins of `bin_width` Da from 0 up to beyond `max_mass`; patterns of at most `isotopes` peaks.
    AveragineTable(double max_mass, double bin_width, unsigned isotopes);

    // The pattern of the bin holding `mass` (the last bin for larger masses).
    const std::vector<double>& pattern(double mass) const;

    // The first `count` intensities of the pattern of `mass` (zeros past its end); beyond the
    // table's masses or isotopes made on the spot.
    std::vector<double> isotopes(double mass, std::size_t count) const;

    // The table the DIA scores share: 10 Da bins up to 15,000 Da, ten isotopes.
    static const AveragineTable& shared();

  private:
    double bin_width_;
    unsigned isotopes_;
    std::vector<std::vector<double>> table_;
  };
} // namespace Zelvor
