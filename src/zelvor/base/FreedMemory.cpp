/*
 * Calls malloc_trim(0), so no free space is kept back as padding.
 */
#include <zelvor/base/FreedMemory.h>

#include <malloc.h>

namespace Zelvor::FreedMemory
{
  void returnToSystem() { malloc_trim(0); }
} // namespace Zelvor::FreedMemory
