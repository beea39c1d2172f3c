/*
 * Forwards the thread count to Eigen, raising 0 to 1 first.
 */
#include <zelvor/kernel/MatrixThreads.h>

#include <Eigen/Core>

#include <algorithm>

namespace Zelvor
{
  void setMatrixThreads(unsigned threads) { Eigen::setNbThreads(static_cast<int>(std::max(1u, threads))); }
} // namespace Zelvor
