// SweepPipeline: the extraction stage (calibration, targeted extraction and scoring of every
// run into the working GRZ file).
#include "DRUVSweepPipeline.h"

#include <zelvor/analysis/dia/calibration/CalibrationWorkflow.h>
#include <zelvor/analysis/dia/calibration/RtModelFit.h>
#include <zelvor/analysis/dia/extraction/ChromExtractParams.h>
#include <zelvor/analysis/dia/extraction/GlimraWorkflow.h>
#include <zelvor/analysis/dia/extraction/IonMobilityRunPolicy.h>
#include <zelvor/analysis/dia/extraction/MRMMapping.h>
#include <zelvor/analysis/dia/runs/SwathWindowLoader.h>
#include <zelvor/analysis/dia/workflow/RunOutputPaths.h>
#include <zelvor/analysis/dia/workflow/WorkingDirectory.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/base/FreedMemory.h>
#include <zelvor/format/handlers/FileHandler.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/ParamFlag.h>
#include <zelvor/base/ParallelFor.h>
#include <zelvor/base/StringUtils.h>
#include <zelvor/base/SysInfo.h>
#include <zelvor/format/grz/DeferredResultWriter.h>
#include <zelvor/format/grz/GlimraFeatureRowStream.h>
#include <zelvor/format/grz/GlimraGRZWriter.h>
#include <zelvor/format/grzpq/GlimraGRZParquetWriter.h>
#include <zelvor/format/parquet/MSChromatogramParquetConsumer.h>
#include <zelvor/format/mzml/MSDataWritingConsumer.h>
#include <zelvor/format/parquet/MobilogramParquetConsumer.h>
#include <zelvor/format/pqp/TransitionPQPFile.h>
#include <zelvor/format/sqmass/MSDataSqlConsumer.h>
#include <zelvor/format/trafoxml/TransformationXMLFile.h>
#include <zelvor/format/transitiontsv/TransitionTSVFile.h>
#include <zelvor/kernel/ExperimentalSettings.h>
#include <zelvor/kernel/IMSDataConsumer.h>
#include <zelvor/kernel/TransformationDescription.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

using namespace Zelvor;

namespace
{
  // Libraries with more transitions wait for their PQP and the working file before the
  // extraction starts: the library held for its PQP beside the extraction's first windows would
  // raise the peak memory of large runs (about 0.85 GB at 2 million transitions).
  constexpr std::size_t MAX_TRANSITIONS_EXTRACTED_BESIDE_THE_LIBRARY_WRITE = 1000000;

  std::string paramText(const Param& p, const std::string& key)
  {
    return p.exists(key) ? p.getValue(key).toString(true) : std::string();
  }
} // namespace

std::string DRUVSweepPipeline::runStem_(const std::vector<std::string>& run_files)
{
  return RunOutputPaths::runStem(run_files);
}

std::string DRUVSweepPipeline::defaultRunOutputPath_(const std::vector<std::string>& run_files,
                                                     const std::string& out_dir, const std::string& tag,
                                                     const std::string& extension)
{
  return RunOutputPaths::defaultRunOutputPath(run_files, out_dir, tag, extension);
}

std::string DRUVSweepPipeline::perRunUserPath_(const std::string& path, const std::string& stem)
{
  return RunOutputPaths::perRunUserPath(path, stem);
}

std::string DRUVSweepPipeline::resolveTempDirectory_(const std::string& out_dir) const
{
  const std::string temp = getStringOption_("TargetedDataExtraction:tempDirectory");
  if (!temp.empty())
  {
    std::string path = File::absolutePath(temp);
    if (path.empty() || path.back() != '/') path += "/";
    return path;
  }
  const std::string absolute = File::absolutePath(out_dir);
  File::ensureDir(absolute);
  getThreadLocalLogInfo() << "TargetedDataExtraction:tempDirectory not set; using out_dir as the base directory for "
                             "cached SWATH input files."
                          << std::endl;
  return absolute + "/";
}

std::set<std::string> DRUVSweepPipeline::loadPriorityPeptides_(const std::vector<std::string>& paths,
                                                               const Param& parameters)
{
  std::set<std::string> peptides;
  for (const auto& path : paths)
  {
    if (path.empty() || !File::exists(path)) continue;
    try
    {
      const auto list = loadTransitionList(FileHandler::getType(path), path, parameters);
      for (const auto& c : list.compounds)
        if (!c.sequence.empty()) peptides.insert(c.sequence);
    }
    catch (const Exception::BaseException& e)
    {
      getThreadLocalLogWarn() << "Failed to load priority peptide file " << path << ": " << e.what() << std::endl;
    }
  }
  return peptides;
}

DRUVSweepPipeline::ExtractionSettings DRUVSweepPipeline::readExtractionSettings_(const std::string& out_dir) const
{
  const std::string t = "TargetedDataExtraction:";
  ExtractionSettings s;
  s.in = getStringList_("in");
  s.swath_windows_file = getStringOption_(t + "swath_windows_file");
  s.out_chrom = getStringOption_(t + "out_chrom");
  s.out_mobilogram = getStringOption_(t + "out_mobilogram");
  s.write_debug_files = getFlag_(t + "write_debug_files");
  s.write_chromatograms = getFlag_(t + "write_chromatograms");
  s.write_mobilograms = getFlag_(t + "write_mobilograms");
  s.enable_ms1 = getFlag_(t + "enable_ms1");
  s.matching_window_only = getFlag_(t + "matching_window_only");
  s.split_file_input = getFlag_(t + "split_file_input");
  s.sort_swath_maps = getFlag_(t + "sort_swath_maps");
  s.keep_cached_files = getFlag_(t + "keep_cached_files");
  s.force = getFlag_("force");

  const std::vector<std::string> disabled = getStringList_(t + "disable_features");
  const auto has = [&](const char* f) { return std::find(disabled.begin(), disabled.end(), f) != disabled.end(); };
  s.im.disabled = getStringOption_(t + "ion_mobility_mode") == "disabled";
  s.im.pasef = getFlag_(t + "pasef");
  s.im.no_im_calibration = s.im.disabled || has("no_IM_calibration");
  s.im.no_im_windowing = s.im.disabled || has("no_IM_windowing");
  s.im.use_ms1_im = getFlag_(t + "use_ms1_ion_mobility");

  // Chromatogram-to-transition mapping of chromatogram-only runs (calibrants and assays).
  const Param mapping_tree = getParam_().copy(t + "MRMMapping:", true);
  s.mapping = MRMMapping().getDefaults();
  s.irt_mapping = MRMMapping().getDefaults();
  const auto fromTree = [&](Param& target, const std::string& key, const std::string& source) {
    if (mapping_tree.exists(source)) target.setValue(key, mapping_tree.getValue(source), "");
  };
  for (const char* key : {"precursor_tolerance", "product_tolerance", "map_multiple_assays", "error_on_unmapped"})
    fromTree(s.mapping, key, key);
  fromTree(s.irt_mapping, "precursor_tolerance", "irt_precursor_tolerance");
  fromTree(s.irt_mapping, "product_tolerance", "irt_product_tolerance");
  fromTree(s.irt_mapping, "map_multiple_assays", "map_multiple_assays");
  fromTree(s.irt_mapping, "error_on_unmapped", "error_on_unmapped");

  // The "...WorkingInMemory" modes read each window into memory while it is processed.
  s.read_mode = getStringOption_(t + "readOptions");
  s.batching.load_into_memory = s.read_mode == "cacheWorkingInMemory" || s.read_mode == "workingInMemory";
  if (s.read_mode == "cacheWorkingInMemory") s.read_mode = "cache";
  else if (s.read_mode == "workingInMemory") s.read_mode = "normal";
  s.batching.batch_size = getIntOption_(t + "batchSize");
  s.batching.inner_batch_size = getIntOption_(t + "innerBatchSize");
  s.batching.max_concurrent_windows = getIntOption_(t + "maxConcurrentSwaths");
  s.cache_base = s.read_mode == "cache" ? resolveTempDirectory_(out_dir) : std::string();
  s.outer_loop_threads = getThreadOption_(t + "outer_loop_threads");
  s.ms1_isotopes = getIntOption_(t + "ms1_isotopes");
  s.debug_level = getIntOption_("debug");
  s.extraction_tree = getParam_().copy(t, true);
  s.calibration = getParam_().copy(t + "Calibration:", true);
  s.scoring = getParam_().copy(t + "Scoring:", true);
  s.library_tree = getParam_().copy(t + "Library:", true);
  s.mass_correction = getParam_().copy(t + "Calibration:MassIMCorrection:", true);
  s.rt_normalization = RtNormalizationOptions::fromParam(getParam_().copy(t + "Calibration:RTNormalization:", true),
                                                         !paramText(s.calibration, "rt_norm").empty());
  s.estimate_rt = getFlag(s.calibration, "windows:estimate_rt");
  s.user_rt = getDoubleOption_(t + "rt_extraction_window");
  return s;
}

void DRUVSweepPipeline::readExtractionWindows_(ExtractionSettings& s) const
{
  const std::string t = "TargetedDataExtraction:";
  ChromExtractParams& ms2 = s.ms2;
  ms2.min_upper_edge_dist = getDoubleOption_(t + "min_upper_edge_dist");
  ms2.mz_extraction_window = getDoubleOption_(t + "mz_extraction_window");
  ms2.ppm = getStringOption_(t + "mz_extraction_window_unit") == "ppm";
  ms2.im_extraction_window = getDoubleOption_(t + "ion_mobility_window");
  ms2.rt_extraction_window = getDoubleOption_(t + "rt_extraction_window");
  ms2.extraction_function = getStringOption_(t + "extraction_function");
  ms2.extra_rt_extraction_window = getDoubleOption_(t + "extra_rt_extraction_window");
  s.irt = s.ms1 = s.ms2;
  s.irt.mz_extraction_window = getDoubleOption_(t + "irt_mz_extraction_window");
  s.irt.ppm = getStringOption_(t + "irt_mz_extraction_window_unit") == "ppm";
  s.irt.im_extraction_window = getDoubleOption_(t + "irt_im_extraction_window");
  s.irt.rt_extraction_window = -1.0;
  s.ms1.mz_extraction_window = getDoubleOption_(t + "mz_extraction_window_ms1");
  s.ms1.ppm = getStringOption_(t + "mz_extraction_window_ms1_unit") == "ppm";
  s.ms1.im_extraction_window = s.im.use_ms1_im ? getDoubleOption_(t + "im_extraction_window_ms1") : -1.0;
  if (s.im.no_im_calibration)
  {
    s.irt.im_extraction_window = -1.0;
  }
  else if (s.irt.im_extraction_window == -1.0 && s.ms2.im_extraction_window != -1.0)
  {
    getThreadLocalLogWarn() << "Warning: irt_im_extraction_window is not set, this will lead to no ion mobility "
                               "calibration."
                            << std::endl;
  }
  if (s.im.no_im_windowing)
  {
    s.ms2.im_extraction_window = -1.0;
    s.ms1.im_extraction_window = -1.0;
  }
}

DRUVBase::ExitCodes DRUVSweepPipeline::checkCalibrationSettings_(ExtractionSettings& s) const
{
  auto& warn = getThreadLocalLogWarn();
  // The calibration settings are checked against their restrictions first (e.g. at least one
  // iRT bin): values from the command line or a parameter file outside them end the run as bad
  // parameters instead of being wrapped or misread.
  {
    Param checked = s.calibration;
    for (const char* key : {"MassIMCorrection:", "RTNormalization:", "rt_norm", "tr_irt_priority_sampling"})
    {
      checked.remove(key);
    }
    CalibrationWorkflow().setParameters(checked);
  }
  s.auto_irt = getFlag(s.calibration, "auto_irt:enabled");
  const std::string linear = paramText(s.calibration, "files:linear_irt_file");
  s.priority = paramText(s.calibration, "tr_irt_priority_sampling");
  s.rt_norm = paramText(s.calibration, "rt_norm");
  // Negative values never reach here: the defaults hold a minimum of 1.
  const int bins =
    s.calibration.exists("auto_irt:irt_bins") ? static_cast<int>(s.calibration.getValue("auto_irt:irt_bins")) : 0;
  const int per_bin = s.calibration.exists("auto_irt:irt_peptides_per_bin")
                        ? static_cast<int>(s.calibration.getValue("auto_irt:irt_peptides_per_bin"))
                        : 0;
  if (!linear.empty())
  {
    if (s.auto_irt || !s.priority.empty())
    {
      warn << "TargetedDataExtraction:Calibration:files:linear_irt_file provided -> disabling auto_irt and ignoring "
              "tr_irt_priority_sampling."
           << std::endl;
    }
    s.auto_irt = false;
    s.calibration.setValue("auto_irt:enabled", "false", "");
    s.priority.clear();
    s.calibration.setValue("tr_irt_priority_sampling", "", "");
  }
  if (s.rt_norm.empty() && linear.empty() && !s.auto_irt)
  {
    getThreadLocalLogInfo()
      << "Neither rt_norm nor linear iRT peptides nor auto_irt are configured; a null RT transformation will be used."
      << std::endl;
  }
  if (s.auto_irt && bins <= 0)
  {
    writeLogError_("Parameter error: TargetedDataExtraction:Calibration:auto_irt:irt_bins must be > 0 when auto_irt is "
                   "enabled.");
    return TOOL_CHECK_FAILED;
  }
  if (s.auto_irt && per_bin <= 0)
  {
    writeLogError_("Parameter error: TargetedDataExtraction:Calibration:auto_irt:irt_peptides_per_bin must be > 0 "
                   "when auto_irt is enabled.");
    return TOOL_CHECK_FAILED;
  }
  if (!s.priority.empty())
  {
    if (s.auto_irt)
    {
      if (!File::exists(s.priority))
      {
        writeLogError_("Parameter error: Priority iRT file does not exist: " + s.priority);
        return TOOL_CHECK_FAILED;
      }
      if (FileHandler::getType(s.priority) != FileTypes::TSV)
      {
        writeLogError_("Parameter error: Priority iRT file must be in TSV format.");
        return TOOL_CHECK_FAILED;
      }
    }
    else
    {
      warn << "Priority iRT sampling file provided but auto_irt is disabled; ignoring: " << s.priority << std::endl;
      s.priority.clear();
    }
  }
  return SUCCESS;
}

Param DRUVSweepPipeline::adjustScoringTree_(const ExtractionSettings& s, bool enable_ipf) const
{
  const std::string t = "TargetedDataExtraction:";
  Param scoring = s.scoring;
  scoring.setValue("use_ms1_ion_mobility", getStringOption_(t + "use_ms1_ion_mobility"), "");
  scoring.setValue("Scores:use_elution_model_score", getFlag_(t + "use_elution_model_score") ? "true" : "false", "");
  // "auto" score switches follow the extraction they need; "true" and "false" stand as given.
  for (const auto& [key, follows] : {std::pair{"Scores:use_ms1_correlation", s.enable_ms1},
                                     std::pair{"Scores:use_ms1_fullscan", s.enable_ms1},
                                     std::pair{"Scores:use_uis_scores", enable_ipf}})
  {
    const std::string value = paramText(scoring, key);
    if (value != "true" && value != "false") scoring.setValue(key, follows ? "true" : "false", "");
  }
  if (getFlag(scoring, "TransitionGroupPicker:compute_peak_shape_metrics"))
  {
    scoring.setValue("Scores:use_peak_shape_metrics", "true", "");
  }
  return scoring;
}

std::vector<std::string> DRUVSweepPipeline::calibrationPriorityPeptides_(const ExtractionSettings& s)
{
  if (!s.auto_irt) return {};
  std::vector<std::string> paths;
  for (const char* kit : {"/CHEMISTRY/irtkit.tsv", "/CHEMISTRY/cirtkit.tsv"})
  {
    const std::string path = File::getZelvorDataPath() + kit;
    if (File::exists(path)) paths.push_back(path);
  }
  if (!s.priority.empty()) paths.push_back(s.priority);
  const auto peptides = loadPriorityPeptides_(paths, TransitionTSVFile().getDefaults());
  return {peptides.begin(), peptides.end()};
}

std::vector<std::vector<std::string>> DRUVSweepPipeline::groupRuns_(const ExtractionSettings& s)
{
  std::vector<std::vector<std::string>> runs;
  if (s.split_file_input) runs.push_back(s.in);
  else
    for (const auto& f : s.in) runs.push_back({f});

  // Per-run outputs are named by the stem of the run's first file: two runs with one stem
  // would overwrite each other's files.
  const bool per_run_outputs = !s.out_chrom.empty() || !s.out_mobilogram.empty() || s.write_chromatograms ||
                               s.write_mobilograms || s.write_debug_files ||
                               !paramText(s.extraction_tree, "irt_trafo").empty() ||
                               !paramText(s.extraction_tree, "irt_mzml").empty();
  if (per_run_outputs && runs.size() > 1)
  {
    std::map<std::string, std::string> seen;
    for (const auto& run : runs)
    {
      const std::string stem = runStem_(run);
      const auto [it, inserted] = seen.emplace(stem, run.empty() ? std::string() : run.front());
      if (!inserted)
      {
        throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                          "The runs '" + it->second + "' and '" + run.front() +
                                            "' share the file stem '" + stem +
                                            "', so their per-run outputs would have the same names. Rename one of "
                                            "the input files or switch the per-run outputs off.");
      }
    }
  }
  return runs;
}

DRUVSweepPipeline::RunOutputs DRUVSweepPipeline::resolveRunOutputs_(const ExtractionSettings& s,
                                                                    const std::vector<std::string>& run_files,
                                                                    std::size_t run_count,
                                                                    const std::string& out_dir) const
{
  auto& info = getThreadLocalLogInfo();
  const std::string stem = runStem_(run_files);
  const auto resolve = [&](const std::string& given, bool write_default, const std::string& tag,
                           const std::string& extension, const std::string& announcement) {
    if (!given.empty()) return run_count > 1 ? perRunUserPath_(given, stem) : given;
    if (!write_default) return std::string();
    const std::string path = defaultRunOutputPath_(run_files, out_dir, tag, extension);
    info << announcement << path << std::endl;
    return path;
  };
  RunOutputs o;
  o.mass_correction = s.mass_correction;
  o.irt_trafo = resolve(paramText(s.extraction_tree, "irt_trafo"), s.write_debug_files, "debug.irt", "trafoXML",
                        "Auto-writing RT transformation debug output to ");
  o.irt_mzml = resolve(paramText(s.extraction_tree, "irt_mzml"), s.write_debug_files, "debug.irt", "mzML",
                       "Auto-writing iRT chromatogram debug output to ");
  const std::string debug_mz = resolve(paramText(s.mass_correction, "debug_mz_file"), s.write_debug_files, "debug.mz",
                                       "txt", "Auto-writing m/z calibration debug output to ");
  std::string debug_im;
  if (s.im.disabled)
  {
    if (!paramText(s.mass_correction, "debug_im_file").empty() || s.write_debug_files)
    {
      info << "Ion mobility mode is disabled; suppressing ion mobility calibration debug output for this run."
           << std::endl;
    }
  }
  else
  {
    debug_im = resolve(paramText(s.mass_correction, "debug_im_file"), s.write_debug_files, "debug.im", "txt",
                       "Auto-writing ion mobility calibration debug output to ");
  }
  o.mass_correction.setValue("debug_mz_file", debug_mz, "");
  o.mass_correction.setValue("debug_im_file", debug_im, "");
  return o;
}

void DRUVSweepPipeline::resolveTraceOutputs_(const ExtractionSettings& s, const std::vector<std::string>& run_files,
                                             std::size_t run_count, const std::string& out_dir, bool parquet,
                                             RunOutputs& o) const
{
  auto& info = getThreadLocalLogInfo();
  const std::string stem = runStem_(run_files);
  if (!s.out_chrom.empty()) o.chromatograms = run_count > 1 ? perRunUserPath_(s.out_chrom, stem) : s.out_chrom;
  else if (s.write_chromatograms)
  {
    o.chromatograms = defaultRunOutputPath_(run_files, out_dir, "chrom", parquet ? "xic" : "sqMass");
    info << "Auto-writing chromatograms to " << o.chromatograms << std::endl;
  }
  if (s.im.disabled)
  {
    if (!s.out_mobilogram.empty() || s.write_mobilograms)
    {
      info << "Ion mobility mode is disabled; suppressing mobilogram output for this run." << std::endl;
    }
  }
  else if (!s.out_mobilogram.empty())
  {
    o.mobilograms = run_count > 1 ? perRunUserPath_(s.out_mobilogram, stem) : s.out_mobilogram;
  }
  else if (s.write_mobilograms)
  {
    o.mobilograms = defaultRunOutputPath_(run_files, out_dir, "mobi", "xim");
    info << "Auto-writing mobilograms to " << o.mobilograms << std::endl;
  }
}

void DRUVSweepPipeline::calibrateRun_(const ExtractionSettings& s, RunState& run, const RunOutputs& outputs,
                                      const std::vector<std::string>& priority_peptides, std::size_t run_index,
                                      std::size_t run_count)
{
  if (!s.rt_norm.empty())
  {
    TransformationXMLFile().load(s.rt_norm, run.transformation);
    RtModelFit::fitModel(run.transformation, s.rt_normalization.model.method, s.rt_normalization.model);
    return;
  }
  CalibrationWorkflow workflow;
  Param cal = s.calibration;
  for (const char* key : {"MassIMCorrection:", "RTNormalization:"}) cal.remove(key);
  cal.remove("rt_norm");
  cal.remove("tr_irt_priority_sampling");
  workflow.setParameters(cal);
  workflow.setLogType(log_type_);
  workflow.setMappingParameters(s.irt_mapping);
  const CalibrationWorkflow::IrtStrategy strategy = workflow.determineIrtStrategy(run.library, run_count);
  if (strategy == CalibrationWorkflow::NO_IRT) return;

  Param mass_correction = outputs.mass_correction;
  mass_correction.setValue("mz_extraction_window", run.irt.mz_extraction_window, "");
  mass_correction.setValue("mz_extraction_window_ppm", run.irt.ppm ? "true" : "false", "");
  mass_correction.setValue("im_extraction_window", run.irt.im_extraction_window, "");
  const auto experiments = workflow.chooseCalibrants(strategy, run.maps, run.library, run.ms1, run.irt,
                                                     run.im.pasef, s.outer_loop_threads, priority_peptides, run_index);
  const auto result = workflow.performCalibration(run.maps, run.library, run.ms2, run.ms1, experiments, run.scoring,
                                                  run.irt, s.rt_normalization, mass_correction, run.im.pasef,
                                                  outputs.irt_trafo, outputs.irt_mzml, s.debug_level);
  run.transformation = result.transformation;
  run.mz_correction = result.mz_correction;
  auto& info = getThreadLocalLogInfo();
  info << "RT calibration of run " << (run_index + 1) << ": " << result.inliers << " of " << result.calibrants_found
       << " calibrant peptides, slope " << result.slope << ", intercept " << result.intercept;
  if (result.rt_window >= 0) info << ", RT extraction window " << result.rt_window << " s";
  const auto& profile = run.ms2.rt_window_profile;
  if (result.rt_window >= 0 && !profile.empty())
  {
    const auto [narrowest, widest] = std::minmax_element(
      profile.begin(), profile.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    info << " (along the run " << narrowest->second << "-" << std::min(widest->second, result.rt_window) << " s)";
  }
  info << ", " << result.model << " model";
  if (result.lowess_span > 0) info << " (span " << result.lowess_span << ")";
  info << std::endl;
}

std::size_t DRUVSweepPipeline::extractRunOnce_(const ExtractionSettings& s, RunState& run, const RunOutputs& outputs,
                                               const ChromExtractParams& ms2, GlimraResultWriter& writer,
                                               bool retry)
{
  if (retry && !outputs.chromatograms.empty()) removeWorkingPath(outputs.chromatograms);
  if (retry && !outputs.mobilograms.empty()) removeWorkingPath(outputs.mobilograms);
  Interfaces::IMSDataConsumer* consumer = nullptr;
  prepareChromOutput(&consumer, run.settings, run.library, outputs.chromatograms,
                     static_cast<std::uint64_t>(run.run_id), run.first_file);
  std::unique_ptr<Interfaces::IMSDataConsumer> owned(consumer);
  std::unique_ptr<MobilogramParquetConsumer> mobilograms;
  prepareMobilogramOutput(mobilograms, run.settings, run.library, outputs.mobilograms,
                          static_cast<std::uint64_t>(run.run_id), run.first_file);
  // The feature rows are written by a thread of their own, the stage's serial step: with more
  // than two threads, the extraction leaves it a core.
  int extraction_threads = s.outer_loop_threads;
  const int thread_limit = static_cast<int>(SysInfo::getThreadLimit());
  if (extraction_threads <= 0 && thread_limit > 2) extraction_threads = thread_limit - 1;
  GlimraWorkflow workflow({.enable_ms1 = s.enable_ms1,
                           .use_ms1_im = run.im.use_ms1_im,
                           .matching_window_only = s.matching_window_only,
                           .pasef = run.im.pasef,
                           .chromatogram_only = run.chromatogram_only,
                           .outer_loop_threads = extraction_threads,
                           .keep_low_quality = true}); // the export drops them, after the statistics
  workflow.setLogType(log_type_);
  workflow.setMappingParameters(s.mapping);
  // Feature rows go to the working file in transactions as they come, so memory does not grow
  // with them; their score columns are laid out on the extraction's threads.
  GlimraFeatureRowStream rows(writer, run.run_id);
  const GlimraWorkflow::Input input{.maps = run.maps,
                                    .trafo = run.transformation,
                                    .ms2 = ms2,
                                    .ms1 = run.ms1,
                                    .scoring = run.scoring,
                                    .library = run.library,
                                    .chromatograms = outputs.chromatograms.empty() ? nullptr : consumer,
                                    .ms1_isotopes = s.ms1_isotopes,
                                    .correction = run.mz_correction,
                                    .mobilograms = mobilograms.get()};
  workflow.performExtraction(input, s.batching, [&](GRZFeatureBatch&& records) { rows.add(std::move(records)); });
  // The rows written last are freed beside what follows.
  run_releases_.push_back(rows.finish());
  if (mobilograms) mobilograms->finalize();
  // The chromatogram file appears under its name only when finished.
  if (auto* sql = dynamic_cast<MSDataSqlConsumer*>(consumer)) sql->finish();
  else if (auto* mzml = dynamic_cast<MSDataWritingConsumer*>(consumer)) mzml->finish();
  else if (auto* xic = dynamic_cast<MSChromatogramParquetConsumer*>(consumer)) xic->finalize();
  return rows.rows();
}

std::size_t DRUVSweepPipeline::extractRunWithRetry_(const ExtractionSettings& s, RunState& run,
                                                    const RunOutputs& outputs, GlimraResultWriter& writer)
{
  auto& warn = getThreadLocalLogWarn();
  writer.addRun(run.run_id, run.first_file);
  std::size_t rows = extractRunOnce_(s, run, outputs, run.ms2, writer, false);
  // RT-window estimation may narrow the window until nothing is found: retry once with the user's window.
  if (rows == 0 && s.estimate_rt && s.user_rt > 0 && run.ms2.rt_extraction_window > 0 &&
      s.user_rt > run.ms2.rt_extraction_window + 1e-6)
  {
    warn << "Extraction produced zero feature rows for run '" << run.first_file
         << "' after RT-window estimation narrowed the extraction window from " << s.user_rt << " to "
         << run.ms2.rt_extraction_window << " seconds. Retrying this run once with the original user RT window."
         << std::endl;
    ChromExtractParams wide = run.ms2;
    wide.rt_extraction_window = s.user_rt;
    wide.rt_window_profile.clear();
    writer.clearRun(run.run_id);
    rows = extractRunOnce_(s, run, outputs, wide, writer, true);
    if (rows > 0)
    {
      getThreadLocalLogInfo() << "Retry with the original RT window recovered " << rows
                              << " extracted feature rows for run '" << run.first_file << "'." << std::endl;
    }
    else
    {
      warn << "Retry with the original RT window still produced zero feature rows for run '" << run.first_file
           << "'." << std::endl;
    }
  }
  return rows;
}

DRUVSweepPipeline::LoadedRun DRUVSweepPipeline::loadRun_(const ExtractionSettings& s,
                                                         const std::vector<std::string>& run_files)
{
  LoadedRun run;
  std::string run_cache = s.cache_base;
  if (s.read_mode == "cache")
  {
    run.cache_dir = std::make_unique<TempDir>(s.cache_base, s.keep_cached_files);
    run_cache = run.cache_dir->getPath();
  }
  run.settings = std::make_shared<ExperimentalSettings>();
  std::vector<std::string> map_files;
  run.loaded = loadSwathFiles(run_files, run.settings, run.maps, map_files, s.split_file_input, run_cache, s.read_mode,
                              s.swath_windows_file, s.ms2.min_upper_edge_dist, s.force, s.sort_swath_maps,
                              s.matching_window_only);
  return run;
}

PoolResult<DRUVSweepPipeline::LoadedRun> DRUVSweepPipeline::startFirstRunLoad_(const ExtractionSettings& s)
{
  if (SysInfo::getThreadLimit() < 2) return {};
  // Failures wait in the future until the extraction asks for the run, as if it loaded it then.
  return PoolResult<LoadedRun>([this, s]() { return loadRun_(s, groupRuns_(s).front()); });
}

std::optional<std::size_t> DRUVSweepPipeline::extractRun_(const ExtractionSettings& s, RunState& run,
                                           const std::vector<std::string>& run_files, std::size_t run_index,
                                           std::size_t run_count, const std::vector<std::string>& priority_peptides,
                                           GlimraResultWriter& writer, const std::string& out_dir, bool parquet,
                                           PoolResult<LoadedRun>* preloaded)
{
  run.first_file = run_files.empty() ? std::string() : run_files.front();
  run.ms2 = s.ms2;
  run.ms1 = s.ms1;
  run.irt = s.irt;
  run.transformation = TransformationDescription();
  run.mz_correction = MzCorrection();

  LoadedRun loaded = preloaded && preloaded->valid() ? preloaded->get() : loadRun_(s, run_files);
  if (!loaded.loaded) return std::nullopt;
  run.settings = std::move(loaded.settings);
  run.maps = std::move(loaded.maps);
  std::unique_ptr<TempDir> cache_dir = std::move(loaded.cache_dir);

  run.im = IonMobilityRunPolicy::apply(s.im, !s.im.disabled && detectPasefWindows_(run.maps), run.ms2, run.ms1,
                                       run.irt, run.scoring);
  if (run.im.pasef) IonMobilityRunPolicy::requireLibraryIonMobility(run.library);

  RunOutputs outputs = resolveRunOutputs_(s, run_files, run_count, out_dir);
  run.chromatogram_only =
    std::none_of(run.maps.begin(), run.maps.end(), [](const Glimra::SwathMap& m) { return m.ms1; }) &&
    std::all_of(run.maps.begin(), run.maps.end(),
                [](const Glimra::SwathMap& m) { return !m.sptr || m.sptr->getNrSpectra() == 0; });
  calibrateRun_(s, run, outputs, priority_peptides, run_index, run_count);
  IonMobilityRunPolicy::applyFloors(run.im, run.ms2, run.ms1, run.irt);

  run.run_id = RunOutputPaths::drawRunIdentifier();
  resolveTraceOutputs_(s, run_files, run_count, out_dir, parquet, outputs);
  const std::size_t rows = extractRunWithRetry_(s, run, outputs, writer);
  getThreadLocalLogInfo() << "Run " << (run_index + 1) << " ('" << run.first_file << "'): " << rows
                          << " feature rows." << std::endl;
  // The run's spectra are released on several threads (one takes a while over millions of them),
  // beside the next run or the rescoring when more than one thread is allowed; the cache
  // directory goes after them.
  auto release = [maps = std::move(run.maps), cache_dir = std::move(cache_dir)]() mutable {
    parallelFor(maps.size(), [&](std::size_t m) { maps[m].sptr.reset(); },
                {.workers = ParallelWorkers::PlainThreads});
    maps.clear();
    cache_dir.reset();
    FreedMemory::returnToSystem();
  };
  run.maps.clear();
  if (SysInfo::getThreadLimit() > 1) run_releases_.push_back(std::async(std::launch::async, std::move(release)));
  else release();
  return rows;
}

void DRUVSweepPipeline::makeWorkingFile_(const std::string& prepared_library, const std::string& working_file,
                                         WorkflowFormat format)
{
  removeWorkingPath(working_file);
  if (format == WorkflowFormat::SQLITE) GlimraGRZWriter::createFromLibrary(prepared_library, working_file);
}

std::shared_future<void> DRUVSweepPipeline::startPreparedLibraryWrite_(
  std::shared_ptr<const GlimraLibraryPreparation::NormalizedLibrary> unwritten, const std::string& prepared_library,
  const std::string& working_file, WorkflowFormat format, bool library_file_kept)
{
  if (!unwritten) return {};
  // A prepared library that is not kept needs no file of its own: it is written straight into
  // the working file (which starts as its copy; the result tables come with the file's writer).
  const bool straight = format == WorkflowFormat::SQLITE && !library_file_kept;
  const auto write = [straight, prepared_library, working_file, format](
                       const GlimraLibraryPreparation::NormalizedLibrary& library) {
    if (straight)
    {
      removeWorkingPath(working_file);
      GlimraLibraryPreparation::writePQP(library, working_file);
    }
    else
    {
      GlimraLibraryPreparation::writePQP(library, prepared_library);
      makeWorkingFile_(prepared_library, working_file, format);
    }
  };
  if (SysInfo::getThreadLimit() < 2)
  {
    write(*unwritten);
    std::promise<void> done;
    done.set_value();
    return done.get_future().share();
  }
  auto written = std::make_shared<std::promise<void>>();
  std::shared_future<void> done = written->get_future().share();
  library_write_ = std::async(std::launch::async, [unwritten = std::move(unwritten), write, written]() mutable {
    try
    {
      write(*unwritten);
      written->set_value();
    }
    catch (...)
    {
      written->set_exception(std::current_exception());
    }
    // Freed here, not on the extraction's thread, and after the extraction's writer may begin.
    unwritten.reset();
  });
  return done;
}

DRUVBase::ExitCodes DRUVSweepPipeline::runExtractionToWorkflow_(
  const std::string& prepared_library, const std::string& working_file, WorkflowFormat format, bool enable_ipf,
  const std::string& out_dir, ExtractionSettings settings, PoolResult<LoadedRun> first_run,
  std::shared_ptr<const GlimraLibraryPreparation::NormalizedLibrary> unwritten, std::shared_future<void> library_written)
{
  if (const ExitCodes rc = checkCalibrationSettings_(settings); rc != SUCCESS) return rc;
  if (!settings.swath_windows_file.empty())
  {
    std::vector<double> lower, upper;
    SwathWindowLoader::readSwathWindows(settings.swath_windows_file, lower, upper);
  }
  const Param scoring = adjustScoringTree_(settings, enable_ipf);

  // Library and working file. A library in memory is taken as reading its file would give it;
  // the working file is made once the library is written, and opened at the first run's rows.
  RunState run;
  const bool parquet = format == WorkflowFormat::PARQUET;
  if (unwritten)
  {
    ProgressLogger progress;
    progress.setLogType(log_type_);
    progress.startProgress(0, 1, "Take the prepared library from memory");
    run.library = TransitionPQPFile::storedFormByID(unwritten->list, prepared_library);
    unwritten.reset();
    progress.endProgress();
    if (!library_written.valid()) makeWorkingFile_(prepared_library, working_file, format);
  }
  else
  {
    run.library = loadTransitionList(FileTypes::PQP, prepared_library, settings.library_tree);
    makeWorkingFile_(prepared_library, working_file, format);
  }
  const std::vector<std::string> priority_peptides = calibrationPriorityPeptides_(settings);
  const auto runs = groupRuns_(settings);

  // The GRZPQ archive holds every run in pending state until the commit after the last run: a
  // failed run leaves no archive behind. The writer is made when the first rows arrive, so that
  // the extraction need not wait for the working file (unless the library is large).
  DeferredResultWriter deferred_writer(
    [&]() -> std::unique_ptr<GlimraResultWriter> {
      if (library_written.valid()) library_written.get();
      if (parquet) return std::make_unique<GlimraGRZParquetWriter>(working_file, prepared_library);
      return std::make_unique<GlimraGRZWriter>(working_file);
    },
    run.library.transitions.size() <= MAX_TRANSITIONS_EXTRACTED_BESIDE_THE_LIBRARY_WRITE);
  GlimraResultWriter* writer = &deferred_writer;
  // The calibration corrects ion mobilities in place; every run starts from the library's values.
  std::vector<double> kept_im, kept_transition_im;
  for (const auto& c : run.library.compounds) kept_im.push_back(c.drift_time);
  for (const auto& tr : run.library.transitions) kept_transition_im.push_back(tr.precursor_im);

  std::size_t total = 0;
  for (std::size_t k = 0; k < runs.size(); ++k)
  {
    for (std::size_t i = 0; i < run.library.compounds.size(); ++i) run.library.compounds[i].drift_time = kept_im[i];
    for (std::size_t i = 0; i < run.library.transitions.size(); ++i)
    {
      run.library.transitions[i].precursor_im = kept_transition_im[i];
    }
    run.scoring = scoring;
    const auto rows = extractRun_(settings, run, runs[k], k, runs.size(), priority_peptides, *writer, out_dir, parquet,
                                  k == 0 ? &first_run : nullptr);
    if (!rows)
    {
      getThreadLocalLogError() << "Failed to load SWATH files for run " << (k + 1) << "." << std::endl;
      return TOOL_CHECK_FAILED;
    }
    total += *rows;
  }

  if (total > 0)
  {
    writer->commit();
    // One thread takes a while over the library's many small strings: it goes beside the rescoring.
    library_release_ = PoolResult<void>([library = std::move(run.library)]() mutable {
      library = Glimra::LightTargetedExperiment();
    });
    return SUCCESS;
  }
  throw Exception::NoResult(
    __FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
    "Targeted extraction produced zero Glimra feature rows across all runs. If RT-window estimation was enabled, try "
    "disabling 'TargetedDataExtraction:Calibration:windows:estimate_rt', increasing "
    "'TargetedDataExtraction:rt_extraction_window', or increasing "
    "'TargetedDataExtraction:Calibration:windows:min_rt_window'.");
}
