// One spectrum: peaks sorted or unsorted by m/z, retention time (seconds), MS level, drift time,
// extra per-peak data arrays (ion mobility among them) and the settings of SpectrumSettings.
#pragma once

#include <zelvor/kernel/DataArrays.h>
#include <zelvor/kernel/IMTypes.h>
#include <zelvor/kernel/Peak1D.h>
#include <zelvor/kernel/SpectrumSettings.h>

#include <string>
#include <utility>
#include <vector>

namespace Zelvor
{
  class MSSpectrum : public std::vector<Peak1D>, public SpectrumSettings
  {
  public:
    using PeakType = Peak1D;
    using FloatDataArrays = std::vector<DataArrays::FloatDataArray>;
    using IntegerDataArrays = std::vector<DataArrays::IntegerDataArray>;
    using StringDataArrays = std::vector<DataArrays::StringDataArray>;

    MSSpectrum() = default;

    double getRT() const { return rt_; }
    void setRT(double rt) { rt_ = rt; }
    unsigned getMSLevel() const { return ms_level_; }
    void setMSLevel(unsigned level) { ms_level_ = level; }
    const std::string& getName() const { return name_; }
    void setName(const std::string& name) { name_ = name; }

    // Drift time of the whole spectrum (per-frame form); -1 when none.
    double getDriftTime() const { return drift_time_; }
    void setDriftTime(double drift_time) { drift_time_ = drift_time; }
    DriftTimeUnit getDriftTimeUnit() const { return drift_time_unit_; }
    void setDriftTimeUnit(DriftTimeUnit unit) { drift_time_unit_ = unit; }

    const FloatDataArrays& getFloatDataArrays() const { return float_arrays_; }
    FloatDataArrays& getFloatDataArrays() { return float_arrays_; }
    void setFloatDataArrays(const FloatDataArrays& arrays) { float_arrays_ = arrays; }
    const IntegerDataArrays& getIntegerDataArrays() const { return integer_arrays_; }
    IntegerDataArrays& getIntegerDataArrays() { return integer_arrays_; }
    void setIntegerDataArrays(const IntegerDataArrays& arrays) { integer_arrays_ = arrays; }
    const StringDataArrays& getStringDataArrays() const { return string_arrays_; }
    StringDataArrays& getStringDataArrays() { return string_arrays_; }
    void setStringDataArrays(const StringDataArrays& arrays) { string_arrays_ = arrays; }

    // Ion mobility per peak (concatenated form).
    bool containsIMData() const;
    // Index of the ion-mobility float array and its unit; throws MissingInformation when absent.
    std::pair<std::size_t, DriftTimeUnit> getIMData() const;
    // Adds (or replaces) the ion-mobility array with the given values and unit.
    void setIMData(std::vector<float> values, DriftTimeUnit unit);

    // Sorting keeps the data arrays aligned with the peaks.
    void sortByPosition();
    void sortByIntensity(bool reverse = false);
    bool isSorted() const;

    // Index of the peak nearest to `mz` (spectrum sorted by m/z); throws Precondition when empty.
    std::size_t findNearest(double mz) const;
    // Index of the nearest peak within +-tolerance, or -1 when none.
    long findNearest(double mz, double tolerance) const;
    long findNearest(double mz, double tolerance_left, double tolerance_right) const;
    // Index of the highest peak within [mz - tolerance, mz + tolerance], or -1.
    long findHighestInWindow(double mz, double tolerance_left, double tolerance_right) const;

    // First peak with m/z >= mz, first peak with m/z > mz (sorted spectrum).
    const_iterator MZBegin(double mz) const;
    const_iterator MZEnd(double mz) const;
    iterator MZBegin(double mz);
    iterator MZEnd(double mz);

    // Highest peak; end() when empty.
    const_iterator getBasePeak() const;
    // Sum of intensities in double precision.
    double calculateTIC() const;

    // Removes peaks and data arrays; with `clear_meta_data` also every setting.
    void clear(bool clear_meta_data);

    bool operator==(const MSSpectrum& other) const;

  private:
    void applyPermutation_(const std::vector<std::size_t>& order);

    double rt_ = -1.0;
    unsigned ms_level_ = 1;
    std::string name_;
    double drift_time_ = -1.0;
    DriftTimeUnit drift_time_unit_ = DriftTimeUnit::NONE;
    FloatDataArrays float_arrays_;
    IntegerDataArrays integer_arrays_;
    StringDataArrays string_arrays_;
  };
} // namespace Zelvor
