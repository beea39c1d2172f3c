// The prepared library's write at the start of a DIA workflow's extraction: the library's PQP and
// the working file made from it, as a job of the thread pool beside the extraction's start.
#pragma once

#include <zelvor/analysis/dia/library/GlimraLibraryPreparation.h>
#include <zelvor/analysis/dia/workflow/ExtractionSettings.h>
#include <zelvor/base/SharedPoolResult.h>

#include <memory>

namespace Zelvor
{
  // Libraries with more transitions wait for their PQP and the working file before the
  // extraction starts: the library held for its PQP beside the extraction's first windows would
  // raise the peak memory of large runs (about 0.85 GB at 2 million transitions).
  inline constexpr std::size_t MAX_TRANSITIONS_EXTRACTED_BESIDE_THE_LIBRARY_WRITE = 1000000;

  struct PreparedLibraryWrite
  {
    // The library's release once it is written, a job of its own: what waits for the write does
    // not wait for it.
    std::shared_ptr<PoolResult<void>> release = std::make_shared<PoolResult<void>>();
    SharedPoolResult written; // holds the write's failure; not valid without a library to write
    // The working file is made without result tables: the feature rows written before it is
    // complete join it.
    bool joined = false;
  };

  // Writes the prepared library and then makes the working file (SQLite) from it, or, when the
  // library file is not kept, writes the library straight into the working file: as a job of the
  // pool when the thread limit allows (the feature rows written meanwhile join the working file
  // once it is complete), else here.
  PreparedLibraryWrite startPreparedLibraryWrite(
    std::shared_ptr<const GlimraLibraryPreparation::NormalizedLibrary> unwritten, const ExtractionTargets& targets,
    bool library_file_kept);

  // Replaces the working file by a copy of the prepared library (SQLite; with the empty result
  // tables when asked) or removes it (GRZPQ).
  void makeWorkingFile(const ExtractionTargets& targets, bool result_tables = true);
} // namespace Zelvor
