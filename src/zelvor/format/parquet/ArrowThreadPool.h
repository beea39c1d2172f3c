// Arrow's process-wide CPU thread pool, which Parquet writes with more than one thread use.
#pragma once

namespace Zelvor
{
  // Bounds the pool to `threads` workers (0 counts as 1). A process-wide setting: the program's
  // start-up calls it once with the thread budget.
  void setArrowThreadPoolCapacity(unsigned threads);
} // namespace Zelvor
