/*
 * Declares the mapping settings with their defaults: non-negative precursor and product tolerances
 * in Th, and switches for mapping one chromatogram to several transitions and for failing on
 * unmapped chromatograms.
 */
#include <zelvor/analysis/dia/MRMMapping.h>

namespace Zelvor
{
  MRMMapping::MRMMapping() : DefaultParamHandler("MRMMapping")
  {
    Param& d = defaults_;
    d.setValue("precursor_tolerance", 0.1, "Precursor tolerance when mapping (in Th).");
    d.setMinFloat("precursor_tolerance", 0.0);
    d.setValue("product_tolerance", 0.1, "Product tolerance when mapping (in Th).");
    d.setMinFloat("product_tolerance", 0.0);
    d.setValue("map_multiple_assays", "false", "Allow mapping one chromatogram to several transitions.");
    d.setValidStrings("map_multiple_assays", {"true", "false"});
    d.setValue("error_on_unmapped", "false", "Treat chromatograms without a transition as an error.");
    d.setValidStrings("error_on_unmapped", {"true", "false"});
    defaultsToParam_();
  }
} // namespace Zelvor
