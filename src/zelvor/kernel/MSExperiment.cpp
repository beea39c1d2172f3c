/*
 * Implements the run's queries over its spectrum vector: ordering by retention time, RT windows by
 * binary search, nearest-RT and native-id search by linear scan, and navigation between MS levels.
 * RTBegin and RTEnd rely on the spectra being sorted by RT, which sortSpectra establishes and
 * isSorted checks; addSpectrum and the mutable accessors do not re-sort. The cached min/max values
 * change only in updateRanges and clear, so after edits they are stale until updateRanges runs
 * again.
 */
#include <zelvor/kernel/MSExperiment.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace Zelvor
{
  namespace
  {
    // Heterogeneous comparator so lower_bound and upper_bound can compare spectra against a bare
    // RT value in either argument order.
    struct RTLess
    {
      bool operator()(const MSSpectrum& a, double b) const { return a.getRT() < b; }
      bool operator()(double a, const MSSpectrum& b) const { return a < b.getRT(); }
    };
  } // namespace

  void MSExperiment::sortSpectra(bool sort_mz)
  {
    // Stable sorting keeps spectra with equal RT in their input order, for example an MS1 and an
    // MS2 stamped with the same time.
    std::stable_sort(spectra_.begin(), spectra_.end(),
                     [](const MSSpectrum& a, const MSSpectrum& b) { return a.getRT() < b.getRT(); });
    if (sort_mz)
    {
      for (auto& s : spectra_) s.sortByPosition();
    }
  }

  void MSExperiment::sortChromatograms(bool sort_rt)
  {
    // Chromatograms are ordered by their m/z, not by time; sort_rt then orders the points inside
    // each one.
    std::stable_sort(chromatograms_.begin(), chromatograms_.end(),
                     [](const MSChromatogram& a, const MSChromatogram& b) { return a.getMZ() < b.getMZ(); });
    if (sort_rt)
    {
      for (auto& c : chromatograms_) c.sortByPosition();
    }
  }

  bool MSExperiment::isSorted(bool check_mz) const
  {
    for (std::size_t i = 1; i < spectra_.size(); ++i)
    {
      // Equal neighbouring RTs still count as sorted; only a strict decrease fails.
      if (spectra_[i - 1].getRT() > spectra_[i].getRT()) return false;
    }
    if (check_mz)
    {
      for (const auto& s : spectra_)
      {
        if (!s.isSorted()) return false;
      }
    }
    return true;
  }

  MSExperiment::ConstIterator MSExperiment::RTBegin(double rt) const
  {
    // lower_bound gives the first spectrum with RT >= rt and upper_bound in RTEnd the first with
    // RT > rt, so [RTBegin(a), RTEnd(b)) covers a <= RT <= b; on unsorted spectra the result is
    // not meaningful.
    return std::lower_bound(spectra_.begin(), spectra_.end(), rt, RTLess());
  }
  MSExperiment::ConstIterator MSExperiment::RTEnd(double rt) const
  {
    return std::upper_bound(spectra_.begin(), spectra_.end(), rt, RTLess());
  }
  MSExperiment::Iterator MSExperiment::RTBegin(double rt)
  {
    return std::lower_bound(spectra_.begin(), spectra_.end(), rt, RTLess());
  }
  MSExperiment::Iterator MSExperiment::RTEnd(double rt)
  {
    return std::upper_bound(spectra_.begin(), spectra_.end(), rt, RTLess());
  }

  long MSExperiment::findNearestSpectrum(double rt, unsigned ms_level) const
  {
    long best = -1;
    double best_d = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < spectra_.size(); ++i)
    {
      // ms_level 0 accepts every level; the result is -1 when the run is empty or no spectrum has
      // the level.
      if (ms_level != 0 && spectra_[i].getMSLevel() != ms_level) continue;
      const double d = std::fabs(spectra_[i].getRT() - rt);
      // Strict < keeps the earlier index on ties: with spectra at RT 9 then 11 and rt 10, the one
      // at 9 is returned.
      if (d < best_d)
      {
        best_d = d;
        best = static_cast<long>(i);
      }
    }
    return best;
  }

  long MSExperiment::findSpectrumByNativeID(const std::string& native_id) const
  {
    for (std::size_t i = 0; i < spectra_.size(); ++i)
    {
      if (spectra_[i].getNativeID() == native_id) return static_cast<long>(i);
    }
    return -1;
  }

  long MSExperiment::getPrecursorSpectrum(long index) const
  {
    if (index < 0 || index >= static_cast<long>(spectra_.size())) return -1;
    const MSSpectrum& s = spectra_[index];
    const unsigned level = s.getMSLevel();
    if (level <= 1) return -1;
    // Only the first precursor's reference is followed, and only backwards from index; if the
    // named spectrum is found but its level is not lower, -1 is returned without the positional
    // fallback.
    if (!s.getPrecursors().empty() && !s.getPrecursors().front().getSpectrumRef().empty())
    {
      const std::string& ref = s.getPrecursors().front().getSpectrumRef();
      // The precursor spectrum normally precedes its product; look there first.
      for (long i = index - 1; i >= 0; --i)
      {
        if (spectra_[i].getNativeID() == ref) return spectra_[i].getMSLevel() < level ? i : -1;
      }
    }
    // Reached when there is no reference or it names no earlier spectrum: the nearest earlier
    // spectrum of any lower level wins, which for an MS3 may be an MS1 if that is closer than any
    // MS2.
    for (long i = index - 1; i >= 0; --i)
    {
      if (spectra_[i].getMSLevel() < level) return i;
    }
    return -1;
  }

  long MSExperiment::getFirstProductSpectrum(long index) const
  {
    if (index < 0 || index >= static_cast<long>(spectra_.size())) return -1;
    const unsigned level = spectra_[index].getMSLevel();
    const std::string& id = spectra_[index].getNativeID();
    for (std::size_t j = static_cast<std::size_t>(index) + 1; j < spectra_.size(); ++j)
    {
      const MSSpectrum& s = spectra_[j];
      if (s.getMSLevel() < level) break; // a new cycle of lower level
      if (s.getMSLevel() != level + 1) continue;
      // The reference is copied so that a spectrum without precursors yields an empty string
      // instead of touching front().
      const std::string ref = s.getPrecursors().empty() ? std::string() : s.getPrecursors().front().getSpectrumRef();
      // With both ids present, only an exact match counts, and a product naming another spectrum
      // is skipped rather than ending the search; if either id is empty the positional rule below
      // applies.
      if (!ref.empty() && !id.empty())
      {
        if (ref == id) return static_cast<long>(j);
        continue;
      }
      // Without references: the product must follow before the next spectrum of the same level.
      for (std::size_t k = static_cast<std::size_t>(index) + 1; k < j; ++k)
      {
        // Example: MS2 at 5, MS2 at 6, MS3 at 7; for index 5, j is 7 and spectrum 6 has level 2,
        // so -1 is returned.
        if (spectra_[k].getMSLevel() <= level) return -1;
      }
      return static_cast<long>(j);
    }
    return -1;
  }

  // The first spectrum and first peak seed the minima and maxima, so no sentinel values are
  // reported; RT covers every spectrum including peakless ones, while m/z and intensity cover only
  // peaks.
  void MSExperiment::updateRanges()
  {
    bool any_rt = false, any_peak = false;
    for (const auto& s : spectra_)
    {
      if (!any_rt)
      {
        min_rt_ = max_rt_ = s.getRT();
        any_rt = true;
      }
      min_rt_ = std::min(min_rt_, s.getRT());
      max_rt_ = std::max(max_rt_, s.getRT());
      for (const auto& p : s)
      {
        if (!any_peak)
        {
          min_mz_ = max_mz_ = p.getMZ();
          min_int_ = max_int_ = p.getIntensity();
          any_peak = true;
        }
        min_mz_ = std::min(min_mz_, p.getMZ());
        max_mz_ = std::max(max_mz_, p.getMZ());
        min_int_ = std::min(min_int_, static_cast<double>(p.getIntensity()));
        max_int_ = std::max(max_int_, static_cast<double>(p.getIntensity()));
      }
    }
    // A run with no spectra, or spectra without peaks, reports 0 instead of values left from an
    // earlier call.
    if (!any_rt) min_rt_ = max_rt_ = 0;
    if (!any_peak) min_mz_ = max_mz_ = min_int_ = max_int_ = 0;
  }

  std::size_t MSExperiment::getSize() const
  {
    std::size_t n = 0;
    for (const auto& s : spectra_) n += s.size();
    return n;
  }

  std::vector<unsigned> MSExperiment::getMSLevels() const
  {
    std::set<unsigned> levels;
    for (const auto& s : spectra_) levels.insert(s.getMSLevel());
    // The set removes duplicates and orders the levels, so they come back ascending, e.g. {1, 2}.
    return {levels.begin(), levels.end()};
  }

  void MSExperiment::clear(bool clear_meta_data)
  {
    spectra_.clear();
    chromatograms_.clear();
    min_rt_ = max_rt_ = min_mz_ = max_mz_ = min_int_ = max_int_ = 0;
    // Assigning a default ExperimentalSettings through the base reference resets only the
    // inherited part; spectra and chromatograms were already cleared above.
    if (clear_meta_data) static_cast<ExperimentalSettings&>(*this) = ExperimentalSettings();
  }

  bool MSExperiment::operator==(const MSExperiment& other) const
  {
    // The cached ranges are not compared, so two runs differing only in whether updateRanges was
    // called are equal.
    return ExperimentalSettings::operator==(other) && spectra_ == other.spectra_ && chromatograms_ == other.chromatograms_;
  }
} // namespace Zelvor
