// Extra per-peak arrays of spectra and chromatograms (ion mobility, charges, annotations).
// Each array has a name (the CV term name for standard arrays, the user's name otherwise),
// the CV accession of its kind and of its unit when known, and meta values.
#pragma once

#include <zelvor/kernel/MetaInfoInterface.h>

#include <string>
#include <vector>

namespace Zelvor::DataArrays
{
  template <typename T>
  class MetaDataArray : public std::vector<T>, public MetaInfoInterface
  {
  public:
    using std::vector<T>::vector;
    MetaDataArray() = default;

    const std::string& getName() const { return name_; }
    void setName(const std::string& name) { name_ = name; }
    // CV accession of the array kind, e.g. "MS:1002816"; empty for user-named arrays.
    const std::string& getAccession() const { return accession_; }
    void setAccession(const std::string& accession) { accession_ = accession; }
    // CV accession of the unit, e.g. "MS:1002814" (V·s/cm²); empty when none.
    const std::string& getUnitAccession() const { return unit_accession_; }
    void setUnitAccession(const std::string& unit) { unit_accession_ = unit; }

    bool operator==(const MetaDataArray& other) const
    {
      return static_cast<const std::vector<T>&>(*this) == static_cast<const std::vector<T>&>(other) &&
             name_ == other.name_ && accession_ == other.accession_ && unit_accession_ == other.unit_accession_ &&
             MetaInfoInterface::operator==(other);
    }

  private:
    std::string name_;
    std::string accession_;
    std::string unit_accession_;
  };

  using FloatDataArray = MetaDataArray<float>;
  using IntegerDataArray = MetaDataArray<int>;
  using StringDataArray = MetaDataArray<std::string>;
} // namespace Zelvor::DataArrays
