#include <zelvor/base/HeapGrowthStep.h>

#include <zelvor/base/Exception.h>

#include <malloc.h>

#include <climits>
#include <string>

namespace Zelvor::HeapGrowthStep
{
  void set(std::size_t bytes)
  {
    if (bytes > static_cast<std::size_t>(INT_MAX) || mallopt(M_TOP_PAD, static_cast<int>(bytes)) != 1)
    {
      throw Exception::InternalToolError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                         "the C library refused a heap growth step of " + std::to_string(bytes) + " bytes");
    }
  }
} // namespace Zelvor::HeapGrowthStep
