// Reader and writer options of the peak formats (mzML, mzXML, sqMass).
#pragma once

#include <zelvor/format/BinaryArrayCodec.h>

#include <algorithm>
#include <vector>

namespace Zelvor
{
  // Holds reader and writer settings with no checks. Each getter returns what its setter stored.
  // Paired accessors, such as fill data and metadata only, share one field.
  class PeakFileOptions
  {
  public:
    // ---- reading ----
    // Only spectra of these MS levels are read (all when empty).
    void setMSLevels(const std::vector<int>& levels) { ms_levels_ = levels; }
    // Duplicates are kept, but containsMSLevel answers the same with or without them.
    void addMSLevel(int level) { ms_levels_.push_back(level); }
    void clearMSLevels() { ms_levels_.clear(); }
    const std::vector<int>& getMSLevels() const { return ms_levels_; }
    bool hasMSLevels() const { return !ms_levels_.empty(); }
    bool containsMSLevel(int level) const
    {
      // An empty list matches every level. containsMSLevel(3) is true when no levels are set, and
      // false with {1, 2}.
      return ms_levels_.empty() || std::find(ms_levels_.begin(), ms_levels_.end(), level) != ms_levels_.end();
    }
    // false: metadata only (no peaks are decoded).
    void setFillData(bool fill) { fill_data_ = fill; }
    bool getFillData() const { return fill_data_; }
    // An inverted view of fill_data_: setMetadataOnly(true) equals setFillData(false).
    void setMetadataOnly(bool only) { fill_data_ = !only; }
    bool getMetadataOnly() const { return !fill_data_; }
    void setLoadSpectra(bool load) { load_spectra_ = load; }
    bool getLoadSpectra() const { return load_spectra_; }
    void setLoadChromatograms(bool load) { load_chromatograms_ = load; }
    bool getLoadChromatograms() const { return load_chromatograms_; }
    void setSortSpectraByMZ(bool sort) { sort_spectra_by_mz_ = sort; }
    bool getSortSpectraByMZ() const { return sort_spectra_by_mz_; }
    void setSortChromatogramsByRT(bool sort) { sort_chromatograms_by_rt_ = sort; }
    bool getSortChromatogramsByRT() const { return sort_chromatograms_by_rt_; }

    // ---- writing ----
    // zlib compression of the binary arrays.
    void setCompression(bool compress) { compression_ = compress; }
    bool getCompression() const { return compression_; }
    void setWriteIndex(bool write) { write_index_ = write; }
    bool getWriteIndex() const { return write_index_; }
    void setMz32Bit(bool b) { mz_32bit_ = b; }
    bool getMz32Bit() const { return mz_32bit_; }
    void setIntensity32Bit(bool b) { intensity_32bit_ = b; }
    bool getIntensity32Bit() const { return intensity_32bit_; }
    // MS-Numpress for m/z and retention time, for intensities, for the other float arrays.
    void setNumpressConfigurationMassTime(const NumpressConfig& c) { np_mass_time_ = c; }
    // The non-const getters return references, so a caller can change one field of the stored
    // settings in place.
    NumpressConfig& getNumpressConfigurationMassTime() { return np_mass_time_; }
    const NumpressConfig& getNumpressConfigurationMassTime() const { return np_mass_time_; }
    void setNumpressConfigurationIntensity(const NumpressConfig& c) { np_intensity_ = c; }
    NumpressConfig& getNumpressConfigurationIntensity() { return np_intensity_; }
    const NumpressConfig& getNumpressConfigurationIntensity() const { return np_intensity_; }
    void setNumpressConfigurationFloatDataArray(const NumpressConfig& c) { np_float_ = c; }
    NumpressConfig& getNumpressConfigurationFloatDataArray() { return np_float_; }
    const NumpressConfig& getNumpressConfigurationFloatDataArray() const { return np_float_; }

  private:
    std::vector<int> ms_levels_;
    bool fill_data_ = true;
    bool load_spectra_ = true;
    bool load_chromatograms_ = true;
    bool sort_spectra_by_mz_ = true;
    bool sort_chromatograms_by_rt_ = true;
    // zlib compression is off by default.
    bool compression_ = false;
    bool write_index_ = true;
    bool mz_32bit_ = false;
    // Intensities default to 32-bit, while m/z defaults to 64-bit.
    bool intensity_32bit_ = true;
    // Each NumpressConfig starts with scheme NONE, so numpress stays off until a caller sets a
    // scheme.
    NumpressConfig np_mass_time_;
    NumpressConfig np_intensity_;
    NumpressConfig np_float_;
  };
} // namespace Zelvor
