#include <zelvor_cli/APPLICATIONS/ProcessSettings.h>

#include <zelvor/analysis/dia/rescoring/BoostedTreeClassifier.h>
#include <zelvor/base/HeapGrowthStep.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>

#include <cstddef>
#include <mutex>

namespace Zelvor::ProcessSettings
{
  namespace
  {
    // A run read into memory fills gigabytes on all cores; in steps of the C library's usual
    // 128 KiB the threads queue on one another's heap growth.
    constexpr std::size_t HEAP_GROWTH_STEP = std::size_t{64} << 20;
  } // namespace

  void applyOnce()
  {
    static std::once_flag once;
    std::call_once(once, [] {
      HeapGrowthStep::set(HEAP_GROWTH_STEP);
      // Nothing reads SQLite's count of its memory, and it locks every allocation.
      SqliteDatabase::disableMemoryStatistics();
      // The tools report failures themselves; the library's log would only repeat them on stderr.
      BoostedTreeClassifier::quietLibraryLog();
    });
  }
} // namespace Zelvor::ProcessSettings
