/*
 * Implements sum formulas as a map from Element pointers to signed counts, plus an integer charge.
 * parse reads the text grammar left to right, resolves symbols through ElementDB and feeds each
 * term through add_. add_ also serves the arithmetic operators and keeps zero counts out of the
 * map, so equal formulas compare equal. Weights are sums over the map in ElementOrder, less one
 * electron mass per unit of charge. toString writes the terms in Hill order, with isotope-pure
 * entries after their element.
 */
#include <zelvor/chemistry/EmpiricalFormula.h>

#include <zelvor/base/Exception.h>
#include <zelvor/chemistry/CoarseIsotopePatternGenerator.h>
#include <zelvor/chemistry/Constants.h>
#include <zelvor/chemistry/Element.h>
#include <zelvor/chemistry/ElementDB.h>
#include <zelvor/chemistry/IsotopeDistribution.h>

#include <algorithm>
#include <cctype>
#include <tuple>
#include <vector>

namespace Zelvor
{
  // A strict weak order with nullptr before every element; two distinct Elements with the same
  // atomic number, such as C and (13)C, fall back to comparing their symbol strings.
  bool ElementOrder::operator()(const Element* a, const Element* b) const
  {
    // Identity and nulls are handled first, so the dereferences below are reached only for two
    // distinct non-null elements.
    if (a == b || a == nullptr || b == nullptr) return a == nullptr && b != nullptr;
    if (a->getAtomicNumber() != b->getAtomicNumber()) return a->getAtomicNumber() < b->getAtomicNumber();
    return a->getSymbol() < b->getSymbol();
  }

  namespace
  {
    bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
    bool isLower(char c) { return c >= 'a' && c <= 'z'; }
    bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // Marked noreturn, so parse can call it mid-branch without a following return; the message
    // gets an "invalid formula: " prefix and carries the whole text.
    [[noreturn]] void fail(const std::string& text, const std::string& why)
    {
      throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, text, "invalid formula: " + why);
    }

    // Hill order: C, H, then alphabetical; an isotope-pure element follows its natural element.
    std::tuple<int, std::string, unsigned> hillKey(const Element* e)
    {
      std::string base = e->getSymbol();
      unsigned nucleons = 0;
      if (e->isIsotopePure())
      {
        // For "(13)C" the base is the text after ')', "C", with nucleons 13. A natural element
        // keeps nucleons 0, so it sorts before all isotopes of the same base, e.g. C, (12)C,
        // (13)C.
        base = base.substr(base.find(')') + 1);
        nucleons = e->getIsotopes().front().nucleons;
      }
      // Rank 0 for C and 1 for H puts them first; all other elements share rank 2 and are ordered
      // by their base symbol text.
      int rank = base == "C" ? 0 : (base == "H" ? 1 : 2);
      return {rank, base, nucleons};
    }
  } // namespace

  // Delegates to parse, so malformed text throws before any member is set.
  EmpiricalFormula::EmpiricalFormula(const std::string& formula) : EmpiricalFormula(parse(formula)) {}

  EmpiricalFormula::EmpiricalFormula(long count, const Element* element, int charge) : charge_(charge)
  {
    add_(element, count);
  }

  EmpiricalFormula EmpiricalFormula::parse(const std::string& text)
  {
    const ElementDB& db = ElementDB::getInstance();
    EmpiricalFormula result;
    std::size_t i = 0;
    const std::size_t n = text.size();
    bool term_start = true; // a leading mass number ("13C") is only read at the start or after a blank
    // Whether the term just read ended with an explicit count; this decides whether a following
    // "-" starts the charge.
    bool after_count = false;
    while (i < n)
    {
      char c = text[i];
      if (c == ' ' || c == '\t')
      {
        ++i;
        term_start = true;
        continue;
      }
      // A "-" is a charge when it follows a count, ends the text, or is not followed by a digit.
      // The '-' of "H-1" never reaches this test, because the count branch below consumes "-1" as
      // a negative count. E.g. "C2H3O2-" and "H-" both give charge -1.
      if (c == '+' || (c == '-' && (after_count || i + 1 == n || !isDigit(text[i + 1]))))
      {
        // Charge: sign and optional digits, then the end of the text.
        int sign = c == '+' ? 1 : -1;
        ++i;
        std::size_t start = i;
        while (i < n && isDigit(text[i]))
        {
          ++i;
        }
        // Only one charge is allowed and it must come last, so "H+O" fails here.
        if (i != n)
        {
          fail(text, "charge must end the formula");
        }
        // No digits means magnitude 1: "H2O+" is +1, "H+2" is +2.
        int magnitude = start == i ? 1 : std::stoi(text.substr(start, i - start));
        result.charge_ += sign * magnitude;
        break;
      }
      std::string mass_number;
      if (c == '(')
      {
        // The bracketed mass number is accepted anywhere, unlike the bare prefix form, which needs
        // term_start.
        std::size_t close = text.find(')', i);
        if (close == std::string::npos || close == i + 1)
        {
          fail(text, "unbalanced or empty isotope bracket");
        }
        mass_number = text.substr(i + 1, close - i - 1);
        for (char d : mass_number)
        {
          if (!isDigit(d))
          {
            fail(text, "isotope bracket must hold a mass number");
          }
        }
        i = close + 1;
      }
      else if (isDigit(c) && term_start)
      {
        // A bare mass number is read only at the start of a term, so "C13" stays a count while
        // "13C" and "H2 13C" read an isotope.
        while (i < n && isDigit(text[i]))
        {
          mass_number += text[i++];
        }
      }
      // A symbol is one upper-case letter followed by any lower-case letters, so "Cl" is chlorine,
      // while "CL" is carbon followed by an unknown "L".
      if (i >= n || !isUpper(text[i]))
      {
        fail(text, "element symbol expected at position " + std::to_string(i));
      }
      std::string symbol(1, text[i++]);
      while (i < n && isLower(text[i]))
      {
        symbol += text[i++];
      }
      const Element* element = nullptr;
      if (mass_number.empty())
      {
        element = db.findElement(symbol);
      }
      else
      {
        // findIsotope returns nullptr for a mass number with no known isotope, so "(14)C" fails as
        // an unknown element.
        element = db.findIsotope(symbol, static_cast<unsigned>(std::stoul(mass_number)));
      }
      if (element == nullptr)
      {
        fail(text, "unknown element '" + (mass_number.empty() ? symbol : "(" + mass_number + ")" + symbol) + "'");
      }
      long count = 1;
      after_count = false;
      std::size_t start = i;
      // A "-" directly after the symbol and before a digit makes the count negative: "N-2" adds -2
      // N.
      if (i + 1 < n && text[i] == '-' && isDigit(text[i + 1]))
      {
        ++i;
      }
      while (i < n && isDigit(text[i]))
      {
        ++i;
      }
      if (i > start)
      {
        // Counts of 0, such as "C0", leave the formula unchanged, because add_ ignores them.
        count = std::stol(text.substr(start, i - start));
        after_count = true;
      }
      result.add_(element, count);
      // Clearing term_start means that digits met before the next blank can only be counts.
      term_start = false;
    }
    return result;
  }

  void EmpiricalFormula::add_(const Element* element, long count)
  {
    if (count == 0)
    {
      return;
    }
    // operator[] inserts a zero entry before adding. Erasing sums of zero keeps the rule that
    // counts_ never holds 0, so "C6" minus "C6" equals a default formula under operator==.
    long& value = counts_[element];
    value += count;
    if (value == 0)
    {
      counts_.erase(element);
    }
  }

  double EmpiricalFormula::getMonoWeight() const
  {
    double weight = 0.0;
    for (const auto& [element, count] : counts_)
    {
      // The map iterates in ElementOrder, which does not depend on pointer values, so the
      // floating-point sum is added in the same order on every run.
      weight += element->getMonoWeight() * static_cast<double>(count);
    }
    // A positive charge removes electrons: "H+" gives the mono weight of H minus one electron
    // mass.
    return weight - charge_ * Constants::ELECTRON_MASS_U;
  }

  double EmpiricalFormula::getAverageWeight() const
  {
    double weight = 0.0;
    for (const auto& [element, count] : counts_)
    {
      weight += element->getAverageWeight() * static_cast<double>(count);
    }
    return weight - charge_ * Constants::ELECTRON_MASS_U;
  }

  long EmpiricalFormula::getNumberOf(const Element* element) const
  {
    auto it = counts_.find(element);
    return it == counts_.end() ? 0 : it->second;
  }

  long EmpiricalFormula::getNumberOf(const std::string& symbol) const
  {
    // Accepts every spelling findElement does, so "D" and "(2)H" return the same count; an unknown
    // symbol gives 0, not an error.
    const Element* element = ElementDB::getInstance().findElement(symbol);
    return element == nullptr ? 0 : getNumberOf(element);
  }

  long EmpiricalFormula::getNumberOfAtoms() const
  {
    long total = 0;
    for (const auto& entry : counts_)
    {
      // Signed sum: "C-6(13)C6" has 0 atoms.
      total += entry.second;
    }
    return total;
  }

  bool EmpiricalFormula::hasNegativeCounts() const
  {
    for (const auto& entry : counts_)
    {
      if (entry.second < 0)
      {
        return true;
      }
    }
    return false;
  }

  bool EmpiricalFormula::contains(const EmpiricalFormula& other) const
  {
    for (const auto& [element, count] : other.counts_)
    {
      // Only positive counts of other are checked, and charge is ignored, so every formula
      // contains one whose counts are all negative or absent.
      if (count > 0 && getNumberOf(element) < count)
      {
        return false;
      }
    }
    return true;
  }

  IsotopeDistribution EmpiricalFormula::getIsotopeDistribution(unsigned max_isotopes) const
  {
    return CoarseIsotopePatternGenerator(max_isotopes).run(*this);
  }

  std::string EmpiricalFormula::toString() const
  {
    std::vector<std::pair<const Element*, long>> ordered(counts_.begin(), counts_.end());
    // hillKey is recomputed on each comparison, and the sorted copy leaves counts_ in
    // ElementOrder. E.g. {C:1, H:2, O:1} prints "CH2O".
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return hillKey(a.first) < hillKey(b.first); });
    std::string text;
    for (const auto& [element, count] : ordered)
    {
      text += element->getSymbol();
      if (count != 1)
      {
        // Negative counts print with their sign, e.g. "C-6", which parse reads back as a negative
        // count.
        text += std::to_string(count);
      }
    }
    if (charge_ != 0)
    {
      // The charge follows all terms, matching parse's rule that it ends the text; a charge of ±1
      // prints as a bare sign.
      text += charge_ > 0 ? '+' : '-';
      int magnitude = charge_ > 0 ? charge_ : -charge_;
      if (magnitude != 1)
      {
        text += std::to_string(magnitude);
      }
    }
    return text;
  }

  EmpiricalFormula& EmpiricalFormula::operator+=(const EmpiricalFormula& rhs)
  {
    for (const auto& [element, count] : rhs.counts_)
    {
      add_(element, count);
    }
    charge_ += rhs.charge_;
    return *this;
  }

  EmpiricalFormula EmpiricalFormula::operator+(const EmpiricalFormula& rhs) const
  {
    EmpiricalFormula result(*this);
    result += rhs;
    return result;
  }

  EmpiricalFormula& EmpiricalFormula::operator-=(const EmpiricalFormula& rhs)
  {
    for (const auto& [element, count] : rhs.counts_)
    {
      // Subtraction adds negated counts, so the result may hold negative counts; fully cancelled
      // elements are erased by add_.
      add_(element, -count);
    }
    charge_ -= rhs.charge_;
    return *this;
  }

  EmpiricalFormula EmpiricalFormula::operator-(const EmpiricalFormula& rhs) const
  {
    EmpiricalFormula result(*this);
    result -= rhs;
    return result;
  }

  EmpiricalFormula EmpiricalFormula::operator*(long times) const
  {
    EmpiricalFormula result;
    // Multiplying by zero returns an empty formula early. Otherwise each nonzero count times a
    // nonzero factor stays nonzero, so writing counts_ directly keeps the no-zero rule without
    // going through add_.
    if (times == 0)
    {
      return result;
    }
    for (const auto& [element, count] : counts_)
    {
      result.counts_[element] = count * times;
    }
    result.charge_ = charge_ * static_cast<int>(times);
    return result;
  }

  bool EmpiricalFormula::operator<(const EmpiricalFormula& rhs) const
  {
    // Formulas with the same text compare as equivalent; both formulas are printed again on every
    // comparison.
    return toString() < rhs.toString();
  }

  // getElement throws if "H" is unknown, so no formula with a null element is built here.
  EmpiricalFormula EmpiricalFormula::hydrogen(long n) { return EmpiricalFormula(n, &ElementDB::getInstance().getElement("H")); }

  EmpiricalFormula EmpiricalFormula::water(long n)
  {
    // Parsed once on first use and then scaled per call; water(0) is empty.
    static const EmpiricalFormula h2o("H2O");
    return h2o * n;
  }

  EmpiricalFormula EmpiricalFormula::ammonia(long n)
  {
    static const EmpiricalFormula nh3("NH3");
    return nh3 * n;
  }

  std::ostream& operator<<(std::ostream& os, const EmpiricalFormula& formula) { return os << formula.toString(); }
} // namespace Zelvor
