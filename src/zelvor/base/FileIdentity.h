// Whether two paths name the same file: compared by device and inode, so that another
// spelling, a symbolic or hard link or "./" is recognised.
#pragma once

#include <string>

namespace Zelvor
{
  namespace FileIdentity
  {
    // False when either path does not exist.
    bool sameFile(const std::string& a, const std::string& b);
  } // namespace FileIdentity
} // namespace Zelvor
