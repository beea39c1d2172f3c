/*
 * Assigns identifiers from UniqueIdGenerator: setUniqueId always replaces the current one, while
 * ensureUniqueId only fills an INVALID one.
 */
#include <zelvor/kernel/UniqueIdInterface.h>
#include <zelvor/base/UniqueIdGenerator.h>

namespace Zelvor
{
  std::uint64_t UniqueIdInterface::setUniqueId()
  {
    unique_id_ = UniqueIdGenerator::getUniqueId();
    return unique_id_;
  }

  bool UniqueIdInterface::ensureUniqueId()
  {
    if (unique_id_ != INVALID) return false;
    setUniqueId();
    return true;
  }
} // namespace Zelvor
