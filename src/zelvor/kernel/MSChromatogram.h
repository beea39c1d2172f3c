// One chromatogram: points sorted by retention time (seconds), native id, precursor and
// product of the transition, extra data arrays and meta values.
#pragma once

#include <zelvor/kernel/ChromatogramPeak.h>
#include <zelvor/kernel/DataArrays.h>
// DataProcessing is only referenced through shared pointers here.
#include <zelvor/kernel/MetaInfoInterface.h>
#include <zelvor/kernel/Precursor.h>

#include <memory>
#include <string>
#include <vector>

namespace Zelvor
{
  class DataProcessing;

  // The points are the vector base itself, so vector operations act on them directly. The extra
  // data arrays are held separately and are reordered with the points only by sortByPosition.
  class MSChromatogram : public std::vector<ChromatogramPeak>, public MetaInfoInterface
  {
  public:
    using PeakType = ChromatogramPeak;
    // SIZE_OF_CHROMATOGRAM_TYPE counts the kinds and is not a kind itself.
    enum class ChromatogramType
    {
      MASS_CHROMATOGRAM,
      TOTAL_ION_CURRENT_CHROMATOGRAM,
      SELECTED_ION_CURRENT_CHROMATOGRAM,
      BASEPEAK_CHROMATOGRAM,
      SELECTED_ION_MONITORING_CHROMATOGRAM,
      SELECTED_REACTION_MONITORING_CHROMATOGRAM,
      ELECTROMAGNETIC_RADIATION_CHROMATOGRAM,
      ABSORPTION_CHROMATOGRAM,
      EMISSION_CHROMATOGRAM,
      SIZE_OF_CHROMATOGRAM_TYPE
    };
    using DataProcessingPtr = std::shared_ptr<const DataProcessing>;

    const std::string& getNativeID() const { return native_id_; }
    void setNativeID(const std::string& id) { native_id_ = id; }
    const std::string& getName() const { return name_; }
    void setName(const std::string& name) { name_ = name; }
    ChromatogramType getChromatogramType() const { return type_; }
    void setChromatogramType(ChromatogramType type) { type_ = type; }

    const Precursor& getPrecursor() const { return precursor_; }
    Precursor& getPrecursor() { return precursor_; }
    void setPrecursor(const Precursor& precursor) { precursor_ = precursor; }
    const Product& getProduct() const { return product_; }
    Product& getProduct() { return product_; }
    void setProduct(const Product& product) { product_ = product; }
    // Precursor m/z of the transition (shortcut).
    double getMZ() const { return precursor_.getMZ(); }

    // Each array is expected to hold one value per point; sortByPosition leaves an array of
    // another length unsorted.
    std::vector<DataArrays::FloatDataArray>& getFloatDataArrays() { return float_arrays_; }
    const std::vector<DataArrays::FloatDataArray>& getFloatDataArrays() const { return float_arrays_; }
    std::vector<DataArrays::IntegerDataArray>& getIntegerDataArrays() { return integer_arrays_; }
    const std::vector<DataArrays::IntegerDataArray>& getIntegerDataArrays() const { return integer_arrays_; }
    std::vector<DataArrays::StringDataArray>& getStringDataArrays() { return string_arrays_; }
    const std::vector<DataArrays::StringDataArray>& getStringDataArrays() const { return string_arrays_; }

    const std::vector<DataProcessingPtr>& getDataProcessing() const { return data_processing_; }
    std::vector<DataProcessingPtr>& getDataProcessing() { return data_processing_; }

    // Stable sort by RT that also permutes the matching data arrays; it returns at once when the
    // points are already sorted.
    void sortByPosition();
    bool isSorted() const;
    // First point with RT >= rt, first point with RT > rt (sorted chromatogram).
    const_iterator RTBegin(double rt) const;
    // [RTBegin(a), RTEnd(b)) spans the points with RT in [a, b]. For RTs 1, 2, 2, 3, RTBegin(2) is
    // index 1 and RTEnd(2) is index 3.
    const_iterator RTEnd(double rt) const;
    double calculateTIC() const;
    // false empties the points and arrays but keeps ids, type, precursor, product and meta values;
    // true resets everything.
    void clear(bool clear_meta_data);

    bool operator==(const MSChromatogram& other) const;

  private:
    std::string native_id_;
    std::string name_;
    // A default-constructed chromatogram is of the SRM type.
    ChromatogramType type_ = ChromatogramType::SELECTED_REACTION_MONITORING_CHROMATOGRAM;
    Precursor precursor_;
    Product product_;
    std::vector<DataArrays::FloatDataArray> float_arrays_;
    std::vector<DataArrays::IntegerDataArray> integer_arrays_;
    std::vector<DataArrays::StringDataArray> string_arrays_;
    // Shared pointers to const entries, so copies of a chromatogram share the same DataProcessing
    // objects.
    std::vector<DataProcessingPtr> data_processing_;
  };
} // namespace Zelvor
