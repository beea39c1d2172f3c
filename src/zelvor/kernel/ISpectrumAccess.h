// Light spectra and chromatograms of the DIA extraction and the interface through which the
// extraction reads them: random access by index to the spectra (or chromatograms) of one
// SWATH map, whether they live in memory, in a cache file or in the source file on disc.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Glimra
{
  // One binary data array: its values and a description (the array's name, then its CV
  // accession and unit accession in parentheses when known, e.g.
  // "Ion Mobility (MS:1002816, MS:1002814)").
  struct BinaryDataArray
  {
    std::string description;
    std::vector<double> data;
  };
  using BinaryDataArrayPtr = std::shared_ptr<BinaryDataArray>;

  // Arrays in order: m/z (or time), intensity, then extra arrays (ion mobility among them).
  struct GlimraSpectrum
  {
    std::vector<BinaryDataArrayPtr> binary_data_arrays;

    const std::vector<BinaryDataArrayPtr>& getDataArrays() const { return binary_data_arrays; }
    BinaryDataArrayPtr getMZArray() const { return binary_data_arrays.size() > 0 ? binary_data_arrays[0] : nullptr; }
    BinaryDataArrayPtr getIntensityArray() const
    {
      return binary_data_arrays.size() > 1 ? binary_data_arrays[1] : nullptr;
    }
    // The ion-mobility array (its description names ion mobility, drift time or 1/K0), or null.
    BinaryDataArrayPtr getDriftTimeArray() const;
  };
  using GlimraChromatogram = GlimraSpectrum; // arrays: time, intensity
  using SpectrumPtr = std::shared_ptr<GlimraSpectrum>;
  using ChromatogramPtr = std::shared_ptr<GlimraChromatogram>;

  struct SpectrumMeta
  {
    double rt = 0.0;
    int ms_level = 1;
    std::string id; // native id
    std::size_t index = 0;
  };

  class ISpectrumAccess
  {
  public:
    virtual ~ISpectrumAccess() = default;

    virtual std::size_t getNrSpectra() const = 0;
    // Throws Exception::OutOfRange for an index past the end.
    virtual SpectrumPtr getSpectrumById(int id) = 0;
    virtual SpectrumMeta getSpectrumMetaById(int id) const = 0;
    // The retention time of a spectrum, without the rest of its meta data.
    virtual double getSpectrumRTById(int id) const { return getSpectrumMetaById(id).rt; }
    // Indices of the spectra whose RT lies in [rt - delta_rt, rt + delta_rt], ascending.
    virtual std::vector<std::size_t> getSpectraByRT(double rt, double delta_rt) const = 0;

    virtual std::size_t getNrChromatograms() const = 0;
    virtual ChromatogramPtr getChromatogramById(int id) = 0;
    virtual std::string getChromatogramNativeID(int id) const = 0;

    // A copy sharing the underlying data, for use on another thread.
    virtual std::shared_ptr<ISpectrumAccess> lightClone() const = 0;
  };
  using SpectrumAccessPtr = std::shared_ptr<ISpectrumAccess>;
} // namespace Glimra
