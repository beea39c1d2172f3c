// A cleavage agent: name, synonyms, PSI-MS accession and its cleavage rule as a regular expression
// over the sequence (lookbehind = residues before the site, lookahead = residues after it), e.g.
// trypsin "(?<=[KR])(?!P)". The rule language is the one PSI-MS uses: alternatives "|" of
// lookarounds "(?<=...)", "(?<!...)", "(?=...)", "(?!...)" over letters and classes "[KR]", "[^E]".
#pragma once

#include <bitset>
#include <string>
#include <string_view>
#include <vector>

namespace Zelvor
{
  class Protease
  {
  public:
    // Throws Exception::ParseError for a rule outside the supported language.
    Protease(std::string name, std::string regex, std::string psi_id = "", std::vector<std::string> synonyms = {},
             std::string description = "");

    const std::string& getName() const { return name_; }
    const std::string& getRegEx() const { return regex_; }
    const std::string& getRegExDescription() const { return description_; }
    const std::string& getPSIID() const { return psi_id_; }
    const std::vector<std::string>& getSynonyms() const { return synonyms_; }

    // "unspecific cleavage": every bond; "no cleavage": none.
    bool isUnspecific() const { return unspecific_; }
    bool cleavesNothing() const { return !unspecific_ && alternatives_.empty(); }

    // Is the bond before sequence[pos] (0 < pos < size) a cleavage site?
    bool isCleavageSite(std::string_view sequence, std::size_t pos) const;

  private:
    using CharClass = std::bitset<128>;
    struct Alternative
    {
      std::vector<CharClass> behind;       // must match ending at pos - 1
      std::vector<CharClass> not_behind;   // must not match ending at pos - 1
      std::vector<CharClass> ahead;        // must match starting at pos
      std::vector<CharClass> not_ahead;    // must not match starting at pos
    };
    static bool matchBehind_(const std::vector<CharClass>& pattern, std::string_view s, std::size_t pos);
    static bool matchAhead_(const std::vector<CharClass>& pattern, std::string_view s, std::size_t pos);
    void parse_();

    std::string name_;
    std::string regex_;
    std::string psi_id_;
    std::vector<std::string> synonyms_;
    std::string description_;
    bool unspecific_ = false;
    std::vector<Alternative> alternatives_;
  };
} // namespace Zelvor
