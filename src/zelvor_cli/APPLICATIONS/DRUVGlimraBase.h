// Base of the DIA tools that read raw runs: loads a run as SWATH maps with window checks,
// loads transition lists (TraML, TSV, PQP, GRZPQ) with canonical identifiers, and prepares
// the per-run chromatogram and mobilogram writers.
#pragma once

#include <zelvor_cli/APPLICATIONS/DRUVBase.h>

#include <zelvor/kernel/GlimraLibraryIDNormalizer.h>
#include <zelvor/kernel/LightTargetedExperiment.h>
#include <zelvor/analysis/dia/runs/SwathMap.h>
#include <zelvor/base/FileTypes.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Zelvor
{
  class ExperimentalSettings;
  class MobilogramParquetConsumer;
  namespace Interfaces
  {
    class IMSDataConsumer;
  }

  class DRUVGlimraBase : public DRUVBase
  {
  public:
    DRUVGlimraBase(std::string tool_name, std::string tool_description, const std::vector<Citation>& citations = {});
    ~DRUVGlimraBase() override;

    // True when some map that is not an MS1 map has both ion-mobility bounds at least 0 (diaPASEF).
    static bool detectPasefWindows_(const std::vector<Glimra::SwathMap>& maps);

  protected:
    // Loads the files of one run. False after an error line when the windows have a gap or
    // overlap (and neither force nor prm is set), or, with split_file, when two files hold the
    // same isolation window (whole runs); failures of the input are exceptions.
    bool loadSwathFiles(const std::vector<std::string>& file_list, std::shared_ptr<ExperimentalSettings>& exp_meta,
                        std::vector<Glimra::SwathMap>& swath_maps, std::vector<std::string>& map_files,
                        const bool split_file, const std::string& tmp, const std::string& readoptions,
                        const std::string& swath_windows_file, const double min_upper_edge_dist, const bool force,
                        const bool sort_swath_maps, const bool prm,
                        Interfaces::IMSDataConsumer* plugin_consumer = nullptr);

    Glimra::LightTargetedExperiment loadTransitionList(const FileTypes::Type& tr_type, const std::string& tr_file,
                                                       const Param& tsv_reader_param);
    Glimra::LightTargetedExperiment loadTransitionList(const FileTypes::Type& tr_type, const std::string& tr_file,
                                                       const Param& tsv_reader_param,
                                                       GlimraLibraryIDNormalizer::SourceIDMapping* mapping);

    // The caller owns the consumer and deletes it when the run is done.
    void prepareChromOutput(Interfaces::IMSDataConsumer** chromatogramConsumer,
                            const std::shared_ptr<ExperimentalSettings>& exp_meta,
                            const Glimra::LightTargetedExperiment& transition_exp, const std::string& out_chrom,
                            const std::uint64_t run_id, const std::string& run_name);

    void prepareMobilogramOutput(std::unique_ptr<MobilogramParquetConsumer>& mobilogramConsumer,
                                 const std::shared_ptr<ExperimentalSettings>& exp_meta,
                                 const Glimra::LightTargetedExperiment& transition_exp, const std::string& out_mobilogram,
                                 const std::uint64_t run_id, const std::string& run_name);

  private:
    void loadSwathFiles_(const std::vector<std::string>& file_list, const bool split_file, const std::string& tmp,
                         const std::string& readoptions, std::shared_ptr<ExperimentalSettings>& exp_meta,
                         std::vector<Glimra::SwathMap>& swath_maps, std::vector<std::string>& map_files,
                         Interfaces::IMSDataConsumer* plugin_consumer);
  };
} // namespace Zelvor
