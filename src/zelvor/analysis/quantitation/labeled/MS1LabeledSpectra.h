// Spectra of one run for the MS1-label workflow: all spectra without peaks (for look-ups) and the MS1
// spectra with peaks (for the detection); repair of missing spectrum references by retention time.
#pragma once

#include <zelvor/analysis/quantitation/labeled/LabeledQuantSettings.h>
#include <zelvor/kernel/MSExperiment.h>
#include <zelvor/kernel/PeptideIdentification.h>

#include <string>

namespace Zelvor
{
  class MS1LabeledSpectra
  {
  public:
    // Clears both experiments and fills them from a spectra file (mzML; Thermo raw where the build reads it),
    // in retention-time order; true when the file's spectra were out of that order and have been sorted.
    static bool loadSpectra(const std::string& spectra_file, MSExperiment& all_spectra, MSExperiment& ms1_spectra, int log_type);

    // Gives every identification with an empty spectrum reference the native ID of the MS2 spectrum nearest
    // to its retention time. Throws MissingInformation when an identification has no finite retention time,
    // no MS2 spectrum lies close enough or the matching spectrum has no native ID.
    static void addMissingSpectrumReferences(const MSExperiment& all_spectra, PeptideIdentificationList& identifications);

    // Spectra with one ion mobility per peak are projected onto m/z: peaks within half the detection's m/z
    // tolerance of each other (sorted by m/z) become one, at their intensity-weighted m/z with their summed
    // intensity, and the per-peak arrays go. Returns the number of spectra projected.
    static std::size_t collapseIonMobility(MSExperiment& ms1_spectra, const LabeledQuantSettings& settings);

  private:
    static void readSpectra_(const std::string& spectra_file, MSExperiment& all_spectra, MSExperiment& ms1_spectra, int log_type);
  };
} // namespace Zelvor
