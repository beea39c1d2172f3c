// One publication record of a tool or of the suite.
#pragma once

#include <string>

namespace Zelvor
{
  struct Citation
  {
    std::string authors;    // e.g. "Doe J, Roe R, Poe P, et al."
    std::string title;
    std::string when_where; // venue with year, e.g. "Nat Methods (2024)"
    std::string doi;

    // "<authors>. <title>. <when_where>. doi:<doi>."
    std::string toString() const { return authors + ". " + title + ". " + when_where + ". doi:" + doi + "."; }
  };
} // namespace Zelvor
