/*
 * Counts living LargeHeapSteps under a mutex: the first raises M_TOP_PAD to the large step and the
 * last restores the usual one, so overlapping objects never undo each other.
 */
#include <zelvor/base/LargeHeapSteps.h>

#include <malloc.h>

#include <mutex>

namespace Zelvor
{
  namespace
  {
    constexpr int LARGE_STEP = 64 << 20;
    constexpr int USUAL_STEP = 128 << 10; // the C library's own

    std::mutex steps_mutex;
    int living = 0;
  } // namespace

  LargeHeapSteps::LargeHeapSteps()
  {
    std::lock_guard<std::mutex> lock(steps_mutex);
    if (living++ == 0) mallopt(M_TOP_PAD, LARGE_STEP);
  }

  LargeHeapSteps::~LargeHeapSteps()
  {
    std::lock_guard<std::mutex> lock(steps_mutex);
    if (--living == 0) mallopt(M_TOP_PAD, USUAL_STEP);
  }
} // namespace Zelvor
