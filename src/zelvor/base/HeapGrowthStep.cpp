#include <zelvor/base/HeapGrowthStep.h>

#include <zelvor/base/Exception.h>

#include <dlfcn.h>
#include <malloc.h>

#include <climits>
#include <cstring>
#include <string>

namespace Zelvor::HeapGrowthStep
{
  namespace
  {
    // Whether the malloc that the program calls is the C library's own: a sanitizer or a preloaded
    // allocator puts its own malloc first in the lookup order.
    bool cLibraryAllocatorServes()
    {
      void* used = ::dlsym(RTLD_DEFAULT, "malloc");
      Dl_info info;
      if (used == nullptr || ::dladdr(used, &info) == 0 || info.dli_fname == nullptr) return false;
      const char* name = std::strrchr(info.dli_fname, '/');
      return std::strncmp(name == nullptr ? info.dli_fname : name + 1, "libc.so", 7) == 0;
    }
  } // namespace

  bool set(std::size_t bytes)
  {
    if (!cLibraryAllocatorServes()) return false;
    if (bytes > static_cast<std::size_t>(INT_MAX) || mallopt(M_TOP_PAD, static_cast<int>(bytes)) != 1)
    {
      throw Exception::InternalToolError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                         "the C library refused a heap growth step of " + std::to_string(bytes) + " bytes");
    }
    return true;
  }
} // namespace Zelvor::HeapGrowthStep
