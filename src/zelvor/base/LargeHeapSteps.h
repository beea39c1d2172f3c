// While one lives, the heap grows in steps of 64 MiB rather than 128 KiB. Every step takes the
// address-space lock that each page fault needs: threads that fill gigabytes (a run read into
// memory) otherwise queue on one another's steps. Pages are only taken when first written; once
// the last one ends, freed memory is handed back in small steps again. The C library's own growth
// of its mmap threshold stops, for the rest of the process, once the first one is made.
#pragma once

namespace Zelvor
{
  class LargeHeapSteps
  {
  public:
    LargeHeapSteps();
    ~LargeHeapSteps();
    LargeHeapSteps(const LargeHeapSteps&) = delete;
    LargeHeapSteps& operator=(const LargeHeapSteps&) = delete;
  };
} // namespace Zelvor
