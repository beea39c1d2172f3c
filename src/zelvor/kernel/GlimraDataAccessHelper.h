// Conversions between the full data model and the light DIA types.
#pragma once

#include <zelvor/kernel/ISpectrumAccess.h>
#include <zelvor/kernel/LightTargetedExperiment.h>
#include <zelvor/kernel/SpectrumPeakArrays.h>

namespace Zelvor
{
  class MSSpectrum;
  class MSChromatogram;
  class TargetedExperiment;

  class GlimraDataAccessHelper
  {
  public:
    // m/z, intensity, then every float data array (ion mobility among them) with its description.
    static Glimra::SpectrumPtr convertToSpectrumPtr(const MSSpectrum& spectrum);
    // The same from m/z and intensity arrays (taken over as they are) and the float data arrays of
    // `spectrum`, whose own peaks are not read.
    static Glimra::SpectrumPtr convertToSpectrumPtr(SpectrumPeakArrays&& peaks, const MSSpectrum& spectrum);
    // time, intensity.
    static Glimra::ChromatogramPtr convertToChromatogramPtr(const MSChromatogram& chromatogram);

    // The light form of a TraML transition list. A peptide without a charge takes the precursor
    // charge of its first transition; its precursor m/z comes from its first transition.
    static void convertTargetedExp(const TargetedExperiment& experiment, Glimra::LightTargetedExperiment& light);

    // "PEPT(UniMod:21)IDE"; an N-terminal modification as ".(UniMod:1)PEPTIDE", a C-terminal
    // one after a trailing "."; a modification without a UNIMOD id as "[+15.9949]".
    static std::string modifiedSequence(const std::string& sequence,
                                        const std::vector<Glimra::LightModification>& modifications,
                                        const std::vector<double>& mass_deltas = {});

    // Reads a modified sequence: letters are residues, "(UniMod:N)" a modification of the
    // residue before it (of the N-terminus when first or after a leading "."), other texts in
    // brackets or parentheses are skipped, as are "_" and ".". Returns the residues.
    static std::string parseModifiedSequence(const std::string& text,
                                             std::vector<Glimra::LightModification>& modifications);
  };
} // namespace Zelvor
