// Base of the DIA tools that read raw runs: loads a run as SWATH maps with window checks,
// loads transition lists (TraML, TSV, PQP, GRZPQ) with canonical identifiers, and prepares
// the per-run chromatogram and mobilogram writers.
#pragma once

#include <zelvor_cli/APPLICATIONS/DRUVBase.h>

#include <zelvor/kernel/GlimraLibraryIDNormalizer.h>
#include <zelvor/kernel/LightTargetedExperiment.h>
#include <zelvor/analysis/dia/runs/SwathMap.h>
#include <zelvor/analysis/dia/runs/SwathRunLoader.h>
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
    // SwathRunLoader::load with the tool's log type and debug level.
    bool loadSwathFiles(const std::vector<std::string>& file_list, SwathLoadOptions options, SwathRunFiles& run);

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
  };
} // namespace Zelvor
