/*
 * Builds an element from its isotopes, sorted by nucleon count, and derives its mono and average
 * weights.
 */
#include <zelvor/chemistry/Element.h>

#include <algorithm>

namespace Zelvor
{
  Element::Element(std::string symbol, std::string name, unsigned atomic_number, std::vector<Isotope> isotopes)
    : symbol_(std::move(symbol)), name_(std::move(name)), atomic_number_(atomic_number), isotopes_(std::move(isotopes))
  {
    std::sort(isotopes_.begin(), isotopes_.end(), [](const Isotope& a, const Isotope& b) { return a.nucleons < b.nucleons; });
    double total = 0.0, weighted = 0.0, best = -1.0;
    for (const Isotope& iso : isotopes_)
    {
      total += iso.abundance;
      weighted += iso.mass * iso.abundance;
      // The strict comparison keeps the lightest of equally abundant isotopes as the mono weight.
      if (iso.abundance > best)
      {
        best = iso.abundance;
        mono_weight_ = iso.mass;
      }
    }
    // Dividing by total allows abundances that do not sum to one; a zero total falls back to the
    // mono weight.
    average_weight_ = total > 0.0 ? weighted / total : mono_weight_;
  }
} // namespace Zelvor
