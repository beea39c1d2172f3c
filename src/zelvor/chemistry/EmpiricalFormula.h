// A sum formula with signed element counts and a charge: "C6H12O6", "C-6(13)C6N-2(15)N2", "H2O+".
#pragma once

#include <zelvor/chemistry/IsotopeDistribution.h>

#include <map>
#include <ostream>
#include <string>

namespace Zelvor
{
  class Element;

  // Elements by atomic number, then symbol (isotopes such as (13)C after C): an order that does
  // not depend on where the elements lie in memory, so that sums over a formula (its weights)
  // come out the same bit for bit in every process.
  struct ElementOrder
  {
    bool operator()(const Element* a, const Element* b) const;
  };

  class EmpiricalFormula
  {
  public:
    using ElementCounts = std::map<const Element*, long, ElementOrder>;

    EmpiricalFormula() = default;
    // Parses the text form (see parse). Throws Exception::ParseError on malformed text.
    explicit EmpiricalFormula(const std::string& formula);
    // `count` atoms of one element.
    EmpiricalFormula(long count, const Element* element, int charge = 0);

    // Grammar: a sequence of element terms, then an optional charge.
    //   term   := ["(" A ")"] Symbol [["-"] digits]     e.g. "C6", "(13)C6", "H-1"
    //              also "13C6" and "D" (for (2)H)
    //   charge := "+" [digits] | "-" [digits]           at the end, e.g. "H2O+", "C2H3O2-", "H+2"
    // A "-" directly after a symbol starts a negative count; after a count it starts the charge.
    static EmpiricalFormula parse(const std::string& formula);

    // Masses of the atoms less one electron per positive charge (plus one per negative charge):
    // "H+" weighs a proton.
    double getMonoWeight() const;
    double getAverageWeight() const;
    // Net charge (in units of e).
    int getCharge() const { return charge_; }
    void setCharge(int charge) { charge_ = charge; }

    // Count of one element (0 when absent); symbols as ElementDB understands them.
    long getNumberOf(const Element* element) const;
    long getNumberOf(const std::string& symbol) const;
    // Total number of atoms (sum of counts).
    long getNumberOfAtoms() const;
    const ElementCounts& getElementCounts() const { return counts_; }
    bool isEmpty() const { return counts_.empty() && charge_ == 0; }
    // True when any count is negative.
    bool hasNegativeCounts() const;
    bool contains(const EmpiricalFormula& other) const;

    // Natural-abundance isotope distribution with at most `max_isotopes` unit-mass peaks (0: all).
    IsotopeDistribution getIsotopeDistribution(unsigned max_isotopes) const;

    // Hill order (C, H, then alphabetical; isotopes after their element), e.g. "C6H12O6", "C-6(13)C6", "H2O+".
    std::string toString() const;

    EmpiricalFormula operator+(const EmpiricalFormula& rhs) const;
    EmpiricalFormula& operator+=(const EmpiricalFormula& rhs);
    EmpiricalFormula operator-(const EmpiricalFormula& rhs) const;
    EmpiricalFormula& operator-=(const EmpiricalFormula& rhs);
    EmpiricalFormula operator*(long times) const;

    bool operator==(const EmpiricalFormula& rhs) const { return charge_ == rhs.charge_ && counts_ == rhs.counts_; }
    bool operator!=(const EmpiricalFormula& rhs) const { return !(*this == rhs); }
    // Orders by the text form; any strict order works for sets and maps.
    bool operator<(const EmpiricalFormula& rhs) const;

    // Formulas of common groups.
    static EmpiricalFormula hydrogen(long n = 1);
    static EmpiricalFormula water(long n = 1);
    static EmpiricalFormula ammonia(long n = 1);

  private:
    void add_(const Element* element, long count);
    ElementCounts counts_;
    int charge_ = 0;
  };

  std::ostream& operator<<(std::ostream& os, const EmpiricalFormula& formula);
} // namespace Zelvor
