/*
 * Sets the size of Arrow's shared CPU thread pool and turns a failed Arrow status into an
 * InternalToolError.
 */
#include <zelvor/format/parquet/ArrowThreadPool.h>

#include <zelvor/base/Exception.h>

#include <arrow/util/thread_pool.h>

#include <algorithm>
#include <string>

namespace Zelvor
{
  void setArrowThreadPoolCapacity(unsigned threads)
  {
    // Zero is raised to one worker, so the pool never gets a capacity of 0.
    const arrow::Status status = arrow::SetCpuThreadPoolCapacity(static_cast<int>(std::max(1u, threads)));
    if (!status.ok())
    {
      throw Exception::InternalToolError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                         "Cannot size Arrow's thread pool: " + status.ToString());
    }
  }
} // namespace Zelvor
