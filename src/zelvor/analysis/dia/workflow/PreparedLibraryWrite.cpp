#include <zelvor/analysis/dia/workflow/PreparedLibraryWrite.h>

#include <zelvor/analysis/dia/workflow/WorkingDirectory.h>
#include <zelvor/base/ThreadBudget.h>
#include <zelvor/format/grz/GlimraGRZWriter.h>
#include <zelvor/format/sqlite/SqliteFileCopy.h>

namespace Zelvor
{
  void makeWorkingFile(const ExtractionTargets& targets, bool result_tables)
  {
    removeWorkingPath(targets.working_file);
    if (targets.parquet) return;
    if (result_tables) GlimraGRZWriter::createFromLibrary(targets.prepared_library, targets.working_file);
    else SqliteFileCopy::copyDatabase(targets.prepared_library, targets.working_file);
  }

  PreparedLibraryWrite startPreparedLibraryWrite(
    std::shared_ptr<const GlimraLibraryPreparation::NormalizedLibrary> unwritten, const ExtractionTargets& targets,
    bool library_file_kept)
  {
    PreparedLibraryWrite started;
    if (!unwritten) return started;
    // A prepared library that is not kept needs no file of its own: it is written straight into
    // the working file (which starts as its copy; the result tables come with the file's writer).
    // When the extraction goes on beside the write, the feature rows written before the working
    // file is complete go into a file of their own, which then joins it (SQLite has one writer
    // per file): the working file is made without result tables.
    const bool beside = ThreadBudget::threads() >= 2;
    started.joined = !targets.parquet && beside &&
                     unwritten->list.transitions.size() <= MAX_TRANSITIONS_EXTRACTED_BESIDE_THE_LIBRARY_WRITE;
    const bool straight = !targets.parquet && !library_file_kept;
    const auto write = [straight, joined = started.joined,
                        targets](const GlimraLibraryPreparation::NormalizedLibrary& library) {
      if (straight)
      {
        removeWorkingPath(targets.working_file);
        GlimraLibraryPreparation::writePQP(library, targets.working_file);
      }
      else
      {
        GlimraLibraryPreparation::writePQP(library, targets.prepared_library);
        makeWorkingFile(targets, !joined);
      }
    };
    if (!beside)
    {
      write(*unwritten);
      std::promise<void> done;
      done.set_value();
      started.written = done.get_future().share();
      return started;
    }
    auto written = std::make_shared<std::promise<void>>();
    started.written = written->get_future().share();
    started.writing = std::make_shared<std::future<void>>(
      std::async(std::launch::async, [unwritten = std::move(unwritten), write, written]() mutable {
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
      }));
    return started;
  }
} // namespace Zelvor
