// The threads Eigen's matrix products may use, a process-wide setting of the library.
#pragma once

namespace Zelvor
{
  // Bounds Eigen's parallel products to `threads` (0 counts as 1). The program's start-up calls it
  // once (with 1: products run on the calling thread); otherwise Eigen takes OpenMP's default of
  // whichever thread calls it.
  void setMatrixThreads(unsigned threads);
} // namespace Zelvor
