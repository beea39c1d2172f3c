/*
 * Computes the RT and m/z bounding box of the hull points; with no points the box stays marked
 * empty with zero bounds.
 */
#include <zelvor/kernel/ConvexHull2D.h>

#include <algorithm>

namespace Zelvor
{
  ConvexHull2D::BoundingBox ConvexHull2D::getBoundingBox() const
  {
    BoundingBox box;
    for (const auto& [rt, mz] : points_)
    {
      if (box.empty)
      {
        // The first point sets all four bounds and clears the empty flag.
        box = {rt, rt, mz, mz, false};
        continue;
      }
      box.min_rt = std::min(box.min_rt, rt);
      box.max_rt = std::max(box.max_rt, rt);
      box.min_mz = std::min(box.min_mz, mz);
      box.max_mz = std::max(box.max_mz, mz);
    }
    return box;
  }
} // namespace Zelvor
