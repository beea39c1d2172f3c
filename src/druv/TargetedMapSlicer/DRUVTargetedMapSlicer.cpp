// TargetedMapSlicer: options, subsection defaults and the run road.
#include "DRUVTargetedMapSlicer.h"

#include <zelvor/analysis/dia/calibration/CalibrationWorkflow.h>
#include <zelvor/analysis/dia/calibration/RtNormalizationSettings.h>
#include <zelvor/analysis/dia/extraction/GlimraHelper.h>
#include <zelvor/analysis/dia/scoring/MRMFeatureFinderScoring.h>
#include <zelvor/analysis/dia/extraction/MRMMapping.h>
#include <zelvor/analysis/dia/runs/SpectrumAccessZelvorInMemory.h>
#include <zelvor/analysis/dia/calibration/SwathMapMassCorrection.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/base/FileHandler.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/SystemSettings.h>
#include <zelvor/base/TempDir.h>
#include <zelvor/format/parquet/XIPMParquetConsumer.h>
#include <zelvor/format/trafoxml/TransformationXMLFile.h>
#include <zelvor/format/transitiontsv/TransitionTSVFile.h>
#include <zelvor/kernel/ExperimentalSettings.h>
#include <zelvor/kernel/TransformationDescription.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

using namespace Zelvor;

namespace
{
  const std::vector<std::string> YES_NO = {"true", "false"};

  // This program's help texts of the shared RT normalisation settings.
  const std::pair<const char*, const char*> RT_NORMALIZATION_TEXTS[] = {
    {"alignmentMethod", "How to perform the alignment to the normalized RT space using anchor points."},
    {"lowess:auto_span", "If true, or if 'span' is 0, automatically select LOWESS span by cross-validation."},
    {"lowess:span", "Span parameter for lowess"},
    {"lowess:auto_span_min", "Lower bound for auto-selected span."},
    {"lowess:auto_span_max", "Upper bound for auto-selected span."},
    {"lowess:auto_span_grid", "Optional explicit grid of span candidates in (0,1]."},
    {"b_spline:num_nodes", "Number of nodes for b spline"},
    {"useIterativeChauvenet", "Whether to use Chauvenet's criterion when using iterative methods."},
    {"RANSACMaxIterations", "Maximum iterations for the RANSAC outlier detection algorithm."},
    {"RANSACMaxPercentRTThreshold", "Maximum threshold in RT dimension for the RANSAC outlier detection algorithm."},
    {"RANSACSamplingSize", "Sampling size of data points per iteration for the RANSAC outlier detection algorithm."},
    {"estimateBestPeptides",
     "Whether the algorithms should try to choose the best peptides based on their peak shape for normalization."},
    {"InitialQualityCutoff", "The initial overall quality cutoff for a peak to be scored."},
    {"OverallQualityCutoff", "The overall quality cutoff for a peak to go into the retention time estimation."},
    {"NrRTBins", "Number of RT bins to use to compute coverage."},
    {"MinPeptidesPerBin", "Minimal number of peptides that are required for a bin to count as covered."},
    {"MinBinsFilled", "Minimal number of bins required to be covered."},
  };

  std::string joined(const std::vector<std::string>& parts, const std::string& separator)
  {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? separator : "") + parts[i];
    return out;
  }
} // namespace

DRUVTargetedMapSlicer::DRUVTargetedMapSlicer()
  : DRUVGlimraBase("TargetedMapSlicer", "Extract targeted mz/RT/IM peak maps from DIA or diaPASEF data", {})
{
}

DRUVTargetedMapSlicer::~DRUVTargetedMapSlicer() = default;

void DRUVTargetedMapSlicer::registerToolOptions_()
{
  registerInputFileList_("in", "<files>", {}, "Input files separated by blank", true, false);
  setValidFormats_("in", {"mzML", "mzXML", "sqMass", "d", "raw"}, true);
  registerInputFile_("tr", "<file>", "", "transition file ('TraML','tsv','pqp','grzpq')", true, false);
  setValidFormats_("tr", {"traML", "tsv", "pqp", "grzpq"}, true);
  registerStringOption_("tr_type", "<type>", "",
                        "Input transition file type -- default: determined from file extension", false, false);
  setValidStrings_("tr_type", {"traML", "tsv", "pqp", "grzpq"});
  registerInputFile_("swath_windows_file", "<file>", "",
                     "Optional, tab-separated file containing the SWATH windows for extraction: lower_offset "
                     "upper_offset. The first line is treated as a header.",
                     false, false);
  registerFlag_("sort_swath_maps", "Sort input SWATH files when matching to SWATH windows from swath_windows_file",
                true);
  registerOutputFile_("out", "<file>", "",
                      "Output .xipm parquet file containing all runs. Required unless -separate_runs is set.", false,
                      false);
  setValidFormats_("out", {"xipm"}, true);
  registerOutputDir_("out_dir", "<dir>", "", "Output directory for per-run .xipm files when -separate_runs is set.",
                     false, false);
  registerFlag_("separate_runs", "Write one .xipm file per input run instead of aggregating all runs into -out",
                false);
  registerStringOption_("enable_ms1", "<true|false>", "true", "Extract precursor peak maps from the MS1 map if present",
                        false, true);
  setValidStrings_("enable_ms1", YES_NO);
  registerIntOption_("ms1_isotopes", "<number>", 0, "The number of additional MS1 isotopes used for extraction", false,
                     true);
  setMinInt_("ms1_isotopes", 0);
  registerDoubleOption_("min_upper_edge_dist", "<double>", 0.0,
                        "Minimal distance to the upper edge of a SWATH window to still consider a precursor, in "
                        "Thomson",
                        false, true);
  registerFlag_("pasef", "Data is PASEF data", false);
  registerStringOption_("matching_window_only", "<name>", "false",
                        "Assume the input data is targeted / PRM-like data with potentially overlapping DIA windows. "
                        "Only extract each assay from the best matching DIA window.",
                        false, true);
  setValidStrings_("matching_window_only", YES_NO);
  registerDoubleOption_("rt_extraction_window", "<double>", 600.0,
                        "Only extract RT around this value. This is the full window size. Non-positive values disable "
                        "RT filtering during peak-map extraction.",
                        false, false);
  registerDoubleOption_("extra_rt_extraction_window", "<double>", 0.0,
                        "Extract additional RT beyond the primary window for inspection.", false, true);
  setMinFloat_("extra_rt_extraction_window", 0.0);
  registerDoubleOption_("ion_mobility_window", "<double>", -1.0,
                        "Extraction window in ion mobility dimension. This is the full window size. Non-positive "
                        "values extract the full IM range.",
                        false, false);
  registerDoubleOption_("mz_extraction_window", "<double>", 50.0,
                        "Extraction window in Thomson or ppm (see mz_extraction_window_unit)", false, false);
  setMinFloat_("mz_extraction_window", 0.0);
  registerStringOption_("mz_extraction_window_unit", "<name>", "ppm", "Unit for mz extraction", false, true);
  setValidStrings_("mz_extraction_window_unit", {"Th", "ppm"});
  registerDoubleOption_("mz_extraction_window_ms1", "<double>", 50.0,
                        "Extraction window used in MS1 in Thomson or ppm (see mz_extraction_window_ms1_unit)", false,
                        false);
  setMinFloat_("mz_extraction_window_ms1", 0.0);
  registerStringOption_("mz_extraction_window_ms1_unit", "<name>", "ppm", "Unit of the MS1 m/z extraction window",
                        false, true);
  setValidStrings_("mz_extraction_window_ms1_unit", {"ppm", "Th"});
  registerDoubleOption_("im_extraction_window_ms1", "<double>", -1.0,
                        "Extraction window in ion mobility dimension for MS1. -1 extracts the full IM range.", false,
                        false);
  registerStringOption_("use_ms1_ion_mobility", "<name>", "true",
                        "Also apply ion mobility extraction to MS1 peak-map extraction", false, true);
  setValidStrings_("use_ms1_ion_mobility", YES_NO);
  registerDoubleOption_("irt_mz_extraction_window", "<double>", 50.0,
                        "Extraction window used for iRT and m/z correction in Thomson or ppm (see "
                        "irt_mz_extraction_window_unit)",
                        false, true);
  setMinFloat_("irt_mz_extraction_window", 0.0);
  registerStringOption_("irt_mz_extraction_window_unit", "<name>", "ppm", "Unit for iRT mz extraction", false, true);
  setValidStrings_("irt_mz_extraction_window_unit", {"Th", "ppm"});
  registerDoubleOption_("irt_im_extraction_window", "<double>", -1.0,
                        "Ion mobility extraction window used for iRT calibration. -1 disables IM calibration.", false,
                        true);
  registerFlag_("split_file_input",
                "The input files each contain one single SWATH window (alternatively: all SWATHs are in separate "
                "files)",
                true);
  registerStringOption_("readOptions", "<name>", "normal",
                        "Whether to run directly on the input data, cache data to disk first, or load working sets "
                        "into memory",
                        false, true);
  setValidStrings_("readOptions", {"normal", "cache", "cacheWorkingInMemory", "workingInMemory"});
  registerStringOption_("tempDirectory", "<tmp>", SystemSettings::getTempDirectory(),
                        "Temporary directory used for cached files", false, true);
  registerFlag_("keep_cached_files", "Do not remove cached files created in tempDirectory", false);
  registerStringOption_("extraction_function", "<name>", "tophat", "Function used to extract the signal", false,
                        true);
  setValidStrings_("extraction_function", {"tophat"});
  registerIntOption_("batchSize", "<number>", 1000,
                     "Compound batch size per SWATH window. Set 0 to process all compounds for a window in one batch.",
                     false, true);
  setMinInt_("batchSize", 0);

  registerSubsection_("Library", "Library parameters section");
  registerSubsection_("Calibration",
                      "Parameters for calibrant iRT peptides for RT normalization and mass / ion mobility correction, "
                      "including configurable estimated RT-window floor/ceiling clamps.");
  registerSubsection_("Calibration:RTNormalization", "Parameters for the RTNormalization for iRT peptides.");
  registerSubsection_("Calibration:MassIMCorrection", "Parameters for the m/z and ion mobility calibration.");
  registerSubsection_("MRMMapping", "Parameters for mapping chromatograms to transitions during iRT calibration.");
  registerDRUVSubsection_("Debugging", "Debugging");
  registerOutputFile_("Debugging:irt_mzml", "<file>", "", "Chromatogram mzML containing the iRT peptides", false,
                      false);
  setValidFormats_("Debugging:irt_mzml", {"mzML"}, true);
  registerOutputFile_("Debugging:irt_trafo", "<file>", "", "Transformation file for RT transform", false, false);
  setValidFormats_("Debugging:irt_trafo", {"trafoXML"}, true);
}

Param DRUVTargetedMapSlicer::getSubsectionDefaults_(const std::string& section) const
{
  if (section == "Library") return TransitionTSVFile().getDefaults();
  if (section == "Calibration")
  {
    Param p = CalibrationWorkflow().getDefaults();
    p.setValue("tr_irt_priority_sampling", "",
               "Optional custom transition file (TSV format only) containing additional priority peptides for iRT "
               "sampling.",
               {});
    p.setValue("rt_norm", "",
               "RT normalization file (how to map the RTs of this run to the ones stored in the library). If set, no "
               "automatic RT calibration is performed.",
               {});
    return p;
  }
  if (section == "Calibration:RTNormalization")
  {
    Param p = RtNormalizationSettings::defaults();
    for (const auto& [key, text] : RT_NORMALIZATION_TEXTS) p.setValue(key, p.getValue(key), text);
    return p;
  }
  if (section == "Calibration:MassIMCorrection") return SwathMapMassCorrection().getDefaults();
  if (section == "MRMMapping")
  {
    Param p;
    p.setValue("precursor_tolerance", 0.9, "Precursor tolerance when mapping (in Th)");
    p.setValue("product_tolerance", 1.2, "Product tolerance when mapping (in Th)");
    p.setValue("irt_precursor_tolerance", 1.5, "Precursor tolerance when mapping iRT transitions (in Th)");
    p.setValue("irt_product_tolerance", 1.5, "Product tolerance when mapping iRT transitions (in Th)");
    p.setValue("map_multiple_assays", "false",
               "Allow to map multiple assays to chromatograms and duplicate these chromatograms in the output.");
    p.setValidStrings("map_multiple_assays", YES_NO);
    p.setValue("error_on_unmapped", "false", "Treat remaining, unmapped chromatograms as an error");
    p.setValidStrings("error_on_unmapped", YES_NO);
    return p;
  }
  throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "Unknown subsection", section);
}

Param DRUVTargetedMapSlicer::getCalibrationFeatureFinderParam_(bool use_ms1_ion_mobility)
{
  Param p = MRMFeatureFinderScoring::workflowDefaults();
  p.setValue("Scores:use_ion_mobility_scores", "false", "", {});
  p.setValue("use_ms1_ion_mobility", use_ms1_ion_mobility ? "true" : "false", "", {});
  return p;
}

DRUVBase::ExitCodes DRUVTargetedMapSlicer::main_(int, const char**)
{
  auto& info = getThreadLocalLogInfo();
  auto& warn = getThreadLocalLogWarn();

  // Options.
  const std::vector<std::string> in = getStringList_("in");
  const std::string tr = getStringOption_("tr");
  const std::string out = getStringOption_("out");
  const bool separate_runs = getFlag_("separate_runs");
  std::string out_dir;
  if (separate_runs) out_dir = getOutputDirOption("out_dir");
  const bool split_file_input = getFlag_("split_file_input");
  const bool sort_swath_maps = getFlag_("sort_swath_maps");
  const bool force = getFlag_("force");
  const bool pasef_flag = getFlag_("pasef");
  const bool enable_ms1 = getStringOption_("enable_ms1") == "true";
  const bool use_ms1_im = getStringOption_("use_ms1_ion_mobility") == "true";
  const bool matching_window_only = getStringOption_("matching_window_only") == "true";
  const int ms1_isotopes = getIntOption_("ms1_isotopes");
  const int batch_size = getIntOption_("batchSize");
  const std::string swath_windows_file = getStringOption_("swath_windows_file");
  const double min_upper_edge_dist = getDoubleOption_("min_upper_edge_dist");
  const std::string read_options = getStringOption_("readOptions");
  const bool keep_cached_files = getFlag_("keep_cached_files");
  std::string temp_base = File::absolutePath(getStringOption_("tempDirectory"));
  if (temp_base.empty() || temp_base.back() != '/') temp_base += "/";

  // Option checks.
  if (separate_runs && out_dir.empty())
  {
    writeLogError_("Parameter error: -out_dir is required when -separate_runs is set.");
    return BAD_PARAMETERS;
  }
  if (separate_runs && !out.empty())
  {
    warn << "Both -separate_runs and -out were provided. -out will be ignored in favor of per-run files in -out_dir."
         << std::endl;
  }
  if (!separate_runs && out.empty())
  {
    writeLogError_("Parameter error: -out is required unless -separate_runs is set.");
    return BAD_PARAMETERS;
  }
  if (matching_window_only && pasef_flag)
  {
    writeLogError_("Setting -pasef and -matching_window_only simultaneously is not supported.");
    return BAD_PARAMETERS;
  }

  FileTypes::Type tr_type = FileTypes::nameToType(getStringOption_("tr_type"));
  if (tr_type == FileTypes::UNKNOWN) tr_type = FileHandler::getType(tr);
  if (tr_type == FileTypes::UNKNOWN)
  {
    writeLogError_("Error: Could not determine input file type for '-tr'.");
    return TOOL_CHECK_FAILED;
  }

  // Read mode.
  std::string read_mode = read_options;
  bool load_into_memory = false;
  if (read_mode == "cacheWorkingInMemory")
  {
    read_mode = "cache";
    load_into_memory = true;
  }
  else if (read_mode == "workingInMemory")
  {
    read_mode = "normal";
    load_into_memory = true;
  }

  // Extraction settings.
  ChromExtractParams ms2_set, irt_set, ms1_set;
  ms2_set.min_upper_edge_dist = min_upper_edge_dist;
  ms2_set.mz_extraction_window = getDoubleOption_("mz_extraction_window");
  ms2_set.ppm = getStringOption_("mz_extraction_window_unit") == "ppm";
  ms2_set.im_extraction_window = getDoubleOption_("ion_mobility_window");
  ms2_set.extraction_function = getStringOption_("extraction_function");
  // A non-positive window extracts the whole run (and so leaves the calibration nothing to estimate).
  ms2_set.rt_extraction_window = std::max(getDoubleOption_("rt_extraction_window"), -1.0);
  if (ms2_set.rt_extraction_window <= 0.0) ms2_set.rt_extraction_window = -1.0;
  ms2_set.extra_rt_extraction_window = getDoubleOption_("extra_rt_extraction_window");
  irt_set = ms2_set;
  irt_set.mz_extraction_window = getDoubleOption_("irt_mz_extraction_window");
  irt_set.ppm = getStringOption_("irt_mz_extraction_window_unit") == "ppm";
  irt_set.im_extraction_window = getDoubleOption_("irt_im_extraction_window");
  irt_set.rt_extraction_window = -1.0;
  ms1_set = ms2_set;
  ms1_set.mz_extraction_window = getDoubleOption_("mz_extraction_window_ms1");
  ms1_set.ppm = getStringOption_("mz_extraction_window_ms1_unit") == "ppm";
  ms1_set.im_extraction_window = use_ms1_im ? getDoubleOption_("im_extraction_window_ms1") : -1.0;

  // Parameter trees.
  const Param library_tree = getParam_().copy("Library:", true);
  const Param calibration_tree = getParam_().copy("Calibration:", true);
  const Param rt_normalization = getParam_().copy("Calibration:RTNormalization:", true);
  Param mass_correction = getParam_().copy("Calibration:MassIMCorrection:", true);
  const Param user_mapping = getParam_().copy("MRMMapping:", true);
  Param calibration_parameters = calibration_tree;
  for (const char* key : {"MassIMCorrection:", "RTNormalization:"}) calibration_parameters.remove(key);
  calibration_parameters.remove("rt_norm");
  calibration_parameters.remove("tr_irt_priority_sampling");
  mass_correction.setValue("mz_extraction_window", irt_set.mz_extraction_window, "");
  mass_correction.setValue("mz_extraction_window_ppm", irt_set.ppm ? "true" : "false", "");
  mass_correction.setValue("im_extraction_window", irt_set.im_extraction_window, "");
  Param mapping = MRMMapping().getDefaults();
  mapping.setValue("precursor_tolerance", user_mapping.getValue("irt_precursor_tolerance"));
  mapping.setValue("product_tolerance", user_mapping.getValue("irt_product_tolerance"));
  mapping.setValue("map_multiple_assays", user_mapping.getValue("map_multiple_assays"));
  mapping.setValue("error_on_unmapped", user_mapping.getValue("error_on_unmapped"));
  const Param scoring = getCalibrationFeatureFinderParam_(use_ms1_im);

  // Transition list.
  const Glimra::LightTargetedExperiment library = loadTransitionList(tr_type, tr, library_tree);
  info << "Loaded " << library.proteins.size() << " proteins, " << library.compounds.size() << " compounds with "
       << library.transitions.size() << " transitions." << std::endl;

  // Runs.
  std::vector<std::vector<std::string>> runs;
  if (split_file_input) runs.push_back(in);
  else
    for (const auto& f : in) runs.push_back({f});
  const std::size_t R = runs.size();

  const std::string rt_norm = calibration_tree.exists("rt_norm") ? calibration_tree.getValue("rt_norm").toString() : "";
  CalibrationWorkflow calibration;
  calibration.setLogType(log_type_);
  calibration.setParameters(calibration_parameters);
  CalibrationWorkflow::IrtStrategy strategy = CalibrationWorkflow::NO_IRT;
  if (rt_norm.empty()) strategy = calibration.determineIrtStrategy(library, R);

  std::vector<std::string> priority;
  if (rt_norm.empty() && calibration_tree.exists("auto_irt:enabled") &&
      calibration_tree.getValue("auto_irt:enabled").toString() == "true")
  {
    std::vector<std::string> paths;
    for (const char* kit : {"/CHEMISTRY/irtkit.tsv", "/CHEMISTRY/cirtkit.tsv"})
    {
      const std::string path = File::getZelvorDataPath() + kit;
      if (File::exists(path)) paths.push_back(path);
    }
    const std::string extra = calibration_tree.getValue("tr_irt_priority_sampling").toString();
    if (!extra.empty()) paths.push_back(extra);
    const auto set = loadPriorityPeptides_(paths, library_tree);
    priority.assign(set.begin(), set.end());
  }

  const auto msOneMaps = [&](std::size_t compounds) {
    return enable_ms1 ? compounds * static_cast<std::size_t>(ms1_isotopes + 1) : std::size_t{0};
  };
  // A consumer destroyed without finalize() leaves nothing under its name.
  std::unique_ptr<XIPMParquetConsumer> shared;
  if (!separate_runs)
  {
    shared = std::make_unique<XIPMParquetConsumer>(out, library);
    shared->setExpectedSize(R * (library.transitions.size() + msOneMaps(library.compounds.size())));
  }
  const std::string debug_fallback_dir = separate_runs ? out_dir : File::path(out);

  std::optional<CalibrationWorkflow::IrtExperiments> cached_irt;
  for (std::size_t k = 0; k < R; ++k)
  {
    const auto& run_files = runs[k];
    const std::int64_t run_number = static_cast<std::int64_t>(k + 1);
    info << "Processing run " << run_number << "/" << R << std::endl;

    std::unique_ptr<TempDir> cache_dir;
    std::string temp_dir = temp_base;
    if (read_mode == "cache")
    {
      cache_dir = std::make_unique<TempDir>(temp_base, keep_cached_files);
      temp_dir = cache_dir->getPath();
    }
    auto settings = std::make_shared<ExperimentalSettings>();
    std::vector<Glimra::SwathMap> maps;
    std::vector<std::string> map_files;
    if (!loadSwathFiles(run_files, settings, maps, map_files, split_file_input, temp_dir, read_mode,
                        swath_windows_file, min_upper_edge_dist, force, sort_swath_maps, matching_window_only))
    {
      return TOOL_CHECK_FAILED;
    }
    if (!hasSpectraMaps_(maps))
    {
      writeLogError_("TargetedMapSlicer requires spectra-based DIA/PRM input, not chromatogram-only SRM/MRM input.");
      return INCOMPATIBLE_INPUT;
    }
    bool pasef = pasef_flag;
    if (!pasef)
    {
      pasef = detectPasefWindows_(maps);
      if (pasef) info << "Auto-detected ion mobility (PASEF) data from SWATH windows." << std::endl;
    }
    if (pasef && matching_window_only)
    {
      writeLogError_("TargetedMapSlicer does not support using PASEF window matching together with "
                     "-matching_window_only.");
      return BAD_PARAMETERS;
    }

    ChromExtractParams ms2 = ms2_set, ms1 = ms1_set;
    Glimra::LightTargetedExperiment run_list = library;

    // RT transformation: library (normalised) RT to the run's RT, as the calibration gives it
    // and as transformation files of this suite store it.
    TransformationDescription to_run;
    if (!rt_norm.empty())
    {
      TransformationXMLFile().load(rt_norm, to_run, false);
      RtNormalizationSettings::fitModel(to_run, rt_normalization);
      warn << "Using existing RT transformation; m/z and ion mobility calibration will be skipped." << std::endl;
    }
    else if (strategy != CalibrationWorkflow::NO_IRT)
    {
      // Auto-iRT calibrants depend on the library only, so the first run's serve every run.
      CalibrationWorkflow::IrtExperiments experiments =
        cached_irt ? *cached_irt : calibration.prepareIrtExperiments(strategy, run_list, priority, k);
      if (strategy == CalibrationWorkflow::AUTO_IRT && !cached_irt) cached_irt = experiments;
      std::string irt_trafo = getStringOption_("Debugging:irt_trafo");
      std::string irt_mzml = getStringOption_("Debugging:irt_mzml");
      if (R > 1)
      {
        const std::string label = run_files.empty() ? "run_" + std::to_string(run_number) : runLabel_(run_files.front());
        irt_trafo = debugFileNameForRun_(irt_trafo, label, debug_fallback_dir);
        irt_mzml = debugFileNameForRun_(irt_mzml, label, debug_fallback_dir);
      }
      const int debug_level = getIntOption_("debug");
      const auto result = calibration.performCalibration(maps, run_list, ms2, ms1, experiments, scoring, irt_set,
                                                         rt_normalization, mass_correction, pasef, irt_trafo,
                                                         irt_mzml, debug_level);
      to_run = result.transformation;
    }

    if (pasef)
    {
      for (const auto& t : run_list.transitions)
      {
        if (t.precursor_im < 0)
        {
          throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                           "Transition " + t.transition_name +
                                             " is missing a precursor ion mobility value required for PASEF "
                                             "extraction.");
        }
      }
    }

    std::unique_ptr<XIPMParquetConsumer> own;
    if (separate_runs)
    {
      own = std::make_unique<XIPMParquetConsumer>(perRunOutputPath_(out_dir, run_files, k), run_list);
      own->setExpectedSize(run_list.transitions.size() + msOneMaps(run_list.compounds.size()));
    }
    XIPMParquetConsumer& consumer = separate_runs ? *own : *shared;
    std::size_t written = 0;

    // MS1 peak maps.
    if (enable_ms1)
    {
      if (const auto ms1_access = getMs1MapAccess_(maps, load_into_memory))
      {
        std::string run_id = joined(run_files, ";");
        for (std::size_t i = 0; i < maps.size() && i < map_files.size(); ++i)
        {
          if (maps[i].ms1)
          {
            run_id = map_files[i];
            break;
          }
        }
        const std::size_t bs = GlimraHelper::effectiveBatchSize(batch_size, run_list.compounds.size());
        for (std::size_t b = 0; b < GlimraHelper::batchCount(bs, run_list.compounds.size()); ++b)
        {
          extractAndConsumeBatch_(*ms1_access, sliceCompoundBatch_(run_list, bs, b), to_run, ms1, true, ms1_isotopes,
                                  run_number, run_id, consumer, written);
        }
      }
    }

    // MS2 peak maps, window by window.
    std::vector<int> windows;
    if (pasef) GlimraHelper::selectSwathTransitionsPasef(run_list, windows, ms2.min_upper_edge_dist, maps);
    else if (matching_window_only)
      GlimraHelper::assignBestMatchingWindows(run_list, windows, maps, ms2.min_upper_edge_dist);
    for (std::size_t i = 0; i < maps.size(); ++i)
    {
      if (maps[i].ms1) continue;
      Glimra::LightTargetedExperiment sub;
      if (pasef || matching_window_only) sub = GlimraHelper::subListForWindow(run_list, windows, static_cast<int>(i));
      else GlimraHelper::selectSwathTransitions(run_list, sub, ms2.min_upper_edge_dist, maps[i].lower, maps[i].upper);
      if (sub.transitions.empty() || !maps[i].sptr) continue;
      Glimra::SpectrumAccessPtr access = maps[i].sptr;
      if (load_into_memory) access = std::make_shared<Glimra::SpectrumAccessZelvorInMemory>(*maps[i].sptr);
      const std::string run_id = i < map_files.size() ? map_files[i] : joined(run_files, ";");
      const std::size_t bs = GlimraHelper::effectiveBatchSize(batch_size, sub.compounds.size());
      for (std::size_t b = 0; b < GlimraHelper::batchCount(bs, sub.compounds.size()); ++b)
      {
        extractAndConsumeBatch_(*access, sliceCompoundBatch_(sub, bs, b), to_run, ms2, false, 0, run_number, run_id,
                                consumer, written);
      }
    }

    if (own) own->finalize();
    info << "Wrote " << written << " extracted peak maps for run " << run_number << std::endl;
  }
  if (shared) shared->finalize();
  return SUCCESS;
}
