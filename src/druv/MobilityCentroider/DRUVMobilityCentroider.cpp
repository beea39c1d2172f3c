/*
 * A tool that centroids spectra along the ion-mobility axis with MobilityCentroider and writes
 * mzML. main_ picks one of three paths. Bruker .d input is always loaded fully through
 * BrukerTimsFile, set up from the bruker: options and possibly centroiding MS1 frames while
 * reading. mzML with lowmemory is streamed spectrum by spectrum through a writing consumer. Any
 * other mzML is loaded into memory. Each path first classifies the IM layout: without IM data the
 * run is written unchanged with a warning; with one drift time per spectrum it fails; with
 * per-peak IM arrays the spectra are picked by the chosen method and tagged with a peak-picking
 * processing entry. The picker is configured once from the "algorithm:" subsection and then shared
 * read-only by every spectrum.
 */
#include "DRUVMobilityCentroider.h"

#include <zelvor/base/Exception.h>
#include <zelvor/format/handlers/FileHandler.h>
#include <zelvor/base/FileTypes.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/ParallelFor.h>
#include <zelvor/format/mzml/MzMLFile.h>
#include <zelvor/kernel/MSExperiment.h>
#include <zelvor/kernel/MSSpectrum.h>

#include <cstdint>

namespace Zelvor
{
  namespace
  {
    // Shared by the streamed and the in-memory paths so both warn with the same text.
    const char* const NO_IM_WARNING =
      "Warning: Input file does not contain ion mobility data. No peak picking will be performed.";
    // pickAndStore_ appends a path-specific hint to this text, such as the export-mode advice on
    // the Bruker path.
    const char* const IM_SPECTRUM_ERROR = "Error: Input data has single drift time per spectrum (IM_SPECTRUM format). "
                                          "MobilityCentroider requires per-peak IM arrays (IM_PEAK format).";

    // Any other name maps to OFF; since the valid strings are off, greedy2d and hillbased, only
    // "off" takes that branch in practice.
    BrukerTimsFile::CentroidAlgorithm centroidAlgorithm(const std::string& name)
    {
      if (name == "greedy2d") return BrukerTimsFile::CentroidAlgorithm::GREEDY2D;
      if (name == "hillbased") return BrukerTimsFile::CentroidAlgorithm::HILLBASED;
      return BrukerTimsFile::CentroidAlgorithm::OFF;
    }

    // An empty run counts as fully centroided, because the loop finds no counterexample.
    bool allCentroidedInMobility(const MSExperiment& run)
    {
      for (const auto& spectrum : run.getSpectra())
      {
        if (spectrum.getIMPeakType() != IMPeakType::IM_CENTROIDED) return false;
      }
      return true;
    }
  } // namespace

  DRUVMobilityCentroider::DRUVMobilityCentroider()
    : DRUVBase("MobilityCentroider", "Applies MobilityCentroider to an mzML or Bruker .d file", {}, true)
  {
  }

  DRUVMobilityCentroider::~DRUVMobilityCentroider() = default;
  DRUVMobilityCentroider::FormatDetector::~FormatDetector() = default;
  DRUVMobilityCentroider::PassthroughConsumer::~PassthroughConsumer() = default;

  // Non-MS1 spectra are skipped; at the first MS1 spectrum the format is recorded and
  // FirstSpectrumRead is thrown to stop the transform early, so the detection pass does not read
  // the whole file. If no MS1 spectrum exists, nothing is thrown and format keeps its initial
  // value.
  void DRUVMobilityCentroider::FormatDetector::consumeSpectrum(MSSpectrum& spectrum)
  {
    if (spectrum.getMSLevel() != 1) return;
    format = IMTypes::determineIMFormat(spectrum);
    throw FirstSpectrumRead();
  }

  DRUVMobilityCentroider::Consumer::Consumer(const std::string& filename, const MobilityCentroider& picker,
                                             const std::string& method)
    : MSDataWritingConsumer(filename), picker_(picker), method_(method)
  {
  }

  DRUVMobilityCentroider::Consumer::~Consumer() = default;

  // Each spectrum handed to the consumer is picked in place, with the same method dispatch as the
  // in-memory path.
  void DRUVMobilityCentroider::Consumer::processSpectrum_(MSSpectrum& spectrum)
  {
    pickSpectrum(picker_, method_, spectrum);
  }

  void DRUVMobilityCentroider::pickSpectrum(const MobilityCentroider& picker, const std::string& method,
                                            MSSpectrum& spectrum)
  {
    // Maps mobilogram to pickIMTraces, cluster to pickIMCluster and traces to
    // pickIMElutionProfiles; any other name leaves the spectrum untouched.
    if (method == "mobilogram") picker.pickIMTraces(spectrum);
    else if (method == "cluster") picker.pickIMCluster(spectrum);
    else if (method == "traces") picker.pickIMElutionProfiles(spectrum);
  }

  void DRUVMobilityCentroider::pickRun(const MobilityCentroider& picker, const std::string& method, MSExperiment& run,
                                       bool skip_centroided)
  {
    auto& spectra = run.getSpectra();
    // Each iteration writes only its own spectrum and reads the const picker, so spectra can be
    // picked side by side.
    parallelFor(
        spectra.size(),
        [&](std::size_t i) {
          MSSpectrum& spectrum = spectra[i];
          // Only the Bruker path sets skip_centroided, so spectra the reader already centroided
          // are not picked a second time.
          if (skip_centroided && spectrum.getIMPeakType() == IMPeakType::IM_CENTROIDED) return;
          pickSpectrum(picker, method, spectrum);
        },
        ParallelForOptions{0, 1, ParallelSchedule::Static, true}); // the other spectra are still picked
  }

  // Only the "algorithm" subsection has defaults; of all MobilityCentroider defaults, only the
  // keys under the three method prefixes are copied and reinserted under the same prefix, so no
  // other algorithm key is exposed.
  Param DRUVMobilityCentroider::getSubsectionDefaults_(const std::string& section) const
  {
    if (section != "algorithm") return Param();
    const Param defaults = MobilityCentroider().getDefaults();
    Param result;
    for (const char* prefix : {"pickIMTraces:", "pickIMCluster:", "pickIMElutionProfiles:"})
    {
      result.insert(prefix, defaults.copy(prefix, true));
    }
    return result;
  }

  void DRUVMobilityCentroider::registerToolOptions_()
  {
    registerInputFile_("in", "<file>", "", "Input file (mzML or Bruker .d)");
    setValidFormats_("in", {"mzML", "d"}, true);
    registerOutputFile_("out", "<file>", "", "Output mzML file");
    setValidFormats_("out", {"mzML"}, true);
    // Honoured only for mzML input; the Bruker path warns and loads in memory anyway.
    registerStringOption_("processOption", "<name>", "inmemory",
                          "Whether to load all data and process them in-memory or process on-the-fly (lowmemory) "
                          "without loading the whole file into memory first",
                          false, true);
    setValidStrings_("processOption", {"inmemory", "lowmemory"});
    registerStringOption_("method", "<name>", "mobilogram", "Method to pick peaks in IM dimension", false, true);
    setValidStrings_("method", {"mobilogram", "cluster", "traces"});
    addEmptyLine_();
    registerSubsection_("algorithm", "Algorithm parameters for MobilityCentroider (organized into pickIMTraces, "
                                     "pickIMCluster, pickIMElutionProfiles).");

    registerDRUVSubsection_("bruker", "Options for reading Bruker TimsTOF .d files (requires WITH_OPENTIMS)");
    // The toggle options below accept only "true" or "false"; getBrukerConfig_ reads them with
    // getFlag_.
    const std::vector<std::string> toggle{"true", "false"};
    registerStringOption_("bruker:export_mode", "<mode>", "frame",
                          "Export mode: 'auto' detects DDA/DIA acquisition type, 'frame' returns raw 4D frames without "
                          "signal processing.",
                          false, true);
    setValidStrings_("bruker:export_mode", {"auto", "frame"});
    // Zero is allowed and is passed through to the reader as-is; the description reads it as the
    // library default.
    registerDoubleOption_("bruker:calibration_tolerance", "<float>", 0.0,
                          "m/z recalibration tolerance (0 = library default)", false, true);
    setMinFloat_("bruker:calibration_tolerance", 0.0);
    registerStringOption_("bruker:calibrate", "<toggle>", "false",
                          "Enable m/z recalibration (may fail on some datasets)", false, true);
    setValidStrings_("bruker:calibrate", toggle);
    registerDoubleOption_("bruker:ms1_centroid_mz_ppm", "<float>", 10.0,
                          "MS1 m/z linking tolerance in ppm. HillBased default 10 ppm tuned for detector-centroided "
                          "TIMS-PASEF MS1; Greedy2D additionally requires ms1_centroid_im_pct > 0. Set to 0 to disable "
                          "MS1 centroiding.",
                          false, true);
    setMinFloat_("bruker:ms1_centroid_mz_ppm", 0.0);
    registerDoubleOption_("bruker:ms1_centroid_im_pct", "<float>", 0.0,
                          "MS1 frame IM-centroiding ion mobility tolerance in percent. Both this and "
                          "ms1_centroid_mz_ppm must be > 0 to enable. Suggested value: 3.0.",
                          false, true);
    setMinFloat_("bruker:ms1_centroid_im_pct", 0.0);
    registerIntOption_("bruker:dia_ms2_n_neighbors", "<int>", 0,
                       "DIA MS2 frame aggregation: 0 = raw per-frame export, 1 = 3-frame sum, 2 = 5-frame sum. "
                       "Switches the entire DIA-MS2 export pipeline regardless of ms2_centroid_algo.",
                       false, true);
    setMinInt_("bruker:dia_ms2_n_neighbors", 0);
    registerIntOption_("bruker:dia_ms2_min_support", "<int>", 1,
                       "DIA MS2 denoising: minimum occupied neighbor cells in a 3x3 (m/z x IM) grid to keep a point "
                       "(center cell excluded from count). Applied after frame aggregation. Only effective when "
                       "dia_ms2_n_neighbors > 0. Set to 0 to disable denoising (useful for pure centroiding without "
                       "noise filtering).",
                       false, true);
    setMinInt_("bruker:dia_ms2_min_support", 0);
    registerStringOption_("bruker:dia_ms2_centroid", "<toggle>", "false",
                          "Apply 2D Gaussian smoothing + local maxima peak picking to the denoised DIA MS2 grid. "
                          "Produces IM_CENTROIDED spectra with sub-bin (m/z, IM) precision. Only effective when "
                          "dia_ms2_n_neighbors > 0.",
                          false, true);
    setValidStrings_("bruker:dia_ms2_centroid", toggle);
    registerStringOption_("bruker:ms1_centroid_algo", "<algo>", "off",
                          "MS1 centroiding algorithm. 'off' = no IM-axis centroiding. 'greedy2d' = legacy 2D box "
                          "clustering using ms1_centroid_mz_ppm/pct. 'hillbased' = IM-axis hill detection.",
                          false, true);
    setValidStrings_("bruker:ms1_centroid_algo", {"off", "greedy2d", "hillbased"});
    registerStringOption_("bruker:ms2_centroid_algo", "<algo>", "off",
                          "MS2 centroiding algorithm. Takes precedence over dia_ms2_centroid.", false, true);
    setValidStrings_("bruker:ms2_centroid_algo", {"off", "greedy2d", "hillbased"});
    registerDoubleOption_("bruker:ms2_centroid_mz_ppm", "<float>", 20.0,
                          "HillBased MS2 m/z linking tolerance in ppm. Default 20.0 is DIA-PASEF-tuned. Set to 0 to "
                          "refuse to run HillBased MS2 (the algo helper falls back to Off).",
                          false, true);
    setMinFloat_("bruker:ms2_centroid_mz_ppm", 0.0);
    registerDoubleOption_("bruker:centroid_valley_factor", "<float>", 1.3,
                          "HillBased: hill valley factor (hvf). Smaller = more aggressive splitting.", false, true);
    setMinFloat_("bruker:centroid_valley_factor", 1.0);
    registerIntOption_("bruker:ms1_centroid_min_hill_length", "<int>", 1,
                       "HillBased MS1: minimum number of IM scans a hill must span. Default 1 keeps single-IM-scan "
                       "ions.",
                       false, true);
    setMinInt_("bruker:ms1_centroid_min_hill_length", 1);
    registerIntOption_("bruker:ms2_centroid_min_hill_length", "<int>", 2,
                       "HillBased MS2: minimum number of IM scans a hill must span. Default 2 is DIA-PASEF-tuned. "
                       "DDA-PASEF users should override to 1 (most DDA fragments are seen in only one IM scan; min=2 "
                       "drops ~93% of DDA peaks).",
                       false, true);
    setMinInt_("bruker:ms2_centroid_min_hill_length", 1);
    registerIntOption_("bruker:centroid_max_scan_gap", "<int>", 0,
                       "HillBased: max consecutive empty IM scans a hill may bridge (0 = strict).", false, true);
    setMinInt_("bruker:centroid_max_scan_gap", 0);
    registerStringOption_("bruker:isotopic_prefilter", "<toggle>", "false",
                          "MS1 + DIA-MS2 isotopic-partner prefilter applied after aggregation (or after raw "
                          "extraction), before the centroider. Drops peaks lacking an isotopic partner at m/z \u00b1 "
                          "C13C12_MASSDIFF / q (q in {1..5}) within \u00b1 isotopic_prefilter_tol_ppm AND "
                          "|\u0394scan_id| <= 1. Not applied to DDA-MS2.",
                          false, true);
    setValidStrings_("bruker:isotopic_prefilter", toggle);
    registerDoubleOption_("bruker:isotopic_prefilter_tol_ppm", "<float>", 50.0,
                          "ppm tolerance for isotopic-partner matching by the prefilter.", false, true);
    setMinFloat_("bruker:isotopic_prefilter_tol_ppm", 0.0);
    registerStringOption_("bruker:expose_hill_bounds", "<toggle>", "false",
                          "HillBased: attach hill bounding-box arrays per centroided spectrum for visual QC.", false,
                          true);
    setValidStrings_("bruker:expose_hill_bounds", toggle);
  }

  // Copies every bruker: option into the reader config, narrowing the tolerances to float and the
  // hill lengths to 64-bit integers; an export mode other than "frame" becomes AUTO.
  void DRUVMobilityCentroider::getBrukerConfig_(BrukerTimsFile::Config& config) const
  {
    config.calibration_tolerance = getDoubleOption_("bruker:calibration_tolerance");
    config.calibrate = getFlag_("bruker:calibrate");
    config.ms1_centroid_algo = centroidAlgorithm(getStringOption_("bruker:ms1_centroid_algo"));
    config.ms2_centroid_algo = centroidAlgorithm(getStringOption_("bruker:ms2_centroid_algo"));
    config.ms1_centroid_mz_ppm = static_cast<float>(getDoubleOption_("bruker:ms1_centroid_mz_ppm"));
    config.ms1_centroid_im_pct = static_cast<float>(getDoubleOption_("bruker:ms1_centroid_im_pct"));
    config.ms2_centroid_mz_ppm = static_cast<float>(getDoubleOption_("bruker:ms2_centroid_mz_ppm"));
    config.centroid_valley_factor = getDoubleOption_("bruker:centroid_valley_factor");
    config.ms1_centroid_min_hill_length = static_cast<std::int64_t>(getIntOption_("bruker:ms1_centroid_min_hill_length"));
    config.ms2_centroid_min_hill_length = static_cast<std::int64_t>(getIntOption_("bruker:ms2_centroid_min_hill_length"));
    config.centroid_max_scan_gap = static_cast<std::int64_t>(getIntOption_("bruker:centroid_max_scan_gap"));
    config.expose_hill_bounds = getFlag_("bruker:expose_hill_bounds");
    config.isotopic_prefilter = getFlag_("bruker:isotopic_prefilter");
    config.isotopic_prefilter_tol_ppm = getDoubleOption_("bruker:isotopic_prefilter_tol_ppm");
    config.dia_ms2_n_neighbors = getIntOption_("bruker:dia_ms2_n_neighbors");
    config.dia_ms2_min_support = getIntOption_("bruker:dia_ms2_min_support");
    config.dia_ms2_centroid = getFlag_("bruker:dia_ms2_centroid");
    config.export_mode = getStringOption_("bruker:export_mode") == "frame" ? BrukerTimsFile::ExportMode::FRAME
                                                                           : BrukerTimsFile::ExportMode::AUTO;
  }

  // Reads the input at least twice: a detection pass that stops at the first MS1 spectrum, then a
  // full pass that copies or picks and writes.
  void DRUVMobilityCentroider::processLowMemory_(const std::string& method, const MobilityCentroider& picker,
                                                 const std::string& in, const std::string& out) const
  {
    MzMLFile mzml;
    mzml.setLogType(log_type_);

    FormatDetector detector;
    try
    {
      // The detection pass ends either by the expected FirstSpectrumRead, caught just below, or by
      // reaching the end of the file when no MS1 spectrum exists.
      mzml.transform(in, &detector, false, false);
    }
    catch (const FormatDetector::FirstSpectrumRead&)
    {
    }

    // Fails after the detection pass only, so no output file has been started yet.
    if (detector.format == IMFormat::IM_SPECTRUM)
    {
      throw ToolFailure(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, BAD_PARAMETERS, IM_SPECTRUM_ERROR);
    }
    // Without IM data the file is streamed through unchanged, with no peak-picking entry added.
    if (detector.format == IMFormat::NONE)
    {
      getThreadLocalLogWarn() << NO_IM_WARNING << std::endl;
      PassthroughConsumer passthrough(out);
      mzml.transform(in, &passthrough, false, false);
      passthrough.finish();
      return;
    }

    Consumer consumer(out, picker, method);
    // The processing entry is added before the transform starts so it is part of the written
    // output.
    consumer.addDataProcessing(getProcessingInfo_(DataProcessing::PEAK_PICKING));
    mzml.transform(in, &consumer, false, false);
    // Completing the file here lets write failures reach the exit code.
    consumer.finish();
  }

  void DRUVMobilityCentroider::processBruker_(const std::string& method, const MobilityCentroider& picker,
                                              const std::string& in, const std::string& out,
                                              const std::string& process_option) const
  {
    // lowmemory is not an error here, only a warning, and the run is processed fully in memory.
    if (process_option == "lowmemory")
    {
      getThreadLocalLogWarn() << "Warning: 'lowmemory' processing is not yet supported for Bruker .d files. "
                              << "Data will be loaded fully into memory." << std::endl;
    }
    BrukerTimsFile::Config config;
    getBrukerConfig_(config);
    BrukerTimsFile reader;
    reader.setLogType(log_type_);
    MSExperiment run;
    reader.load(in, run, config);

    // Both tolerances must be positive; with the defaults of 10 ppm and 0 percent this is false,
    // so the skip branch below is not taken.
    const bool reader_centroided = config.ms1_centroid_mz_ppm > 0 && config.ms1_centroid_im_pct > 0;
    // The reader centroids MS1 frames only: the run counts as picked only when every spectrum is.
    if (reader_centroided && allCentroidedInMobility(run))
    {
      getThreadLocalLogInfo() << "Built-in Bruker IM centroiding was applied during .d loading "
                              << "(ms1_centroid_mz_ppm=" << config.ms1_centroid_mz_ppm
                              << ", ms1_centroid_im_pct=" << config.ms1_centroid_im_pct
                              << "). Skipping MobilityCentroider algorithm." << std::endl;
      // When every spectrum is already centroided, the run is stored with a peak-picking entry and
      // the picker never runs.
      addDataProcessing_(run, getProcessingInfo_(DataProcessing::PEAK_PICKING));
      MzMLFile().store(out, run);
      return;
    }
    if (reader_centroided)
    {
      getThreadLocalLogInfo() << "Built-in Bruker IM centroiding was applied to the MS1 frames during .d loading "
                              << "(ms1_centroid_mz_ppm=" << config.ms1_centroid_mz_ppm
                              << ", ms1_centroid_im_pct=" << config.ms1_centroid_im_pct
                              << "). MobilityCentroider picks the remaining spectra." << std::endl;
    }

    // Passes true so already-centroided spectra are kept, and adds the export-mode hint to any
    // IM_SPECTRUM failure.
    pickAndStore_(picker, method, run, out, true, " Try using bruker:export_mode=frame.");
  }

  void DRUVMobilityCentroider::pickAndStore_(const MobilityCentroider& picker, const std::string& method,
                                             MSExperiment& run, const std::string& out, bool skip_centroided,
                                             const std::string& im_spectrum_hint) const
  {
    // Runs without IM data are written unchanged and without a processing entry; a
    // one-drift-time-per-spectrum layout fails; every other layout falls through to picking.
    switch (IMTypes::determineIMFormat(run, 1))
    {
      case IMFormat::NONE:
        getThreadLocalLogWarn() << NO_IM_WARNING << std::endl;
        MzMLFile().store(out, run);
        return;
      case IMFormat::IM_SPECTRUM:
        throw ToolFailure(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, BAD_PARAMETERS,
                          IM_SPECTRUM_ERROR + im_spectrum_hint);
      default:
        break;
    }
    pickRun(picker, method, run, skip_centroided);
    addDataProcessing_(run, getProcessingInfo_(DataProcessing::PEAK_PICKING));
    MzMLFile().store(out, run);
  }

  DRUVBase::ExitCodes DRUVMobilityCentroider::main_(int, const char**)
  {
    const std::string in = getStringOption_("in");
    const std::string out = getStringOption_("out");
    const std::string process_option = getStringOption_("processOption");
    const std::string method = getStringOption_("method");

    MobilityCentroider picker;
    // The picker receives only the "algorithm:" subsection, matching the keys
    // getSubsectionDefaults_ exposes.
    picker.setParameters(getParam_().copy("algorithm:", true));

    // Bruker input is checked first, so processOption never selects the streamed path for a .d
    // directory.
    const FileTypes::Type type = FileHandler::getType(in);
    if (type == FileTypes::BRUKER_D) processBruker_(method, picker, in, out, process_option);
    else if (process_option == "lowmemory") processLowMemory_(method, picker, in, out);
    else
    {
      MSExperiment run;
      MzMLFile().load(in, run);
      // Passes false, so every spectrum of an mzML run is picked, whatever its IM peak type.
      pickAndStore_(picker, method, run, out, false, "");
    }
    // Every failure leaves through an exception before this point, so reaching it means the output
    // was written.
    return SUCCESS;
  }
} // namespace Zelvor
