// TargetedMapSlicer: for every assay of a transition list, cuts a peak map (m/z x RT x ion
// mobility) out of each DIA run, after RT calibration (a given transformation or iRT peptides),
// and writes the non-empty maps to ".xipm" Parquet files (one for all runs, or one per run).
//
// Sources: DRUVTargetedMapSlicer.cpp (options, defaults, run road), TargetedMapSlicerHelpers.cpp
// (naming, window and batch helpers).
#pragma once

#include <zelvor_cli/APPLICATIONS/DRUVGlimraBase.h>

#include <zelvor/analysis/dia/extraction/ChromExtractParams.h>
#include <zelvor/kernel/ExtractionCoordinates.h>
#include <zelvor/kernel/ISpectrumAccess.h>
#include <zelvor/base/Param.h>

#include <cstdint>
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

  Zelvor::Param getSubsectionDefaults_(const std::string& section) const override;
  static Zelvor::Param getCalibrationFeatureFinderParam_(bool use_ms1_ion_mobility);

  static bool hasSpectraMaps_(const std::vector<Glimra::SwathMap>& maps);
  static Glimra::SpectrumAccessPtr getMs1MapAccess_(const std::vector<Glimra::SwathMap>& maps, bool load_into_memory);
  static std::string runLabel_(const std::string& path);
  // Per-run name of a debug file: the label and "_" in front of the file name, in the path's
  // folder; a path without a folder part goes to `fallback_dir` (the output's folder).
  static std::string debugFileNameForRun_(const std::string& path, const std::string& label,
                                          const std::string& fallback_dir);
  static std::string perRunOutputPath_(const std::string& out_dir, const std::vector<std::string>& run_files,
                                       std::size_t run_index);
  static Glimra::LightTargetedExperiment sliceCompoundBatch_(const Glimra::LightTargetedExperiment& source,
                                                             std::size_t batch_size, std::size_t batch);
  static std::vector<Zelvor::ExtractionCoordinates>
  prepareExtractionCoordinates_(const Glimra::LightTargetedExperiment& sub, const Zelvor::TransformationDescription& to_run,
                                const Zelvor::ChromExtractParams& params, bool ms1, int isotopes);

protected:
  void registerToolOptions_() override;
  ExitCodes main_(int argc, const char** argv) override;

private:
  std::set<std::string> loadPriorityPeptides_(const std::vector<std::string>& paths, const Zelvor::Param& library);
  static void extractAndConsumeBatch_(Glimra::ISpectrumAccess& access, const Glimra::LightTargetedExperiment& sub,
                                      const Zelvor::TransformationDescription& to_run,
                                      const Zelvor::ChromExtractParams& params, bool ms1, int isotopes,
                                      std::int64_t run_number, const std::string& run_id,
                                      Zelvor::XIPMParquetConsumer& consumer, std::size_t& counter);
};
