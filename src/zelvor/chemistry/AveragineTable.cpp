/*
 * Builds averagine isotope intensity patterns once per mass bin and serves them by lookup: the
 * constructor fills every bin from CoarseIsotopePatternGenerator, pattern maps a mass to its bin,
 * and isotopes generates a pattern on the spot when a request goes past the table.
 */
#include <zelvor/chemistry/AveragineTable.h>

#include <zelvor/chemistry/CoarseIsotopePatternGenerator.h>

#include <algorithm>
#include <cmath>

namespace Zelvor
{
  namespace
  {
    constexpr double SMALLEST_MASS = 100.0;

    std::vector<double> intensities(const IsotopeDistribution& distribution)
    {
      std::vector<double> values;
      for (const auto& peak : distribution.getContainer()) values.push_back(peak.getIntensity());
      return values;
    }
  } // namespace

  AveragineTable::AveragineTable(double max_mass, double bin_width, unsigned isotopes)
    : bin_width_(bin_width), isotopes_(isotopes)
  {
    const CoarseIsotopePatternGenerator generator(isotopes);
    // Example: 15,000 Da with 10 Da bins gives 1502 bins, so masses below 15,020 Da each have
    // their own bin.
    const auto bins = static_cast<std::size_t>(std::max(max_mass, 0.0) / bin_width) + 2;
    table_.resize(bins);
    for (std::size_t b = 0; b < bins; ++b)
    {
      // Bin b covers [b*w, (b+1)*w) and holds the pattern at its middle mass, e.g. bin 123 of 10
      // Da bins is made at 1235 Da.
      const double mass = std::max(SMALLEST_MASS, (static_cast<double>(b) + 0.5) * bin_width);
      table_[b] = intensities(generator.estimateFromPeptideWeight(mass));
    }
  }

  const std::vector<double>& AveragineTable::pattern(double mass) const
  {
    const auto b = static_cast<std::size_t>(std::max(0.0, mass) / bin_width_);
    return table_[std::min(table_.size() - 1, b)];
  }

  std::vector<double> AveragineTable::isotopes(double mass, std::size_t count) const
  {
    const bool in_table = mass < static_cast<double>(table_.size()) * bin_width_ || !std::isfinite(mass);
    std::vector<double> values =
      in_table && count <= isotopes_
        ? pattern(mass)
        : intensities(CoarseIsotopePatternGenerator(static_cast<unsigned>(count)).estimateFromPeptideWeight(mass));
    // Pads with zeros, or cuts a table pattern that is longer than count.
    values.resize(count, 0.0);
    return values;
  }

  const AveragineTable& AveragineTable::shared()
  {
    static const AveragineTable table(15000.0, 10.0, 10);
    return table;
  }
} // namespace Zelvor
