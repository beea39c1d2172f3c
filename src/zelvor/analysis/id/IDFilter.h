// Filters of identification lists: small independent functions, one per filter.
#pragma once

#include <zelvor/kernel/PeptideIdentification.h>

namespace Zelvor::IDFilter
{
  // Every identification keeps only its best-scoring hits (by its own score orientation); with `strict`
  // an identification whose best score is shared by several hits keeps none.
  void keepBestPeptideHits(PeptideIdentificationList& identifications, bool strict = false);
} // namespace Zelvor::IDFilter
