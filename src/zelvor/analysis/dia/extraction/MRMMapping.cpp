/*
 * Declares MRMMapping's parameters with their defaults and ranges, and matches chromatograms to
 * library transitions by precursor and product m/z. mapChromatograms() sorts transition indices by
 * product m/z once. For each chromatogram it then binary-searches the product-tolerance range,
 * filters by precursor tolerance and ranks the hits by summed m/z distance. A per-transition best
 * distance keeps the nearest chromatogram across all chromatograms.
 */
#include <zelvor/analysis/dia/extraction/MRMMapping.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/ParamFlag.h>

#include <algorithm>
#include <cmath>
#include <limits>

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

  std::vector<int> MRMMapping::mapChromatograms(const std::vector<ChromatogramKey>& chromatograms,
                                                const Glimra::LightTargetedExperiment& library, const Param& mapping)
  {
    Param settings = mapping; // keys left out take their declared defaults
    settings.merge(MRMMapping().getDefaults());
    const double precursor_tolerance = static_cast<double>(settings.getValue("precursor_tolerance"));
    const double product_tolerance = static_cast<double>(settings.getValue("product_tolerance"));
    const bool multiple = getFlag(settings, "map_multiple_assays");
    const bool error_on_unmapped = getFlag(settings, "error_on_unmapped");

    // Transitions by product m/z for a range search.
    std::vector<std::size_t> order(library.transitions.size());
    // Indices are sorted instead of the transitions themselves, so the library stays unchanged and
    // result stays indexed by library transition.
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return library.transitions[a].product_mz < library.transitions[b].product_mz;
    });
    std::vector<int> result(library.transitions.size(), -1);
    std::vector<double> best(library.transitions.size(), std::numeric_limits<double>::max());
    for (std::size_t c = 0; c < chromatograms.size(); ++c)
    {
      const auto& chrom = chromatograms[c];
      // Starts at the first transition with product_mz >= chromatogram - tolerance; the loop stops
      // past chromatogram + tolerance, so both ends are inclusive. For product 500.0 and tolerance
      // 0.1, transitions from 499.9 to 500.1 are checked.
      auto first = std::lower_bound(order.begin(), order.end(), chrom.product_mz - product_tolerance,
                                    [&](std::size_t t, double mz) { return library.transitions[t].product_mz < mz; });
      std::vector<std::pair<double, std::size_t>> hits;
      for (auto it = first; it != order.end() && library.transitions[*it].product_mz <= chrom.product_mz + product_tolerance;
           ++it)
      {
        const auto& t = library.transitions[*it];
        const double dp = std::abs(t.precursor_mz - chrom.precursor_mz);
        if (dp > precursor_tolerance) continue;
        // The ranking distance is the sum of both offsets, e.g. precursor off by 0.02 and product
        // by 0.05 gives 0.07.
        hits.emplace_back(dp + std::abs(t.product_mz - chrom.product_mz), *it);
      }
      if (hits.empty())
      {
        if (error_on_unmapped)
        {
          throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                           "Chromatogram '" + chrom.native_id + "' (precursor " +
                                             std::to_string(chrom.precursor_mz) + ", product " +
                                             std::to_string(chrom.product_mz) + ") matches no transition.");
        }
        continue;
      }
      // Pairs sort by distance, then by transition index, so equal distances favour the lower
      // index.
      std::sort(hits.begin(), hits.end());
      if (!multiple) hits.resize(1);
      for (const auto& [distance, t] : hits)
      {
        // Strict less-than: on equal distance a transition keeps the chromatogram that came
        // earlier in the input.
        if (distance < best[t])
        {
          best[t] = distance;
          result[t] = static_cast<int>(c);
        }
      }
    }
    return result;
  }
} // namespace Zelvor
