// TargetedMapSlicer: for every assay of a transition list, cuts a peak map (m/z x RT x ion
// mobility) out of each DIA run, after RT calibration (a given transformation or iRT peptides),
// and writes the non-empty maps to ".xipm" Parquet files (one for all runs, or one per run).
//
// Sources: DRUVTargetedMapSlicer.cpp (options and the run road), TargetedMapSlicerHelpers.cpp
// (map, window and batch helpers).
#pragma once

#include <zelvor_cli/APPLICATIONS/DRUVGlimraBase.h>

#include <zelvor/analysis/dia/calibration/CalibrationWorkflow.h>
#include <zelvor/analysis/dia/extraction/ChromExtractParams.h>
#include <zelvor/kernel/ExtractionCoordinates.h>
#include <zelvor/kernel/ISpectrumAccess.h>
#include <zelvor/base/Param.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Zelvor
{
  class TransformationDescription;
  class XIPMParquetConsumer;
} // namespace Zelvor

class DRUVTargetedMapSlicer : public Zelvor::DRUVGlimraBase
{
public:
  DRUVTargetedMapSlicer();
  ~DRUVTargetedMapSlicer() override;

protected:
  void registerToolOptions_() override;
  ExitCodes main_(int argc, const char** argv) override;
  Zelvor::Param getSubsectionDefaults_(const std::string& section) const override;

private:
  static bool hasSpectraMaps_(const std::vector<Glimra::SwathMap>& maps);
  static Glimra::SpectrumAccessPtr getMs1MapAccess_(const std::vector<Glimra::SwathMap>& maps, bool load_into_memory);
  static Glimra::LightTargetedExperiment sliceCompoundBatch_(const Glimra::LightTargetedExperiment& source,
                                                             std::size_t batch_size, std::size_t batch);
  static std::vector<Zelvor::ExtractionCoordinates>
  prepareExtractionCoordinates_(const Glimra::LightTargetedExperiment& sub, const Zelvor::TransformationDescription& to_run,
                                const Zelvor::ChromExtractParams& params, bool ms1, int isotopes);

  // The options of a run, read once.
  struct SliceOptions_
  {
    std::vector<std::string> in;
    std::string tr, out, out_dir;
    bool separate_runs = false, split_file_input = false, sort_swath_maps = false, force = false, pasef = false;
    bool enable_ms1 = false, use_ms1_im = false, matching_window_only = false;
    int ms1_isotopes = 0;
    int batch_size = 0;
    std::string swath_windows_file;
    double min_upper_edge_dist = 0.0;
    std::string read_mode; // "normal" or "cache" after the in-memory variants are resolved
    bool load_into_memory = false;
    bool keep_cached_files = false;
    std::string temp_base; // absolute, with a trailing "/"
    Zelvor::ChromExtractParams ms2, irt, ms1;
  };

  // What the RT calibration of every run shares.
  struct CalibrationSetup_
  {
    Zelvor::RtNormalizationOptions rt_normalization;
    Zelvor::MassCorrectionSettings mass_correction;
    Zelvor::Param scoring;
    std::string rt_norm; // a given transformation file; empty: calibrate
    Zelvor::CalibrationWorkflow workflow;
    Zelvor::CalibrationWorkflow::IrtStrategy strategy = Zelvor::CalibrationWorkflow::NO_IRT;
    std::vector<std::string> priority;
    std::optional<Zelvor::CalibrationWorkflow::IrtExperiments> cached_irt;
    bool prefilter = false; // auto_irt:prefilter:enabled: calibrants from the run's evidence screen
    int threads = 1;
  };

  // One run: its files, its place among the runs and, once loaded, its maps.
  struct RunInput_
  {
    const std::vector<std::string>& files;
    std::size_t index;
    std::size_t count;
    std::vector<Glimra::SwathMap> maps;
    std::vector<std::string> map_files;
  };

  SliceOptions_ readSliceOptions_() const;
  // Refused option combinations end the tool (ToolFailure).
  void checkSliceOptions_(const SliceOptions_& options);
  CalibrationSetup_ prepareCalibration_(const SliceOptions_& options, const Glimra::LightTargetedExperiment& library,
                                        std::size_t run_count);
  void sliceRun_(const SliceOptions_& options, CalibrationSetup_& calibration,
                 const Glimra::LightTargetedExperiment& library, RunInput_& run, Zelvor::XIPMParquetConsumer* shared);
  // The run's RT transformation (given or calibrated); the calibration may adjust the extraction
  // settings and gives the m/z correction the extraction applies (identity without calibration).
  Zelvor::TransformationDescription calibrateRun_(CalibrationSetup_& calibration, const SliceOptions_& options,
                                                  const RunInput_& run, Glimra::LightTargetedExperiment& run_list,
                                                  Zelvor::ChromExtractParams& ms2, Zelvor::ChromExtractParams& ms1,
                                                  bool pasef, Zelvor::MzCorrection& correction);
  static void writeMs1Maps_(const SliceOptions_& options, const RunInput_& run,
                            const Glimra::LightTargetedExperiment& run_list,
                            const Zelvor::TransformationDescription& to_run, const Zelvor::ChromExtractParams& ms1,
                            const Zelvor::MzCorrection& correction, Zelvor::XIPMParquetConsumer& consumer,
                            std::size_t& written);
  static void writeMs2Maps_(const SliceOptions_& options, const RunInput_& run,
                            const Glimra::LightTargetedExperiment& run_list,
                            const Zelvor::TransformationDescription& to_run, const Zelvor::ChromExtractParams& ms2,
                            const Zelvor::MzCorrection& correction, bool pasef, Zelvor::XIPMParquetConsumer& consumer,
                            std::size_t& written);
  // Peak maps of the MS1 isotopes of `compounds` precursors (none without MS1 extraction).
  static std::size_t ms1MapCount_(const SliceOptions_& options, std::size_t compounds);

  std::set<std::string> loadPriorityPeptides_(const std::vector<std::string>& paths, const Zelvor::Param& library);
  // Extracts around the m/z the correction gives (where the run shows a library m/z).
  static void extractAndConsumeBatch_(Glimra::ISpectrumAccess& access, const Glimra::LightTargetedExperiment& sub,
                                      const Zelvor::TransformationDescription& to_run,
                                      const Zelvor::ChromExtractParams& params,
                                      const Zelvor::MzCorrection& correction, bool ms1, int isotopes,
                                      std::int64_t run_number, const std::string& run_id,
                                      Zelvor::XIPMParquetConsumer& consumer, std::size_t& counter);
};
