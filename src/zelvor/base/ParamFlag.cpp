/*
 * Reads yes/no settings strictly. getFlag turns an entry's value into text and hands it to
 * flagValue, which accepts only the exact texts "true" and "false"; an integer 1 becomes "1" and
 * fails with InvalidParameter.
 */
#include <zelvor/base/ParamFlag.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/StringUtils.h>

#include <algorithm>

namespace Zelvor
{
  bool flagValue(const std::string& key, const std::string& text)
  {
    if (text == "true") return true;
    if (text == "false") return false;
    throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                      "Setting '" + key + "' must be 'true' or 'false', not '" +
                                        StringUtils::shownText(text) + "'.");
  }

  bool getFlag(const Param& param, const std::string& key)
  {
    return flagValue(key, param.getValue(key).toString());
  }

  bool isSwitch(const std::vector<std::string>& valid_strings)
  {
    const auto has = [&](const char* word) {
      return std::find(valid_strings.begin(), valid_strings.end(), word) != valid_strings.end();
    };
    // Both words must be listed. A list holding only "true" is no switch; extra words such as
    // "auto" do not matter.
    return has("true") && has("false");
  }
} // namespace Zelvor
