// WindowMetrics tool class: options, the road of one invocation and the reading of the runs.
#include "DRUVWindowMetrics.h"

#include <zelvor/base/AtomicFileWriter.h>
#include <zelvor/base/DateTime.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/format/handlers/FileHandler.h>
#include <zelvor/base/FileTypes.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/StringUtils.h>
#include <zelvor/base/VersionInfo.h>
#include <zelvor/format/bruker/BrukerTimsFile.h>
#include <zelvor/format/mzqc/MzQCFile.h>
#include <zelvor/format/mzml/MzMLFile.h>
#include <zelvor/format/thermo/ThermoRawFile.h>
#include <zelvor/kernel/ExperimentalSettings.h>
#include <zelvor/kernel/MSDataTransformingConsumer.h>
#include <zelvor/kernel/MSExperiment.h>
#include <zelvor/kernel/MSSpectrum.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>

using namespace Zelvor;
using namespace Zelvor::WindowMetricsTypes;

namespace Zelvor::WindowMetricsTypes
{
  // Returns NaN when the key is absent, when a string value does not convert (for example "abc"),
  // or when the type is neither string, integer nor double. A string "12.5" yields 12.5.
  double metaValueAsDouble(const MetaInfoInterface& object, const std::string& key)
  {
    if (!object.metaValueExists(key)) return NaN;
    const DataValue& value = object.getMetaValue(key);
    switch (value.valueType())
    {
      case ParamValue::STRING_VALUE:
        try
        {
          return StringUtils::toDouble(value.toText());
        }
        catch (const Exception::ConversionError&)
        {
          return NaN;
        }
      case ParamValue::INT_VALUE:
      case ParamValue::DOUBLE_VALUE:
        return static_cast<double>(value);
      default:
        return NaN;
    }
  }

  // Counts every peak, zeros included, and returns 0 for an empty spectrum.
  double sumIntensities(const MSSpectrum& spectrum)
  {
    double sum = 0.0;
    for (const auto& peak : spectrum) sum += static_cast<double>(peak.getIntensity());
    return sum;
  }
} // namespace Zelvor::WindowMetricsTypes

namespace
{
  // Writes through a temporary name; UnableToCreateFile (exit code 5) when it cannot be created.
  std::unique_ptr<AtomicFileWriter> openOutputFile(const std::string& path)
  {
    return std::make_unique<AtomicFileWriter>(path);
  }

  // Drops trailing separators so that "run.d//" becomes "run.d". The label taken from
  // `File::stemName` then names the folder itself. A lone "/" is kept because the loop stops at
  // two characters.
  std::string cleanInputPath(std::string path)
  {
    while (path.size() >= 2 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    return path;
  }

  // Loads a run that is not streamed. Bruker .d folders go through the timsTOF reader with
  // one spectrum per DIA window (or PASEF precursor) and frame.
  void loadRun(const std::string& path, FileTypes::Type type, MSExperiment& experiment, int log_type)
  {
    // The timsTOF reader is run in AUTO export mode with the tool's log type.
    if (type == FileTypes::BRUKER_D)
    {
      BrukerTimsFile reader;
      reader.setLogType(log_type);
      BrukerTimsFile::Config config;
      config.export_mode = BrukerTimsFile::ExportMode::AUTO;
      reader.load(path, experiment, config);
      return;
    }
    if (type == FileTypes::RAW)
    {
      ThermoRawFile().load(path, experiment);
      return;
    }
    // Every other type ends here, including mzML, which never reaches this function because
    // `readRun_` streams it.
    throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path,
                                     std::string("this build has no reader for ") + FileTypes::typeToName(type) +
                                       " files; convert the run to mzML first (e.g. msconvert)");
  }
} // namespace

DRUVWindowMetrics::DRUVWindowMetrics()
  : DRUVBase("WindowMetrics",
             "Computes quality metrics of data-independent acquisition (DIA) runs, per run and per isolation window.",
             {}, true)
{
}

void DRUVWindowMetrics::registerToolOptions_()
{
  registerInputFileList_("in", "<files>", {},
                         "Input files, one per run: mzML, Thermo .raw and Bruker timsTOF .d folders (not zipped), as "
                         "supported by this build",
                         true);
  setValidFormats_("in", {"mzML", "raw", "d"}, true);
  registerOutputFile_("out", "<file>", "", "Table with one row per run", false);
  setValidFormats_("out", {"tsv"}, true);
  registerOutputFile_("out_windows", "<file>", "", "Table with one row per isolation window of each run", false);
  setValidFormats_("out_windows", {"tsv"}, true);
  registerOutputFile_("out_mzqc", "<file>", "", "mzQC file with the run metrics", false);
  setValidFormats_("out_mzqc", {"mzQC"}, true);
  // The three choices are mapped to `TicSource` in `main_` and applied per spectrum in
  // `summarizeSpectrum_`.
  registerStringOption_("tic", "<choice>", "auto",
                        "Total ion current of a spectrum. 'auto': the value in the file if present, otherwise the sum of "
                        "intensities; 'file': only the value in the file, spectra without it count with 0 (like the "
                        "original WindowMetrics); 'computed': always the sum of intensities.",
                        false);
  setValidStrings_("tic", {"auto", "file", "computed"});
  registerStringOption_("peak_count", "<choice>", "all",
                        "Peaks counted per spectrum. 'all': all data points (like the original WindowMetrics); "
                        "'nonzero': data points with an intensity above zero (differs for profile data).",
                        false);
  setValidStrings_("peak_count", {"all", "nonzero"});
  registerStringOption_("ion_mobility", "<choice>", "auto",
                        "Ion mobility settings that separate isolation windows with the same m/z range. 'auto': the "
                        "FAIMS compensation voltage and the ion mobility range of the window (diaPASEF frames); "
                        "'faims': only the FAIMS compensation voltage (like the original WindowMetrics); 'none': "
                        "windows are defined by m/z alone.",
                        false);
  setValidStrings_("ion_mobility", {"auto", "faims", "none"});
}

// Fills the run-level fields of the accumulator. The serial number is empty when the instrument
// lacks it. The meta value "mzml_start_time_stamp" is preferred over the settings' own start
// stamp.
void DRUVWindowMetrics::readExperimentalSettings_(RunAccumulator& accumulator, const ExperimentalSettings& settings)
{
  const Instrument& instrument = settings.getInstrument();
  accumulator.instrument_name = instrument.getName();
  accumulator.serial_number = instrument.metaValueExists("instrument serial number")
                                ? instrument.getMetaValue("instrument serial number").toString(true)
                                : std::string();
  if (settings.metaValueExists("mzml_start_time_stamp"))
  {
    accumulator.start_time_stamp = settings.getMetaValue("mzml_start_time_stamp").toString(true);
  }
  else
  {
    // The run's own start stamp, as the reader stored it.
    accumulator.start_time_stamp = settings.getStartTimeStamp();
  }
}

// Reduces one spectrum to a `SpectrumSummary` and appends it in reading order. `finalizeRun_`
// sorts the summaries by retention time later, so the order of calls does not matter.
void DRUVWindowMetrics::summarizeSpectrum_(RunAccumulator& accumulator, const MSSpectrum& spectrum)
{
  SpectrumSummary summary;
  summary.rt = spectrum.getRT();
  summary.ms_level = spectrum.getMSLevel();

  const double stored_tic = metaValueAsDouble(spectrum, "total ion current");
  switch (accumulator.tic_source)
  {
    // A missing or non-numeric stored TIC arrives as NaN. Example: no stored value and peaks of 10
    // and 20 give 30 for AUTO, 0 for FILE and 30 for COMPUTED.
    case TicSource::AUTO: summary.tic = std::isfinite(stored_tic) ? stored_tic : sumIntensities(spectrum); break;
    case TicSource::FILE: summary.tic = std::isfinite(stored_tic) ? stored_tic : 0.0; break;
    case TicSource::COMPUTED: summary.tic = sumIntensities(spectrum); break;
  }

  // With "nonzero" only intensities above 0 count, so the zero-valued points of profile spectra
  // are left out.
  if (accumulator.nonzero_peaks)
  {
    std::uint64_t n = 0;
    for (const auto& peak : spectrum)
    {
      if (peak.getIntensity() > 0) ++n;
    }
    summary.peak_count = n;
  }
  else
  {
    summary.peak_count = spectrum.size();
  }

  summary.resolving_power = metaValueAsDouble(spectrum, "mass resolving power");
  summary.precursor_count = spectrum.getPrecursors().size();

  // Only the first precursor is read. `precursor_mz` stays NaN unless the precursor m/z is
  // positive. The target falls back to the precursor m/z when the meta value is missing, since NaN
  // > 0 is false. Example: target 500 with offsets 12.5 and 12.5 becomes the window 487.5 to 512.5
  // in `finalizeRun_`.
  if (summary.ms_level >= 2 && !spectrum.getPrecursors().empty())
  {
    const Precursor& precursor = spectrum.getPrecursors().front();
    if (precursor.getMZ() > 0) summary.precursor_mz = precursor.getMZ();
    const double target = metaValueAsDouble(precursor, "isolation window target m/z");
    summary.target_mz = target > 0 ? target : precursor.getMZ();
    summary.lower_offset = precursor.getIsolationWindowLowerOffset();
    summary.upper_offset = precursor.getIsolationWindowUpperOffset();
    // A window without a finite target cannot be placed: it counts as no window.
    summary.has_isolation_window =
      (summary.lower_offset > 0 || summary.upper_offset > 0) && std::isfinite(summary.target_mz);
  }

  const DriftTimeUnit unit = spectrum.getDriftTimeUnit();
  // Under NONE the compensation voltage stays NaN, so spectra at different voltages are not split
  // into separate windows.
  if (unit == DriftTimeUnit::FAIMS_COMPENSATION_VOLTAGE && accumulator.ion_mobility != IonMobilityMode::NONE)
  {
    summary.faims_cv = spectrum.getDriftTime();
  }

  const double im_lower = metaValueAsDouble(spectrum, "ion mobility lower limit");
  const double im_upper = metaValueAsDouble(spectrum, "ion mobility upper limit");
  // `has_range` is computed in every mode, because the scan classification below needs it even
  // when the ranges are not stored.
  const bool has_range = std::isfinite(im_lower) || std::isfinite(im_upper);
  // Only AUTO keeps the ion mobility range. In FAIMS and NONE both bounds stay NaN, and
  // `approximatelyEqual` treats two NaNs as equal, so the range plays no part in telling windows
  // apart.
  if (accumulator.ion_mobility == IonMobilityMode::AUTO)
  {
    summary.im_lower = im_lower;
    summary.im_upper = im_upper;
  }

  const bool contains_im = spectrum.containsIMData();
  // A single scan has a non-FAIMS ion mobility unit, a drift time other than -1, no range and no
  // ion mobility array. An array without a range is flagged separately, and the first condition
  // excludes the second, so no spectrum carries both flags.
  summary.single_im_scan = unit != DriftTimeUnit::FAIMS_COMPENSATION_VOLTAGE && unit != DriftTimeUnit::NONE &&
                           spectrum.getDriftTime() != -1.0 && !has_range && !contains_im;
  summary.im_array_without_range = !summary.single_im_scan && contains_im && !has_range;

  accumulator.spectra.push_back(summary);
}

// Copying `settings` gives each run the shared reading options but its own empty spectrum list and
// run fields.
RunMetrics DRUVWindowMetrics::readRun_(const std::string& path, const RunAccumulator& settings, bool with_sha1) const
{
  getThreadLocalLogInfo() << "Reading " << path << " ..." << std::endl;
  const FileTypes::Type type = FileHandler::getType(path);
  RunAccumulator accumulator = settings;

  if (type == FileTypes::MZML)
  {
    MSDataTransformingConsumer consumer;
    // Both callbacks capture `accumulator` by reference; `transform` is called and finishes within
    // this scope, while the lambdas are still valid.
    consumer.setExperimentalSettingsFunc(
      [&accumulator](const ExperimentalSettings& experimental) { readExperimentalSettings_(accumulator, experimental); });
    consumer.setSpectraProcessingFunc(
      [&accumulator](MSSpectrum& spectrum) { summarizeSpectrum_(accumulator, spectrum); });
    MzMLFile mzml;
    mzml.setLogType(log_type_);
    // The summary only sums and counts peaks, which does not depend on their m/z order, so the
    // sort is turned off.
    mzml.getOptions().setSortSpectraByMZ(false);
    mzml.transform(path, &consumer, true, false);
  }
  else
  {
    MSExperiment experiment;
    loadRun(path, type, experiment, log_type_);
    readExperimentalSettings_(accumulator, experiment);
    for (const auto& spectrum : experiment.getSpectra()) summarizeSpectrum_(accumulator, spectrum);
  }

  // The label is the stem name, whose uniqueness across inputs `main_` has already checked.
  RunMetrics run = finalizeRun_(accumulator);
  run.label = File::stemName(path);
  run.source_path = path;
  run.file_type = static_cast<int>(type);
  // The hash is computed only when the caller asks for it, and never for directories, so .d
  // folders carry no SHA-1.
  if (with_sha1 && !File::isDirectory(path))
  {
    run.sha1 = FileHandler::computeFileHash(path);
  }

  getThreadLocalLogInfo() << File::basename(path) << ": " << run.ms1_count << " MS1 and " << run.msn_count
                          << " MSn spectra, " << run.window_count << " isolation windows." << std::endl;

  return run;
}

// The first three warnings exclude each other. The third uses integer division: with 5 windows, 3
// single-spectrum windows give 3 > 2 and trigger it.
void DRUVWindowMetrics::warnAboutRun_(const RunMetrics& run, const std::string& path, IonMobilityMode ion_mobility)
{
  auto& warn = getThreadLocalLogWarn();
  if (run.ms2_count == 0)
  {
    warn << "Warning: no MS2 spectra in '" << path << "', so there are no isolation windows. Is this a DIA run?"
         << std::endl;
  }
  else if (run.window_count == 0 && run.no_window.spectrum_count > 0)
  {
    warn << "Warning: no MS2 spectrum of '" << path
         << "' has an isolation window, so there are no DIA isolation windows. Is this a DIA run?" << std::endl;
  }
  else if (run.single_spectrum_window_count > run.window_count / 2)
  {
    warn << "Warning: most isolation windows of '" << path << "' are measured only once. Is this a DIA run?"
         << std::endl;
  }
  // Runs without any window are left out here, because the second warning above already covers
  // them.
  if (run.window_count > 0 && run.no_window.spectrum_count > 0)
  {
    warn << "Warning: " << run.no_window.spectrum_count << " MS2 spectra of '" << path
         << "' have no isolation window. They are not counted as a DIA isolation window." << std::endl;
  }
  if (run.without_rt_count > 0)
  {
    warn << "Warning: " << run.without_rt_count << " spectra of '" << path
         << "' have no retention time. They are counted, but not used for any other metric." << std::endl;
  }
  if (run.multi_precursor_count > 0)
  {
    warn << "Warning: " << run.multi_precursor_count << " MS2 spectra of '" << path
         << "' have more than one isolation window (several precursor elements, as in multiplexed acquisition such "
            "as MSX). Only the first window of each is used; demultiplex such data first (e.g. msconvert --filter "
            "demultiplex)."
         << std::endl;
  }
  // Only AUTO compares ion mobility ranges, so the lack of a range matters only in that mode.
  if (run.im_array_without_range_count > 0 && ion_mobility == IonMobilityMode::AUTO)
  {
    warn << "Warning: " << run.im_array_without_range_count << " MS2 spectra of '" << path
         << "' have an ion mobility array, but no ion mobility range of their isolation window (e.g. diaPASEF "
            "converted by TIMSCONVERT). Their windows are told apart by m/z only, so windows with the same m/z range "
            "and different ion mobility ranges count as one. The timsTOF reader (.d input) and msconvert "
            "--combineIonMobilitySpectra provide the ranges."
         << std::endl;
  }
  if (run.single_im_scan_count > 0)
  {
    warn << "Warning: " << run.single_im_scan_count << " MS2 spectra of '" << path
         << "' have an ion mobility of their own, i.e. they are single ion mobility scans. Each of them counts as a "
            "measurement of its window, so counts and cycle times describe scans, not frames. Combine the scans of a "
            "frame (e.g. msconvert --combineIonMobilitySpectra) for per-frame metrics."
         << std::endl;
  }
}

// Outputs and options are checked, and duplicate labels rejected, before any run is read. Every
// run is then read with its warnings, and only after that are the files written and committed
// together.
DRUVBase::ExitCodes DRUVWindowMetrics::main_(int, const char**)
{
  const StringList inputs = getStringList_("in");
  const std::string out = getStringOption_("out");
  const std::string out_windows = getStringOption_("out_windows");
  const std::string out_mzqc = getStringOption_("out_mzqc");

  if (out.empty() && out_windows.empty() && out_mzqc.empty())
  {
    throw ToolFailure(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, BAD_PARAMETERS,
                      "Error: no output given. Set at least one of 'out', 'out_windows' and 'out_mzqc'.");
  }

  const std::string tic = getStringOption_("tic");
  // Any value other than "file" or "computed" maps to AUTO; `setValidStrings_` limits the choices
  // to the listed ones.
  const TicSource tic_source = tic == "file" ? TicSource::FILE : tic == "computed" ? TicSource::COMPUTED : TicSource::AUTO;
  const bool nonzero_peaks = getStringOption_("peak_count") == "nonzero";
  const std::string im = getStringOption_("ion_mobility");
  const IonMobilityMode ion_mobility =
    im == "faims" ? IonMobilityMode::FAIMS : im == "none" ? IonMobilityMode::NONE : IonMobilityMode::AUTO;

  std::vector<std::string> paths;
  for (const auto& input : inputs) paths.push_back(cleanInputPath(input));

  // Paths are compared by `File::stemName` after cleaning, because that stem becomes the run label
  // in every output.
  std::map<std::string, std::string> first_path_of_stem;
  for (const auto& path : paths)
  {
    const std::string stem = File::stemName(path);
    const auto [it, inserted] = first_path_of_stem.emplace(stem, path);
    if (!inserted)
    {
      throw ToolFailure(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, BAD_PARAMETERS,
                        "Error: '" + it->second + "' and '" + path +
                          "' have the same file name. Runs are labelled by file name, so input file names must be "
                          "unique.");
    }
  }

  RunAccumulator settings;
  settings.tic_source = tic_source;
  settings.nonzero_peaks = nonzero_peaks;
  settings.ion_mobility = ion_mobility;
  std::vector<RunMetrics> runs;
  for (const auto& path : paths)
  {
    // The SHA-1 is requested only when an mzQC output is set.
    runs.push_back(readRun_(path, settings, !out_mzqc.empty()));
    warnAboutRun_(runs.back(), path, ion_mobility);
  }

  // The outputs of a run appear together or not at all: each is written and closed under its
  // temporary name first, and renamed only when all of them were written.
  std::vector<std::unique_ptr<AtomicFileWriter>> outputs;
  // Each output is written and closed under its temporary name; the rename waits for the commit
  // loop below. A throw before that loop leaves every output uncommitted.
  const auto writeOutput = [&](const std::string& path, const std::function<void(std::ostream&)>& write) {
    outputs.push_back(openOutputFile(path));
    write(outputs.back()->stream());
    outputs.back()->close();
  };
  if (!out.empty()) writeOutput(out, [&](std::ostream& os) { writeRunTable_(runs, os); });
  if (!out_windows.empty()) writeOutput(out_windows, [&](std::ostream& os) { writeWindowTable_(runs, os); });
  // Starts as true so that a run without an mzQC output never reaches the failure below.
  bool mzqc_written = true;
  if (!out_mzqc.empty())
  {
    std::string text;
    // Test mode fixes the stamps, so that the same input gives the same document.
    const std::string creation_date =
      test_mode_ ? "1999-12-31T23:59:59Z" : DateTime::nowUTC().toString("yyyy-MM-ddThh:mm:ssZ");
    const std::string version = test_mode_ ? "version_string" : VersionInfo::getVersion();
    // Without any metric term the document is not written (the schema forbids it); the tables are.
    mzqc_written = writeMzQC_(runs, text, version, creation_date);
    if (mzqc_written) writeOutput(out_mzqc, [&](std::ostream& os) { os << text; });
  }
  // The tables are committed even when the mzQC document was not written; the tool reports the
  // failure only afterwards.
  for (auto& output : outputs) output->commit();
  // The mzQC writer warned which runs hold no metric.
  if (!mzqc_written) throw ToolFailure(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, TOOL_CHECK_FAILED, "");
  return SUCCESS;
}

bool DRUVWindowMetrics::writeMzQC_(const std::vector<RunMetrics>& runs, std::string& text,
                                   const std::string& software_version, const std::string& creation_date)
{
  return MzQCFile::write(runs, text, software_version, creation_date);
}

std::string DRUVWindowMetrics::toFileUri_(const std::string& path) { return MzQCFile::fileUri(path); }

std::string DRUVWindowMetrics::readCvVersion_(const std::string& path) { return MzQCFile::cvVersion(path); }
