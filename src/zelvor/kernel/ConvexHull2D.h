// The outline of a feature in (retention time, m/z), kept as its hull points.
#pragma once

#include <utility>
#include <vector>

namespace Zelvor
{
  class ConvexHull2D
  {
  public:
    using Point = std::pair<double, double>; // (RT, m/z)
    struct BoundingBox
    {
      double min_rt = 0.0, max_rt = 0.0, min_mz = 0.0, max_mz = 0.0;
      bool empty = true;
    };

    const std::vector<Point>& getHullPoints() const { return points_; }
    void setHullPoints(const std::vector<Point>& points) { points_ = points; }
    void addPoint(const Point& p) { points_.push_back(p); }
    bool empty() const { return points_.empty(); }
    void clear() { points_.clear(); }
    BoundingBox getBoundingBox() const;

    bool operator==(const ConvexHull2D& other) const = default;

  private:
    std::vector<Point> points_;
  };
} // namespace Zelvor
