/*
 * Runs the stages that follow rescoring on the working archive. It loads the prepared PQP library,
 * opens the archive with it, runs inference when asked, then runs the exports, and commits the
 * archive unless the working directory is run-owned. If any stage throws, it still tries to
 * commit, so that what inference stored is kept, and then rethrows the original error.
 */
#include <zelvor/analysis/dia/workflow/ArchiveStages.h>

#include <zelvor/analysis/dia/library/TransitionListLoader.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/format/grzpq/GRZParquetFile.h>

namespace Zelvor
{
  void ArchiveStages::run(const ArchiveStageOptions& options, ProgressLogger::LogType log_type)
  {
    // Transition data is loaded into the archive only when some export target needs it.
    const bool needs_transition_data = options.exports.needsTransitionData();
    const Glimra::LightTargetedExperiment library =
      TransitionListLoader::load(FileTypes::PQP, options.prepared_library, options.library_params, nullptr, log_type);
    GRZParquetFile archive(options.working_file, library, needs_transition_data);
    archive.setLogType(log_type);
    try
    {
      if (options.inference) InferenceStage::run(archive, *options.inference);
      if (!options.exports.targets.empty())
      {
        // The output directory is made only when there is at least one export target.
        File::ensureDir(options.out_dir);
        ExportStage::run(archive, options.exports);
      }
      if (options.run_owned)
      {
        getThreadLocalLogInfo() << "Skipping workflow.grzpq repack because the run-owned intermediate directory will "
                                   "be removed on success."
                                << std::endl;
      }
      else
      {
        archive.commit();
      }
    }
    catch (const Exception::BaseException&)
    {
      // Keep what inference stored for the preserved working directory; a failed commit leaves
      // the previous archive intact.
      try
      {
        // This commit runs even for a run-owned directory, so the archive left after a failure
        // holds inference's results.
        archive.commit();
      }
      catch (const Exception::BaseException& e)
      {
        getThreadLocalLogWarn() << "Failed to preserve updated workflow.grzpq after an error: " << e.getMessage()
                                << std::endl;
      }
      // The stage's original exception is rethrown. A failed commit here is only logged and never
      // replaces it.
      throw;
    }
  }
} // namespace Zelvor
