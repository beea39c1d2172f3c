/*
 * Thin wrappers that pass the tool's logging settings into the DIA run and library loaders and
 * build the per-run trace writers. Run loading copies the tool's log type and debug level into the
 * load options. Transition list loading forwards the log type and, in one overload, an identifier
 * mapping. The two prepare methods obtain their writers from TraceOutputs.
 */
#include <zelvor_cli/APPLICATIONS/DRUVGlimraBase.h>

#include <zelvor/analysis/dia/extraction/TraceOutputs.h>
#include <zelvor/analysis/dia/library/TransitionListLoader.h>
#include <zelvor/format/parquet/MobilogramParquetConsumer.h>
#include <zelvor/kernel/ExperimentalSettings.h>
#include <zelvor/kernel/IMSDataConsumer.h>

namespace Zelvor
{
  DRUVGlimraBase::DRUVGlimraBase(std::string tool_name, std::string tool_description,
                                 const std::vector<Citation>& citations)
    : DRUVBase(tool_name, tool_description, citations, true)
  {
  }

  DRUVGlimraBase::~DRUVGlimraBase() = default;

  bool DRUVGlimraBase::detectPasefWindows_(const std::vector<Glimra::SwathMap>& maps)
  {
    // Delegates to SwathRunLoader::hasPasefWindows.
    return SwathRunLoader::hasPasefWindows(maps);
  }

  bool DRUVGlimraBase::loadSwathFiles(const std::vector<std::string>& file_list, SwathLoadOptions options,
                                      SwathRunFiles& run)
  {
    // options is a by-value copy, so the caller's options are unchanged. Log type and debug level
    // always replace whatever it held.
    options.log_type = log_type_;
    options.debug_level = debug_level_;
    return SwathRunLoader::load(file_list, options, run);
  }

  Glimra::LightTargetedExperiment DRUVGlimraBase::loadTransitionList(const FileTypes::Type& tr_type,
                                                                     const std::string& tr_file,
                                                                     const Param& tsv_reader_param)
  {
    // Passes nullptr for the mapping.
    return TransitionListLoader::load(tr_type, tr_file, tsv_reader_param, nullptr, log_type_);
  }

  Glimra::LightTargetedExperiment DRUVGlimraBase::loadTransitionList(const FileTypes::Type& tr_type,
                                                                     const std::string& tr_file,
                                                                     const Param& tsv_reader_param,
                                                                     GlimraLibraryIDNormalizer::SourceIDMapping* mapping)
  {
    // Forwards the caller's mapping pointer to the loader as given.
    return TransitionListLoader::load(tr_type, tr_file, tsv_reader_param, mapping, log_type_);
  }

  // Releases the writer's unique_ptr into the raw out-pointer, so ownership moves to the caller,
  // who must delete it. Any consumer the pointer held before is overwritten, not deleted.
  void DRUVGlimraBase::prepareChromOutput(Interfaces::IMSDataConsumer** chromatogramConsumer,
                                          const std::shared_ptr<ExperimentalSettings>& exp_meta,
                                          const Glimra::LightTargetedExperiment& transition_exp,
                                          const std::string& out_chrom, const std::uint64_t run_id,
                                          const std::string& run_name)
  {
    *chromatogramConsumer =
      TraceOutputs::chromatogramWriter(out_chrom, exp_meta, transition_exp, run_id, run_name,
                                       getProcessingInfo_(static_cast<DataProcessing::ProcessingAction>(3)))
        .release();
  }

  void DRUVGlimraBase::prepareMobilogramOutput(std::unique_ptr<MobilogramParquetConsumer>& mobilogramConsumer,
                                               const std::shared_ptr<ExperimentalSettings>&,
                                               const Glimra::LightTargetedExperiment& transition_exp,
                                               const std::string& out_mobilogram, const std::uint64_t run_id,
                                               const std::string& run_name)
  {
    // Assigning to the unique_ptr destroys any writer it already held. The writer is built from
    // the path, transitions, run id and name.
    mobilogramConsumer = TraceOutputs::mobilogramWriter(out_mobilogram, transition_exp, run_id, run_name);
  }
} // namespace Zelvor
