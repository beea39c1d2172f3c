/*
 * Maps peptide identifications onto the features of a map. Each call reads its settings from the
 * parameters, then builds one retention-time and m/z box per feature mass trace (or a single box
 * at the centroid) and sorts the boxes by their lower m/z bound. Each identification yields one or
 * more m/z queries, each with the charges it accepts. A binary search finds the first box that
 * could match a query, and a forward scan checks the retention time, m/z tolerance and charge. An
 * identification is copied to every feature it matches and goes to the unassigned list when it
 * matches none.
 */
#include <zelvor/analysis/id/IDMapper.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/ParamFlag.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Zelvor
{
  namespace
  {
    // Valid strings of the boolean choice parameters.
    const std::vector<std::string> TRUE_FALSE = {"true", "false"};

    // Retention-time and m/z boxes of a feature (one per mass trace, or its centroid).
    struct Box
    {
      // Only the retention-time bounds are widened by the tolerance when a box is built; the m/z
      // tolerance is applied per query, because in ppm it depends on the query's m/z.
      double rt_low, rt_high, mz_low, mz_high;
    };
  } // namespace

  IDMapper::IDMapper() : DefaultParamHandler("IDMapper")
  {
    Param& p = defaults_;
    // Sets a string parameter and restricts it to the listed values.
    const auto choice = [&p](const std::string& key, const std::string& value, const std::vector<std::string>& choices, const std::string& description) {
      p.setValue(key, value, description);
      p.setValidStrings(key, choices);
    };
    p.setValue("rt_tolerance", 5.0, "Retention-time tolerance (s, plus or minus) of the mapping.");
    p.setMinFloat("rt_tolerance", 0.0);
    p.setValue("mz_tolerance", 20.0, "m/z tolerance (plus or minus, unit 'mz_measure') of the mapping.");
    p.setMinFloat("mz_tolerance", 0.0);
    choice("mz_measure", "ppm", {"ppm", "Da"}, "Unit of 'mz_tolerance'.");
    choice("mz_reference", "precursor", {"precursor", "peptide"},
           "m/z of an identification: the measured precursor m/z or the theoretical m/z of its hits.");
    choice("ignore_charge", "false", TRUE_FALSE, "Map identifications whatever their charge.");
    choice("feature:use_centroid_rt", "false", TRUE_FALSE, "Match against the feature centroid's retention time instead of its mass traces' ranges.");
    choice("feature:use_centroid_mz", "true", TRUE_FALSE, "Match against the feature centroid's m/z instead of its mass traces' ranges.");
    p.setSectionDescription("feature", "Feature matching");
    defaultsToParam_();
  }

  void IDMapper::annotate(FeatureMap& map, const PeptideIdentificationList& identifications, const std::vector<ProteinIdentification>& protein_ids,
                          bool use_centroid_rt, bool use_centroid_mz, const MSExperiment&) const
  {
    const double rt_tolerance = static_cast<double>(param_.getValue("rt_tolerance"));
    const double mz_tolerance = static_cast<double>(param_.getValue("mz_tolerance"));
    const bool ppm = param_.getValue("mz_measure").toString() == "ppm";
    const bool by_peptide = param_.getValue("mz_reference").toString() == "peptide";
    const bool ignore_charge = getFlag(param_, "ignore_charge");
    // The argument and the parameter are combined with OR: either one can switch centroid matching
    // on, and neither can switch it off.
    use_centroid_rt = use_centroid_rt || getFlag(param_, "feature:use_centroid_rt");
    use_centroid_mz = use_centroid_mz || getFlag(param_, "feature:use_centroid_mz");
    // In ppm the tolerance scales with the m/z: 20 ppm at m/z 500 gives 500 * 20 * 1e-6 = 0.01 Da;
    // in Da it is the constant 'mz_tolerance'.
    const auto tol = [&](double mz) { return ppm ? mz * mz_tolerance * 1e-6 : mz_tolerance; };

    auto& runs = map.getProteinIdentifications();
    // The given runs are added after the map's existing runs.
    runs.insert(runs.end(), protein_ids.begin(), protein_ids.end());

    // Boxes of all features, ordered by their lower m/z bound.
    struct Entry
    {
      Box box;
      std::size_t feature;
    };
    std::vector<Entry> entries;
    // Largest m/z width of any box. The boxes are sorted by their lower bound only, so the binary
    // search must step back by this width to reach boxes that start lower but reach up to the
    // query.
    double widest = 0.0;
    for (std::size_t f = 0; f < map.size(); ++f)
    {
      const Feature& feature = map[f];
      std::vector<Box> boxes;
      for (const auto& hull : feature.getConvexHulls())
      {
        const auto bb = hull.getBoundingBox();
        // Hulls with an empty bounding box give no box.
        if (bb.empty) continue;
        boxes.push_back({bb.min_rt, bb.max_rt, bb.min_mz, bb.max_mz});
      }
      // A feature without a usable hull becomes a point box at its centroid, later widened in
      // retention time only.
      if (boxes.empty()) boxes.push_back({feature.getRT(), feature.getRT(), feature.getMZ(), feature.getMZ()});
      for (auto& box : boxes)
      {
        if (use_centroid_rt) box.rt_low = box.rt_high = feature.getRT();
        if (use_centroid_mz) box.mz_low = box.mz_high = feature.getMZ();
        box.rt_low -= rt_tolerance;
        box.rt_high += rt_tolerance;
        widest = std::max(widest, box.mz_high - box.mz_low);
        entries.push_back({box, f});
        if (use_centroid_mz) break; // all boxes have the same m/z then; one is enough
      }
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.box.mz_low < b.box.mz_low; });

    for (const auto& identification : identifications)
    {
      // Identifications without hits or without a finite retention time cannot be placed and go
      // straight to the unassigned list.
      if (identification.getHits().empty() || !std::isfinite(identification.getRT()))
      {
        map.getUnassignedPeptideIdentifications().push_back(identification);
        continue;
      }
      // (m/z, charge) candidates of the identification; charge 0 accepts any.
      std::vector<std::pair<double, std::vector<int>>> queries;
      // One query per hit, at the theoretical m/z for the hit's own charge. Hits of charge 0 give
      // no query, so an identification whose hits all have charge 0 ends up unassigned.
      if (by_peptide)
      {
        for (const auto& hit : identification.getHits())
        {
          if (hit.getCharge() == 0) continue;
          queries.push_back({hit.getSequence().getMZ(hit.getCharge()), {hit.getCharge()}});
        }
      }
      else if (std::isfinite(identification.getMZ()))
      {
        // One query at the measured precursor m/z that accepts the charge of any hit. A non-finite
        // precursor m/z gives no query, so the identification ends up unassigned.
        std::vector<int> charges;
        for (const auto& hit : identification.getHits()) charges.push_back(hit.getCharge());
        queries.push_back({identification.getMZ(), charges});
      }
      // Flags per feature, so that a feature reached by several queries or boxes receives the
      // identification once.
      std::vector<bool> matched(map.size(), false);
      bool any = false;
      const double rt = identification.getRT();
      for (const auto& [mz, charges] : queries)
      {
        const double t = tol(mz);
        // Any box with mz_low below mz - t - widest has mz_high below mz - t, so it cannot match.
        // Example: mz 500, t 0.01 and widest 0.05 start the scan at the first box with mz_low >=
        // 499.94.
        auto it = std::lower_bound(entries.begin(), entries.end(), mz - t - widest, [](const Entry& e, double v) { return e.box.mz_low < v; });
        // The boxes are sorted by mz_low, so every box after one with mz_low > mz + t is out of
        // range too.
        for (; it != entries.end() && it->box.mz_low <= mz + t; ++it)
        {
          const Box& box = it->box;
          if (mz < box.mz_low - t || mz > box.mz_high + t || rt < box.rt_low || rt > box.rt_high) continue;
          const int feature_charge = map[it->feature].getCharge();
          const bool charge_fits = ignore_charge || std::any_of(charges.begin(), charges.end(), [feature_charge](int c) { return c == feature_charge; });
          // The charge must equal the feature's unless 'ignore_charge' is set; a feature already
          // matched is not counted again.
          if (!charge_fits || matched[it->feature]) continue;
          matched[it->feature] = true;
          any = true;
        }
      }
      // Copies go to the features in index order, not in the order in which the boxes matched.
      for (std::size_t f = 0; f < map.size(); ++f)
      {
        if (matched[f]) map[f].getPeptideIdentifications().push_back(identification);
      }
      if (!any) map.getUnassignedPeptideIdentifications().push_back(identification);
    }
  }
} // namespace Zelvor
