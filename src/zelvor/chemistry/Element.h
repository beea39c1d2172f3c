// A chemical element or a single isotope of it, with its natural isotope abundances.
#pragma once

#include <string>
#include <vector>

namespace Zelvor
{
  struct Isotope
  {
    unsigned nucleons = 0; // mass number A
    double mass = 0.0;     // exact mass (u)
    double abundance = 0.0;
  };

  class Element
  {
  public:
    Element() = default;
    Element(std::string symbol, std::string name, unsigned atomic_number, std::vector<Isotope> isotopes);

    // "C", or "(13)C" for an isotope-pure element.
    const std::string& getSymbol() const { return symbol_; }
    const std::string& getName() const { return name_; }
    unsigned getAtomicNumber() const { return atomic_number_; }
    // Natural (or, for an isotope-pure element, the single) isotopes, sorted by mass number.
    const std::vector<Isotope>& getIsotopes() const { return isotopes_; }
    // Mass of the most abundant isotope (the monoisotopic mass of H, C, N, O, S, P, ...).
    double getMonoWeight() const { return mono_weight_; }
    // Abundance-weighted mean mass.
    double getAverageWeight() const { return average_weight_; }
    // True for an isotope-pure element such as "(13)C".
    bool isIsotopePure() const { return isotopes_.size() == 1 && symbol_.front() == '('; }

  private:
    std::string symbol_;
    std::string name_;
    unsigned atomic_number_ = 0;
    std::vector<Isotope> isotopes_;
    double mono_weight_ = 0.0;
    double average_weight_ = 0.0;
  };
} // namespace Zelvor
