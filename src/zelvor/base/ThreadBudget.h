// The number of worker threads this process may use: one value for the whole process, set once at
// start-up (the tools set it from -threads) and read by every parallel stage on whichever thread
// it runs, so a thread started later sees the same budget without being told.
#pragma once

namespace Zelvor
{
  class ThreadBudget
  {
  public:
    // Sets the budget and sizes the CpuPool to it; 0 counts as 1. Not from a job of the pool.
    static void set(unsigned threads);

    // The budget (at least 1). Until set() is called: OpenMP's default for a new thread, which
    // follows OMP_NUM_THREADS and otherwise the processors this process may use.
    static unsigned threads();
  };
} // namespace Zelvor
