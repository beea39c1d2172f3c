// The pages of a large buffer taken from the operating system on all cores before the buffer is
// first written. The first writes would otherwise take them one fault at a time on the writing
// thread, which for a buffer of a hundred megabytes costs tens of milliseconds.
#pragma once

#include <cstddef>

namespace Zelvor::PagePrefault
{
  // Has the system provide every page of [data, data + bytes) as a write would, in stretches of a
  // few MiB on parallelFor's threads; nothing is written. Smaller buffers, and systems that cannot
  // do it, leave the pages to the first writes.
  void inParallel(void* data, std::size_t bytes);
} // namespace Zelvor::PagePrefault
