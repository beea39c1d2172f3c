// A feature of one run: a peptide's isotope pattern over its elution, with mass-trace hulls and subordinates.
#pragma once

#include <zelvor/kernel/BaseFeature.h>
#include <zelvor/kernel/ConvexHull2D.h>

#include <vector>

namespace Zelvor
{
  class Feature : public BaseFeature
  {
  public:
    // Readers refuse subordinates nested deeper than this (real maps use one or two levels;
    // the deeper a tree, the deeper the recursion of copying, writing and destroying it).
    static constexpr std::size_t MAX_SUBORDINATE_DEPTH = 100;

    // Quality per dimension: 0 = RT, 1 = m/z.
    double getQuality(std::size_t dimension) const { return dimension_quality_[dimension]; }
    void setQuality(std::size_t dimension, double q) { dimension_quality_[dimension] = q; }
    using BaseFeature::getQuality;
    using BaseFeature::setQuality;
    double getOverallQuality() const { return getQuality(); }
    void setOverallQuality(double q) { setQuality(q); }

    // One hull per mass trace.
    const std::vector<ConvexHull2D>& getConvexHulls() const { return hulls_; }
    std::vector<ConvexHull2D>& getConvexHulls() { return hulls_; }
    void setConvexHulls(const std::vector<ConvexHull2D>& hulls) { hulls_ = hulls; }
    // The bounding hull of all mass-trace hulls (its four corners).
    ConvexHull2D getConvexHull() const;

    const std::vector<Feature>& getSubordinates() const { return subordinates_; }
    std::vector<Feature>& getSubordinates() { return subordinates_; }
    void setSubordinates(const std::vector<Feature>& s) { subordinates_ = s; }

    bool operator==(const Feature& other) const = default;

  private:
    double dimension_quality_[2] = {0.0, 0.0};
    std::vector<ConvexHull2D> hulls_;
    std::vector<Feature> subordinates_;
  };
} // namespace Zelvor
