/*
 * Decides which calibration source applies and calibrates each run with it.
 * resolveCalibrationSources validates the calibration tree, settles auto-iRT, the linear iRT file,
 * the priority file and rt_norm, and returns a parameter problem as text. CalibrationStage then
 * fits each run either from a given RT transformation or through a CalibrationWorkflow on
 * calibrants it chooses, resolving the run's debug output paths first. The priority peptides are
 * read on first use and cached in priority_peptides_ for later runs. ms2 and ms1 are passed
 * through to the workflow, and logCalibration reads ms2's window profile afterwards.
 */
#include <zelvor/analysis/dia/workflow/CalibrationStage.h>

#include <zelvor/analysis/dia/calibration/CalibrationWorkflow.h>
#include <zelvor/analysis/dia/calibration/RtModelFit.h>
#include <zelvor/analysis/dia/library/TransitionListLoader.h>
#include <zelvor/analysis/dia/workflow/RunOutputPaths.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/ParamFlag.h>
#include <zelvor/format/handlers/FileHandler.h>
#include <zelvor/format/trafoxml/TransformationXMLFile.h>
#include <zelvor/format/transitiontsv/TransitionTSVFile.h>

#include <algorithm>
#include <set>

namespace Zelvor
{
  namespace
  {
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
        // Empty or missing paths are skipped without a warning. Only a file that fails to load is
        // warned about.
        if (path.empty() || !File::exists(path)) continue;
        try
        {
          // The reader is chosen from each path's file type, with the same parameters for every
          // file.
          const auto list = TransitionListLoader::load(FileHandler::getType(path), path, parameters, nullptr, log_type);
          for (const auto& c : list.compounds)
            if (!c.sequence.empty()) peptides.insert(c.sequence);
        }
        catch (const Exception::BaseException& e)
        {
          // A file that fails to load is skipped, and the other files still contribute.
          getThreadLocalLogWarn() << "Failed to load priority peptide file " << path << ": " << e.what() << std::endl;
        }
      }
      return peptides;
    }

    void logCalibration(const CalibrationWorkflow::CalibrationResult& result, const ChromExtractParams& ms2,
                        std::size_t run_index)
    {
      auto& info = getThreadLocalLogInfo();
      // Runs are numbered from 1 in the log.
      info << "RT calibration of run " << (run_index + 1) << ": " << result.inliers << " of "
           << result.calibrants_found << " calibrant peptides, slope " << result.slope << ", intercept "
           << result.intercept;
      // A negative rt_window means no window was estimated, so both window parts are left out.
      if (result.rt_window >= 0) info << ", RT extraction window " << result.rt_window << " s";
      const auto& profile = ms2.rt_window_profile;
      if (result.rt_window >= 0 && !profile.empty())
      {
        const auto [narrowest, widest] = std::minmax_element(
          profile.begin(), profile.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
        // The widest profile entry is capped at rt_window. For example, a profile of 30 and 90 s
        // with a 60 s window prints "30-60 s".
        info << " (along the run " << narrowest->second << "-" << std::min(widest->second, result.rt_window)
             << " s)";
      }
      info << ", " << result.model << " model";
      // The span is printed only when it is positive.
      if (result.lowess_span > 0) info << " (span " << result.lowess_span << ")";
      const auto& offsets = ms2.rt_window_offsets;
      // The offsets are printed only when the window is centred on the calibrants' curve and
      // offsets exist.
      if (result.rt_window_on_curve && !offsets.empty())
      {
        const auto [lowest, highest] = std::minmax_element(
          offsets.begin(), offsets.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
        info << ", window centred on the calibrants' curve (" << lowest->second << " to " << highest->second
             << " s from the model)";
      }
      info << std::endl;
    }
  } // namespace

  std::string resolveCalibrationSources(CalibrationStageSettings& s)
  {
    auto& warn = getThreadLocalLogWarn();
    // The calibration settings are checked against their restrictions first (e.g. at least one
    // iRT bin): values from the command line or a parameter file outside them end the run as bad
    // parameters instead of being wrapped or misread.
    CalibrationWorkflow().setParameters(CalibrationWorkflow::ownParameters(s.calibration));
    s.auto_irt = getFlag(s.calibration, "auto_irt:enabled");
    const std::string linear = textSetting(s.calibration, "files:linear_irt_file");
    s.priority = textSetting(s.calibration, "tr_irt_priority_sampling");
    s.rt_norm = textSetting(s.calibration, "rt_norm");
    // Negative values never reach here: the defaults hold a minimum of 1.
    const int bins = static_cast<int>(s.calibration.getValue("auto_irt:irt_bins"));
    const int per_bin = static_cast<int>(s.calibration.getValue("auto_irt:irt_peptides_per_bin"));
    // A linear iRT file takes precedence. Both the fields of s and the Param tree are updated, so
    // that calibrate's later ownParameters(s.calibration) also sees auto-iRT off and no priority
    // file.
    if (!linear.empty())
    {
      // The warning appears only when something is actually switched off.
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
    // With no source at all, the run is not an error. It only gets a null RT transformation.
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
    // A priority file is validated only when auto-iRT is on: it must exist and be TSV. Otherwise
    // it is cleared with a warning.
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
    // An empty string means the settings are usable.
    return {};
  }

  CalibrationStage::CalibrationStage(CalibrationStageSettings settings) : settings_(std::move(settings)) {}

  const std::vector<std::string>& CalibrationStage::priorityPeptides_()
  {
    // The cache is filled on the first call. It is emplaced before the auto_irt check, so with
    // auto-iRT off an empty list is cached and later calls return at once.
    if (priority_peptides_) return *priority_peptides_;
    priority_peptides_.emplace();
    if (!settings_.auto_irt) return *priority_peptides_;
    std::vector<std::string> paths;
    // Kit files absent from the data path are left out.
    for (const char* kit : {"/CHEMISTRY/irtkit.tsv", "/CHEMISTRY/cirtkit.tsv"})
    {
      const std::string path = File::getZelvorDataPath() + kit;
      if (File::exists(path)) paths.push_back(path);
    }
    // The user's priority file is read after the kits. Since the result is a sorted set, reading
    // order does not affect the list.
    if (!settings_.priority.empty()) paths.push_back(settings_.priority);
    // The TSV reader's defaults are used for every file, the kit files included.
    const auto peptides = loadPriorityPeptides(paths, TransitionTSVFile().getDefaults(), getLogType());
    priority_peptides_->assign(peptides.begin(), peptides.end());
    return *priority_peptides_;
  }

  CalibrationStage::DebugOutputs CalibrationStage::debugOutputs_(const RunToCalibrate& run) const
  {
    const CalibrationStageSettings& s = settings_;
    auto& info = getThreadLocalLogInfo();
    const std::string stem = RunOutputPaths::runStem(run.files);
    const auto resolve = [&](const std::string& given, const std::string& tag, const std::string& extension,
                             const std::string& announcement) {
      // A given path is used as is for a single run. With several runs it is made run-specific
      // from the stem, so the runs do not overwrite each other's output.
      if (!given.empty()) return run.count > 1 ? RunOutputPaths::perRunUserPath(given, stem) : given;
      // Without a given path, an empty string means no output unless write_debug_files asks for a
      // path named after the run.
      if (!s.write_debug_files) return std::string();
      const std::string path = RunOutputPaths::defaultRunOutputPath(run.files, run.out_dir, tag, extension);
      info << announcement << path << std::endl;
      return path;
    };
    DebugOutputs o;
    o.mass_correction = s.mass_correction;
    // The trafoXML and mzML outputs share the "debug.irt" tag and differ only by extension.
    o.irt_trafo = resolve(s.irt_trafo, "debug.irt", "trafoXML", "Auto-writing RT transformation debug output to ");
    o.irt_mzml = resolve(s.irt_mzml, "debug.irt", "mzML", "Auto-writing iRT chromatogram debug output to ");
    o.mass_correction.debug_mz_file = resolve(s.mass_correction.debug_mz_file, "debug.mz", "txt",
                                              "Auto-writing m/z calibration debug output to ");
    if (s.ion_mobility_disabled)
    {
      // With ion mobility disabled, the IM debug file is cleared even when it was given. The
      // notice is logged only if one was given or auto-writing is on.
      if (!s.mass_correction.debug_im_file.empty() || s.write_debug_files)
      {
        info << "Ion mobility mode is disabled; suppressing ion mobility calibration debug output for this run."
             << std::endl;
      }
      o.mass_correction.debug_im_file.clear();
    }
    else
    {
      o.mass_correction.debug_im_file = resolve(s.mass_correction.debug_im_file, "debug.im", "txt",
                                                "Auto-writing ion mobility calibration debug output to ");
    }
    return o;
  }

  RunCalibration CalibrationStage::calibrate(const RunToCalibrate& run, ChromExtractParams& ms2,
                                             ChromExtractParams& ms1)
  {
    const CalibrationStageSettings& s = settings_;
    // Debug outputs are resolved before the rt_norm check, so their announcements are logged even
    // when the workflow never runs.
    const DebugOutputs outputs = debugOutputs_(run);
    RunCalibration calibration;
    // A given RT transformation skips the workflow entirely. The model is fitted to it, and the
    // m/z and ion mobility corrections stay at their defaults. ms2 and ms1 are left untouched.
    if (!s.rt_norm.empty())
    {
      TransformationXMLFile().load(s.rt_norm, calibration.transformation);
      RtModelFit::fitModel(calibration.transformation, s.rt_normalization.model.method, s.rt_normalization.model);
      return calibration;
    }
    CalibrationWorkflow workflow;
    workflow.setParameters(CalibrationWorkflow::ownParameters(s.calibration));
    workflow.setLogType(getLogType());
    workflow.setMappingParameters(s.irt_mapping);
    // The strategy depends on the library and on how many runs there are. NO_IRT returns the
    // default, uncorrected calibration.
    const CalibrationWorkflow::IrtStrategy strategy = workflow.determineIrtStrategy(run.library, run.count);
    if (strategy == CalibrationWorkflow::NO_IRT) return calibration;

    const CalibrationWorkflow::CalibrationSettings settings{.scoring = run.scoring,
                                                            .irt_params = run.irt,
                                                            .rt_normalization = s.rt_normalization,
                                                            .mass_correction = outputs.mass_correction,
                                                            .pasef = run.pasef,
                                                            .irt_trafo = outputs.irt_trafo,
                                                            .irt_mzml = outputs.irt_mzml,
                                                            .debug_level = s.debug_level};
    // This is where priorityPeptides_ may first read its files, so the cost falls on the first run
    // that samples calibrants.
    const auto experiments = workflow.chooseCalibrants(strategy, run.maps, run.library, ms1, run.irt, run.pasef,
                                                       s.threads, priorityPeptides_(), run.index);
    const auto result = workflow.performCalibration(run.maps, experiments, settings, ms2, ms1);
    // Logging comes after performCalibration, because it reads the window profile and offsets from
    // ms2 that the calibration may have set.
    logCalibration(result, ms2, run.index);
    calibration.transformation = result.transformation;
    calibration.mz_correction = result.mz_correction;
    calibration.ion_mobility = result.ion_mobility;
    return calibration;
  }
} // namespace Zelvor
