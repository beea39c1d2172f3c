// The calibration stage of a DIA workflow: which calibration the runs get (a given RT
// transformation, a linear iRT list, calibrants sampled from the library with priority peptides
// first, or none), and per run its RT transformation, m/z correction, ion-mobility correction and
// estimated RT window, with the run's calibration debug outputs. The library is only read: what a
// run's calibration finds stays with the run.
#pragma once

#include <zelvor/analysis/dia/calibration/RtNormalizationSettings.h>
#include <zelvor/analysis/dia/calibration/SwathMapMassCorrection.h>
#include <zelvor/analysis/dia/extraction/ChromExtractParams.h>
#include <zelvor/analysis/dia/extraction/ChromatogramExtractor.h>
#include <zelvor/analysis/dia/extraction/IonMobilityCorrection.h>
#include <zelvor/analysis/dia/runs/SwathMap.h>
#include <zelvor/base/Param.h>
#include <zelvor/base/ProgressLogger.h>
#include <zelvor/kernel/LightTargetedExperiment.h>
#include <zelvor/kernel/TransformationDescription.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace Zelvor
{
  // Settings of the calibration that hold for every run, read once.
  struct CalibrationStageSettings
  {
    Param calibration;     // the Calibration section (its MassIMCorrection and RTNormalization too)
    Param irt_mapping;     // chromatogram-to-transition matching of the calibrants
    MassCorrectionSettings mass_correction; // from the MassIMCorrection section
    RtNormalizationOptions rt_normalization;
    std::string irt_trafo, irt_mzml; // the debug outputs as given
    bool write_debug_files = false;  // debug outputs named after the run when not given
    bool ion_mobility_disabled = false;
    int threads = 0; // for the calibrants' screen (0: the thread limit)
    int debug_level = 0;
    // From resolveCalibrationSources.
    bool auto_irt = false;
    std::string priority, rt_norm; // priority iRT file, given RT transformation
  };

  // Which calibration the runs get, from `settings.calibration`: auto_irt, the priority file and
  // rt_norm are set, a linear iRT file switches auto-iRT and priority sampling off (with a
  // warning), and a priority file without auto-iRT is ignored. InvalidParameter for values outside
  // the calibration's restrictions; the problem that ends the run (a missing or non-TSV priority
  // file, no iRT bins), or empty.
  std::string resolveCalibrationSources(CalibrationStageSettings& settings);

  // One run as its calibration reads it.
  struct RunToCalibrate
  {
    const std::vector<Glimra::SwathMap>& maps;
    const Glimra::LightTargetedExperiment& library;
    const std::vector<std::string>& files;
    std::size_t index = 0, count = 0; // the run's place among the runs
    const Param& scoring;             // the run's scoring tree
    const ChromExtractParams& irt;    // the calibrants' extraction windows
    bool pasef = false;
    std::string out_dir; // for debug outputs named after the run
  };

  // What a run's calibration found; identities without calibration.
  struct RunCalibration
  {
    TransformationDescription transformation; // library RT -> run RT
    MzCorrection mz_correction;
    IonMobilityCorrection ion_mobility;
  };

  class CalibrationStage : public ProgressLogger
  {
  public:
    explicit CalibrationStage(CalibrationStageSettings settings);

    const CalibrationStageSettings& settings() const { return settings_; }

    // Calibrates one run. With an estimated RT window, `ms2` and `ms1` receive it.
    RunCalibration calibrate(const RunToCalibrate& run, ChromExtractParams& ms2, ChromExtractParams& ms1);

  private:
    struct DebugOutputs
    {
      std::string irt_trafo, irt_mzml;
      MassCorrectionSettings mass_correction; // with the run's debug file names
    };

    DebugOutputs debugOutputs_(const RunToCalibrate& run) const;
    // The priority peptides of auto-iRT (the iRT kits and the priority file), read once.
    const std::vector<std::string>& priorityPeptides_();

    CalibrationStageSettings settings_;
    std::optional<std::vector<std::string>> priority_peptides_;
  };
} // namespace Zelvor
