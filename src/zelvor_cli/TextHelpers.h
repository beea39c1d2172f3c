// Text output shared by the framework and the tool programs; the text functions themselves
// (trim, split, join, quoting, number conversion) are the core's StringUtils.
#pragma once

#include <zelvor/base/StringUtils.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace Zelvor
{
  using StringList = std::vector<std::string>;

  // "[1, 2, 3]" for number lists.
  inline std::ostream& operator<<(std::ostream& os, const std::vector<std::int32_t>& list)
  {
    std::string text = "[";
    for (std::size_t i = 0; i < list.size(); ++i)
    {
      if (i > 0) text += ", ";
      StringUtils::appendToStr(text, list[i]);
    }
    return os << text << "]";
  }

  inline std::ostream& operator<<(std::ostream& os, const std::vector<double>& list)
  {
    std::string text = "[";
    for (std::size_t i = 0; i < list.size(); ++i)
    {
      if (i > 0) text += ", ";
      text += StringUtils::toStr(list[i], true);
    }
    return os << text << "]";
  }
} // namespace Zelvor
