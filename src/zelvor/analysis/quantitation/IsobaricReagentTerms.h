// The PSI-MS term that names the reagent of an isobaric kit channel, as mzTab's
// assay quantification_reagent wants it.
#pragma once

#include <string>

namespace Zelvor
{
  struct ReagentTerm
  {
    std::string accession; // "MS:1002764"
    std::string name;      // "TMT reagent 127C"
    std::string value;     // the channel, where the term is the family's and not the channel's own
  };

  class IsobaricReagentTerms
  {
  public:
    // iTRAQ and TMT channels with a term of their own get it; the others (TMT 131C, TMTpro) get
    // the family term "TMT reagent" with the channel as value. Unknown kits: an empty accession.
    static ReagentTerm of(const std::string& kit, const std::string& channel);
  };
} // namespace Zelvor
