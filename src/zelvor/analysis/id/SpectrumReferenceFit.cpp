#include <zelvor/analysis/id/SpectrumReferenceFit.h>

#include <zelvor/chemistry/Constants.h>
#include <zelvor/kernel/SpectrumLookup.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <unordered_map>

namespace Zelvor
{
  namespace
  {
    void count(std::size_t& counter, std::string& example, const std::string& reference)
    {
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
      charge = hit.getCharge() != 0 ? hit.getCharge() : precursor.getCharge();
      if (charge != 0 && !hit.getSequence().empty()) mz = hit.getSequence().getMZ(charge);
    }
    if (std::isnan(mz)) return true; // nothing to compare
    const double tolerance = std::max({precursor.getIsolationWindowLowerOffset(), precursor.getIsolationWindowUpperOffset(), 1.0});
    const double spacing = Constants::C13C12_MASSDIFF_U / std::max(1, std::abs(charge));
    for (int isotope = -1; isotope <= 3; ++isotope)
    {
      if (std::fabs(precursor.getMZ() - (mz + isotope * spacing)) <= tolerance) return true;
    }
    return false;
  }

  SpectrumReferenceFit SpectrumReferenceFit::check(const MSExperiment& spectra, const PeptideIdentificationList& identifications)
  {
    std::unordered_map<std::string, std::size_t> by_native_id;
    std::map<int, std::size_t> by_scan;
    for (std::size_t i = 0; i < spectra.size(); ++i)
    {
      by_native_id.emplace(spectra[i].getNativeID(), i);
      const int scan = SpectrumLookup::extractScanNumber(spectra[i].getNativeID(), SpectrumLookup::default_scan_regexp);
      if (scan >= 0) by_scan.emplace(scan, i);
    }
    SpectrumReferenceFit fit;
    for (const auto& id : identifications)
    {
      const std::string& reference = id.getSpectrumReference();
      if (reference.empty()) continue;
      ++fit.referenced;
      std::size_t index = spectra.size();
      if (const auto found = by_native_id.find(reference); found != by_native_id.end()) index = found->second;
      else if (const auto scan = by_scan.find(SpectrumLookup::extractScanNumber(reference, SpectrumLookup::default_scan_regexp)); scan != by_scan.end())
      {
        index = scan->second;
      }
      if (index == spectra.size())
      {
        count(fit.missing, fit.missing_example, reference);
        continue;
      }
      const MSSpectrum& spectrum = spectra[index];
      if (spectrum.getMSLevel() != 2)
      {
        count(fit.not_fragment, fit.not_fragment_example, reference);
        continue;
      }
      const auto& precursors = spectrum.getPrecursors();
      if (!precursors.empty() && std::none_of(precursors.begin(), precursors.end(), [&id](const Precursor& p) { return precursorFits(p, id); }))
      {
        count(fit.other_precursor, fit.other_precursor_example, reference);
      }
    }
    return fit;
  }

  std::string SpectrumReferenceFit::describe(const std::string& id_file, const std::string& spectra_file) const
  {
    std::ostringstream text;
    text << unfit() << " of " << referenced << " identification(s) in " << id_file << " do not fit the spectra they name in " << spectra_file << ":";
    const char* separator = " ";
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
