// Per-spectrum metadata: native id, representation, polarity, precursors and products,
// scan windows and the processing applied. CV terms without a member are meta values.
#pragma once

// DataProcessing is only referenced through shared pointers here.
#include <zelvor/kernel/IMTypes.h>
#include <zelvor/kernel/MetaInfoInterface.h>
#include <zelvor/kernel/Precursor.h>

#include <memory>
#include <string>
#include <vector>

namespace Zelvor
{
  class DataProcessing;

  // Lower and upper bound of a scan window; both default to 0 and equality compares them exactly.
  struct ScanWindow
  {
    double begin = 0.0;
    double end = 0.0;
    bool operator==(const ScanWindow& other) const = default;
  };

  class SpectrumSettings : public MetaInfoInterface
  {
  public:
    // UNKNOWN is the default of every new settings object, for type and polarity alike.
    enum class SpectrumType
    {
      UNKNOWN,
      CENTROID,
      PROFILE
    };
    enum class Polarity
    {
      UNKNOWN,
      POSITIVE,
      NEGATIVE
    };

    const std::string& getNativeID() const { return native_id_; }
    void setNativeID(const std::string& id) { native_id_ = id; }

    SpectrumType getType() const { return type_; }
    void setType(SpectrumType type) { type_ = type; }
    IMPeakType getIMPeakType() const { return im_peak_type_; }
    void setIMPeakType(IMPeakType type) { im_peak_type_ = type; }
    Polarity getPolarity() const { return polarity_; }
    void setPolarity(Polarity polarity) { polarity_ = polarity; }

    const std::vector<Precursor>& getPrecursors() const { return precursors_; }
    // The non-const getters hand out the vectors themselves, so callers edit precursors, products,
    // scan windows and processing records in place.
    std::vector<Precursor>& getPrecursors() { return precursors_; }
    void setPrecursors(const std::vector<Precursor>& precursors) { precursors_ = precursors; }
    const std::vector<Product>& getProducts() const { return products_; }
    std::vector<Product>& getProducts() { return products_; }
    void setProducts(const std::vector<Product>& products) { products_ = products; }

    const std::vector<ScanWindow>& getScanWindows() const { return scan_windows_; }
    std::vector<ScanWindow>& getScanWindows() { return scan_windows_; }

    // Processing records, shared between the spectra they apply to.
    using DataProcessingPtr = std::shared_ptr<const DataProcessing>;
    const std::vector<DataProcessingPtr>& getDataProcessing() const { return data_processing_; }
    std::vector<DataProcessingPtr>& getDataProcessing() { return data_processing_; }
    void setDataProcessing(const std::vector<DataProcessingPtr>& records) { data_processing_ = records; }

    // data_processing_ is left out: two settings with different processing records compare equal
    // when the native ID, types, polarity, precursors, products, scan windows and meta values all
    // match.
    bool operator==(const SpectrumSettings& other) const
    {
      return native_id_ == other.native_id_ && type_ == other.type_ && im_peak_type_ == other.im_peak_type_ &&
             polarity_ == other.polarity_ && precursors_ == other.precursors_ && products_ == other.products_ &&
             scan_windows_ == other.scan_windows_ && MetaInfoInterface::operator==(other);
    }

  private:
    std::string native_id_;
    SpectrumType type_ = SpectrumType::UNKNOWN;
    IMPeakType im_peak_type_ = IMPeakType::IM_UNKNOWN;
    Polarity polarity_ = Polarity::UNKNOWN;
    std::vector<Precursor> precursors_;
    std::vector<Product> products_;
    std::vector<ScanWindow> scan_windows_;
    // Copying a SpectrumSettings copies the shared pointers, so the copies point to the same
    // processing records.
    std::vector<DataProcessingPtr> data_processing_;
  };
} // namespace Zelvor
