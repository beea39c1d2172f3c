// The monoisotopic position of detected multiplets. Heavy peptides have a weak monoisotopic peak, so the
// detection may start a multiplet one isotope too high in spectra where that peak is missing or weak. Over
// the multiplet's elution, the summed isotope intensities of its lowest channel are checked against the
// averagine pattern one isotope lower; a multiplet with a peak there that averagine explains as the
// monoisotopic peak is moved down (channel m/z values and isotope traces) when an identification of the
// run names that position, or when the pattern from there fits averagine at least as well. Where an
// identification names it, a weaker peak there suffices (an apex whose monoisotopic peaks are missing). A moved multiplet that then coincides with another of the
// same channels, charge and CV is merged into it.
#pragma once

#include <zelvor/analysis/quantitation/labeled/LabeledQuantSettings.h>
#include <zelvor/kernel/PeptideIdentification.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace Zelvor
{
  class ConsensusMap;
  class FeatureMap;
  class MSExperiment;

  class MonoisotopicAssignment
  {
  public:
    struct Result
    {
      std::size_t moved = 0;
      std::size_t guided = 0; // moved to the position of an identification
      std::size_t merged = 0;
      // Channel feature id of a merged multiplet -> the one it joined (for the reserved-peak owners).
      std::map<std::uint64_t, std::uint64_t> owner_mapping;
    };

    explicit MonoisotopicAssignment(const LabeledQuantSettings& settings) : settings_(settings) {}

    // spectra: the centroided MS1 spectra of the detection, sorted by RT. identifications: those of the run,
    // whose peptide m/z guide the monoisotopic position.
    Result assign(ConsensusMap& multiplets, FeatureMap& features, const MSExperiment& spectra, const PeptideIdentificationList& identifications) const;

    // summed: intensities from two isotopes below the detected start; mass: of the peptide one isotope lower.
    // Whether the peak one isotope below is at least `share` (half by default) of what averagine expects of the
    // monoisotopic peak of this mass, and no such peak lies below it.
    static bool explainedAsMonoisotopic(const std::vector<double>& summed, double mass, double share = 0.5);
    // Whether the isotopes from one below the detected start correlate with averagine starting there at least
    // as well as with averagine starting at the detected position.
    static bool fitsBetterLower(const std::vector<double>& summed, double mass);

  private:
    const LabeledQuantSettings& settings_;
  };
} // namespace Zelvor
