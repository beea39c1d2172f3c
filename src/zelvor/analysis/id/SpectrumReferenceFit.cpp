/*
 * Checks identifications against the spectra they reference. resolve looks each one up with
 * SpectrumReferenceMatcher and rewrites its reference to the found spectrum's native ID. It then
 * counts it as missing, not MS2 or of another precursor, keeping the first reference of each kind
 * as example. describe turns these counts into one message.
 */
#include <zelvor/analysis/id/SpectrumReferenceFit.h>

#include <zelvor/chemistry/Constants.h>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace Zelvor
{
  namespace
  {
    void count(std::size_t& counter, std::string& example, const std::string& reference)
    {
      // Only the first reference of a kind becomes its example.
      if (counter++ == 0) example = reference;
    }
  } // namespace

  bool SpectrumReferenceFit::precursorFits(const Precursor& precursor, const PeptideIdentification& identification)
  {
    int charge = 0;
    double mz = identification.hasMZ() ? identification.getMZ() : std::nan("");
    if (!identification.getHits().empty())
    {
      const PeptideHit& hit = identification.getHits().front();
      // Charge from the top hit, else from the precursor; with a charge and a sequence, the
      // theoretical m/z replaces the measured one.
      charge = hit.getCharge() != 0 ? hit.getCharge() : precursor.getCharge();
      if (charge != 0 && !hit.getSequence().empty()) mz = hit.getSequence().getMZ(charge);
    }
    // Without any m/z nothing speaks against the identification, so it fits.
    if (std::isnan(mz)) return true; // nothing to compare
    const double tolerance = std::max({precursor.getIsolationWindowLowerOffset(), precursor.getIsolationWindowUpperOffset(), 1.0});
    // Charge 0 spaces isotopes as charge 1. E.g. charge 2, m/z 500.0, window offsets 0.8:
    // tolerance 1.0, spacing about 0.5017; a precursor at 501.6 fits at isotope +2 (about
    // 501.003), one at 503.0 fits none.
    const double spacing = Constants::C13C12_MASSDIFF_U / std::max(1, std::abs(charge));
    for (int isotope = -1; isotope <= 3; ++isotope)
    {
      if (std::fabs(precursor.getMZ() - (mz + isotope * spacing)) <= tolerance) return true;
    }
    return false;
  }

  SpectrumReferenceFit SpectrumReferenceFit::resolve(const MSExperiment& spectra, PeptideIdentificationList& identifications, const Explanation& explains)
  {
    const SpectrumReferenceMatcher matcher(spectra.getSpectra());
    SpectrumReferenceFit fit;
    for (auto& id : identifications)
    {
      const std::string reference = id.getSpectrumReference();
      // Identifications without a reference are counted nowhere, not even as unmatched.
      if (reference.empty()) continue;
      ++fit.referenced;
      const auto match = matcher.find(id);
      if (!match)
      {
        ++fit.matching.unmatched;
        count(fit.missing, fit.missing_example, reference);
        continue;
      }
      ++fit.matching.by_way[static_cast<std::size_t>(match->way)];
      const MSSpectrum& spectrum = spectra[match->spectrum];
      // The reference is rewritten before the level and precursor checks, so unfit identifications
      // also carry the found native ID.
      id.setSpectrumReference(spectrum.getNativeID());
      if (spectrum.getMSLevel() != 2)
      {
        count(fit.not_fragment, fit.not_fragment_example, reference);
        continue;
      }
      const auto& precursors = spectrum.getPrecursors();
      // A spectrum without precursors is not checked; one fitting precursor suffices. explains is
      // asked only for unfit ones and counts when it accepts any precursor.
      if (!precursors.empty() && std::none_of(precursors.begin(), precursors.end(), [&id](const Precursor& p) { return precursorFits(p, id); }))
      {
        count(fit.other_precursor, fit.other_precursor_example, reference);
        if (explains && std::any_of(precursors.begin(), precursors.end(), [&](const Precursor& p) { return explains(p, id); })) ++fit.other_precursor_explained;
      }
    }
    return fit;
  }

  std::string SpectrumReferenceFit::describe(const std::string& id_file, const std::string& spectra_file) const
  {
    std::ostringstream text;
    text << unfit() << " of " << referenced << " identification(s) in " << id_file << " do not fit the spectra they name in " << spectra_file << ":";
    const char* separator = " ";
    // Kinds with count zero are skipped; the separator becomes a comma after the first kind
    // written.
    const auto kind = [&](std::size_t n, const std::string& what, const std::string& example) {
      if (n == 0) return;
      text << separator << n << " " << what << " (e.g. '" << example << "')";
      separator = ", ";
    };
    kind(missing, "name no spectrum of the run", missing_example);
    kind(not_fragment, "name an MS1 spectrum or one of another MS level than 2", not_fragment_example);
    kind(other_precursor, "name an MS2 spectrum whose precursor m/z is not theirs", other_precursor_example);
    text << ".";
    return text.str();
  }
} // namespace Zelvor
