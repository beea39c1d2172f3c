/*
 * Implements ordering, lookup, totals and comparison for a chromatogram's points. sortByPosition
 * orders the points by RT and applies the same permutation to each data array of matching length.
 * RTBegin and RTEnd are binary searches, so they rely on the points already being sorted.
 */
#include <zelvor/kernel/MSChromatogram.h>

#include <algorithm>
#include <numeric>

namespace Zelvor
{
  void MSChromatogram::sortByPosition()
  {
    if (isSorted()) return;
    std::vector<std::size_t> order(size());
    std::iota(order.begin(), order.end(), 0);
    // Sorting indices instead of points gives a permutation that can be reused for the arrays, and
    // stable_sort keeps equal-RT points in their old order. RTs 5, 3, 5 give order 1, 0, 2.
    std::stable_sort(order.begin(), order.end(),
                     [this](std::size_t a, std::size_t b) { return (*this)[a].getRT() < (*this)[b].getRT(); });
    std::vector<ChromatogramPeak> peaks(size());
    for (std::size_t i = 0; i < order.size(); ++i) peaks[i] = (*this)[order[i]];
    static_cast<std::vector<ChromatogramPeak>&>(*this) = std::move(peaks);
    auto permute = [&order](auto& arrays) {
      for (auto& array : arrays)
      {
        // An array whose length differs from the number of points is left as it is.
        if (array.size() != order.size()) continue;
        std::vector<typename std::decay_t<decltype(array)>::value_type> sorted(array.size());
        for (std::size_t i = 0; i < order.size(); ++i) sorted[i] = array[order[i]];
        // Writing back through the array's own iterators leaves the array object in place.
        std::copy(sorted.begin(), sorted.end(), array.begin());
      }
    };
    permute(float_arrays_);
    permute(integer_arrays_);
    permute(string_arrays_);
  }

  bool MSChromatogram::isSorted() const { return std::is_sorted(begin(), end(), ChromatogramPeak::PositionLess()); }

  MSChromatogram::const_iterator MSChromatogram::RTBegin(double rt) const
  {
    return std::lower_bound(begin(), end(), rt, ChromatogramPeak::PositionLess());
  }
  MSChromatogram::const_iterator MSChromatogram::RTEnd(double rt) const
  {
    return std::upper_bound(begin(), end(), rt, ChromatogramPeak::PositionLess());
  }

  // A plain sum of intensities; 0 for an empty chromatogram.
  double MSChromatogram::calculateTIC() const
  {
    double sum = 0.0;
    for (const auto& p : *this) sum += p.getIntensity();
    return sum;
  }

  void MSChromatogram::clear(bool clear_meta_data)
  {
    std::vector<ChromatogramPeak>::clear();
    float_arrays_.clear();
    integer_arrays_.clear();
    string_arrays_.clear();
    // With true, the whole object is replaced by a default one, resetting ids, type, precursor,
    // product, processing and meta values.
    if (clear_meta_data) *this = MSChromatogram();
  }

  // Data-processing entries are not part of the comparison.
  bool MSChromatogram::operator==(const MSChromatogram& other) const
  {
    return static_cast<const std::vector<ChromatogramPeak>&>(*this) ==
             static_cast<const std::vector<ChromatogramPeak>&>(other) &&
           native_id_ == other.native_id_ && name_ == other.name_ && type_ == other.type_ &&
           precursor_ == other.precursor_ && product_ == other.product_ && float_arrays_ == other.float_arrays_ &&
           integer_arrays_ == other.integer_arrays_ && string_arrays_ == other.string_arrays_ &&
           MetaInfoInterface::operator==(other);
  }
} // namespace Zelvor
