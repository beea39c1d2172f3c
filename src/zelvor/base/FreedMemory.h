// Memory the program has freed, handed back to the operating system.
#pragma once

namespace Zelvor::FreedMemory
{
  // Returns the free pages of every heap of the C library to the operating system. Freed blocks
  // in the middle of a heap otherwise stay resident until the heap is used again: after a run's
  // spectra (gigabytes, spread over the heaps of the threads that read them) are freed, the
  // process's resident memory would not shrink.
  void returnToSystem();
} // namespace Zelvor::FreedMemory
