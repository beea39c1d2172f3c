// Process-wide settings of the C library and of the libraries the tools use. The core never
// changes such settings; the program chooses them once, at start-up, before any tool runs.
#pragma once

namespace Zelvor::ProcessSettings
{
  // Applies the settings on the first call; later calls do nothing. Throws InternalToolError
  // naming the setting that a library refused.
  void applyOnce();
} // namespace Zelvor::ProcessSettings
