/*
 * Computes unit-resolution isotope distributions by raising each element's nucleon-binned isotope
 * distribution to its atom count and convolving the results across elements. Each bin carries both
 * a probability and a probability-weighted mass sum, so peak masses come out as means of the
 * isotopologues merged into that bin. max_isotopes_ caps the bin count at every convolution, and
 * the result is renormalised afterwards. averagineFormula turns an average mass into a rounded
 * averagine formula that run then expands.
 */
#include <zelvor/chemistry/CoarseIsotopePatternGenerator.h>

#include <zelvor/base/Exception.h>
#include <zelvor/chemistry/Constants.h>
#include <zelvor/chemistry/Element.h>
#include <zelvor/chemistry/ElementDB.h>
#include <zelvor/chemistry/EmpiricalFormula.h>

#include <cmath>
#include <vector>

namespace Zelvor
{
  namespace
  {
    // Bin k: total probability and probability-weighted mass sum of the isotopologues k nucleons
    // above the lightest one.
    struct Bins
    {
      std::vector<double> prob;
      std::vector<double> mass_sum;
    };

    Bins unit()
    {
      return Bins{{1.0}, {0.0}};
    }

    Bins convolve(const Bins& a, const Bins& b, std::size_t limit)
    {
      // Distributions of n and m bins combine into n+m-1 bins (2 and 3 give 4), cut to limit when
      // one is set; a limit of 0 means no cut.
      std::size_t size = a.prob.size() + b.prob.size() - 1;
      if (limit > 0 && size > limit)
      {
        size = limit;
      }
      Bins r{std::vector<double>(size, 0.0), std::vector<double>(size, 0.0)};
      for (std::size_t i = 0; i < a.prob.size() && i < size; ++i)
      {
        // Empty bins are skipped because their mean mass, mass_sum/prob, is undefined.
        if (a.prob[i] == 0.0)
        {
          continue;
        }
        const double mean_a = a.mass_sum[i] / a.prob[i];
        for (std::size_t j = 0; j < b.prob.size() && i + j < size; ++j)
        {
          if (b.prob[j] == 0.0)
          {
            continue;
          }
          const double p = a.prob[i] * b.prob[j];
          r.prob[i + j] += p;
          // The combined isotopologue's mass is the sum of the two bins' mean masses, weighted by
          // its probability p.
          r.mass_sum[i + j] += p * (mean_a + b.mass_sum[j] / b.prob[j]);
        }
      }
      // Without a peak limit, drop the negligible tail so large molecules stay cheap.
      if (limit == 0)
      {
        while (r.prob.size() > 1 && r.prob.back() < 1e-30)
        {
          r.prob.pop_back();
          r.mass_sum.pop_back();
        }
      }
      return r;
    }

    Bins elementBins(const Element& element)
    {
      const auto& isotopes = element.getIsotopes();
      const unsigned lightest = isotopes.front().nucleons;
      // Expects at least one isotope, sorted by nucleons as Element's constructor leaves them;
      // gaps in nucleon numbers become zero-probability bins.
      Bins bins{std::vector<double>(isotopes.back().nucleons - lightest + 1, 0.0), {}};
      bins.mass_sum.assign(bins.prob.size(), 0.0);
      for (const Isotope& iso : isotopes)
      {
        bins.prob[iso.nucleons - lightest] += iso.abundance;
        bins.mass_sum[iso.nucleons - lightest] += iso.abundance * iso.mass;
      }
      return bins;
    }

    Bins power(Bins base, long exponent, std::size_t limit)
    {
      // Square-and-multiply: exponent 5 (binary 101) multiplies result by base, squares base twice
      // to base^4 and multiplies again, so only about log2(count) convolutions are needed.
      Bins result = unit();
      while (exponent > 0)
      {
        if (exponent & 1)
        {
          result = convolve(result, base, limit);
        }
        exponent >>= 1;
        // Skips the final squaring, whose result would never be used.
        if (exponent > 0)
        {
          base = convolve(base, base, limit);
        }
      }
      return result;
    }
  } // namespace

  CoarseIsotopePatternGenerator::CoarseIsotopePatternGenerator(unsigned max_isotopes, bool round_masses)
    : max_isotopes_(max_isotopes), round_masses_(round_masses)
  {
  }

  IsotopeDistribution CoarseIsotopePatternGenerator::run(const EmpiricalFormula& formula) const
  {
    if (formula.hasNegativeCounts())
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                       "isotope distribution of a formula with negative counts: " + formula.toString());
    }
    Bins total = unit();
    for (const auto& [element, count] : formula.getElementCounts())
    {
      total = convolve(total, power(elementBins(*element), count, max_isotopes_), max_isotopes_);
    }
    // Mass of empty bins: lightest mass plus k 13C spacings.
    const double lightest = total.prob[0] > 0.0 ? total.mass_sum[0] / total.prob[0] : 0.0;
    IsotopeDistribution::ContainerType peaks;
    for (std::size_t k = 0; k < total.prob.size(); ++k)
    {
      double mass = total.prob[k] > 0.0 ? total.mass_sum[k] / total.prob[k] : lightest + k * Constants::C13C12_MASSDIFF_U;
      if (round_masses_)
      {
        mass = std::round(mass);
      }
      peaks.push_back({mass, total.prob[k]});
    }
    IsotopeDistribution result(std::move(peaks));
    // Renormalised because cutting bins at max_isotopes_ drops probability, so the kept peaks
    // would otherwise sum to less than one.
    result.renormalize();
    return result;
  }

  EmpiricalFormula CoarseIsotopePatternGenerator::averagineFormula(double average_weight)
  {
    const ElementDB& db = ElementDB::getInstance();
    // Example: 1111.254 Da is 10 units, giving C49 N14 O15 and no S after rounding.
    const double units = average_weight / Constants::AVERAGINE_UNIT_MASS;
    EmpiricalFormula formula;
    formula += EmpiricalFormula(std::lround(4.9384 * units), &db.getElement("C"));
    formula += EmpiricalFormula(std::lround(1.3577 * units), &db.getElement("N"));
    formula += EmpiricalFormula(std::lround(1.4773 * units), &db.getElement("O"));
    formula += EmpiricalFormula(std::lround(0.0417 * units), &db.getElement("S"));
    const Element& h = db.getElement("H");
    // Hydrogen fills the mass the rounded heavy atoms leave over; a zero or negative count adds no
    // hydrogen.
    const long hydrogens = std::lround((average_weight - formula.getAverageWeight()) / h.getAverageWeight());
    if (hydrogens > 0)
    {
      formula += EmpiricalFormula(hydrogens, &h);
    }
    return formula;
  }

  IsotopeDistribution CoarseIsotopePatternGenerator::estimateFromPeptideWeight(double average_weight) const
  {
    return run(averagineFormula(average_weight));
  }
} // namespace Zelvor
