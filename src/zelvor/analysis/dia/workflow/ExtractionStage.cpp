#include <zelvor/analysis/dia/workflow/ExtractionStage.h>

#include <zelvor/analysis/dia/calibration/CalibrationWorkflow.h>
#include <zelvor/analysis/dia/calibration/RtModelFit.h>
#include <zelvor/analysis/dia/extraction/GlimraWorkflow.h>
#include <zelvor/analysis/dia/extraction/MRMMapping.h>
#include <zelvor/analysis/dia/extraction/TraceOutputs.h>
#include <zelvor/analysis/dia/library/TransitionListLoader.h>
#include <zelvor/analysis/dia/runs/SwathRunLoader.h>
#include <zelvor/analysis/dia/runs/SwathWindowLoader.h>
#include <zelvor/analysis/dia/workflow/RunOutputPaths.h>
#include <zelvor/analysis/dia/workflow/WorkingDirectory.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/base/FreedMemory.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/ParamFlag.h>
#include <zelvor/base/ParallelFor.h>
#include <zelvor/base/ThreadBudget.h>
#include <zelvor/format/grz/DeferredResultWriter.h>
#include <zelvor/format/grz/GlimraFeatureRowStream.h>
#include <zelvor/format/grz/GlimraGRZBesideLibraryWriter.h>
#include <zelvor/format/grz/GlimraGRZWriter.h>
#include <zelvor/format/grzpq/GlimraGRZParquetWriter.h>
#include <zelvor/format/handlers/FileHandler.h>
#include <zelvor/format/parquet/MobilogramParquetConsumer.h>
#include <zelvor/format/pqp/TransitionPQPFile.h>
#include <zelvor/format/sqlite/SqliteFileCopy.h>
#include <zelvor/format/trafoxml/TransformationXMLFile.h>
#include <zelvor/format/transitiontsv/TransitionTSVFile.h>
#include <zelvor/kernel/ExperimentalSettings.h>
#include <zelvor/kernel/IMSDataConsumer.h>

#include <algorithm>
#include <map>
#include <set>

namespace Zelvor
{
  namespace
  {
    // Libraries with more transitions wait for their PQP and the working file before the
    // extraction starts: the library held for its PQP beside the extraction's first windows would
    // raise the peak memory of large runs (about 0.85 GB at 2 million transitions).
    constexpr std::size_t MAX_TRANSITIONS_EXTRACTED_BESIDE_THE_LIBRARY_WRITE = 1000000;

    // A declared setting as text; a key missing from the tree throws Exception::ElementNotFound.
    std::string textSetting(const Param& p, const std::string& key)
    {
      return p.getValue(key).toString(true);
    }

    // The sequences of the priority peptide files; a file that cannot be read is warned about.
    std::set<std::string> loadPriorityPeptides(const std::vector<std::string>& paths, const Param& parameters,
                                               ProgressLogger::LogType log_type)
    {
      std::set<std::string> peptides;
      for (const auto& path : paths)
      {
        if (path.empty() || !File::exists(path)) continue;
        try
        {
          const auto list = TransitionListLoader::load(FileHandler::getType(path), path, parameters, nullptr, log_type);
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
  } // namespace

  void setMappingParameters(ExtractionSettings& s, const Param& mapping_tree)
  {
    s.mapping = MRMMapping().getDefaults();
    s.irt_mapping = MRMMapping().getDefaults();
    const auto fromTree = [&](Param& target, const std::string& key, const std::string& source) {
      target.setValue(key, mapping_tree.getValue(source), "");
    };
    for (const char* key : {"precursor_tolerance", "product_tolerance", "map_multiple_assays", "error_on_unmapped"})
      fromTree(s.mapping, key, key);
    fromTree(s.irt_mapping, "precursor_tolerance", "irt_precursor_tolerance");
    fromTree(s.irt_mapping, "product_tolerance", "irt_product_tolerance");
    fromTree(s.irt_mapping, "map_multiple_assays", "map_multiple_assays");
    fromTree(s.irt_mapping, "error_on_unmapped", "error_on_unmapped");
  }

  void applyIonMobilitySwitches(ExtractionSettings& s)
  {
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

  std::string cacheBaseDirectory(const std::string& temp_directory, const std::string& out_dir)
  {
    if (!temp_directory.empty())
    {
      std::string path = File::absolutePath(temp_directory);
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

  std::string resolveCalibrationSources(ExtractionSettings& s)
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
    const std::string linear = textSetting(s.calibration, "files:linear_irt_file");
    s.priority = textSetting(s.calibration, "tr_irt_priority_sampling");
    s.rt_norm = textSetting(s.calibration, "rt_norm");
    // Negative values never reach here: the defaults hold a minimum of 1.
    const int bins = static_cast<int>(s.calibration.getValue("auto_irt:irt_bins"));
    const int per_bin = static_cast<int>(s.calibration.getValue("auto_irt:irt_peptides_per_bin"));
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
      return "Parameter error: TargetedDataExtraction:Calibration:auto_irt:irt_bins must be > 0 when auto_irt is "
             "enabled.";
    }
    if (s.auto_irt && per_bin <= 0)
    {
      return "Parameter error: TargetedDataExtraction:Calibration:auto_irt:irt_peptides_per_bin must be > 0 "
             "when auto_irt is enabled.";
    }
    if (!s.priority.empty())
    {
      if (s.auto_irt)
      {
        if (!File::exists(s.priority))
        {
          return "Parameter error: Priority iRT file does not exist: " + s.priority;
        }
        if (FileHandler::getType(s.priority) != FileTypes::TSV)
        {
          return "Parameter error: Priority iRT file must be in TSV format.";
        }
      }
      else
      {
        warn << "Priority iRT sampling file provided but auto_irt is disabled; ignoring: " << s.priority << std::endl;
        s.priority.clear();
      }
    }
    return {};
  }

  Param scoringTree(const ExtractionSettings& s, bool enable_ipf)
  {
    Param scoring = s.scoring;
    scoring.setValue("use_ms1_ion_mobility", s.im.use_ms1_im ? "true" : "false", "");
    scoring.setValue("Scores:use_elution_model_score", s.use_elution_model_score ? "true" : "false", "");
    // "auto" score switches follow the extraction they need; "true" and "false" stand as given.
    for (const auto& [key, follows] : {std::pair{"Scores:use_ms1_correlation", s.enable_ms1},
                                       std::pair{"Scores:use_ms1_fullscan", s.enable_ms1},
                                       std::pair{"Scores:use_uis_scores", enable_ipf}})
    {
      const std::string value = textSetting(scoring, key);
      if (value != "true" && value != "false") scoring.setValue(key, follows ? "true" : "false", "");
    }
    if (getFlag(scoring, "TransitionGroupPicker:compute_peak_shape_metrics"))
    {
      scoring.setValue("Scores:use_peak_shape_metrics", "true", "");
    }
    return scoring;
  }

  ExtractionStage::ExtractionStage(DataProcessing processing) : processing_(std::move(processing)) {}

  ExtractionStage::~ExtractionStage() = default;

  std::vector<std::string> ExtractionStage::calibrationPriorityPeptides_(const ExtractionSettings& s) const
  {
    if (!s.auto_irt) return {};
    std::vector<std::string> paths;
    for (const char* kit : {"/CHEMISTRY/irtkit.tsv", "/CHEMISTRY/cirtkit.tsv"})
    {
      const std::string path = File::getZelvorDataPath() + kit;
      if (File::exists(path)) paths.push_back(path);
    }
    if (!s.priority.empty()) paths.push_back(s.priority);
    const auto peptides = loadPriorityPeptides(paths, TransitionTSVFile().getDefaults(), getLogType());
    return {peptides.begin(), peptides.end()};
  }

  std::vector<std::vector<std::string>> ExtractionStage::groupRuns(const ExtractionSettings& s)
  {
    std::vector<std::vector<std::string>> runs;
    if (s.split_file_input) runs.push_back(s.in);
    else
      for (const auto& f : s.in) runs.push_back({f});

    // Per-run outputs are named by the stem of the run's first file: two runs with one stem
    // would overwrite each other's files.
    const bool per_run_outputs = !s.out_chrom.empty() || !s.out_mobilogram.empty() || s.write_chromatograms ||
                                 s.write_mobilograms || s.write_debug_files || !s.irt_trafo.empty() ||
                                 !s.irt_mzml.empty();
    if (per_run_outputs && runs.size() > 1)
    {
      std::map<std::string, std::string> seen;
      for (const auto& run : runs)
      {
        const std::string stem = RunOutputPaths::runStem(run);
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

  ExtractionStage::RunOutputs ExtractionStage::resolveRunOutputs_(const ExtractionSettings& s,
                                                                  const std::vector<std::string>& run_files,
                                                                  std::size_t run_count,
                                                                  const std::string& out_dir) const
  {
    auto& info = getThreadLocalLogInfo();
    const std::string stem = RunOutputPaths::runStem(run_files);
    const auto resolve = [&](const std::string& given, bool write_default, const std::string& tag,
                             const std::string& extension, const std::string& announcement) {
      if (!given.empty()) return run_count > 1 ? RunOutputPaths::perRunUserPath(given, stem) : given;
      if (!write_default) return std::string();
      const std::string path = RunOutputPaths::defaultRunOutputPath(run_files, out_dir, tag, extension);
      info << announcement << path << std::endl;
      return path;
    };
    RunOutputs o;
    o.mass_correction = s.mass_correction;
    o.irt_trafo = resolve(s.irt_trafo, s.write_debug_files, "debug.irt", "trafoXML",
                          "Auto-writing RT transformation debug output to ");
    o.irt_mzml =
      resolve(s.irt_mzml, s.write_debug_files, "debug.irt", "mzML", "Auto-writing iRT chromatogram debug output to ");
    const std::string debug_mz = resolve(textSetting(s.mass_correction, "debug_mz_file"), s.write_debug_files,
                                         "debug.mz", "txt", "Auto-writing m/z calibration debug output to ");
    std::string debug_im;
    if (s.im.disabled)
    {
      if (!textSetting(s.mass_correction, "debug_im_file").empty() || s.write_debug_files)
      {
        info << "Ion mobility mode is disabled; suppressing ion mobility calibration debug output for this run."
             << std::endl;
      }
    }
    else
    {
      debug_im = resolve(textSetting(s.mass_correction, "debug_im_file"), s.write_debug_files, "debug.im", "txt",
                         "Auto-writing ion mobility calibration debug output to ");
    }
    o.mass_correction.setValue("debug_mz_file", debug_mz, "");
    o.mass_correction.setValue("debug_im_file", debug_im, "");
    return o;
  }

  void ExtractionStage::resolveTraceOutputs_(const ExtractionSettings& s, const std::vector<std::string>& run_files,
                                             std::size_t run_count, const std::string& out_dir, bool parquet,
                                             RunOutputs& o) const
  {
    auto& info = getThreadLocalLogInfo();
    const std::string stem = RunOutputPaths::runStem(run_files);
    if (!s.out_chrom.empty())
    {
      o.chromatograms = run_count > 1 ? RunOutputPaths::perRunUserPath(s.out_chrom, stem) : s.out_chrom;
    }
    else if (s.write_chromatograms)
    {
      o.chromatograms = RunOutputPaths::defaultRunOutputPath(run_files, out_dir, "chrom", parquet ? "xic" : "sqMass");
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
      o.mobilograms = run_count > 1 ? RunOutputPaths::perRunUserPath(s.out_mobilogram, stem) : s.out_mobilogram;
    }
    else if (s.write_mobilograms)
    {
      o.mobilograms = RunOutputPaths::defaultRunOutputPath(run_files, out_dir, "mobi", "xim");
      info << "Auto-writing mobilograms to " << o.mobilograms << std::endl;
    }
  }

  void ExtractionStage::calibrateRun_(const ExtractionSettings& s, RunState& run, const RunOutputs& outputs,
                                      const std::vector<std::string>& priority_peptides, std::size_t run_index,
                                      std::size_t run_count) const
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
    workflow.setLogType(getLogType());
    workflow.setMappingParameters(s.irt_mapping);
    const CalibrationWorkflow::IrtStrategy strategy = workflow.determineIrtStrategy(run.library, run_count);
    if (strategy == CalibrationWorkflow::NO_IRT) return;

    CalibrationWorkflow::CalibrationSettings settings{.scoring = run.scoring,
                                                      .irt_params = run.irt,
                                                      .rt_normalization = s.rt_normalization,
                                                      .mass_correction = outputs.mass_correction,
                                                      .pasef = run.im.pasef,
                                                      .irt_trafo = outputs.irt_trafo,
                                                      .irt_mzml = outputs.irt_mzml,
                                                      .debug_level = s.debug_level};
    settings.mass_correction.setValue("mz_extraction_window", run.irt.mz_extraction_window, "");
    settings.mass_correction.setValue("mz_extraction_window_ppm", run.irt.ppm ? "true" : "false", "");
    settings.mass_correction.setValue("im_extraction_window", run.irt.im_extraction_window, "");
    const auto experiments = workflow.chooseCalibrants(strategy, run.maps, run.library, run.ms1, run.irt,
                                                       run.im.pasef, s.outer_loop_threads, priority_peptides, run_index);
    const auto result = workflow.performCalibration(run.maps, experiments, settings, run.library, run.ms2, run.ms1);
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

  std::size_t ExtractionStage::extractRunOnce_(const ExtractionSettings& s, RunState& run, const RunOutputs& outputs,
                                               const ChromExtractParams& ms2, GlimraResultWriter& writer, bool retry)
  {
    if (retry && !outputs.chromatograms.empty()) removeWorkingPath(outputs.chromatograms);
    if (retry && !outputs.mobilograms.empty()) removeWorkingPath(outputs.mobilograms);
    const std::unique_ptr<Interfaces::IMSDataConsumer> chromatograms =
      TraceOutputs::chromatogramWriter(outputs.chromatograms, run.settings, run.library,
                                       static_cast<std::uint64_t>(run.run_id), run.first_file, processing_);
    const std::unique_ptr<MobilogramParquetConsumer> mobilograms = TraceOutputs::mobilogramWriter(
      outputs.mobilograms, run.library, static_cast<std::uint64_t>(run.run_id), run.first_file);
    // The feature rows are written by a thread of their own, the stage's serial step: with more
    // than two threads, the extraction leaves it a core.
    int extraction_threads = s.outer_loop_threads;
    const int thread_limit = static_cast<int>(ThreadBudget::threads());
    if (extraction_threads <= 0 && thread_limit > 2) extraction_threads = thread_limit - 1;
    GlimraWorkflow workflow({.enable_ms1 = s.enable_ms1,
                             .use_ms1_im = run.im.use_ms1_im,
                             .matching_window_only = s.matching_window_only,
                             .pasef = run.im.pasef,
                             .chromatogram_only = run.chromatogram_only,
                             .outer_loop_threads = extraction_threads,
                             .keep_low_quality = true}); // the export drops them, after the statistics
    workflow.setLogType(getLogType());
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
                                      .chromatograms = outputs.chromatograms.empty() ? nullptr : chromatograms.get(),
                                      .ms1_isotopes = s.ms1_isotopes,
                                      .correction = run.mz_correction,
                                      .mobilograms = mobilograms.get()};
    workflow.performExtraction(input, s.batching, [&](GRZFeatureBatch&& records) { rows.add(std::move(records)); });
    // The rows written last are freed beside what follows.
    run_releases_.push_back(rows.finish());
    if (mobilograms) mobilograms->finalize();
    // The chromatogram file appears under its name only when finished.
    TraceOutputs::finishChromatograms(*chromatograms);
    return rows.rows();
  }

  std::size_t ExtractionStage::extractRunWithRetry_(const ExtractionSettings& s, RunState& run,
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

  ExtractionStage::LoadedRun ExtractionStage::loadRun_(const ExtractionSettings& s,
                                                       const std::vector<std::string>& run_files) const
  {
    LoadedRun run;
    std::string run_cache = s.cache_base;
    if (s.read_mode == "cache")
    {
      run.cache_dir = std::make_unique<TempDir>(s.cache_base, s.keep_cached_files);
      run_cache = run.cache_dir->getPath();
    }
    SwathRunFiles files;
    run.loaded = SwathRunLoader::load(run_files,
                                      {.split_file = s.split_file_input,
                                       .cache_dir = run_cache,
                                       .read_mode = s.read_mode,
                                       .swath_windows_file = s.swath_windows_file,
                                       .min_upper_edge_dist = s.ms2.min_upper_edge_dist,
                                       .force = s.force,
                                       .sort_swath_maps = s.sort_swath_maps,
                                       .prm = s.matching_window_only,
                                       .log_type = getLogType(),
                                       .debug_level = s.debug_level},
                                      files);
    run.settings = std::move(files.settings);
    run.maps = std::move(files.maps);
    return run;
  }

  PoolResult<ExtractionStage::LoadedRun> ExtractionStage::startFirstRunLoad(const ExtractionSettings& s) const
  {
    if (ThreadBudget::threads() < 2) return {};
    // Failures wait in the future until the extraction asks for the run, as if it loaded it then.
    return PoolResult<LoadedRun>([this, s]() { return loadRun_(s, groupRuns(s).front()); });
  }

  std::optional<std::size_t> ExtractionStage::extractRun_(const ExtractionSettings& s, RunState& run,
                                                          const RunPlace& place,
                                                          const std::vector<std::string>& priority_peptides,
                                                          GlimraResultWriter& writer, const ExtractionTargets& targets,
                                                          PoolResult<LoadedRun>* preloaded)
  {
    const std::vector<std::string>& run_files = place.files;
    const std::size_t run_index = place.index, run_count = place.count;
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

    run.im = IonMobilityRunPolicy::apply(s.im, !s.im.disabled && SwathRunLoader::hasPasefWindows(run.maps), run.ms2, run.ms1,
                                         run.irt, run.scoring);
    if (run.im.pasef) IonMobilityRunPolicy::requireLibraryIonMobility(run.library);

    RunOutputs outputs = resolveRunOutputs_(s, run_files, run_count, targets.out_dir);
    run.chromatogram_only =
      std::none_of(run.maps.begin(), run.maps.end(), [](const Glimra::SwathMap& m) { return m.ms1; }) &&
      std::all_of(run.maps.begin(), run.maps.end(),
                  [](const Glimra::SwathMap& m) { return !m.sptr || m.sptr->getNrSpectra() == 0; });
    calibrateRun_(s, run, outputs, priority_peptides, run_index, run_count);
    IonMobilityRunPolicy::applyFloors(run.im, run.ms2, run.ms1, run.irt);

    run.run_id = RunOutputPaths::drawRunIdentifier();
    resolveTraceOutputs_(s, run_files, run_count, targets.out_dir, targets.parquet, outputs);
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
    if (ThreadBudget::threads() > 1) run_releases_.push_back(std::async(std::launch::async, std::move(release)));
    else release();
    return rows;
  }

  void ExtractionStage::makeWorkingFile_(const ExtractionTargets& targets, bool result_tables)
  {
    removeWorkingPath(targets.working_file);
    if (targets.parquet) return;
    if (result_tables) GlimraGRZWriter::createFromLibrary(targets.prepared_library, targets.working_file);
    else SqliteFileCopy::copyDatabase(targets.prepared_library, targets.working_file);
  }

  std::shared_future<void> ExtractionStage::startPreparedLibraryWrite(
    std::shared_ptr<const GlimraLibraryPreparation::NormalizedLibrary> unwritten, const ExtractionTargets& targets,
    bool library_file_kept)
  {
    library_joined_ = false;
    if (!unwritten) return {};
    // A prepared library that is not kept needs no file of its own: it is written straight into
    // the working file (which starts as its copy; the result tables come with the file's writer).
    // When the extraction goes on beside the write, the feature rows written before the working
    // file is complete go into a file of their own, which then joins it (SQLite has one writer
    // per file): the working file is made without result tables.
    library_joined_ = !targets.parquet && ThreadBudget::threads() >= 2 &&
                      unwritten->list.transitions.size() <= MAX_TRANSITIONS_EXTRACTED_BESIDE_THE_LIBRARY_WRITE;
    const bool straight = !targets.parquet && !library_file_kept;
    const auto write = [straight, joined = library_joined_,
                        targets](const GlimraLibraryPreparation::NormalizedLibrary& library) {
      if (straight)
      {
        removeWorkingPath(targets.working_file);
        GlimraLibraryPreparation::writePQP(library, targets.working_file);
      }
      else
      {
        GlimraLibraryPreparation::writePQP(library, targets.prepared_library);
        makeWorkingFile_(targets, !joined);
      }
    };
    if (ThreadBudget::threads() < 2)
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

  ExtractionStage::Outcome ExtractionStage::run(const ExtractionSettings& settings, const ExtractionTargets& targets,
                                                PoolResult<LoadedRun> first_run,
                                                std::shared_ptr<const GlimraLibraryPreparation::NormalizedLibrary> unwritten,
                                                std::shared_future<void> library_written)
  {
    const std::string& prepared_library = targets.prepared_library;
    const std::string& working_file = targets.working_file;
    // Library and working file. A library in memory is taken as reading its file would give it;
    // the working file is made once the library is written, and opened at the first run's rows.
    RunState run;
    const bool parquet = targets.parquet;
    if (unwritten)
    {
      ProgressLogger progress;
      progress.setLogType(getLogType());
      progress.startProgress(0, 1, "Take the prepared library from memory");
      run.library = TransitionPQPFile::storedFormByID(unwritten->list, prepared_library);
      unwritten.reset();
      progress.endProgress();
      if (!library_written.valid()) makeWorkingFile_(targets);
    }
    else
    {
      run.library =
        TransitionListLoader::load(FileTypes::PQP, prepared_library, settings.library_tree, nullptr, getLogType());
      makeWorkingFile_(targets);
    }
    const std::vector<std::string> priority_peptides = calibrationPriorityPeptides_(settings);
    const auto runs = groupRuns(settings);

    // The GRZPQ archive holds every run in pending state until the commit after the last run: a
    // failed run leaves no archive behind. The writer is made when the first rows arrive, so that
    // the extraction need not wait for the working file (unless the library is large).
    DeferredResultWriter deferred_writer(
      [&]() -> std::unique_ptr<GlimraResultWriter> {
        if (library_written.valid() && !library_joined_) library_written.get();
        if (parquet) return std::make_unique<GlimraGRZParquetWriter>(working_file, prepared_library);
        if (library_joined_ && library_written.valid())
          return std::make_unique<GlimraGRZBesideLibraryWriter>(working_file, library_written);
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
      run.scoring = targets.scoring;
      const auto rows = extractRun_(settings, run, {runs[k], k, runs.size()}, priority_peptides, *writer, targets,
                                    k == 0 ? &first_run : nullptr);
      if (!rows) return {total, k};
      total += *rows;
    }

    if (total > 0)
    {
      writer->commit();
      // One thread takes a while over the library's many small strings: it goes beside the rescoring.
      library_release_ = PoolResult<void>([library = std::move(run.library)]() mutable {
        library = Glimra::LightTargetedExperiment();
      });
      return {total, std::nullopt};
    }
    throw Exception::NoResult(
      __FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
      "Targeted extraction produced zero Glimra feature rows across all runs. If RT-window estimation was enabled, try "
      "disabling 'TargetedDataExtraction:Calibration:windows:estimate_rt', increasing "
      "'TargetedDataExtraction:rt_extraction_window', or increasing "
      "'TargetedDataExtraction:Calibration:windows:min_rt_window'.");
  }
} // namespace Zelvor
