/*
 * Deletes every registered path when destroyed uncommitted, ignoring removal errors through the
 * error_code overload.
 */
#include <zelvor/base/OutputGroup.h>

#include <filesystem>
#include <system_error>

namespace Zelvor
{
  OutputGroup::~OutputGroup()
  {
    if (committed_) return;
    std::error_code error;
    for (const auto& file : files_) std::filesystem::remove(file, error); // best effort while failing
  }

  void OutputGroup::add(const std::string& path) { files_.push_back(path); }
} // namespace Zelvor
