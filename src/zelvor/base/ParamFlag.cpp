#include <zelvor/base/ParamFlag.h>

#include <zelvor/base/Exception.h>

namespace Zelvor
{
  bool getFlag(const Param& param, const std::string& key)
  {
    const std::string value = param.getValue(key).toString();
    if (value == "true") return true;
    if (value == "false") return false;
    throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                      "Setting '" + key + "' must be 'true' or 'false', not '" + value + "'.");
  }
} // namespace Zelvor
