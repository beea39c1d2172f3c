/*
 * Faults in a large buffer ahead of its first writes by issuing MADV_POPULATE_WRITE on 4 MiB
 * stretches in parallel; buffers under 4 MiB, and builds without the flag, are left alone.
 */
#include <zelvor/base/PagePrefault.h>

#include <zelvor/base/ParallelFor.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace Zelvor::PagePrefault
{
  void inParallel(void* data, std::size_t bytes)
  {
#ifdef MADV_POPULATE_WRITE
    constexpr std::size_t stretch = std::size_t{4} << 20;
    if (data == nullptr || bytes < stretch) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(data);
    // madvise wants a page-aligned start, so begin is rounded down; an aligned 10 MiB buffer gives
    // three stretches of 4, 4 and 2 MiB.
    const std::uintptr_t begin = first / page * page;
    const std::uintptr_t end = first + bytes;
    parallelFor((end - begin + stretch - 1) / stretch, [&](std::size_t k) {
      const std::uintptr_t from = begin + k * stretch;
      // A refusal (an old kernel, memory short) leaves the pages to the first writes.
      (void)::madvise(reinterpret_cast<void*>(from), std::min<std::uintptr_t>(end - from, stretch), MADV_POPULATE_WRITE);
    });
#else
    (void)data;
    (void)bytes;
#endif
  }
} // namespace Zelvor::PagePrefault
