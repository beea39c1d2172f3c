/*
 * Merges the points of every mass-trace hull and returns the four corners of their RT/m/z bounding
 * box, or an empty hull when there are no points.
 */
#include <zelvor/kernel/Feature.h>

namespace Zelvor
{
  ConvexHull2D Feature::getConvexHull() const
  {
    ConvexHull2D all;
    for (const auto& hull : hulls_)
      for (const auto& p : hull.getHullPoints()) all.addPoint(p);
    const auto box = all.getBoundingBox();
    ConvexHull2D result;
    if (box.empty) return result;
    result.setHullPoints({{box.min_rt, box.min_mz}, {box.max_rt, box.min_mz}, {box.max_rt, box.max_mz}, {box.min_rt, box.max_mz}});
    return result;
  }
} // namespace Zelvor
