/*
 * Implements the unit part of a meta value: parses an accession into a vocabulary type and number,
 * rebuilds the text padded to seven digits, and compares value and unit together.
 */
#include <zelvor/kernel/DataValue.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/StringUtils.h>

namespace Zelvor
{
  const DataValue DataValue::EMPTY;

  void DataValue::setUnitAccession(const std::string& accession)
  {
    if (accession.empty())
    {
      unit_ = -1;
      return;
    }
    const std::size_t colon = accession.find(':');
    std::int32_t number = -1;
    // Rejects a text with no colon, an empty prefix, a suffix that is not an integer, or a
    // negative number; the unit is left unchanged.
    if (colon == std::string::npos || colon == 0 ||
        !StringUtils::tryToInt32(std::string_view(accession).substr(colon + 1), number) || number < 0)
    {
      throw Exception::ConversionError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                       "Invalid unit accession '" + accession + "' (expected e.g. 'UO:0000010')");
    }
    const std::string prefix = accession.substr(0, colon);
    // Any prefix but "UO" or "MS" becomes OTHER and its text is lost, so "XYZ:5" reads back as
    // "0000005".
    unit_type_ = prefix == "UO" ? UNIT_ONTOLOGY : (prefix == "MS" ? MS_ONTOLOGY : OTHER);
    unit_ = number;
  }

  std::string DataValue::getUnitAccession() const
  {
    if (unit_ < 0)
    {
      return {};
    }
    std::string digits = StringUtils::toString(unit_);
    if (digits.size() < 7)
    {
      // Pads to seven digits: unit 10 gives "0000010", and longer numbers are kept whole.
      digits.insert(0, 7 - digits.size(), '0');
    }
    switch (unit_type_)
    {
      case UNIT_ONTOLOGY:
        return "UO:" + digits;
      case MS_ONTOLOGY:
        return "MS:" + digits;
      case OTHER:
        break;
    }
    return digits;
  }

  bool DataValue::operator==(const DataValue& other) const
  {
    // The unit type counts only when a unit is set, so two unitless values with different stored
    // types are equal.
    return ParamValue::operator==(other) && unit_ == other.unit_ && (unit_ < 0 || unit_type_ == other.unit_type_);
  }
} // namespace Zelvor
