// SweepPipeline: the extraction stage (calibration, targeted extraction and scoring of every
// run into the working GRZ file).
#include "DRUVSweepPipeline.h"

#include <zelvor/analysis/dia/calibration/CalibrationWorkflow.h>
#include <zelvor/analysis/dia/library/PrecursorEvidenceScreen.h>
#include <zelvor/analysis/dia/extraction/ChromExtractParams.h>
#include <zelvor/analysis/dia/extraction/GlimraWorkflow.h>
#include <zelvor/analysis/dia/extraction/MRMMapping.h>
#include <zelvor/analysis/dia/runs/SwathWindowLoader.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/base/FileHandler.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/UniqueIdGenerator.h>
#include <zelvor/format/grz/GlimraGRZWriter.h>
#include <zelvor/format/grzpq/GlimraGRZParquetWriter.h>
#include <zelvor/format/parquet/MSChromatogramParquetConsumer.h>
#include <zelvor/format/mzml/MSDataWritingConsumer.h>
#include <zelvor/format/parquet/MobilogramParquetConsumer.h>
#include <zelvor/format/sqmass/MSDataSqlConsumer.h>
#include <zelvor/format/trafoxml/TransformationXMLFile.h>
#include <zelvor/format/transitiontsv/TransitionTSVFile.h>
#include <zelvor/kernel/ExperimentalSettings.h>
#include <zelvor/kernel/IMSDataConsumer.h>
#include <zelvor/kernel/TransformationDescription.h>

#include <algorithm>
#include <cmath>
#include <map>

using namespace Zelvor;

namespace
{
  constexpr double PASEF_IM_WINDOW = 0.06;

  std::string paramText(const Param& p, const std::string& key)
  {
    return p.exists(key) ? p.getValue(key).toString(true) : std::string();
  }
} // namespace

std::string DRUVSweepPipeline::runStem_(const std::vector<std::string>& run_files)
{
  return run_files.empty() ? std::string("SweepPipeline") : File::stemName(run_files.front());
}

std::string DRUVSweepPipeline::defaultRunOutputPath_(const std::vector<std::string>& run_files,
                                                     const std::string& out_dir, const std::string& tag,
                                                     const std::string& extension)
{
  return File::absolutePath(out_dir) + "/" + runStem_(run_files) + "." + tag + "." + extension;
}

std::string DRUVSweepPipeline::perRunUserPath_(const std::string& path, const std::string& stem)
{
  const std::string dir = File::path(path);
  const std::string name = stem + "_" + File::basename(path);
  return dir.empty() ? name : dir + "/" + name;
}

std::int64_t DRUVSweepPipeline::drawRunIdentifier_()
{
  // The top bit is dropped so that the identifier fits a signed 64-bit column; 0 is redrawn.
  std::int64_t id = 0;
  while (id == 0) id = static_cast<std::int64_t>(UniqueIdGenerator::getUniqueId() >> 1);
  return id;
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

DRUVBase::ExitCodes DRUVSweepPipeline::runExtractionToWorkflow_(const std::string& prepared_library,
                                                                const std::string& working_file,
                                                                WorkflowFormat format, bool enable_ipf,
                                                                const std::string& out_dir)
{
  const std::string t = "TargetedDataExtraction:";
  auto& info = getThreadLocalLogInfo();
  auto& warn = getThreadLocalLogWarn();

  // Run-independent settings.
  const std::vector<std::string> in = getStringList_("in");
  const std::string swath_windows_file = getStringOption_(t + "swath_windows_file");
  const std::string out_chrom = getStringOption_(t + "out_chrom");
  const std::string out_mobilogram = getStringOption_(t + "out_mobilogram");
  const bool write_debug_files = isTrueText(getStringOption_(t + "write_debug_files"));
  const bool write_chromatograms = isTrueText(getStringOption_(t + "write_chromatograms"));
  const bool write_mobilograms = isTrueText(getStringOption_(t + "write_mobilograms"));
  const bool enable_ms1 = isTrueText(getStringOption_(t + "enable_ms1"));
  const bool matching_window_only = isTrueText(getStringOption_(t + "matching_window_only"));
  const bool use_ms1_im = isTrueText(getStringOption_(t + "use_ms1_ion_mobility"));
  const bool split_file_input = getFlag_(t + "split_file_input");
  const bool use_elution_model_score = getFlag_(t + "use_elution_model_score");
  const bool pasef_flag = getFlag_(t + "pasef");
  const bool sort_swath_maps = getFlag_(t + "sort_swath_maps");
  const bool keep_cached_files = getFlag_(t + "keep_cached_files");
  const bool im_disabled = getStringOption_(t + "ion_mobility_mode") == "disabled";
  const std::vector<std::string> disabled = getStringList_(t + "disable_features");
  // Chromatogram-to-transition mapping of chromatogram-only runs (calibrants and assays).
  const Param mapping_tree = getParam_().copy(t + "MRMMapping:", true);
  Param mapping = MRMMapping().getDefaults(), irt_mapping = MRMMapping().getDefaults();
  const auto fromTree = [&](Param& target, const std::string& key, const std::string& source) {
    if (mapping_tree.exists(source)) target.setValue(key, mapping_tree.getValue(source), "");
  };
  for (const char* key : {"precursor_tolerance", "product_tolerance", "map_multiple_assays", "error_on_unmapped"})
    fromTree(mapping, key, key);
  fromTree(irt_mapping, "precursor_tolerance", "irt_precursor_tolerance");
  fromTree(irt_mapping, "product_tolerance", "irt_product_tolerance");
  fromTree(irt_mapping, "map_multiple_assays", "map_multiple_assays");
  fromTree(irt_mapping, "error_on_unmapped", "error_on_unmapped");
  const auto has = [&](const char* f) { return std::find(disabled.begin(), disabled.end(), f) != disabled.end(); };
  const bool no_im_calibration = im_disabled || has("no_IM_calibration");
  const bool no_im_windowing = im_disabled || has("no_IM_windowing");
  std::string read_mode = getStringOption_(t + "readOptions");
  if (read_mode == "cacheWorkingInMemory") read_mode = "cache";
  else if (read_mode == "workingInMemory") read_mode = "normal";
  const std::string cache_base = read_mode == "cache" ? resolveTempDirectory_(out_dir) : std::string();
  const int outer_loop_threads = getIntOption_(t + "outer_loop_threads");
  const int ms1_isotopes = getIntOption_(t + "ms1_isotopes");
  const int debug_level = getIntOption_("debug");
  const Param extraction_tree = getParam_().copy(t, true);
  Param calibration = getParam_().copy(t + "Calibration:", true);
  Param scoring = getParam_().copy(t + "Scoring:", true);
  const Param library_tree = getParam_().copy(t + "Library:", true);

  // Calibration set-up. The calibration settings are checked against their restrictions first
  // (e.g. at least one iRT bin): values from the command line or a parameter file outside them
  // end the run as bad parameters instead of being wrapped or misread.
  {
    Param checked = calibration;
    for (const char* key : {"MassIMCorrection:", "RTNormalization:", "rt_norm", "tr_irt_priority_sampling"})
    {
      checked.remove(key);
    }
    CalibrationWorkflow().setParameters(checked);
  }
  bool auto_irt = paramText(calibration, "auto_irt:enabled") == "true";
  const std::string linear = paramText(calibration, "files:linear_irt_file");
  std::string priority = paramText(calibration, "tr_irt_priority_sampling");
  const std::string rt_norm = paramText(calibration, "rt_norm");
  // Negative values never reach here: the defaults hold a minimum of 1.
  const int bins = calibration.exists("auto_irt:irt_bins") ? static_cast<int>(calibration.getValue("auto_irt:irt_bins")) : 0;
  const int per_bin = calibration.exists("auto_irt:irt_peptides_per_bin")
                        ? static_cast<int>(calibration.getValue("auto_irt:irt_peptides_per_bin"))
                        : 0;
  if (!linear.empty())
  {
    if (auto_irt || !priority.empty())
    {
      warn << "TargetedDataExtraction:Calibration:files:linear_irt_file provided -> disabling auto_irt and ignoring "
              "tr_irt_priority_sampling."
           << std::endl;
    }
    auto_irt = false;
    calibration.setValue("auto_irt:enabled", "false", "");
    priority.clear();
    calibration.setValue("tr_irt_priority_sampling", "", "");
  }
  if (rt_norm.empty() && linear.empty() && !auto_irt)
  {
    info << "Neither rt_norm nor linear iRT peptides nor auto_irt are configured; a null RT transformation will be used."
         << std::endl;
  }
  if (auto_irt && bins <= 0)
  {
    writeLogError_("Parameter error: TargetedDataExtraction:Calibration:auto_irt:irt_bins must be > 0 when auto_irt is "
                   "enabled.");
    return TOOL_CHECK_FAILED;
  }
  if (auto_irt && per_bin <= 0)
  {
    writeLogError_("Parameter error: TargetedDataExtraction:Calibration:auto_irt:irt_peptides_per_bin must be > 0 "
                   "when auto_irt is enabled.");
    return TOOL_CHECK_FAILED;
  }
  if (!priority.empty())
  {
    if (auto_irt)
    {
      if (!File::exists(priority))
      {
        writeLogError_("Parameter error: Priority iRT file does not exist: " + priority);
        return TOOL_CHECK_FAILED;
      }
      if (FileHandler::getType(priority) != FileTypes::TSV)
      {
        writeLogError_("Parameter error: Priority iRT file must be in TSV format.");
        return TOOL_CHECK_FAILED;
      }
    }
    else
    {
      warn << "Priority iRT sampling file provided but auto_irt is disabled; ignoring: " << priority << std::endl;
      priority.clear();
    }
  }

  if (!swath_windows_file.empty())
  {
    std::vector<double> lower, upper;
    SwathWindowLoader::readSwathWindows(swath_windows_file, lower, upper);
  }

  // The three extraction sets.
  ChromExtractParams ms2_set, irt_set, ms1_set;
  ms2_set.min_upper_edge_dist = getDoubleOption_(t + "min_upper_edge_dist");
  ms2_set.mz_extraction_window = getDoubleOption_(t + "mz_extraction_window");
  ms2_set.ppm = getStringOption_(t + "mz_extraction_window_unit") == "ppm";
  ms2_set.im_extraction_window = getDoubleOption_(t + "ion_mobility_window");
  ms2_set.rt_extraction_window = getDoubleOption_(t + "rt_extraction_window");
  ms2_set.extraction_function = getStringOption_(t + "extraction_function");
  ms2_set.extra_rt_extraction_window = getDoubleOption_(t + "extra_rt_extraction_window");
  irt_set = ms2_set;
  irt_set.mz_extraction_window = getDoubleOption_(t + "irt_mz_extraction_window");
  irt_set.ppm = getStringOption_(t + "irt_mz_extraction_window_unit") == "ppm";
  irt_set.im_extraction_window = getDoubleOption_(t + "irt_im_extraction_window");
  irt_set.rt_extraction_window = -1.0;
  ms1_set = ms2_set;
  ms1_set.mz_extraction_window = getDoubleOption_(t + "mz_extraction_window_ms1");
  ms1_set.ppm = getStringOption_(t + "mz_extraction_window_ms1_unit") == "ppm";
  ms1_set.im_extraction_window = use_ms1_im ? getDoubleOption_(t + "im_extraction_window_ms1") : -1.0;
  if (no_im_calibration)
  {
    irt_set.im_extraction_window = -1.0;
  }
  else if (irt_set.im_extraction_window == -1.0 && ms2_set.im_extraction_window != -1.0)
  {
    warn << "Warning: irt_im_extraction_window is not set, this will lead to no ion mobility calibration." << std::endl;
  }
  if (no_im_windowing)
  {
    ms2_set.im_extraction_window = -1.0;
    ms1_set.im_extraction_window = -1.0;
  }

  // Scoring tree adjustments.
  scoring.setValue("use_ms1_ion_mobility", getStringOption_(t + "use_ms1_ion_mobility"), "");
  scoring.setValue("Scores:use_elution_model_score", use_elution_model_score ? "true" : "false", "");
  if (enable_ms1)
  {
    scoring.setValue("Scores:use_ms1_correlation", "true", "");
    scoring.setValue("Scores:use_ms1_fullscan", "true", "");
  }
  if (enable_ipf) scoring.setValue("Scores:use_uis_scores", "true", "");
  if (paramText(scoring, "TransitionGroupPicker:compute_peak_shape_metrics") == "true")
  {
    scoring.setValue("Scores:use_peak_shape_metrics", "true", "");
  }

  // Library and working file.
  Glimra::LightTargetedExperiment library = loadTransitionList(FileTypes::PQP, prepared_library, library_tree);
  removeExistingPath_(working_file);
  const bool parquet = format == WorkflowFormat::PARQUET;
  if (!parquet) GlimraGRZWriter::createFromLibrary(prepared_library, working_file);

  std::set<std::string> priority_peptides;
  if (auto_irt)
  {
    std::vector<std::string> paths;
    for (const char* kit : {"/CHEMISTRY/irtkit.tsv", "/CHEMISTRY/cirtkit.tsv"})
    {
      const std::string path = File::getZelvorDataPath() + kit;
      if (File::exists(path)) paths.push_back(path);
    }
    if (!priority.empty()) paths.push_back(priority);
    priority_peptides = loadPriorityPeptides_(paths, TransitionTSVFile().getDefaults());
  }

  // Runs.
  std::vector<std::vector<std::string>> runs;
  if (split_file_input) runs.push_back(in);
  else
    for (const auto& f : in) runs.push_back({f});

  // Per-run outputs are named by the stem of the run's first file: two runs with one stem
  // would overwrite each other's files.
  const bool per_run_outputs = !out_chrom.empty() || !out_mobilogram.empty() || write_chromatograms ||
                               write_mobilograms || write_debug_files ||
                               !paramText(extraction_tree, "irt_trafo").empty() ||
                               !paramText(extraction_tree, "irt_mzml").empty();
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

  // The GRZPQ archive holds every run in pending state until the commit after the last run: a
  // failed run leaves no archive behind.
  std::unique_ptr<GlimraResultWriter> writer;
  if (parquet) writer = std::make_unique<GlimraGRZParquetWriter>(working_file, prepared_library);
  else writer = std::make_unique<GlimraGRZWriter>(working_file);
  // The calibration corrects ion mobilities in place; every run starts from the library's values.
  std::vector<double> kept_im, kept_transition_im;
  for (const auto& c : library.compounds) kept_im.push_back(c.drift_time);
  for (const auto& tr : library.transitions) kept_transition_im.push_back(tr.precursor_im);

  std::size_t total = 0;
  for (std::size_t k = 0; k < runs.size(); ++k)
  {
    const auto& run_files = runs[k];
    const std::string first_file = run_files.empty() ? std::string() : run_files.front();
    const std::string stem = runStem_(run_files);
    for (std::size_t i = 0; i < library.compounds.size(); ++i) library.compounds[i].drift_time = kept_im[i];
    for (std::size_t i = 0; i < library.transitions.size(); ++i)
    {
      library.transitions[i].precursor_im = kept_transition_im[i];
    }
    bool pasef = pasef_flag;
    ChromExtractParams ms2 = ms2_set, ms1 = ms1_set, irt = irt_set;
    Param run_scoring = scoring;
    bool run_use_ms1_im = use_ms1_im && !no_im_windowing;

    std::unique_ptr<TempDir> cache_dir;
    std::string run_cache = cache_base;
    if (read_mode == "cache")
    {
      cache_dir = std::make_unique<TempDir>(cache_base, keep_cached_files);
      run_cache = cache_dir->getPath();
    }
    auto settings = std::make_shared<ExperimentalSettings>();
    std::vector<Glimra::SwathMap> maps;
    std::vector<std::string> map_files;
    if (!loadSwathFiles(run_files, settings, maps, map_files, split_file_input, run_cache, read_mode,
                        swath_windows_file, ms2_set.min_upper_edge_dist, getFlag_("force"), sort_swath_maps,
                        matching_window_only))
    {
      getThreadLocalLogError() << "Failed to load SWATH files for run " << (k + 1) << "." << std::endl;
      return TOOL_CHECK_FAILED;
    }

    // Ion mobility.
    bool auto_ms2_im = false, auto_irt_im = false, auto_ms1_im = false;
    if (im_disabled)
    {
      info << "TargetedDataExtraction:ion_mobility_mode=disabled: disabling ion mobility extraction, calibration, and "
              "scoring for this run."
           << std::endl;
      pasef = false;
      ms2.im_extraction_window = ms1.im_extraction_window = irt.im_extraction_window = -1.0;
      run_use_ms1_im = false;
      run_scoring.setValue("use_ms1_ion_mobility", "false", "");
      if (paramText(run_scoring, "Scores:use_ion_mobility_scores") != "false")
      {
        info << "Overriding TargetedDataExtraction:Scoring:Scores:use_ion_mobility_scores to false because ion "
                "mobility mode is disabled."
             << std::endl;
      }
      run_scoring.setValue("Scores:use_ion_mobility_scores", "false", "");
    }
    else
    {
      if (!pasef && detectPasefWindows_(maps))
      {
        info << "Auto-detected ion mobility (PASEF) data from SWATH windows. Enabling PASEF mode automatically."
             << std::endl;
        pasef = true;
      }
      if (no_im_windowing && pasef)
      {
        info << "Debugging: no_IM_windowing active -- forcing pasef = false (disabling ion mobility window matching)."
             << std::endl;
        pasef = false;
      }
      run_scoring.setValue("use_ms1_ion_mobility", run_use_ms1_im ? "true" : "false", "");
      if (pasef)
      {
        if (ms2.im_extraction_window < 0)
        {
          ms2.im_extraction_window = PASEF_IM_WINDOW;
          auto_ms2_im = true;
          info << "Auto-applying MS2 ion mobility extraction window of " << PASEF_IM_WINDOW
               << " 1/K0 for detected PASEF data because TargetedDataExtraction:ion_mobility_window remained negative."
               << std::endl;
        }
        if (!no_im_calibration && irt.im_extraction_window < 0)
        {
          irt.im_extraction_window = PASEF_IM_WINDOW;
          auto_irt_im = true;
          info << "Auto-applying iRT ion mobility extraction window of " << PASEF_IM_WINDOW
               << " 1/K0 for detected PASEF data because TargetedDataExtraction:irt_im_extraction_window remained "
                  "negative."
               << std::endl;
        }
        if (run_use_ms1_im && ms1.im_extraction_window < 0)
        {
          ms1.im_extraction_window = PASEF_IM_WINDOW;
          auto_ms1_im = true;
          info << "Auto-applying MS1 ion mobility extraction window of " << PASEF_IM_WINDOW
               << " 1/K0 for detected PASEF data because TargetedDataExtraction:im_extraction_window_ms1 remained "
                  "negative."
               << std::endl;
        }
      }
      if (paramText(run_scoring, "Scores:use_ion_mobility_scores") == "auto")
      {
        run_scoring.setValue("Scores:use_ion_mobility_scores", pasef ? "true" : "false", "");
      }
    }
    if (pasef)
    {
      for (const auto& tr : library.transitions)
      {
        if (tr.precursor_im < 0)
        {
          throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                            "Transition " + tr.transition_name +
                                              " does not have a valid precursor ion mobility value required for PASEF "
                                              "extraction.");
        }
      }
    }

    // Debug outputs.
    const auto resolveDebug = [&](const std::string& given, const std::string& tag, const std::string& extension,
                                  const std::string& announcement) {
      if (!given.empty()) return runs.size() > 1 ? perRunUserPath_(given, stem) : given;
      if (!write_debug_files) return std::string();
      const std::string path = defaultRunOutputPath_(run_files, out_dir, tag, extension);
      info << announcement << path << std::endl;
      return path;
    };
    Param mass_correction = getParam_().copy(t + "Calibration:MassIMCorrection:", true);
    const Param rt_normalization = getParam_().copy(t + "Calibration:RTNormalization:", true);
    const std::string irt_trafo = resolveDebug(paramText(extraction_tree, "irt_trafo"), "debug.irt", "trafoXML",
                                               "Auto-writing RT transformation debug output to ");
    const std::string irt_mzml = resolveDebug(paramText(extraction_tree, "irt_mzml"), "debug.irt", "mzML",
                                              "Auto-writing iRT chromatogram debug output to ");
    const std::string debug_mz = resolveDebug(paramText(mass_correction, "debug_mz_file"), "debug.mz", "txt",
                                              "Auto-writing m/z calibration debug output to ");
    std::string debug_im;
    if (im_disabled)
    {
      if (!paramText(mass_correction, "debug_im_file").empty() || write_debug_files)
      {
        info << "Ion mobility mode is disabled; suppressing ion mobility calibration debug output for this run."
             << std::endl;
      }
    }
    else
    {
      debug_im = resolveDebug(paramText(mass_correction, "debug_im_file"), "debug.im", "txt",
                              "Auto-writing ion mobility calibration debug output to ");
    }
    mass_correction.setValue("debug_mz_file", debug_mz, "");
    mass_correction.setValue("debug_im_file", debug_im, "");
    mass_correction.setValue("mz_extraction_window", irt.mz_extraction_window, "");
    mass_correction.setValue("mz_extraction_window_ppm", irt.ppm ? "true" : "false", "");
    mass_correction.setValue("im_extraction_window", irt.im_extraction_window, "");

    const bool chromatogram_only =
      std::none_of(maps.begin(), maps.end(), [](const Glimra::SwathMap& m) { return m.ms1; }) &&
      std::all_of(maps.begin(), maps.end(),
                  [](const Glimra::SwathMap& m) { return !m.sptr || m.sptr->getNrSpectra() == 0; });

    // RT calibration.
    TransformationDescription transformation;
    MzCorrection mz_correction;
    if (!rt_norm.empty())
    {
      TransformationXMLFile().load(rt_norm, transformation);
      Param model;
      model.setValue("symmetric_regression", "false");
      model.setValue("span", rt_normalization.getValue("lowess:span"));
      model.setValue("num_nodes", rt_normalization.getValue("b_spline:num_nodes"));
      transformation.fitModel(rt_normalization.getValue("alignmentMethod").toString(), model);
    }
    else
    {
      CalibrationWorkflow workflow;
      Param cal = calibration;
      for (const char* key : {"MassIMCorrection:", "RTNormalization:"}) cal.remove(key);
      cal.remove("rt_norm");
      cal.remove("tr_irt_priority_sampling");
      workflow.setParameters(cal);
      workflow.setLogType(log_type_);
      workflow.setMappingParameters(irt_mapping);
      CalibrationWorkflow::IrtStrategy strategy = workflow.determineIrtStrategy(library, runs.size());
      if (strategy != CalibrationWorkflow::NO_IRT)
      {
        // Calibrants are sampled from the precursors that show quick evidence in this run.
        Glimra::LightTargetedExperiment prefiltered;
        const Glimra::LightTargetedExperiment* irt_library = &library;
        if (auto_irt && paramText(cal, "auto_irt:prefilter:enabled") == "true" &&
            (strategy == CalibrationWorkflow::AUTO_IRT || strategy == CalibrationWorkflow::AUTO_IRT_PREFILTERED))
        {
          try
          {
            PrecursorEvidenceScreen screen;
            screen.setParameters(cal.copy("auto_irt:prefilter:", true));
            screen.setLogType(log_type_);
            const auto screened = screen.filter(maps, library, ms1, irt, pasef, outer_loop_threads);
            if (screened.supported.empty())
            {
              throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                               "no target precursor shows evidence in the run");
            }
            prefiltered = PrecursorEvidenceScreen::supportedSubset(library, screened);
            irt_library = &prefiltered;
            strategy = CalibrationWorkflow::AUTO_IRT_PREFILTERED;
          }
          catch (const Exception::IllegalArgument& e)
          {
            warn << "Calibration:auto_irt:prefilter could not be applied (" << e.getMessage()
                 << "); falling back to unfiltered auto-iRT sampling." << std::endl;
          }
        }
        const auto experiments = workflow.prepareIrtExperiments(
          strategy, *irt_library, std::vector<std::string>(priority_peptides.begin(), priority_peptides.end()), k);
        const auto result = workflow.performCalibration(maps, library, ms2, ms1, experiments, run_scoring, irt,
                                                        rt_normalization, mass_correction, pasef, irt_trafo, irt_mzml,
                                                        debug_level);
        transformation = result.transformation;
        mz_correction = result.mz_correction;
        info << "RT calibration of run " << (k + 1) << ": " << result.inliers << " of " << result.calibrants_found
             << " calibrant peptides, slope " << result.slope << ", intercept " << result.intercept;
        if (result.rt_window >= 0) info << ", RT extraction window " << result.rt_window << " s";
        info << std::endl;
      }
    }

    // Ion-mobility windows set automatically are raised back to their floor.
    const auto floorWindow = [&](bool automatic, double& window, const char* label) {
      if (automatic && (!std::isfinite(window) || window < PASEF_IM_WINDOW))
      {
        info << "[Estimated] " << label << " window floor applied post-calibration: clamped window from " << window
             << " to " << PASEF_IM_WINDOW
             << " 1/K0 because SweepPipeline auto-configured the PASEF extraction window for this run." << std::endl;
        window = PASEF_IM_WINDOW;
      }
    };
    floorWindow(auto_ms2_im, ms2.im_extraction_window, "MS2 ion mobility (1/k0)");
    floorWindow(auto_irt_im, irt.im_extraction_window, "iRT ion mobility (1/k0)");
    floorWindow(auto_ms1_im, ms1.im_extraction_window, "MS1 ion mobility (1/k0)");

    const std::int64_t run_id = drawRunIdentifier_();
    std::string chrom_path;
    if (!out_chrom.empty()) chrom_path = runs.size() > 1 ? perRunUserPath_(out_chrom, stem) : out_chrom;
    else if (write_chromatograms)
    {
      chrom_path = defaultRunOutputPath_(run_files, out_dir, "chrom", parquet ? "xic" : "sqMass");
      info << "Auto-writing chromatograms to " << chrom_path << std::endl;
    }
    std::string mobilogram_path;
    if (im_disabled)
    {
      if (!out_mobilogram.empty() || write_mobilograms)
      {
        info << "Ion mobility mode is disabled; suppressing mobilogram output for this run." << std::endl;
      }
    }
    else if (!out_mobilogram.empty()) mobilogram_path = runs.size() > 1 ? perRunUserPath_(out_mobilogram, stem) : out_mobilogram;
    else if (write_mobilograms)
    {
      mobilogram_path = defaultRunOutputPath_(run_files, out_dir, "mobi", "xim");
      info << "Auto-writing mobilograms to " << mobilogram_path << std::endl;
    }

    const bool estimate_rt = paramText(calibration, "windows:estimate_rt") == "true";
    const double user_rt = getDoubleOption_(t + "rt_extraction_window");

    const auto extractRun = [&](const ChromExtractParams& set, bool retry) -> std::size_t {
      if (retry && !chrom_path.empty()) removeExistingPath_(chrom_path);
      if (retry && !mobilogram_path.empty()) removeExistingPath_(mobilogram_path);
      Interfaces::IMSDataConsumer* consumer = nullptr;
      prepareChromOutput(&consumer, settings, library, chrom_path, static_cast<std::uint64_t>(run_id), first_file);
      std::unique_ptr<Interfaces::IMSDataConsumer> owned(consumer);
      std::unique_ptr<MobilogramParquetConsumer> mobilograms;
      prepareMobilogramOutput(mobilograms, settings, library, mobilogram_path, static_cast<std::uint64_t>(run_id),
                              first_file);
      GlimraWorkflow workflow(enable_ms1, run_use_ms1_im, matching_window_only, pasef, chromatogram_only,
                              outer_loop_threads);
      workflow.setLogType(log_type_);
      workflow.setMappingParameters(mapping);
      const auto assays = workflow.performExtraction(maps, transformation, set, ms1, run_scoring, library,
                                                     chrom_path.empty() ? nullptr : consumer, ms1_isotopes,
                                                     mz_correction, nullptr, mobilograms.get());
      if (mobilograms) mobilograms->finalize();
      // The chromatogram file appears under its name only when finished.
      if (auto* sql = dynamic_cast<MSDataSqlConsumer*>(consumer)) sql->finish();
      else if (auto* mzml = dynamic_cast<MSDataWritingConsumer*>(consumer)) mzml->finish();
      else if (auto* xic = dynamic_cast<MSChromatogramParquetConsumer*>(consumer)) xic->finalize();
      const auto records = GlimraWorkflow::toRecords(assays, library);
      writer->writeFeatures(run_id, records);
      return records.size();
    };

    writer->addRun(run_id, first_file);
    std::size_t rows = extractRun(ms2, false);
    if (rows == 0 && estimate_rt && user_rt > 0 && ms2.rt_extraction_window > 0 &&
        user_rt > ms2.rt_extraction_window + 1e-6)
    {
      warn << "Extraction produced zero feature rows for run '" << first_file
           << "' after RT-window estimation narrowed the extraction window from " << user_rt << " to "
           << ms2.rt_extraction_window << " seconds. Retrying this run once with the original user RT window."
           << std::endl;
      ChromExtractParams wide = ms2;
      wide.rt_extraction_window = user_rt;
      writer->clearRun(run_id);
      rows = extractRun(wide, true);
      if (rows > 0)
      {
        info << "Retry with the original RT window recovered " << rows << " extracted feature rows for run '"
             << first_file << "'." << std::endl;
      }
      else
      {
        warn << "Retry with the original RT window still produced zero feature rows for run '" << first_file << "'."
             << std::endl;
      }
    }
    info << "Run " << (k + 1) << " ('" << first_file << "'): " << rows << " feature rows." << std::endl;
    maps.clear();
    total += rows;
    if (cache_dir && !keep_cached_files) cache_dir.reset();
  }

  if (total > 0)
  {
    writer->commit();
    return SUCCESS;
  }
  throw Exception::Precondition(
    __FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
    "Targeted extraction produced zero Glimra feature rows across all runs. If RT-window estimation was enabled, try "
    "disabling 'TargetedDataExtraction:Calibration:windows:estimate_rt', increasing "
    "'TargetedDataExtraction:rt_extraction_window', or increasing "
    "'TargetedDataExtraction:Calibration:windows:min_rt_window'.");
}
