// The step by which the C library's heap grows: a process-wide setting, chosen by the program at
// start-up, never changed by the library's own code.
#pragma once

#include <cstddef>

namespace Zelvor::HeapGrowthStep
{
  // The heap grows (and is trimmed back) in steps of at least `bytes`. Every step takes the
  // address-space lock that each page fault also needs, so threads that fill gigabytes (a run read
  // into memory) queue on one another's steps when they are small. Pages are taken only when first
  // written. The C library's own growth of its mmap threshold ends for the rest of the process.
  // Returns false, changing nothing, when another allocator serves malloc (a sanitizer's, or one
  // preloaded): the setting belongs to the C library's allocator alone. Throws InternalToolError
  // when the C library refuses the value.
  bool set(std::size_t bytes);
} // namespace Zelvor::HeapGrowthStep
