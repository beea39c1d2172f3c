/*
 * Turns the detection and identification mapping parameter sections, both without prefix, into a
 * LabeledQuantSettings. The isotope range text is reduced to its highest index. defaults() builds
 * the same settings from the two algorithms' default parameters. The requantify fields keep their
 * struct defaults here; the workflow sets them.
 */
#include <zelvor/analysis/quantitation/labeled/LabeledQuantSettings.h>

#include <zelvor/analysis/featurefinding/PatternFeatureDetectAlgorithm.h>
#include <zelvor/analysis/id/IDMapper.h>
#include <zelvor/base/Param.h>

#include <algorithm>
#include <string>

namespace Zelvor
{
  namespace
  {
    // "3:6" -> 5; a single number n -> n - 1.
    int maxIsotopeIndex(const std::string& text)
    {
      const auto colon = text.find(':');
      const std::string low = colon == std::string::npos ? text : text.substr(0, colon);
      const std::string high = colon == std::string::npos ? text : text.substr(text.rfind(':') + 1);
      // For "3:6" the low part is "3" and the high part is "6", which gives 6 - 1 = 5. For "4"
      // both parts are "4", which gives 3. With more than one colon the text after the last one is
      // taken. Non-numeric text makes std::stoi throw.
      return std::max(std::stoi(low), std::stoi(high)) - 1;
    }
  } // namespace

  LabeledQuantSettings LabeledQuantSettings::fromParameters(const Param& detection, const Param& id_mapping)
  {
    LabeledQuantSettings s;
    s.mz_tolerance = static_cast<double>(detection.getValue("mz_tolerance"));
    s.mz_in_ppm = detection.getValue("mz_unit").toString() == "ppm";
    s.max_isotope_index = maxIsotopeIndex(detection.getValue("isotopes_per_peptide").toString());
    s.rt_typical = static_cast<double>(detection.getValue("rt_typical"));
    s.averagine_similarity = static_cast<double>(detection.getValue("averagine_similarity"));
    s.peptide_similarity = static_cast<double>(detection.getValue("peptide_similarity"));
    s.id_rt_tolerance = static_cast<double>(id_mapping.getValue("rt_tolerance"));
    s.id_mz_tolerance = static_cast<double>(id_mapping.getValue("mz_tolerance"));
    s.id_mz_in_ppm = id_mapping.getValue("mz_measure").toString() == "ppm";
    return s;
  }

  LabeledQuantSettings LabeledQuantSettings::defaults()
  {
    return fromParameters(PatternFeatureDetectAlgorithm().getDefaults().copy("algorithm:", true), IDMapper().getDefaults());
  }
} // namespace Zelvor
