// The prepared library's write at the start of a DIA workflow's extraction: the library's PQP and
// the working file made from it, on a helper thread of its own beside the extraction's start (one
// of the helpers -threads names: it starts at once, so the feature rows written before the working
// file is complete stay few).
#pragma once

#include <zelvor/analysis/dia/library/GlimraLibraryPreparation.h>
#include <zelvor/analysis/dia/workflow/ExtractionSettings.h>

#include <future>
#include <memory>

namespace Zelvor
{
  // Libraries with more transitions wait for their PQP and the working file before the
  // extraction starts: the library held for its PQP beside the extraction's first windows would
  // raise the peak memory of large runs (about 0.85 GB at 2 million transitions).
  inline constexpr std::size_t MAX_TRANSITIONS_EXTRACTED_BESIDE_THE_LIBRARY_WRITE = 1000000;

  struct PreparedLibraryWrite
  {
    // Made ready once the working file is complete, or holding the write's failure; not valid
    // without a library to write.
    std::shared_future<void> written;
    // The working file is made without result tables: the feature rows written before it is
    // complete join it.
    bool joined = false;
    // The helper thread; the last copy to go waits for it.
    std::shared_ptr<std::future<void>> writing;
  };

  // Writes the prepared library and then makes the working file (SQLite) from it, or, when the
  // library file is not kept, writes the library straight into the working file: on a helper
  // thread when the thread limit allows (the feature rows written meanwhile join the working file
  // once it is complete), else here. The library is freed after the working file is made.
  PreparedLibraryWrite startPreparedLibraryWrite(
    std::shared_ptr<const GlimraLibraryPreparation::NormalizedLibrary> unwritten, const ExtractionTargets& targets,
    bool library_file_kept);

  // Replaces the working file by a copy of the prepared library (SQLite; with the empty result
  // tables when asked) or removes it (GRZPQ).
  void makeWorkingFile(const ExtractionTargets& targets, bool result_tables = true);
} // namespace Zelvor
