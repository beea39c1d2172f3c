// TargetedMapSlicer: options, subsection defaults and the run road.
#include "DRUVTargetedMapSlicer.h"

#include <zelvor/analysis/dia/calibration/CalibrationWorkflow.h>
#include <zelvor/analysis/dia/calibration/RtModelFit.h>
#include <zelvor/analysis/dia/extraction/GlimraHelper.h>
#include <zelvor/analysis/dia/extraction/IonMobilityRunPolicy.h>
#include <zelvor/analysis/dia/extraction/MRMMapping.h>
#include <zelvor/analysis/dia/library/TransitionListLoader.h>
#include <zelvor/analysis/dia/runs/SpectrumAccessZelvorInMemory.h>
#include <zelvor/analysis/dia/workflow/RunOutputPaths.h>
#include <zelvor/analysis/dia/workflow/SliceSectionDefaults.h>
#include <zelvor/analysis/dia/calibration/SwathMapMassCorrection.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/ParamFlag.h>
#include <zelvor/base/StringUtils.h>
#include <zelvor/base/SystemSettings.h>
#include <zelvor/base/TempDir.h>
#include <zelvor/base/ThreadBudget.h>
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
  // The allowed values of the string options that stand for a yes/no choice: enable_ms1,
  // matching_window_only and use_ms1_ion_mobility.
  const std::vector<std::string> YES_NO = {"true", "false"};

} // namespace

DRUVTargetedMapSlicer::DRUVTargetedMapSlicer()
  : DRUVGlimraBase("TargetedMapSlicer", "Extract targeted mz/RT/IM peak maps from DIA or diaPASEF data", {})
{
}

DRUVTargetedMapSlicer::~DRUVTargetedMapSlicer() = default;

// Declares every option of the tool with its default and allowed values; subsection parameters are
// declared here only by name, and their defaults come from getSubsectionDefaults_.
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
  // -out is not required here because -separate_runs can replace it; checkSliceOptions_ enforces
  // that one of -out and -separate_runs with -out_dir is given.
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
  // readSliceOptions_ turns any value of zero or below into -1, which marks extraction over the
  // whole run.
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
  // The two in-memory variants are folded by readSliceOptions_ into "cache" or "normal" plus
  // load_into_memory, so later code only ever sees two read modes.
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
  // The count is taken per SWATH window, and MS1 extraction uses the same batch size.
  registerIntOption_("batchSize", "<number>", 1000,
                     "Compound batch size per SWATH window. Set 0 to process all compounds for a window in one batch.",
                     false, true);
  setMinInt_("batchSize", 0);

  // The subsections below receive their defaults from sliceSectionDefaults through
  // getSubsectionDefaults_.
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

// Every subsection named in registerToolOptions_ takes its default parameters from
// sliceSectionDefaults.
Param DRUVTargetedMapSlicer::getSubsectionDefaults_(const std::string& section) const
{
  return sliceSectionDefaults(section);
}

// Reads every option once into one struct and derives the three extraction settings (MS2, iRT,
// MS1) from it; the later stages read only this struct, apart from the debug options.
DRUVTargetedMapSlicer::SliceOptions_ DRUVTargetedMapSlicer::readSliceOptions_() const
{
  SliceOptions_ o;
  o.in = getStringList_("in");
  o.tr = getStringOption_("tr");
  o.out = getStringOption_("out");
  o.separate_runs = getFlag_("separate_runs");
  if (o.separate_runs) o.out_dir = getOutputDirOption("out_dir");
  o.split_file_input = getFlag_("split_file_input");
  o.sort_swath_maps = getFlag_("sort_swath_maps");
  o.force = getFlag_("force");
  o.pasef = getFlag_("pasef");
  o.enable_ms1 = getFlag_("enable_ms1");
  o.use_ms1_im = getFlag_("use_ms1_ion_mobility");
  o.matching_window_only = getFlag_("matching_window_only");
  o.ms1_isotopes = getIntOption_("ms1_isotopes");
  o.batch_size = getIntOption_("batchSize");
  o.swath_windows_file = getStringOption_("swath_windows_file");
  o.min_upper_edge_dist = getDoubleOption_("min_upper_edge_dist");
  o.read_mode = getStringOption_("readOptions");
  o.keep_cached_files = getFlag_("keep_cached_files");
  // Makes the temp path absolute and appends a slash if it lacks one (e.g. "/tmp" becomes
  // "/tmp/"), so directory names can be appended to it directly.
  o.temp_base = File::absolutePath(getStringOption_("tempDirectory"));
  if (o.temp_base.empty() || o.temp_base.back() != '/') o.temp_base += "/";
  // "cacheWorkingInMemory" becomes "cache" and "workingInMemory" becomes "normal"; both set
  // load_into_memory, which later wraps each spectrum access in an in-memory copy.
  if (o.read_mode == "cacheWorkingInMemory")
  {
    o.read_mode = "cache";
    o.load_into_memory = true;
  }
  else if (o.read_mode == "workingInMemory")
  {
    o.read_mode = "normal";
    o.load_into_memory = true;
  }

  // The MS2 settings are filled in first because the iRT and MS1 settings below start as copies of
  // them.
  o.ms2.min_upper_edge_dist = o.min_upper_edge_dist;
  o.ms2.mz_extraction_window = getDoubleOption_("mz_extraction_window");
  o.ms2.ppm = getStringOption_("mz_extraction_window_unit") == "ppm";
  o.ms2.im_extraction_window = getDoubleOption_("ion_mobility_window");
  o.ms2.extraction_function = getStringOption_("extraction_function");
  // A non-positive window extracts the whole run (and so leaves the calibration nothing to estimate).
  o.ms2.rt_extraction_window = std::max(getDoubleOption_("rt_extraction_window"), -1.0);
  // E.g. 600 stays 600, 0 becomes -1, and -5 is raised to -1 by std::max, so every non-positive
  // window ends as exactly -1.
  if (o.ms2.rt_extraction_window <= 0.0) o.ms2.rt_extraction_window = -1.0;
  o.ms2.extra_rt_extraction_window = getDoubleOption_("extra_rt_extraction_window");
  // The iRT settings copy the MS2 ones, including the extra RT window, but take their own m/z
  // window, unit and IM window, and always extract over the whole run so calibrants can be found
  // anywhere.
  o.irt = o.ms2;
  o.irt.mz_extraction_window = getDoubleOption_("irt_mz_extraction_window");
  o.irt.ppm = getStringOption_("irt_mz_extraction_window_unit") == "ppm";
  o.irt.im_extraction_window = getDoubleOption_("irt_im_extraction_window");
  o.irt.rt_extraction_window = -1.0;
  // The MS1 settings copy the MS2 RT window, extraction function and edge distance; their IM
  // window is -1 (full IM range) when use_ms1_ion_mobility is false.
  o.ms1 = o.ms2;
  o.ms1.mz_extraction_window = getDoubleOption_("mz_extraction_window_ms1");
  o.ms1.ppm = getStringOption_("mz_extraction_window_ms1_unit") == "ppm";
  o.ms1.im_extraction_window = o.use_ms1_im ? getDoubleOption_("im_extraction_window_ms1") : -1.0;
  return o;
}

// Each check throws on the first invalid combination; supplying both -separate_runs and -out only
// produces a warning.
void DRUVTargetedMapSlicer::checkSliceOptions_(const SliceOptions_& o)
{
  if (o.separate_runs && o.out_dir.empty())
  {
    throw ToolFailure(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, BAD_PARAMETERS,
                      "Parameter error: -out_dir is required when -separate_runs is set.");
  }
  if (o.separate_runs && !o.out.empty())
  {
    getThreadLocalLogWarn()
      << "Both -separate_runs and -out were provided. -out will be ignored in favor of per-run files in -out_dir."
      << std::endl;
  }
  if (!o.separate_runs && o.out.empty())
  {
    throw ToolFailure(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, BAD_PARAMETERS,
                      "Parameter error: -out is required unless -separate_runs is set.");
  }
  // This only catches PASEF requested through -pasef; sliceRun_ repeats the check after PASEF may
  // have been auto-detected from the windows.
  if (o.matching_window_only && o.pasef)
  {
    throw ToolFailure(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, BAD_PARAMETERS,
                      "Setting -pasef and -matching_window_only simultaneously is not supported.");
  }
}

// Builds, once for all runs, what calibration shares: parameters, scoring, MRM mapping, the iRT
// strategy and priority peptides; calibrateRun_ then uses and updates it for each run.
DRUVTargetedMapSlicer::CalibrationSetup_
DRUVTargetedMapSlicer::prepareCalibration_(const SliceOptions_& o, const Glimra::LightTargetedExperiment& library,
                                           std::size_t run_count)
{
  CalibrationSetup_ c;
  const Param library_tree = getParam_().copy("Library:", true);
  const Param calibration_tree = getParam_().copy("Calibration:", true);
  c.mass_correction = MassCorrectionSettings::fromParam(getParam_().copy("Calibration:MassIMCorrection:", true));
  const Param calibration_parameters = CalibrationWorkflow::ownParameters(calibration_tree);
  c.scoring = calibrationScoringDefaults(o.use_ms1_im);
  const Param user_mapping = getParam_().copy("MRMMapping:", true);
  Param mapping = MRMMapping().getDefaults();
  // The mapping starts from MRMMapping defaults, and four user values are copied in, two under new
  // names (e.g. irt_precursor_tolerance becomes precursor_tolerance); any other MRMMapping key
  // keeps its default.
  for (const auto& [key, source] : {std::pair{"precursor_tolerance", "irt_precursor_tolerance"},
                                    std::pair{"product_tolerance", "irt_product_tolerance"},
                                    std::pair{"map_multiple_assays", "map_multiple_assays"},
                                    std::pair{"error_on_unmapped", "error_on_unmapped"}})
    mapping.setValue(key, user_mapping.getValue(source), "");
  c.prefilter = getFlag(calibration_tree, "auto_irt:prefilter:enabled");
  // The run's thread budget, which -threads 0 or less sets to all physical cores.
  c.threads = static_cast<int>(ThreadBudget::threads());

  // A non-empty rt_norm names a given transformation file, and fromParam is told whether one is
  // given.
  c.rt_norm = calibration_tree.getValue("rt_norm").toString();
  c.rt_normalization =
    RtNormalizationOptions::fromParam(getParam_().copy("Calibration:RTNormalization:", true), !c.rt_norm.empty());
  c.workflow.setLogType(log_type_);
  c.workflow.setParameters(calibration_parameters);
  c.workflow.setMappingParameters(mapping);
  // The iRT strategy is only worked out when no transformation is given; otherwise it keeps its
  // NO_IRT default, which calibrateRun_ never reaches because it returns earlier.
  if (c.rt_norm.empty()) c.strategy = c.workflow.determineIrtStrategy(library, run_count);

  // Priority peptides are gathered only for automatic iRT without a given transformation;
  // otherwise priority stays empty.
  if (c.rt_norm.empty() && getFlag(calibration_tree, "auto_irt:enabled"))
  {
    std::vector<std::string> paths;
    // The bundled iRT kits are added only if they exist in the data path, but the user's extra
    // file is added unchecked.
    for (const char* kit : {"/CHEMISTRY/irtkit.tsv", "/CHEMISTRY/cirtkit.tsv"})
    {
      const std::string path = File::getZelvorDataPath() + kit;
      if (File::exists(path)) paths.push_back(path);
    }
    const std::string extra = calibration_tree.getValue("tr_irt_priority_sampling").toString();
    if (!extra.empty()) paths.push_back(extra);
    // The loader returns a std::set, so the priority list ends up sorted and free of duplicates.
    const auto set = loadPriorityPeptides_(paths, library_tree);
    c.priority.assign(set.begin(), set.end());
  }
  return c;
}

// Returns an RT transformation that is empty when calibration is off, and only writes through ms2,
// ms1, run_list and correction when the full calibration runs.
TransformationDescription DRUVTargetedMapSlicer::calibrateRun_(CalibrationSetup_& c, const SliceOptions_& o,
                                                               const RunInput_& run,
                                                               Glimra::LightTargetedExperiment& run_list,
                                                               ChromExtractParams& ms2, ChromExtractParams& ms1,
                                                               bool pasef, MzCorrection& correction)
{
  // RT transformation: library (normalised) RT to the run's RT, as the calibration gives it
  // and as transformation files of this suite store it.
  TransformationDescription to_run;
  // A given transformation is loaded and fitted with the configured model, then returned at once,
  // so m/z and IM calibration are skipped and correction keeps whatever value it came in with.
  if (!c.rt_norm.empty())
  {
    TransformationXMLFile().load(c.rt_norm, to_run, false);
    RtModelFit::fitModel(to_run, c.rt_normalization.model.method, c.rt_normalization.model);
    getThreadLocalLogWarn() << "Using existing RT transformation; m/z and ion mobility calibration will be skipped."
                            << std::endl;
    return to_run;
  }
  // With no iRT strategy the transformation stays empty and the extraction settings are left
  // unchanged.
  if (c.strategy == CalibrationWorkflow::NO_IRT) return to_run;
  // Auto-iRT calibrants depend on the library only, so the first run's serve every run; screened
  // ones (auto_irt:prefilter) depend on the run's evidence and are chosen anew for each.
  CalibrationWorkflow::IrtExperiments experiments;
  if (c.prefilter)
    experiments = c.workflow.chooseCalibrants(c.strategy, run.maps, run_list, ms1, o.irt, pasef, c.threads, c.priority,
                                              run.index);
  else
  {
    // Only AUTO_IRT experiments are cached, so other strategies prepare their experiments again
    // for each run; the cache lives in the shared setup and persists from run to run.
    experiments =
      c.cached_irt ? *c.cached_irt : c.workflow.prepareIrtExperiments(c.strategy, run_list, c.priority, run.index);
    if (c.strategy == CalibrationWorkflow::AUTO_IRT && !c.cached_irt) c.cached_irt = experiments;
  }
  // The debug output names are read for each run because with several runs they are rewritten per
  // run below.
  std::string irt_trafo = getStringOption_("Debugging:irt_trafo");
  std::string irt_mzml = getStringOption_("Debugging:irt_mzml");
  // With several runs every debug file gets a run label so runs do not overwrite each other's
  // files; with no file names the label is 1-based, e.g. index 0 gives "run_1".
  if (run.count > 1)
  {
    // Debug files are placed in -out_dir in per-run mode, otherwise next to -out.
    const std::string debug_fallback_dir = o.separate_runs ? o.out_dir : File::path(o.out);
    const std::string label =
      run.files.empty() ? "run_" + std::to_string(run.index + 1) : RunOutputPaths::runLabel(run.files.front());
    irt_trafo = RunOutputPaths::debugFileNameForRun(irt_trafo, label, debug_fallback_dir);
    irt_mzml = RunOutputPaths::debugFileNameForRun(irt_mzml, label, debug_fallback_dir);
  }
  const CalibrationWorkflow::CalibrationSettings settings{.scoring = c.scoring,
                                                          .irt_params = o.irt,
                                                          .rt_normalization = c.rt_normalization,
                                                          .mass_correction = c.mass_correction,
                                                          .pasef = pasef,
                                                          .irt_trafo = irt_trafo,
                                                          .irt_mzml = irt_mzml,
                                                          .debug_level = getIntOption_("debug")};
  // ms2 and ms1 are passed by reference, so the calibration can change the extraction settings
  // that sliceRun_ uses after this call.
  const auto result = c.workflow.performCalibration(run.maps, experiments, settings, ms2, ms1);
  result.ion_mobility.applyTo(run_list); // the run's own list
  correction = result.mz_correction;
  return result.transformation;
}

// Writes the MS1 precursor maps of every compound in batches; this does nothing when the run has
// no MS1 map.
void DRUVTargetedMapSlicer::writeMs1Maps_(const SliceOptions_& o, const RunInput_& run,
                                          const Glimra::LightTargetedExperiment& run_list,
                                          const TransformationDescription& to_run, const ChromExtractParams& ms1,
                                          const MzCorrection& correction, XIPMParquetConsumer& consumer,
                                          std::size_t& written)
{
  const auto ms1_access = getMs1MapAccess_(run.maps, o.load_into_memory);
  if (!ms1_access) return;
  // The run id defaults to all run files joined by ";" and is replaced by the file of the first
  // map flagged as MS1, if that map has a file name.
  std::string run_id = StringUtils::join(run.files, ";");
  for (std::size_t i = 0; i < run.maps.size() && i < run.map_files.size(); ++i)
  {
    if (run.maps[i].ms1)
    {
      run_id = run.map_files[i];
      break;
    }
  }
  const std::size_t bs = GlimraHelper::effectiveBatchSize(o.batch_size, run_list.compounds.size());
  for (std::size_t b = 0; b < GlimraHelper::batchCount(bs, run_list.compounds.size()); ++b)
  {
    // The MS1 flag and isotope count go to the extraction, and runs are numbered from 1 in the
    // output.
    extractAndConsumeBatch_(*ms1_access, sliceCompoundBatch_(run_list, bs, b), to_run, ms1, correction, true,
                            o.ms1_isotopes, static_cast<std::int64_t>(run.index + 1), run_id, consumer, written);
  }
}

// Writes MS2 maps window by window, each window getting only the transitions assigned to it and
// extracting them batch by batch.
void DRUVTargetedMapSlicer::writeMs2Maps_(const SliceOptions_& o, const RunInput_& run,
                                          const Glimra::LightTargetedExperiment& run_list,
                                          const TransformationDescription& to_run, const ChromExtractParams& ms2,
                                          const MzCorrection& correction, bool pasef, XIPMParquetConsumer& consumer,
                                          std::size_t& written)
{
  // Window assignments are computed only in PASEF or matching-window mode; in the default mode
  // each map selects transitions from its own lower and upper bounds, so overlapping windows can
  // share an assay.
  std::vector<int> windows;
  if (pasef)
    GlimraHelper::selectSwathTransitionsPasef(run_list, windows, ms2.min_upper_edge_dist, run.maps,
                                              ms2.im_extraction_window);
  else if (o.matching_window_only)
    GlimraHelper::assignBestMatchingWindows(run_list, windows, run.maps, ms2.min_upper_edge_dist);
  for (std::size_t i = 0; i < run.maps.size(); ++i)
  {
    // MS1 maps are written by writeMs1Maps_, so they are skipped here.
    if (run.maps[i].ms1) continue;
    Glimra::LightTargetedExperiment sub;
    if (pasef || o.matching_window_only) sub = GlimraHelper::subListForWindow(run_list, windows, static_cast<int>(i));
    else
      GlimraHelper::selectSwathTransitions(run_list, sub, ms2.min_upper_edge_dist, run.maps[i].lower, run.maps[i].upper);
    // Windows with no transitions assigned, or with no spectrum access, produce no maps.
    if (sub.transitions.empty() || !run.maps[i].sptr) continue;
    Glimra::SpectrumAccessPtr access = run.maps[i].sptr;
    // In memory mode each window's access is wrapped separately, so only the window being
    // processed is held in memory.
    if (o.load_into_memory) access = Glimra::SpectrumAccessZelvorInMemory::inMemory(run.maps[i].sptr);
    // The id is the window's own file when there is one, otherwise all run files joined by ";".
    const std::string run_id = i < run.map_files.size() ? run.map_files[i] : StringUtils::join(run.files, ";");
    const std::size_t bs = GlimraHelper::effectiveBatchSize(o.batch_size, sub.compounds.size());
    for (std::size_t b = 0; b < GlimraHelper::batchCount(bs, sub.compounds.size()); ++b)
    {
      // MS2 extraction never uses isotopes, so the isotope count is 0.
      extractAndConsumeBatch_(*access, sliceCompoundBatch_(sub, bs, b), to_run, ms2, correction, false, 0,
                              static_cast<std::int64_t>(run.index + 1), run_id, consumer, written);
    }
  }
}

// The steps run in a fixed order: load the run, decide whether it is PASEF, calibrate, adjust RT
// windows, then write MS1 and MS2 maps to the shared or the per-run consumer.
void DRUVTargetedMapSlicer::sliceRun_(const SliceOptions_& o, CalibrationSetup_& calibration,
                                                     const Glimra::LightTargetedExperiment& library, RunInput_& run,
                                                     XIPMParquetConsumer* shared)
{
  auto& info = getThreadLocalLogInfo();
  const std::int64_t run_number = static_cast<std::int64_t>(run.index + 1);
  info << "Processing run " << run_number << "/" << run.count << std::endl;

  // A temporary cache directory is created only in "cache" mode and removed when it goes out of
  // scope, unless keep_cached_files is set; in other modes files go to temp_base directly.
  std::unique_ptr<TempDir> cache_dir;
  std::string temp_dir = o.temp_base;
  if (o.read_mode == "cache")
  {
    cache_dir = std::make_unique<TempDir>(o.temp_base, o.keep_cached_files);
    temp_dir = cache_dir->getPath();
  }
  SwathRunFiles loaded;
  // The loader reports the cause itself, so a failure here only ends the tool without adding a
  // message.
  if (!loadSwathFiles(run.files,
                      {.split_file = o.split_file_input,
                       .cache_dir = temp_dir,
                       .read_mode = o.read_mode,
                       .swath_windows_file = o.swath_windows_file,
                       .min_upper_edge_dist = o.min_upper_edge_dist,
                       .force = o.force,
                       .sort_swath_maps = o.sort_swath_maps,
                       .prm = o.matching_window_only},
                      loaded))
  {
    // The loader named the cause.
    throw ToolFailure(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, TOOL_CHECK_FAILED, "");
  }
  run.maps = std::move(loaded.maps);
  run.map_files = std::move(loaded.map_files);
  // Chromatogram-only input, such as SRM/MRM, is refused because there are no spectra to cut maps
  // from.
  if (!hasSpectraMaps_(run.maps))
  {
    throw ToolFailure(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, INCOMPATIBLE_INPUT,
                      "TargetedMapSlicer requires spectra-based DIA/PRM input, not chromatogram-only SRM/MRM input.");
  }
  // PASEF is either set by -pasef or detected from the SWATH windows, and this is decided again
  // for each run.
  bool pasef = o.pasef;
  if (!pasef)
  {
    pasef = detectPasefWindows_(run.maps);
    if (pasef) info << "Auto-detected ion mobility (PASEF) data from SWATH windows." << std::endl;
  }
  // This repeats the check in checkSliceOptions_ for PASEF that was detected rather than
  // requested.
  if (pasef && o.matching_window_only)
  {
    throw ToolFailure(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, BAD_PARAMETERS,
                      "TargetedMapSlicer does not support using PASEF window matching together with "
                      "-matching_window_only.");
  }

  // PASEF extraction needs ion mobility values in the library, so a PASEF run with a library
  // lacking them is refused here.
  if (pasef) IonMobilityRunPolicy::requireLibraryIonMobility(library);
  // These are copies, so the calibration's changes to settings and to the transition list affect
  // this run only and not the next one.
  ChromExtractParams ms2 = o.ms2, ms1 = o.ms1;
  Glimra::LightTargetedExperiment run_list = library;
  MzCorrection correction;
  const TransformationDescription to_run = calibrateRun_(calibration, o, run, run_list, ms2, ms1, pasef, correction);
  // The maps are cut around the model's RT alone: where the calibrated window sits on the
  // calibrants' curve instead, they take in its offsets from the model.
  ms2.rt_extraction_window = ms2.rtWindowAroundExpected();
  ms1.rt_extraction_window = ms1.rtWindowAroundExpected();

  // In per-run mode each run gets its own consumer, whose expected size is its transitions plus
  // MS1 maps, e.g. 1000 transitions, 200 compounds and 2 isotopes give 1000 + 600 = 1600.
  std::unique_ptr<XIPMParquetConsumer> own;
  if (o.separate_runs)
  {
    own = std::make_unique<XIPMParquetConsumer>(RunOutputPaths::slicedRunOutputPath(o.out_dir, run.files, run.index), run_list);
    own->setExpectedSize(run_list.transitions.size() + ms1MapCount_(o, run_list.compounds.size()));
  }
  // shared is non-null in aggregate mode because main_ creates it whenever -separate_runs is not
  // set.
  XIPMParquetConsumer& consumer = o.separate_runs ? *own : *shared;
  std::size_t written = 0;
  // MS1 maps are written before MS2 maps, and the written count covers both.
  if (o.enable_ms1) writeMs1Maps_(o, run, run_list, to_run, ms1, correction, consumer, written);
  writeMs2Maps_(o, run, run_list, to_run, ms2, correction, pasef, consumer, written);
  // Only the per-run consumer is finalized here; the shared one is finalized by main_ after the
  // last run.
  if (own) own->finalize();
  info << "Wrote " << written << " extracted peak maps for run " << run_number << std::endl;
}

std::size_t DRUVTargetedMapSlicer::ms1MapCount_(const SliceOptions_& o, std::size_t compounds)
{
  // Each compound gives one map for the monoisotopic peak plus one per extra isotope, e.g. 200
  // compounds with 2 isotopes give 600; the result is 0 without MS1.
  return o.enable_ms1 ? compounds * static_cast<std::size_t>(o.ms1_isotopes + 1) : std::size_t{0};
}

// Validates options, loads the transition list, groups input files into runs, prepares calibration
// once, then processes runs one after another into one shared output or one output per run.
DRUVBase::ExitCodes DRUVTargetedMapSlicer::main_(int, const char**)
{
  const SliceOptions_ o = readSliceOptions_();
  checkSliceOptions_(o);

  // The file type comes from -tr_type when given, otherwise from the file extension of -tr.
  const FileTypes::Type tr_type = TransitionListLoader::listType(o.tr, getStringOption_("tr_type"));
  if (tr_type == FileTypes::UNKNOWN)
  {
    throw ToolFailure(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, TOOL_CHECK_FAILED,
                      "Error: Could not determine input file type for '-tr'.");
  }

  const Glimra::LightTargetedExperiment library = loadTransitionList(tr_type, o.tr, getParam_().copy("Library:", true));
  getThreadLocalLogInfo() << "Loaded " << library.proteins.size() << " proteins, " << library.compounds.size()
                          << " compounds with " << library.transitions.size() << " transitions." << std::endl;

  std::vector<std::vector<std::string>> runs;
  // With split_file_input every input file belongs to one run, e.g. 3 files make 1 run; otherwise
  // each file is its own run, and 3 files make 3 runs.
  if (o.split_file_input) runs.push_back(o.in);
  else
    for (const auto& f : o.in) runs.push_back({f});
  // Calibration is prepared once, before any run, because the iRT strategy depends on the run
  // count.
  CalibrationSetup_ calibration = prepareCalibration_(o, library, runs.size());

  // A consumer destroyed without finalize() leaves nothing under its name.
  std::unique_ptr<XIPMParquetConsumer> shared;
  if (!o.separate_runs)
  {
    shared = std::make_unique<XIPMParquetConsumer>(o.out, library);
    // The expected size is the per-run count times the number of runs, computed from the full
    // library.
    shared->setExpectedSize(runs.size() * (library.transitions.size() + ms1MapCount_(o, library.compounds.size())));
  }
  // Runs are processed one after another and share the calibration setup, so the cached AUTO_IRT
  // experiments from the first run are reused by the later runs.
  for (std::size_t k = 0; k < runs.size(); ++k)
  {
    RunInput_ run{runs[k], k, runs.size(), {}, {}};
    sliceRun_(o, calibration, library, run, shared.get());
  }
  // Only reached when every run succeeded; an exception thrown earlier skips finalize().
  if (shared) shared->finalize();
  return SUCCESS;
}
