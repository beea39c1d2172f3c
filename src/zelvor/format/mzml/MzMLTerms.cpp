/*
 * Maps PSI-MS accessions to chromatogram types and to dissociation method names, using two fixed
 * tables searched in order. A chromatogram type is its row number in the first table, so the
 * reader's accession lookup and the writer's accession and name lookups stay in step only while
 * that table keeps the enum's order.
 */
#include <zelvor/format/mzml/MzMLTerms.h>

#include <array>
#include <string_view>
#include <utility>

namespace Zelvor::MzMLTerms
{
  namespace
  {
    // In the order of MSChromatogram::ChromatogramType.
    constexpr std::array<std::pair<const char*, const char*>, 9> kChromatogramTypes{{
      {"MS:1000810", "ion current chromatogram"},
      {"MS:1000235", "total ion current chromatogram"},
      {"MS:1000627", "selected ion current chromatogram"},
      {"MS:1000628", "basepeak chromatogram"},
      {"MS:1001472", "selected ion monitoring chromatogram"},
      {"MS:1001473", "selected reaction monitoring chromatogram"},
      {"MS:1000811", "electromagnetic radiation chromatogram"},
      {"MS:1000812", "absorption chromatogram"},
      {"MS:1000813", "emission chromatogram"},
    }};

    constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kActivations{{
      {"MS:1000133", "collision-induced dissociation"},
      {"MS:1000134", "plasma desorption"},
      {"MS:1000135", "post-source decay"},
      {"MS:1000136", "surface-induced dissociation"},
      {"MS:1000242", "blackbody infrared radiative dissociation"},
      {"MS:1000250", "electron capture dissociation"},
      {"MS:1000262", "infrared multiphoton dissociation"},
      {"MS:1000282", "sustained off-resonance irradiation"},
      {"MS:1000422", "beam-type collision-induced dissociation"},
      {"MS:1000598", "electron transfer dissociation"},
      {"MS:1002472", "trap-type collision-induced dissociation"},
      {"MS:1002631", "Electron-Transfer/Higher-Energy Collision Dissociation (EThcD)"},
    }};
  } // namespace

  // Linear search over the nine rows. The row index found is returned as the type, so "MS:1000235"
  // gives 1. An accession that appears in no row gives -1.
  int chromatogramTypeFromAccession(const std::string& accession)
  {
    for (std::size_t i = 0; i < kChromatogramTypes.size(); ++i)
    {
      if (accession == kChromatogramTypes[i].first) return static_cast<int>(i);
    }
    return -1;
  }

  // A type outside 0..8, such as -1 or 9, falls back to the first row's accession. This agrees
  // with the fallback in chromatogramTypeName below.
  const char* chromatogramTypeAccession(int type)
  {
    return type >= 0 && type < static_cast<int>(kChromatogramTypes.size()) ? kChromatogramTypes[type].first : "MS:1000810";
  }

  const char* chromatogramTypeName(int type)
  {
    return type >= 0 && type < static_cast<int>(kChromatogramTypes.size()) ? kChromatogramTypes[type].second
                                                                             : "ion current chromatogram";
  }

  // Exact, case-sensitive comparison against the twelve accessions. The empty result for any other
  // accession lets callers choose their own generic name.
  std::string activationName(const std::string& accession)
  {
    for (const auto& [acc, name] : kActivations)
    {
      if (acc == accession) return std::string(name);
    }
    return {};
  }
} // namespace Zelvor::MzMLTerms
