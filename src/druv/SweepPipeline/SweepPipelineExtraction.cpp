// SweepPipeline: the extraction and calibration stages' settings, read once and checked, and their call.
#include "DRUVSweepPipeline.h"

#include <zelvor/analysis/dia/runs/SwathWindowLoader.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/ParamFlag.h>

#include <algorithm>

using namespace Zelvor;

// Reads the TargetedDataExtraction options into the extraction and calibration records and runs
// the extraction stage with them. readExtractionSettings_ fills the general settings.
// readExtractionWindows_ then fills the per-level windows of the same ExtractionSettings and needs
// im.use_ms1_im to be set already. readCalibrationSettings_ builds the calibration record from the
// same option tree on its own. runExtractionToWorkflow_ takes both records by value, checks the
// calibration sources, attaches the scoring tree and hands everything to the stored extraction_
// stage, turning a calibration problem or an unusable run into a ToolFailure.
ExtractionSettings DRUVSweepPipeline::readExtractionSettings_(const std::string& out_dir) const
{
  const std::string t = "TargetedDataExtraction:";
  ExtractionSettings s;
  s.in = getStringList_("in");
  s.swath_windows_file = getStringOption_(t + "swath_windows_file");
  s.out_chrom = getStringOption_(t + "out_chrom");
  s.out_mobilogram = getStringOption_(t + "out_mobilogram");
  s.write_chromatograms = getFlag_(t + "write_chromatograms");
  s.write_mobilograms = getFlag_(t + "write_mobilograms");
  s.enable_ms1 = getFlag_(t + "enable_ms1");
  s.matching_window_only = getFlag_(t + "matching_window_only");
  s.split_file_input = getFlag_(t + "split_file_input");
  s.sort_swath_maps = getFlag_(t + "sort_swath_maps");
  s.keep_cached_files = getFlag_(t + "keep_cached_files");
  s.force = getFlag_("force");

  // A toggle counts as set only when its exact name is in the list: has("no_IM_calibration") is
  // true for {"no_IM_calibration"} and false for an empty list.
  const std::vector<std::string> disabled = getStringList_(t + "disable_features");
  const auto has = [&](const char* f) { return std::find(disabled.begin(), disabled.end(), f) != disabled.end(); };
  s.im.disabled = getStringOption_(t + "ion_mobility_mode") == "disabled";
  s.im.pasef = getFlag_(t + "pasef");
  // Disabling ion mobility forces both IM switches on, whatever the debug list holds. For example,
  // ion_mobility_mode=auto with disable_features=no_IM_windowing gives no_im_calibration=false and
  // no_im_windowing=true.
  s.im.no_im_calibration = s.im.disabled || has("no_IM_calibration");
  s.im.no_im_windowing = s.im.disabled || has("no_IM_windowing");
  s.im.use_ms1_im = getFlag_(t + "use_ms1_ion_mobility");
  s.use_elution_model_score = getFlag_(t + "use_elution_model_score");

  // The MRMMapping subtree goes through assayMapping here, while readCalibrationSettings_ passes
  // its own copy of it through calibrantMapping.
  s.mapping = assayMapping(getParam_().copy(t + "MRMMapping:", true));

  // The "...WorkingInMemory" modes read each window into memory while it is processed.
  s.read_mode = getStringOption_(t + "readOptions");
  // The in-memory modes are split into a flag and a plain read mode. cacheWorkingInMemory gives
  // load_into_memory=true with "cache", and workingInMemory gives true with "normal". "normal" and
  // "cache" pass through with the flag false.
  s.batching.load_into_memory = s.read_mode == "cacheWorkingInMemory" || s.read_mode == "workingInMemory";
  if (s.read_mode == "cacheWorkingInMemory") s.read_mode = "cache";
  else if (s.read_mode == "workingInMemory") s.read_mode = "normal";
  s.batching.batch_size = getIntOption_(t + "batchSize");
  s.batching.inner_batch_size = getIntOption_(t + "innerBatchSize");
  s.batching.max_concurrent_windows = getIntOption_(t + "maxConcurrentSwaths");
  // Only the cache mode, as rewritten above, gets a cache base, built from tempDirectory and
  // out_dir; every other mode leaves cache_base empty.
  s.cache_base =
    s.read_mode == "cache" ? cacheBaseDirectory(getStringOption_(t + "tempDirectory"), out_dir) : std::string();
  s.outer_loop_threads = getThreadOption_(t + "outer_loop_threads");
  s.ms1_isotopes = getIntOption_(t + "ms1_isotopes");
  s.debug_level = getIntOption_("debug");
  s.scoring = getParam_().copy(t + "Scoring:", true);
  s.library_tree = getParam_().copy(t + "Library:", true);
  // estimate_rt is read with the free getFlag on the whole tree. rt_extraction_window is also kept
  // here as user_rt, beside the copy that readExtractionWindows_ puts into ms2.
  s.estimate_rt = getFlag(getParam_(), t + "Calibration:windows:estimate_rt");
  s.user_rt = getDoubleOption_(t + "rt_extraction_window");
  return s;
}

CalibrationStageSettings DRUVSweepPipeline::readCalibrationSettings_() const
{
  const std::string t = "TargetedDataExtraction:";
  CalibrationStageSettings c;
  // The whole Calibration subtree is copied, and its rt_norm entry sets the second argument of
  // RtNormalizationOptions::fromParam: true whenever rt_norm is non-empty text.
  c.calibration = getParam_().copy(t + "Calibration:", true);
  c.irt_mapping = calibrantMapping(getParam_().copy(t + "MRMMapping:", true));
  c.mass_correction = MassCorrectionSettings::fromParam(getParam_().copy(t + "Calibration:MassIMCorrection:", true));
  c.rt_normalization = RtNormalizationOptions::fromParam(getParam_().copy(t + "Calibration:RTNormalization:", true),
                                                         !c.calibration.getValue("rt_norm").toString(true).empty());
  c.irt_trafo = getStringOption_(t + "irt_trafo");
  c.irt_mzml = getStringOption_(t + "irt_mzml");
  c.write_debug_files = getFlag_(t + "write_debug_files");
  c.ion_mobility_disabled = getStringOption_(t + "ion_mobility_mode") == "disabled";
  // Calibration reads the same outer_loop_threads option as extraction, so one setting bounds both
  // window loops.
  c.threads = getThreadOption_(t + "outer_loop_threads");
  c.debug_level = getIntOption_("debug");
  return c;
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
  // ms2 is copied into both irt and ms1, which keep its min_upper_edge_dist, extraction_function
  // and extra RT padding and override only their own windows below.
  s.irt = s.ms1 = s.ms2;
  s.irt.mz_extraction_window = getDoubleOption_(t + "irt_mz_extraction_window");
  s.irt.ppm = getStringOption_(t + "irt_mz_extraction_window_unit") == "ppm";
  s.irt.im_extraction_window = getDoubleOption_(t + "irt_im_extraction_window");
  // iRT extraction always uses -1, which the rt_extraction_window description defines as the whole
  // RT range; ms1 keeps the RT window copied from ms2.
  s.irt.rt_extraction_window = -1.0;
  s.ms1.mz_extraction_window = getDoubleOption_(t + "mz_extraction_window_ms1");
  s.ms1.ppm = getStringOption_(t + "mz_extraction_window_ms1_unit") == "ppm";
  // The MS1 ion mobility window is read only when use_ms1_im is set and is -1 otherwise, so this
  // call needs readExtractionSettings_ to have filled s.im first.
  s.ms1.im_extraction_window = s.im.use_ms1_im ? getDoubleOption_(t + "im_extraction_window_ms1") : -1.0;
  // This runs last, so it sees all three filled windows and the im switches.
  applyIonMobilitySwitches(s);
}

void DRUVSweepPipeline::runExtractionToWorkflow_(
  ExtractionTargets targets, bool enable_ipf, ExtractionSettings settings, CalibrationStageSettings calibration,
  PoolResult<LoadedRun> first_run, std::shared_ptr<const GlimraLibraryPreparation::NormalizedLibrary> unwritten,
  const PreparedLibraryWrite& library_write)
{
  // resolveCalibrationSources reports a problem as text; any non-empty text stops the run before
  // extraction starts.
  if (const std::string problem = resolveCalibrationSources(calibration); !problem.empty())
  {
    throw ToolFailure(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, TOOL_CHECK_FAILED, problem);
  }
  if (!settings.swath_windows_file.empty())
  {
    std::vector<double> lower, upper;
    SwathWindowLoader::readSwathWindows(settings.swath_windows_file, lower, upper);
  }
  // The scoring tree is built from the extraction settings and the IPF switch and stored in the
  // targets that are passed to the stage.
  targets.scoring = scoringTree(settings, enable_ipf);
  // The calibration record is moved into the stage, so calibration must not be used after this
  // line.
  CalibrationStage calibration_stage(std::move(calibration));
  calibration_stage.setLogType(log_type_);
  const ExtractionStage::Outcome outcome = extraction_->run(settings, targets, calibration_stage, std::move(first_run),
                                                            std::move(unwritten), library_write);
  // unusable_run holds a zero-based run index and is reported one-based, so index 0 reads "run 1".
  if (outcome.unusable_run)
  {
    throw ToolFailure(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, TOOL_CHECK_FAILED,
                      "Failed to load SWATH files for run " + std::to_string(*outcome.unusable_run + 1) + ".");
  }
}
