/*
 * Implements the spectrum's peak operations and keeps its per-peak data arrays aligned with the
 * peaks. Sorting by m/z or intensity builds an index order and applies it through
 * applyPermutation_ to the peaks and to each float, integer and string array whose length equals
 * the peak count. The m/z searches (MZBegin, MZEnd, the findNearest overloads,
 * findHighestInWindow) binary-search, so they assume the position order that sortByPosition
 * leaves. Ion-mobility data sits in a float array carrying an IM accession; getIMData and
 * setIMData both act on the first such array.
 */
#include <zelvor/kernel/MSSpectrum.h>

#include <zelvor/base/Exception.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace Zelvor
{
  bool MSSpectrum::containsIMData() const
  {
    return std::any_of(float_arrays_.begin(), float_arrays_.end(),
                       [](const auto& a) { return IMTypes::isIMArrayAccession(a.getAccession()); });
  }

  std::pair<std::size_t, DriftTimeUnit> MSSpectrum::getIMData() const
  {
    for (std::size_t i = 0; i < float_arrays_.size(); ++i)
    {
      if (IMTypes::isIMArrayAccession(float_arrays_[i].getAccession()))
      {
        return {i, IMTypes::unitFromAccession(float_arrays_[i].getUnitAccession())};
      }
    }
    // Absence has no sentinel index here, so this throws; containsIMData answers the same question
    // without throwing.
    throw Exception::MissingInformation(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "spectrum '" + getNativeID() + "' has no ion-mobility data array");
  }

  void MSSpectrum::setIMData(std::vector<float> values, DriftTimeUnit unit)
  {
    DataArrays::FloatDataArray array;
    // The values are moved into the array's vector base before accession, name and unit are set
    // from the unit.
    static_cast<std::vector<float>&>(array) = std::move(values);
    const std::string accession = IMTypes::arrayAccessionForUnit(unit);
    array.setAccession(accession);
    array.setName(IMTypes::arrayNameForAccession(accession));
    array.setUnitAccession(IMTypes::unitAccession(unit));
    // Only the first IM array is replaced; when there is none the new array is appended after the
    // existing ones.
    for (auto& existing : float_arrays_)
    {
      if (IMTypes::isIMArrayAccession(existing.getAccession()))
      {
        existing = std::move(array);
        return;
      }
    }
    float_arrays_.push_back(std::move(array));
  }

  void MSSpectrum::applyPermutation_(const std::vector<std::size_t>& order)
  {
    // order must be a permutation of 0..size()-1, and peaks[i] takes the peak formerly at
    // order[i]: m/z {300, 100, 200} with order {1, 2, 0} becomes {100, 200, 300}.
    std::vector<Peak1D> peaks(size());
    for (std::size_t i = 0; i < order.size(); ++i) peaks[i] = (*this)[order[i]];
    static_cast<std::vector<Peak1D>&>(*this) = std::move(peaks);
    auto permute = [&order](auto& arrays) {
      for (auto& array : arrays)
      {
        if (array.size() != order.size()) continue; // arrays that do not describe peaks stay as they are
        // A separate copy is needed because permuting in place would read entries that were
        // already overwritten.
        std::vector<typename std::decay_t<decltype(array)>::value_type> sorted(array.size());
        for (std::size_t i = 0; i < order.size(); ++i) sorted[i] = array[order[i]];
        std::copy(sorted.begin(), sorted.end(), array.begin());
      }
    };
    permute(float_arrays_);
    permute(integer_arrays_);
    permute(string_arrays_);
  }

  void MSSpectrum::sortByPosition()
  {
    // An already sorted spectrum returns at once, leaving its arrays untouched.
    if (isSorted()) return;
    // Without data arrays the peaks are sorted directly; otherwise an index order is sorted so
    // every array can follow it.
    bool has_arrays = !float_arrays_.empty() || !integer_arrays_.empty() || !string_arrays_.empty();
    if (!has_arrays)
    {
      std::stable_sort(begin(), end(), Peak1D::PositionLess());
      return;
    }
    std::vector<std::size_t> order(size());
    std::iota(order.begin(), order.end(), 0);
    // Stable: peaks with equal m/z keep their relative order, in the peaks and in the arrays
    // alike.
    std::stable_sort(order.begin(), order.end(),
                     [this](std::size_t a, std::size_t b) { return (*this)[a].getMZ() < (*this)[b].getMZ(); });
    applyPermutation_(order);
  }

  void MSSpectrum::sortByIntensity(bool reverse)
  {
    std::vector<std::size_t> order(size());
    std::iota(order.begin(), order.end(), 0);
    // reverse gives descending intensity, and ties keep input order either way; afterwards the
    // spectrum is no longer in m/z order, so the m/z searches need sortByPosition first.
    std::stable_sort(order.begin(), order.end(), [this, reverse](std::size_t a, std::size_t b) {
      return reverse ? (*this)[a].getIntensity() > (*this)[b].getIntensity()
                     : (*this)[a].getIntensity() < (*this)[b].getIntensity();
    });
    applyPermutation_(order);
  }

  bool MSSpectrum::isSorted() const { return std::is_sorted(begin(), end(), Peak1D::PositionLess()); }

  std::size_t MSSpectrum::findNearest(double mz) const
  {
    if (empty())
    {
      throw Exception::Precondition(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "there must be at least one peak");
    }
    auto it = std::lower_bound(begin(), end(), mz, Peak1D::PositionLess());
    // Before the first peak or past the last one, the boundary peak is the nearest.
    if (it == begin()) return 0;
    if (it == end()) return size() - 1;
    auto prev = it - 1;
    // Ties go to the lower m/z: for mz 150 between peaks at 100 and 200, the peak at 100 is
    // returned.
    return static_cast<std::size_t>((std::fabs(prev->getMZ() - mz) <= std::fabs(it->getMZ() - mz) ? prev : it) - begin());
  }

  long MSSpectrum::findNearest(double mz, double tolerance) const { return findNearest(mz, tolerance, tolerance); }

  long MSSpectrum::findNearest(double mz, double tolerance_left, double tolerance_right) const
  {
    if (empty()) return -1;
    const std::size_t i = findNearest(mz);
    const double d = (*this)[i].getMZ() - mz;
    // d is signed, so a peak below mz must satisfy -d <= tolerance_left and one above d <=
    // tolerance_right; e.g. mz 500, left 0.1, right 0.5: the nearest peak 499.8 fails, yet 500.4
    // lies inside.
    if (d < -tolerance_left || d > tolerance_right)
    {
      // The nearest may lie outside on one side while a peak inside exists on the other (asymmetric windows).
      if (tolerance_left != tolerance_right)
      {
        long best = -1;
        double best_d = 0;
        // The window scan runs in m/z order and keeps the first peak on distance ties; with no
        // peak in the window the result stays -1.
        for (auto it = MZBegin(mz - tolerance_left); it != end() && it->getMZ() <= mz + tolerance_right; ++it)
        {
          const double dd = std::fabs(it->getMZ() - mz);
          if (best < 0 || dd < best_d)
          {
            best = it - begin();
            best_d = dd;
          }
        }
        return best;
      }
      // With equal tolerances the overall nearest peak is the best possible, so if it fails no
      // peak lies in range.
      return -1;
    }
    return static_cast<long>(i);
  }

  long MSSpectrum::findHighestInWindow(double mz, double tolerance_left, double tolerance_right) const
  {
    long best = -1;
    // Both window bounds are inclusive; strict > keeps the lowest-m/z peak among equal
    // intensities, and -1 means the window holds no peak.
    for (auto it = MZBegin(mz - tolerance_left); it != end() && it->getMZ() <= mz + tolerance_right; ++it)
    {
      if (best < 0 || it->getIntensity() > (*this)[best].getIntensity()) best = it - begin();
    }
    return best;
  }

  MSSpectrum::const_iterator MSSpectrum::MZBegin(double mz) const
  {
    return std::lower_bound(begin(), end(), mz, Peak1D::PositionLess());
  }
  MSSpectrum::const_iterator MSSpectrum::MZEnd(double mz) const
  {
    return std::upper_bound(begin(), end(), mz, Peak1D::PositionLess());
  }
  MSSpectrum::iterator MSSpectrum::MZBegin(double mz) { return std::lower_bound(begin(), end(), mz, Peak1D::PositionLess()); }
  MSSpectrum::iterator MSSpectrum::MZEnd(double mz) { return std::upper_bound(begin(), end(), mz, Peak1D::PositionLess()); }

  MSSpectrum::const_iterator MSSpectrum::getBasePeak() const
  {
    // max_element returns the first of several equal maxima.
    return std::max_element(begin(), end(),
                            [](const Peak1D& a, const Peak1D& b) { return a.getIntensity() < b.getIntensity(); });
  }

  double MSSpectrum::calculateTIC() const
  {
    double sum = 0.0;
    for (const auto& p : *this) sum += p.getIntensity();
    return sum;
  }

  void MSSpectrum::clear(bool clear_meta_data)
  {
    // The vector base's clear is named explicitly because clear(bool) hides it.
    std::vector<Peak1D>::clear();
    float_arrays_.clear();
    integer_arrays_.clear();
    string_arrays_.clear();
    if (clear_meta_data)
    {
      // Base settings and own members go back to their initialiser values, so a fully cleared
      // spectrum equals a default-constructed one.
      static_cast<SpectrumSettings&>(*this) = SpectrumSettings();
      rt_ = -1.0;
      ms_level_ = 1;
      name_.clear();
      drift_time_ = -1.0;
      drift_time_unit_ = DriftTimeUnit::NONE;
    }
  }

  bool MSSpectrum::operator==(const MSSpectrum& other) const
  {
    // Peak order takes part in the comparison, so the same peaks sorted and unsorted compare
    // unequal, as do spectra that differ only in data arrays.
    return static_cast<const std::vector<Peak1D>&>(*this) == static_cast<const std::vector<Peak1D>&>(other) &&
           SpectrumSettings::operator==(other) && rt_ == other.rt_ && ms_level_ == other.ms_level_ &&
           name_ == other.name_ && drift_time_ == other.drift_time_ && drift_time_unit_ == other.drift_time_unit_ &&
           float_arrays_ == other.float_arrays_ && integer_arrays_ == other.integer_arrays_ &&
           string_arrays_ == other.string_arrays_;
  }
} // namespace Zelvor
