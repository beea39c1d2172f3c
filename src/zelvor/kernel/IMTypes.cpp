/*
 * Maps drift-time units and ion-mobility data arrays to their controlled-vocabulary accessions and
 * names, and classifies how a spectrum or a run carries ion mobility. A fixed table of ten array
 * terms serves both the accession check and the name lookup. Units are handled by switches and
 * chained comparisons. The run-level determineIMFormat applies the per-spectrum version to each
 * selected spectrum.
 */
#include <zelvor/kernel/IMTypes.h>

#include <zelvor/kernel/MSExperiment.h>
#include <zelvor/kernel/MSSpectrum.h>

#include <array>
#include <string_view>

namespace Zelvor
{
  namespace
  {
    // String views into literals let the table be constexpr.
    struct ArrayTerm
    {
      std::string_view accession;
      std::string_view name;
    };
    // The ion-mobility array family of the PSI-MS ontology (MS:1002893 and its children).
    constexpr std::array<ArrayTerm, 10> kIMArrays{{
      {"MS:1002893", "ion mobility array"},
      {"MS:1002477", "mean ion mobility drift time array"},
      {"MS:1002816", "mean ion mobility array"},
      {"MS:1003006", "mean inverse reduced ion mobility array"},
      {"MS:1003007", "raw ion mobility array"},
      {"MS:1003008", "raw inverse reduced ion mobility array"},
      {"MS:1003153", "raw ion mobility drift time array"},
      {"MS:1003154", "deconvoluted ion mobility array"},
      {"MS:1003155", "deconvoluted inverse reduced ion mobility array"},
      {"MS:1003156", "deconvoluted ion mobility drift time array"},
    }};
  } // namespace

  // Exact, case-sensitive comparison against each of the ten table entries.
  bool IMTypes::isIMArrayAccession(const std::string& accession)
  {
    for (const auto& t : kIMArrays)
    {
      if (t.accession == accession) return true;
    }
    return false;
  }

  // Only VSSC and millisecond have specific arrays; FAIMS voltage and NONE fall to the generic
  // accession.
  std::string IMTypes::arrayAccessionForUnit(DriftTimeUnit unit)
  {
    switch (unit)
    {
      case DriftTimeUnit::VSSC: return "MS:1003006";
      case DriftTimeUnit::MILLISECOND: return "MS:1002477";
      default: return "MS:1002893";
    }
  }

  // Any accession not in the table, including unit accessions, gives an empty string.
  std::string IMTypes::arrayNameForAccession(const std::string& accession)
  {
    for (const auto& t : kIMArrays)
    {
      if (t.accession == accession) return std::string(t.name);
    }
    return {};
  }

  // NONE and the size marker give an empty string. unitFromAccession inverts this for the three
  // units, and maps any other text to NONE.
  std::string IMTypes::unitAccession(DriftTimeUnit unit)
  {
    switch (unit)
    {
      case DriftTimeUnit::VSSC: return "MS:1002814";
      case DriftTimeUnit::MILLISECOND: return "UO:0000028";
      case DriftTimeUnit::FAIMS_COMPENSATION_VOLTAGE: return "UO:0000218";
      default: return {};
    }
  }

  DriftTimeUnit IMTypes::unitFromAccession(const std::string& accession)
  {
    if (accession == "MS:1002814") return DriftTimeUnit::VSSC;
    if (accession == "UO:0000028") return DriftTimeUnit::MILLISECOND;
    if (accession == "UO:0000218") return DriftTimeUnit::FAIMS_COMPENSATION_VOLTAGE;
    return DriftTimeUnit::NONE;
  }

  std::string IMTypes::unitName(DriftTimeUnit unit)
  {
    switch (unit)
    {
      case DriftTimeUnit::VSSC: return "volt-second per square centimeter";
      case DriftTimeUnit::MILLISECOND: return "millisecond";
      case DriftTimeUnit::FAIMS_COMPENSATION_VOLTAGE: return "volt";
      default: return {};
    }
  }

  // IM_UNKNOWN breaks to the shared return, which also covers any value outside the three
  // enumerators.
  std::string IMTypes::imPeakTypeToString(IMPeakType type)
  {
    switch (type)
    {
      case IMPeakType::IM_PROFILE: return "IM_PROFILE";
      case IMPeakType::IM_CENTROIDED: return "IM_CENTROIDED";
      case IMPeakType::IM_UNKNOWN: break;
    }
    return "IM_UNKNOWN";
  }

  // A per-peak array wins over a drift time. A FAIMS voltage or a negative drift time counts as no
  // ion mobility: 1.2 in ms gives IM_SPECTRUM, while -1 in VSSC gives NONE.
  IMFormat IMTypes::determineIMFormat(const MSSpectrum& spectrum)
  {
    if (spectrum.containsIMData()) return IMFormat::IM_PEAK;
    if (spectrum.getDriftTimeUnit() != DriftTimeUnit::NONE &&
        spectrum.getDriftTimeUnit() != DriftTimeUnit::FAIMS_COMPENSATION_VOLTAGE && spectrum.getDriftTime() >= 0)
    {
      return IMFormat::IM_SPECTRUM;
    }
    return IMFormat::NONE;
  }

  IMFormat IMTypes::determineIMFormat(const MSExperiment& experiment, unsigned ms_level)
  {
    // The flag lets the first selected spectrum set the reference format; starting from NONE alone
    // would turn a run of IM_PEAK spectra into MIXED. Spectra of format NONE also count, so plain
    // spectra next to IM_PEAK spectra give MIXED. The first disagreement returns without scanning
    // the rest, and no selected spectrum gives NONE.
    bool first = true;
    IMFormat result = IMFormat::NONE;
    for (const auto& spectrum : experiment.getSpectra())
    {
      if (ms_level != 0 && spectrum.getMSLevel() != ms_level) continue;
      const IMFormat f = determineIMFormat(spectrum);
      if (first)
      {
        result = f;
        first = false;
      }
      else if (f != result)
      {
        return IMFormat::MIXED;
      }
    }
    return result;
  }
} // namespace Zelvor
