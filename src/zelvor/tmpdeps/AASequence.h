// Temporary stand-in until the chemistry family lands: a peptide sequence kept as text.
#pragma once

#include <string>

namespace Zelvor
{
  class AASequence
  {
  public:
    AASequence() = default;
    static AASequence fromString(const std::string& s)
    {
      AASequence a;
      a.text_ = s;
      return a;
    }
    std::string toString() const { return text_; }
    // Keeps upper-case letters outside round or square brackets, with both kinds sharing one depth
    // count. For example, "PEP(Oxidation)M[+16]K" gives "PEPMK".
    std::string toUnmodifiedString() const
    {
      std::string out;
      int depth = 0;
      for (char c : text_)
      {
        if (c == '(' || c == '[') ++depth;
        else if (c == ')' || c == ']') --depth;
        else if (depth == 0 && c >= 'A' && c <= 'Z') out += c;
      }
      return out;
    }
    bool empty() const { return text_.empty(); }
    // Counts residues, rebuilding the unmodified string on each call.
    std::size_t size() const { return toUnmodifiedString().size(); }
    bool operator==(const AASequence& o) const { return text_ == o.text_; }
    // Orders and compares by the full text, modifications included.
    bool operator<(const AASequence& o) const { return text_ < o.text_; }

  private:
    std::string text_;
  };
} // namespace Zelvor
