/*
 * Loads one run's spectra into two experiments: a peak-free copy of every spectrum, used to look
 * spectra up, and the MS1 spectra with peaks, used for detection. loadSpectra calls readSpectra_,
 * which picks the reader by file type, and then sorts both experiments by retention time when
 * either is out of order. collapseIonMobility then works on the MS1 experiment and merges the
 * peaks of per-peak ion-mobility spectra along m/z. addMissingSpectrumReferences uses the MS2
 * spectra of the peak-free experiment to fill empty spectrum references by retention time.
 */
#include <zelvor/analysis/quantitation/labeled/MS1LabeledSpectra.h>

#include <zelvor/base/Exception.h>
#include <zelvor/format/handlers/FileHandler.h>
#include <zelvor/base/FileTypes.h>
#include <zelvor/format/mzml/MzMLFile.h>
#include <zelvor/format/mzxml/MzXMLFile.h>
#include <zelvor/format/thermo/ThermoRawFile.h>
#include <zelvor/kernel/IMTypes.h>
#include <zelvor/kernel/SpectrumLookup.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <set>
#include <sstream>

namespace Zelvor
{
  namespace
  {
    // Every spectrum without peaks, and the MS1 spectra with theirs.
    template <typename Reader>
    void readAllAndMs1(const std::string& spectra_file, MSExperiment& all_spectra, MSExperiment& ms1_spectra, int log_type)
    {
      // The first pass keeps spectra of every MS level but skips their peak data, which keeps the
      // full experiment small.
      Reader reader;
      reader.setLogType(log_type);
      reader.getOptions().setFillData(false);
      reader.load(spectra_file, all_spectra);
      // A second reader loads the file again, restricted to MS level 1 and this time with peaks.
      Reader ms1_reader;
      ms1_reader.setLogType(log_type);
      ms1_reader.getOptions().setMSLevels({1});
      ms1_reader.load(spectra_file, ms1_spectra);
    }
  } // namespace

  bool MS1LabeledSpectra::loadSpectra(const std::string& spectra_file, MSExperiment& all_spectra, MSExperiment& ms1_spectra, int log_type)
  {
    // readSpectra_ clears both experiments first, so content from an earlier call never mixes in.
    readSpectra_(spectra_file, all_spectra, ms1_spectra, log_type);
    // Every step after the loading walks the spectra by retention time.
    if (all_spectra.isSorted(false) && ms1_spectra.isSorted(false)) return false;
    all_spectra.sortSpectra(false);
    ms1_spectra.sortSpectra(false);
    return true;
  }

  void MS1LabeledSpectra::readSpectra_(const std::string& spectra_file, MSExperiment& all_spectra, MSExperiment& ms1_spectra, int log_type)
  {
    // clear(true) drops the experiment's run settings as well as its spectra.
    all_spectra.clear(true);
    ms1_spectra.clear(true);
    const FileTypes::Type type = FileHandler::getType(spectra_file);
    // Raw files are read once, with peaks, into ms1_spectra, and both experiments are derived from
    // that single read.
    if (type == FileTypes::RAW)
    {
      ThermoRawFile().load(spectra_file, ms1_spectra);
      // Copies only the run-level settings base, so all_spectra describes the same run without
      // taking the spectra.
      static_cast<ExperimentalSettings&>(all_spectra) = static_cast<const ExperimentalSettings&>(ms1_spectra);
      for (const auto& spectrum : ms1_spectra.getSpectra())
      {
        MSSpectrum copy = spectrum;
        // clear(false) removes the peaks but keeps the spectrum's meta data, such as retention
        // time, MS level and native ID.
        copy.clear(false);
        all_spectra.addSpectrum(std::move(copy));
      }
      // Moves the MS1 spectra into a new vector; the moved-from spectra of other levels disappear
      // when the vector replaces the old one.
      std::vector<MSSpectrum> ms1;
      for (auto& spectrum : ms1_spectra.getSpectra())
      {
        if (spectrum.getMSLevel() == 1) ms1.push_back(std::move(spectrum));
      }
      ms1_spectra.getSpectra() = std::move(ms1);
      ms1_spectra.getChromatograms().clear();
      // The spectra vector was replaced directly, so the ranges have to be recomputed.
      ms1_spectra.updateRanges();
      return;
    }
    if (type == FileTypes::MZXML) return readAllAndMs1<MzXMLFile>(spectra_file, all_spectra, ms1_spectra, log_type);
    // Any type other than raw, mzXML or mzML is refused before anything is read.
    if (type != FileTypes::MZML)
    {
      throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, spectra_file,
                                       "spectra must be mzML or mzXML (or Thermo raw where supported)");
    }
    readAllAndMs1<MzMLFile>(spectra_file, all_spectra, ms1_spectra, log_type);
  }

  std::size_t MS1LabeledSpectra::collapseIonMobility(MSExperiment& ms1_spectra, const LabeledQuantSettings& settings)
  {
    std::size_t collapsed = 0;
    for (auto& spectrum : ms1_spectra.getSpectra())
    {
      // Only spectra in per-peak ion-mobility format are changed and counted.
      if (IMTypes::determineIMFormat(spectrum) != IMFormat::IM_PEAK) continue;
      // The data arrays hold per-peak values that no longer line up once peaks merge, so all of
      // them are dropped.
      spectrum.getFloatDataArrays().clear();
      spectrum.getStringDataArrays().clear();
      spectrum.getIntegerDataArrays().clear();
      // The merge walks the peaks in ascending m/z.
      spectrum.sortByPosition();
      MSSpectrum projected = spectrum;
      projected.clear(false);
      double weighted = 0.0, total = 0.0;
      // flush emits the running cluster as one peak at its intensity-weighted m/z with its summed
      // intensity; a cluster whose total intensity is zero emits nothing, and the sums are reset
      // either way.
      const auto flush = [&] {
        if (total > 0.0) projected.push_back(Peak1D(weighted / total, static_cast<float>(total)));
        weighted = total = 0.0;
      };
      for (const auto& peak : spectrum)
      {
        // A peak starts a new cluster when it lies more than half the tolerance above the
        // cluster's current mean. Example: with 0.01 Th, equal peaks at 500.000 and 500.004 merge
        // at mean 500.002; a peak at 500.009 is 0.007 > 0.005 away and starts a new cluster.
        // Zero-intensity peaks add nothing.
        if (total > 0.0 && peak.getMZ() - weighted / total > settings.mzToleranceTh(weighted / total) / 2.0) flush();
        weighted += peak.getMZ() * peak.getIntensity();
        total += peak.getIntensity();
      }
      flush();
      spectrum = std::move(projected);
      ++collapsed;
    }
    // Ranges are recomputed only when at least one spectrum changed.
    if (collapsed > 0) ms1_spectra.updateRanges();
    return collapsed;
  }

  void MS1LabeledSpectra::addMissingSpectrumReferences(const MSExperiment& all_spectra, PeptideIdentificationList& identifications)
  {
    const bool any_missing = std::any_of(identifications.begin(), identifications.end(),
                                         [](const PeptideIdentification& id) { return id.getSpectrumReference().empty(); });
    // When every identification already has a reference, no lookup is built.
    if (!any_missing) return;
    std::vector<MSSpectrum> ms2;
    for (const auto& spectrum : all_spectra.getSpectra())
    {
      // The index returned by the lookup is an index into this MS2-only vector.
      if (spectrum.getMSLevel() == 2) ms2.push_back(spectrum);
    }
    SpectrumLookup lookup;
    lookup.readSpectra(ms2, SpectrumLookup::default_scan_regexp);
    for (auto& identification : identifications)
    {
      // References that are already set are left as they are.
      if (!identification.getSpectrumReference().empty()) continue;
      const double rt = identification.getRT();
      // A throw leaves the identifications handled before it with their new references.
      if (!std::isfinite(rt))
      {
        throw Exception::MissingInformation(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "Identification has no finite retention time.");
      }
      std::size_t index = 0;
      try
      {
        // findByRT reports a missing match by ElementNotFound, which is turned into
        // MissingInformation naming the retention time to six decimals.
        index = lookup.findByRT(rt);
      }
      catch (const Exception::ElementNotFound&)
      {
        std::ostringstream text;
        text << "Cannot repair spectrum reference: no MS2 spectrum matches identification RT " << std::fixed << std::setprecision(6) << rt << ".";
        throw Exception::MissingInformation(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, text.str());
      }
      const std::string& native_id = ms2[index].getNativeID();
      // An empty native ID would leave the reference empty, so it is treated as a failure.
      if (native_id.empty())
      {
        throw Exception::MissingInformation(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "Matching MS2 spectrum has no native ID.");
      }
      identification.setSpectrumReference(native_id);
    }
  }
} // namespace Zelvor
