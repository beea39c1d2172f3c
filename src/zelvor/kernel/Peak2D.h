// A peak in retention time and m/z.
#pragma once

namespace Zelvor
{
  struct Peak2D
  {
    double rt = 0.0;
    double mz = 0.0;
    double intensity = 0.0;
  };
} // namespace Zelvor
