// Whether the identifications of a run fit the spectra they name: an identification fits when it names
// a fragment (MS2) spectrum of the run whose precursor m/z is the peptide's. Identifications of another
// run with the same scan numbering name MS1 spectra or fragment spectra of other precursors.
#pragma once

#include <zelvor/analysis/id/SpectrumReferenceMatcher.h>
#include <zelvor/kernel/MSExperiment.h>
#include <zelvor/kernel/PeptideIdentification.h>

#include <cstddef>
#include <functional>
#include <string>

namespace Zelvor
{
  struct SpectrumReferenceFit
  {
    std::size_t referenced = 0;      // identifications that name a spectrum
    std::size_t missing = 0;         // name no spectrum of the run
    std::size_t not_fragment = 0;    // name a spectrum of another MS level (an MS1 spectrum)
    std::size_t other_precursor = 0; // name an MS2 spectrum whose precursor m/z is not theirs
    std::size_t other_precursor_explained = 0; // of those, the ones an explanation given to resolve() accepts
    std::string missing_example, not_fragment_example, other_precursor_example;
    SpectrumMatchSummary matching; // how the named spectra were found

    std::size_t unfit() const { return missing + not_fragment + other_precursor; }
    // More than half of the referenced identifications do not fit: the file belongs to another run.
    bool mostUnfit() const { return referenced > 0 && 2 * unfit() > referenced; }
    // "a of b identification(s) ... : x name no spectrum of the run (e.g. '...'), ..." for the kinds that occur.
    std::string describe(const std::string& id_file, const std::string& spectra_file) const;

    // Finds the spectrum each identification names (SpectrumReferenceMatcher) and, where one is found, sets the
    // identification's reference to that spectrum's native ID. The spectra need no peaks.
    // `explains` (optional) is asked about each identification whose precursor m/z is not its peptide's.
    using Explanation = std::function<bool(const Precursor&, const PeptideIdentification&)>;
    static SpectrumReferenceFit resolve(const MSExperiment& spectra, PeptideIdentificationList& identifications, const Explanation& explains = {});
    // Whether a precursor is the identification's peptide: its m/z within the isolation window (at least
    // 1 Th either side) of the peptide's monoisotopic m/z or of one of its isotopes -1 to +3.
    static bool precursorFits(const Precursor& precursor, const PeptideIdentification& identification);
  };
} // namespace Zelvor
