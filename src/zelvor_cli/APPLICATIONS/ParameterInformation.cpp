/*
 * Defines the constructors and defaulted copy members of ParameterInformation out of line.
 */
#include <zelvor_cli/APPLICATIONS/ParameterInformation.h>

namespace Zelvor
{
  // Every field other than default_value keeps its in-class default, so a default-constructed
  // entry has type NONE and required true.
  ParameterInformation::ParameterInformation() : default_value(ParamValue()) {}

  // The full constructor leaves valid_strings and the numeric bounds at their in-class defaults;
  // those have to be set separately.
  ParameterInformation::ParameterInformation(const std::string& n, ParameterTypes t, const std::string& arg,
                                             const ParamValue& def, const std::string& desc, bool req, bool adv,
                                             const std::vector<std::string>& tag_values) :
    name(n), type(t), default_value(def), description(desc), argument(arg), required(req), advanced(adv),
    tags(tag_values)
  {
  }

  ParameterInformation::ParameterInformation(const ParameterInformation&) = default;
  ParameterInformation& ParameterInformation::operator=(const ParameterInformation&) = default;
  ParameterInformation::~ParameterInformation() = default;
} // namespace Zelvor
