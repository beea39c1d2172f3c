// Unit-resolution isotope patterns by convolution of the elements' natural isotope distributions.
// Peak k collects every isotopologue k nucleons heavier than the lightest one; its mass is the
// probability-weighted mean of those isotopologues.
#pragma once

#include <zelvor/chemistry/IsotopeDistribution.h>

namespace Zelvor
{
  class EmpiricalFormula;

  class CoarseIsotopePatternGenerator
  {
  public:
    // `max_isotopes`: number of peaks kept (0 = all); `round_masses`: put peaks on integer masses.
    explicit CoarseIsotopePatternGenerator(unsigned max_isotopes = 0, bool round_masses = false);

    unsigned getMaxIsotope() const { return max_isotopes_; }
    void setMaxIsotope(unsigned max_isotopes) { max_isotopes_ = max_isotopes; }
    bool getRoundMasses() const { return round_masses_; }
    void setRoundMasses(bool round_masses) { round_masses_ = round_masses; }

    // The normalised distribution of `formula` (charge ignored). Throws Exception::IllegalArgument
    // for negative element counts.
    IsotopeDistribution run(const EmpiricalFormula& formula) const;

    // Distribution of an averagine peptide of the given average mass (Senko et al. 1995).
    IsotopeDistribution estimateFromPeptideWeight(double average_weight) const;
    // The averagine formula (rounded counts, hydrogen adjusted) closest to an average mass.
    static EmpiricalFormula averagineFormula(double average_weight);

  private:
    unsigned max_isotopes_;
    bool round_masses_;
  };
} // namespace Zelvor
