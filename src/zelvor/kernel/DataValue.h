// One typed meta value: a ParamValue plus an optional unit from a controlled
// vocabulary (for example "UO:0000010", second), as CV-annotated file formats carry it.
#pragma once

#include <zelvor/base/ParamValue.h>

#include <cstdint>
#include <string>

namespace Zelvor
{
  class DataValue : public ParamValue
  {
  public:
    // Vocabulary of the unit accession.
    enum UnitType : unsigned char
    {
      UNIT_ONTOLOGY, // "UO:"
      MS_ONTOLOGY,   // "MS:"
      OTHER          // any other prefix (the number alone is kept)
    };

    static const DataValue EMPTY;

    DataValue() = default;
    using ParamValue::ParamValue;
    DataValue(const ParamValue& value) : ParamValue(value) {}
    DataValue(ParamValue&& value) noexcept : ParamValue(std::move(value)) {}

    DataValue(const DataValue&) = default;
    DataValue(DataValue&&) noexcept = default;
    DataValue& operator=(const DataValue&) = default;
    DataValue& operator=(DataValue&&) noexcept = default;
    ~DataValue() = default;

    // ---- unit ------------------------------------------------------------
    bool hasUnit() const noexcept { return unit_ >= 0; }
    // Accession number of the unit (10 for "UO:0000010"); -1 when there is none.
    std::int32_t getUnit() const noexcept { return unit_; }
    UnitType getUnitType() const noexcept { return unit_type_; }
    void setUnit(std::int32_t unit) noexcept { unit_ = unit; }
    void setUnitType(UnitType type) noexcept { unit_type_ = type; }
    void setUnit(std::int32_t unit, UnitType type) noexcept
    {
      unit_ = unit;
      unit_type_ = type;
    }
    // Unit from an accession text such as "UO:0000010" or "MS:1000040"; an empty text
    // clears the unit. Other texts throw Exception::ConversionError.
    void setUnitAccession(const std::string& accession);
    // "UO:0000010" style accession (7 digits); empty when there is no unit.
    std::string getUnitAccession() const;
    void clearUnit() noexcept { unit_ = -1; }

    // Value and unit equal.
    bool operator==(const DataValue& other) const;
    bool operator!=(const DataValue& other) const { return !(*this == other); }

  private:
    std::int32_t unit_ = -1;
    UnitType unit_type_ = UNIT_ONTOLOGY;
  };
} // namespace Zelvor
