/*
 * Parses a restricted regular-expression cleavage rule at construction into alternatives, each
 * made of lookbehind, negative lookbehind, lookahead and negative lookahead character-class
 * sequences. isCleavageSite then tests a cut between two residues against them using matchBehind_
 * and matchAhead_. Only lookaround groups, plain parentheses, '|' outside parentheses, bracket
 * classes, '.' and uppercase letters are accepted; anything else throws ParseError.
 */
#include <zelvor/chemistry/Protease.h>

#include <zelvor/base/Exception.h>

namespace Zelvor
{
  Protease::Protease(std::string name, std::string regex, std::string psi_id, std::vector<std::string> synonyms,
                     std::string description)
    : name_(std::move(name)), regex_(std::move(regex)), psi_id_(std::move(psi_id)), synonyms_(std::move(synonyms)),
      description_(std::move(description))
  {
    parse_();
  }

  void Protease::parse_()
  {
    // These three forms mark every inner position as a site.
    if (regex_ == "()" || regex_ == "(?=.)" || regex_ == ".")
    {
      unspecific_ = true;
      return;
    }
    if (regex_.empty())
    {
      // With no alternatives, isCleavageSite returns false everywhere.
      return; // no cleavage
    }
    auto fail = [this](const std::string& why) {
      throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, regex_, "cleavage rule of " + name_ + ": " + why);
    };
    const std::string& r = regex_;
    std::size_t i = 0;
    Alternative current;
    // Each element read matches exactly one residue, so a lookaround's length equals its class
    // count.
    auto readClasses = [&](std::size_t end) {
      std::vector<CharClass> classes;
      while (i < end)
      {
        CharClass cls;
        if (r[i] == '[')
        {
          const std::size_t close = r.find(']', i);
          if (close == std::string::npos || close > end)
          {
            fail("unbalanced character class");
          }
          // For a negated class the listed letters are set first and then every bit is flipped.
          bool negate = r[i + 1] == '^';
          for (std::size_t k = i + (negate ? 2 : 1); k < close; ++k)
          {
            // Masking to seven bits matches the masking applied when testing residues.
            cls.set(static_cast<unsigned char>(r[k]) & 127);
          }
          if (negate)
          {
            cls.flip();
          }
          i = close + 1;
        }
        else if (r[i] == '.')
        {
          cls.set();
          ++i;
        }
        else if (r[i] >= 'A' && r[i] <= 'Z')
        {
          cls.set(static_cast<unsigned char>(r[i]));
          ++i;
        }
        else
        {
          fail(std::string("unsupported character '") + r[i] + "'");
        }
        classes.push_back(cls);
      }
      return classes;
    };
    int depth = 0; // plain grouping parentheses around lookarounds
    while (i < r.size())
    {
      if (r.compare(i, 2, "(?") == 0)
      {
        // "(?<=" and "(?<!" are four characters, "(?=" and "(?!" three; for "(?<=[KR])(?!P)" this
        // yields one alternative with behind {K,R} and not_ahead {P}.
        std::size_t kind_len = r.compare(i, 4, "(?<=") == 0 || r.compare(i, 4, "(?<!") == 0 ? 4 : 3;
        const std::string kind = r.substr(i, kind_len);
        // The group ends at the first ')' after it, so a lookaround cannot contain nested
        // parentheses.
        const std::size_t close = r.find(')', i);
        if (close == std::string::npos)
        {
          fail("unbalanced lookaround");
        }
        i += kind_len;
        auto classes = readClasses(close);
        i = close + 1;
        if (kind == "(?<=") current.behind = classes;
        else if (kind == "(?<!") current.not_behind = classes;
        else if (kind == "(?=") current.ahead = classes;
        else if (kind == "(?!") current.not_ahead = classes;
        else fail("unsupported group " + kind);
      }
      else if (r[i] == '(')
      {
        // Plain parentheses only wrap lookarounds; a '|' inside them is rejected as unexpected.
        ++depth;
        ++i;
      }
      else if (r[i] == ')')
      {
        if (--depth < 0)
        {
          fail("unbalanced parenthesis");
        }
        ++i;
      }
      else if (r[i] == '|' && depth == 0)
      {
        // A repeated lookaround kind within one alternative replaces the earlier one.
        alternatives_.push_back(current);
        current = Alternative();
        ++i;
      }
      else
      {
        fail(std::string("unexpected '") + r[i] + "'");
      }
    }
    if (depth != 0)
    {
      fail("unbalanced parenthesis");
    }
    alternatives_.push_back(current);
  }

  bool Protease::matchBehind_(const std::vector<CharClass>& pattern, std::string_view s, std::size_t pos)
  {
    // pos counts the residues before the cut, so a longer pattern cannot fit.
    if (pattern.size() > pos)
    {
      return false;
    }
    // A one-class pattern at pos 3 checks s[2], the residue just before the cut.
    const std::size_t start = pos - pattern.size();
    for (std::size_t k = 0; k < pattern.size(); ++k)
    {
      if (!pattern[k].test(static_cast<unsigned char>(s[start + k]) & 127))
      {
        return false;
      }
    }
    return true;
  }

  bool Protease::matchAhead_(const std::vector<CharClass>& pattern, std::string_view s, std::size_t pos)
  {
    if (pos + pattern.size() > s.size())
    {
      return false;
    }
    for (std::size_t k = 0; k < pattern.size(); ++k)
    {
      if (!pattern[k].test(static_cast<unsigned char>(s[pos + k]) & 127))
      {
        return false;
      }
    }
    return true;
  }

  bool Protease::isCleavageSite(std::string_view s, std::size_t pos) const
  {
    // Cutting before the first residue or at the end would not split the sequence.
    if (pos == 0 || pos >= s.size())
    {
      return false;
    }
    if (unspecific_)
    {
      return true;
    }
    for (const Alternative& alt : alternatives_)
    {
      // An empty part imposes no condition, and any single matching alternative makes the position
      // a site.
      if ((alt.behind.empty() || matchBehind_(alt.behind, s, pos)) &&
          (alt.not_behind.empty() || !matchBehind_(alt.not_behind, s, pos)) &&
          (alt.ahead.empty() || matchAhead_(alt.ahead, s, pos)) &&
          (alt.not_ahead.empty() || !matchAhead_(alt.not_ahead, s, pos)))
      {
        return true;
      }
    }
    return false;
  }
} // namespace Zelvor
