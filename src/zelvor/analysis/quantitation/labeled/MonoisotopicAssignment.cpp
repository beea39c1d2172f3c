/*
 * Moves detected multiplets down by one isotope spacing when the summed MS1 signal just below
 * their lowest channel looks like a monoisotopic peak. assign first builds an m/z-sorted list of
 * identified positions and a unique-id lookup of channel features. For each multiplet it then
 * takes the RT range from multipletRegion, sums isotope intensities starting two spacings below
 * the lowest channel, and tests them with explainedAsMonoisotopic and, unless an identification
 * sits one spacing below, with fitsBetterLower. A moved multiplet shifts its handles, features and
 * hulls together. Only if something moved does mergeCoinciding fold duplicates, using the ranges
 * vector kept index-parallel to the multiplets, before the map is re-sorted and feature ranges
 * updated.
 */
#include <zelvor/analysis/quantitation/labeled/MonoisotopicAssignment.h>
#include <zelvor/analysis/quantitation/labeled/MultipletRegion.h>

#include <zelvor/analysis/quantitation/labeled/MS1LabeledFAIMS.h>
#include <zelvor/base/Statistics.h>
#include <zelvor/chemistry/CoarseIsotopePatternGenerator.h>
#include <zelvor/chemistry/Constants.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/FeatureMap.h>
#include <zelvor/kernel/MSExperiment.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <vector>

namespace Zelvor
{
  namespace
  {
    // summedPattern fills FITTED_ISOTOPES + 2 = 7 sums: two positions below the detected start,
    // then five from it.
    constexpr std::size_t FITTED_ISOTOPES = 5;
    // The peak below must make at least this part of what averagine expects there, where an identification
    // names that position.
    constexpr double GUIDED_SHARE = 0.1;

    // The mass is floored at 100 so that tiny or negative masses still give a pattern. The result
    // is padded with zeros to exactly `isotopes` entries, so callers can index it and correlate
    // vectors of equal length.
    std::vector<double> averagineModel(double mass, std::size_t isotopes)
    {
      const IsotopeDistribution distribution =
        CoarseIsotopePatternGenerator(static_cast<unsigned>(isotopes)).estimateFromPeptideWeight(std::max(mass, 100.0));
      std::vector<double> model;
      for (const auto& peak : distribution.getContainer()) model.push_back(peak.getIntensity());
      model.resize(isotopes, 0.0);
      return model;
    }

    // The top hit's theoretical m/z at its charge, with the identification's RT and CV;
    // identifiedBelow finds these by binary search on mz.
    struct IdentifiedPosition
    {
      double mz;
      int charge;
      double rt;
      CVKey cv;
    };

    // Defaults form an inverted, empty interval; rtRangeOf always overwrites both ends.
    struct RTRange
    {
      double start = std::numeric_limits<double>::infinity();
      double end = -std::numeric_limits<double>::infinity();
    };

    // Adapts the id-to-feature map to the lookup multipletRegion expects. Ids missing from the map
    // yield null and add nothing, so the range is at least the multiplet's own RT.
    RTRange rtRangeOf(const ConsensusFeature& multiplet, const std::unordered_map<std::uint64_t, Feature*>& feature_of)
    {
      const auto [start, end] = multipletRegion(multiplet, [&feature_of](std::uint64_t id) -> const Feature* {
        const auto it = feature_of.find(id);
        return it == feature_of.end() ? nullptr : it->second;
      });
      return {start, end};
    }

    // Shifts the second coordinate (m/z) of every hull point by delta. The points are edited as a
    // copy and written back with setHullPoints.
    void shiftHulls(Feature& feature, double delta)
    {
      for (auto& hull : feature.getConvexHulls())
      {
        auto points = hull.getHullPoints();
        for (auto& point : points) point.second += delta;
        hull.setHullPoints(points);
      }
    }
    // Coinciding multiplets (same channels, charge and CV, every channel within the tolerance, overlapping
    // elution): the weaker joins the stronger. Returns the number merged.
    std::size_t mergeCoinciding(ConsensusMap& multiplets, std::vector<RTRange>& ranges, const std::unordered_map<std::uint64_t, Feature*>& feature_of,
                                const LabeledQuantSettings& settings, std::map<std::uint64_t, std::uint64_t>& owner_mapping)
    {
      std::size_t merged = 0;
      std::vector<bool> removed(multiplets.size(), false);
      // Equal handle counts let the two handle sets be walked in lockstep. Each pair in set order
      // must share its map index and lie within the m/z tolerance, and the RT ranges must overlap.
      const auto coincide = [&](std::size_t a, std::size_t b) {
        const ConsensusFeature& x = multiplets[a];
        const ConsensusFeature& y = multiplets[b];
        if (x.size() != y.size() || x.getCharge() != y.getCharge() || cvOf(x) != cvOf(y)) return false;
        if (ranges[a].start > ranges[b].end || ranges[b].start > ranges[a].end) return false;
        auto i = x.getFeatures().begin();
        for (auto j = y.getFeatures().begin(); j != y.getFeatures().end(); ++i, ++j)
        {
          if (i->getMapIndex() != j->getMapIndex() || std::fabs(i->getMZ() - j->getMZ()) > settings.mzToleranceTh(i->getMZ())) return false;
        }
        return true;
      };
      for (std::size_t a = 0; a < multiplets.size(); ++a)
      {
        // Stops as soon as a has been dropped, because a weaker multiplet takes part in no further
        // merges.
        for (std::size_t b = a + 1; b < multiplets.size() && !removed[a]; ++b)
        {
          if (removed[b] || !coincide(a, b)) continue;
          // On equal intensity the lower index a is kept.
          const std::size_t keep = multiplets[a].getIntensity() >= multiplets[b].getIntensity() ? a : b;
          const std::size_t drop = keep == a ? b : a;
          ConsensusFeature::HandleSetType handles;
          auto other = multiplets[drop].getFeatures().begin();
          // Each kept handle absorbs the intensity of the handle at the same position in the
          // dropped set. owner_mapping sends the dropped id to the kept id.
          for (FeatureHandle handle : multiplets[keep].getFeatures())
          {
            handle.setIntensity(handle.getIntensity() + other->getIntensity());
            owner_mapping[other->getUniqueId()] = handle.getUniqueId();
            const auto kept_feature = feature_of.find(handle.getUniqueId());
            const auto dropped_feature = feature_of.find(other->getUniqueId());
            if (kept_feature != feature_of.end() && dropped_feature != feature_of.end())
            {
              Feature& target = *kept_feature->second;
              target.setIntensity(target.getIntensity() + dropped_feature->second->getIntensity());
              const auto& extra = dropped_feature->second->getConvexHulls();
              // Hulls are paired by index only up to the smaller count. Each dropped hull
              // contributes its bounding-box corners as two extra points of the kept hull.
              for (std::size_t h = 0; h < std::min(extra.size(), target.getConvexHulls().size()); ++h)
              {
                auto points = target.getConvexHulls()[h].getHullPoints();
                const auto box = extra[h].getBoundingBox();
                if (!box.empty)
                {
                  points.push_back({box.min_rt, box.min_mz});
                  points.push_back({box.max_rt, box.max_mz});
                }
                target.getConvexHulls()[h].setHullPoints(points);
              }
            }
            handles.insert(handle);
            ++other;
          }
          multiplets[keep].setFeatures(handles);
          multiplets[keep].setIntensity(multiplets[keep].getIntensity() + multiplets[drop].getIntensity());
          // The widened range is used for the kept multiplet's later comparisons, so a chain of
          // overlapping multiplets can end up merged into one.
          ranges[keep] = {std::min(ranges[keep].start, ranges[drop].start), std::max(ranges[keep].end, ranges[drop].end)};
          removed[drop] = true;
          ++merged;
        }
      }
      // The copy carries the map's other state. clear(false) empties its multiplets, and the
      // survivors are then moved in, in their original order.
      ConsensusMap kept = multiplets;
      kept.clear(false);
      for (std::size_t i = 0; i < multiplets.size(); ++i)
      {
        if (!removed[i]) kept.push_back(std::move(multiplets[i]));
      }
      multiplets = std::move(kept);
      // Column header sizes are recounted from the surviving handles, because merging removed
      // multiplets.
      for (auto& [index, header] : multiplets.getColumnHeaders()) header.size = 0;
      for (const auto& m : multiplets)
      {
        for (const auto& handle : m.getFeatures()) ++multiplets.getColumnHeaders()[handle.getMapIndex()].size;
      }
      return merged;
    }
  } // namespace

  bool MonoisotopicAssignment::explainedAsMonoisotopic(const std::vector<double>& summed, double mass, double share)
  {
    // summed: from two isotopes below the detected start.
    if (summed.size() < 5 || !(summed[2] > 0.0)) return false;
    const std::vector<double> model = averagineModel(mass, summed.size() - 1);
    if (!(model[1] > 0.0)) return false;
    // Example: model[0]=0.5 and model[1]=0.3 with share 0.5 give 0.833. With summed[2]=1000,
    // summed[1] must be at least 833, and for summed[1]=900, summed[0] must stay below 750.
    const double mono_share = share * model[0] / model[1];
    return summed[1] >= mono_share * summed[2] && summed[0] < mono_share * summed[1];
  }

  bool MonoisotopicAssignment::fitsBetterLower(const std::vector<double>& summed, double mass)
  {
    if (summed.size() < 5) return false;
    // The same observed isotopes, from one below the detected start, against two models: the monoisotopic
    // peak there (mass), or at the detected start (one isotope heavier, nothing expected below).
    const std::vector<double> observed(summed.begin() + 1, summed.end());
    // Both models have the same length as observed (six entries for seven sums). The detected
    // model is averagine one neutron heavier, shifted right with a leading 0, so it expects
    // nothing at the lower position.
    const std::vector<double> lower = averagineModel(mass, observed.size());
    std::vector<double> detected = averagineModel(mass + Constants::C13C12_MASSDIFF_U, observed.size());
    detected.insert(detected.begin(), 0.0);
    detected.pop_back();
    // Ties favour the lower start.
    return Math::pearsonCorrelation(observed, lower) >= Math::pearsonCorrelation(observed, detected);
  }

  MonoisotopicAssignment::Result MonoisotopicAssignment::assign(ConsensusMap& multiplets, FeatureMap& features, const MSExperiment& spectra,
                                                                const PeptideIdentificationList& identifications) const
  {
    Result result;
    // The identifications' own m/z (labels included) by charge, sorted, with their RT and CV.
    std::vector<IdentifiedPosition> identified;
    for (const auto& id : identifications)
    {
      // Hits without a charge have no theoretical m/z and cannot place a channel.
      if (id.getHits().empty() || id.getHits().front().getCharge() == 0) continue;
      const PeptideHit& hit = id.getHits().front();
      identified.push_back({hit.getSequence().getMZ(hit.getCharge()), hit.getCharge(), id.getRT(), cvOf(id)});
    }
    // Sorted by mz so identifiedBelow can lower_bound into a tolerance window.
    std::sort(identified.begin(), identified.end(), [](const IdentifiedPosition& a, const IdentifiedPosition& b) { return a.mz < b.mz; });
    // Whether an identification puts the monoisotopic peak of a channel one isotope below it.
    const auto identifiedBelow = [&](const ConsensusFeature& multiplet, const RTRange& range, double spacing) {
      for (const auto& handle : multiplet.getFeatures())
      {
        const double mz = handle.getMZ() - spacing;
        const double t = settings_.mzToleranceTh(mz);
        auto it = std::lower_bound(identified.begin(), identified.end(), mz - t, [](const IdentifiedPosition& p, double v) { return p.mz < v; });
        for (; it != identified.end() && it->mz <= mz + t; ++it)
        {
          // Charges are compared with their signs. The identification's RT may lie outside the
          // elution range by up to id_rt_tolerance.
          if (it->charge == multiplet.getCharge() && it->cv == cvOf(multiplet) && it->rt >= range.start - settings_.id_rt_tolerance &&
              it->rt <= range.end + settings_.id_rt_tolerance)
          {
            return true;
          }
        }
      }
      return false;
    };
    // Non-const pointers, because moved multiplets also shift their channel features.
    std::unordered_map<std::uint64_t, Feature*> feature_of;
    for (auto& feature : features) feature_of.emplace(feature.getUniqueId(), &feature);

    // Summed intensities from two isotopes below the lowest channel over the multiplet's elution.
    const auto summedPattern = [&](const ConsensusFeature& multiplet, const RTRange& range) {
      const FeatureHandle& lowest = *std::min_element(multiplet.getFeatures().begin(), multiplet.getFeatures().end(),
                                                      [](const FeatureHandle& a, const FeatureHandle& b) { return a.getMZ() < b.getMZ(); });
      const double spacing = Constants::C13C12_MASSDIFF_U / std::abs(multiplet.getCharge());
      std::vector<double> summed(FITTED_ISOTOPES + 2, 0.0);
      const CVKey cv = cvOf(multiplet);
      // The 1e-9 widening keeps a spectrum lying exactly at range.end. Only spectra of the
      // multiplet's CV are summed.
      for (auto it = spectra.RTBegin(range.start); it != spectra.RTEnd(range.end + 1e-9); ++it)
      {
        if (cvOf(*it) != cv) continue;
        for (std::size_t k = 0; k < summed.size(); ++k)
        {
          // k=0 is two spacings below the lowest channel and k=2 is the channel itself. For
          // example, 500.0 at charge 2 gives about 498.997, 499.498, 500.0 and so on.
          const double mz = lowest.getMZ() + (static_cast<double>(k) - 2.0) * spacing;
          const long index = it->findNearest(mz, settings_.mzToleranceTh(mz));
          // A negative index means no peak within the tolerance.
          if (index >= 0) summed[k] += (*it)[static_cast<std::size_t>(index)].getIntensity();
        }
      }
      return std::make_pair(summed, lowest.getMZ());
    };

    std::vector<RTRange> ranges;
    for (auto& multiplet : multiplets)
    {
      ranges.push_back(rtRangeOf(multiplet, feature_of));
      // The range is pushed before this skip, so ranges stays aligned with the multiplet indices
      // for mergeCoinciding.
      if (multiplet.empty() || multiplet.getCharge() == 0) continue;
      const auto [summed, mz] = summedPattern(multiplet, ranges.back());
      const int charge = std::abs(multiplet.getCharge());
      const double spacing = Constants::C13C12_MASSDIFF_U / charge;
      // The neutral mass whose monoisotopic peak is one spacing lower. For example, m/z 500.0 at
      // z=2 gives (499.498*2) - 2*1.00728, about 996.98.
      const double lower_mass = (mz - spacing) * charge - charge * Constants::PROTON_MASS_U;
      // The peak below has to be what averagine expects of a monoisotopic peak; then either an identification
      // names that position, or the pattern from there fits averagine at least as well as from the detected start.
      const bool guided = identifiedBelow(multiplet, ranges.back(), spacing);
      // An identification below lowers the required share from 0.5 to GUIDED_SHARE.
      if (!explainedAsMonoisotopic(summed, lower_mass, guided ? GUIDED_SHARE : 0.5)) continue;
      if (!guided && !fitsBetterLower(summed, lower_mass)) continue;
      result.guided += guided ? 1 : 0;
      ConsensusFeature::HandleSetType handles;
      // Handles are copied, shifted and collected into a new set, then installed with setFeatures,
      // together with their features and hulls.
      for (FeatureHandle handle : multiplet.getFeatures())
      {
        handle.setMZ(handle.getMZ() - spacing);
        handles.insert(handle);
        const auto it = feature_of.find(handle.getUniqueId());
        if (it == feature_of.end()) continue;
        it->second->setMZ(it->second->getMZ() - spacing);
        shiftHulls(*it->second, -spacing);
      }
      multiplet.setFeatures(handles);
      multiplet.setMZ(multiplet.getMZ() - spacing);
      ++result.moved;
    }
    // Nothing moved, so nothing can newly coincide and the map order is unchanged.
    if (result.moved == 0) return result;

    result.merged = mergeCoinciding(multiplets, ranges, feature_of, settings_, result.owner_mapping);
    multiplets.sortByPosition();
    features.updateRanges();
    return result;
  }
} // namespace Zelvor
