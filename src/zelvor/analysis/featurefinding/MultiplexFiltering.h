// Filters of the multiplet detection that other steps share.
#pragma once

#include <zelvor/chemistry/IsotopeDistribution.h>

namespace Zelvor::MultiplexFiltering
{
  // How large the peak one isotope below a deuterium-labelled peptide's monoisotopic peak may be, as a
  // fraction of that peak: molecules with one 2H short (n labelled positions at enrichment e, relative to
  // the fully labelled ones n(1 - e)/e) put their monoisotopic peak there and their M+1 onto the observed
  // monoisotopic peak. `distribution` is the peptide's isotope distribution (at least two peaks).
  double deuteriumAllowance(unsigned deuterium_count, double enrichment, const IsotopeDistribution& distribution);
} // namespace Zelvor::MultiplexFiltering
