/*
 * Converts a feature map, including its trees of subordinate features and its convex hulls, into
 * Parquet tables and back. Storing flattens each tree depth first into consecutive rows, and every
 * subordinate records its parent's row index in parent_row, which is null for top-level features.
 * Loading first checks that every parent_row points to an earlier row and that nesting stays
 * within Feature::MAX_SUBORDINATE_DEPTH. It then builds one flat Feature per row, attaches
 * identifications by row index, and reassembles the trees from the last row backwards. Only the
 * top-level rows are moved into a fresh map, which replaces the caller's map at the very end.
 */
#include <zelvor/format/mapparquet/FeatureMapArrowIO.h>

#include <zelvor/base/Exception.h>
#include <zelvor/format/mapparquet/MapFolderParts.h>
#include <zelvor/format/parquet/ParquetFileReader.h>
#include <zelvor/format/parquet/ParquetFileWriter.h>
#include <zelvor/kernel/FeatureMap.h>

#include <filesystem>

namespace Zelvor
{
  using namespace Internal::MapTables;

  namespace
  {
    using T = ParquetType;

    // parent_row is the only nullable column. convex_hulls is a list of hulls, each a list of (rt,
    // mz) structs. Column indices 0 to 11 are used by position in appendFeatureRow and loadTables.
    ParquetSchema featureSchema()
    {
      const ParquetField point = ParquetField::structure(
        "element", {ParquetField::scalar("rt", T::Double, false), ParquetField::scalar("mz", T::Double, false)}, false);
      return ParquetSchema{{ParquetField::scalar("parent_row", T::Int64, true), ParquetField::scalar("unique_id", T::Int64, false),
                            ParquetField::scalar("rt", T::Double, false), ParquetField::scalar("mz", T::Double, false),
                            ParquetField::scalar("intensity", T::Double, false), ParquetField::scalar("charge", T::Int32, false),
                            ParquetField::scalar("quality", T::Double, false), ParquetField::scalar("quality_rt", T::Double, false),
                            ParquetField::scalar("quality_mz", T::Double, false), ParquetField::scalar("width", T::Double, false),
                            ParquetField::list("convex_hulls", ParquetField::list("element", point, false), false), metaField()}};
    }

    // Holds only the columns shared by every map kind, so store passes an empty callback for the
    // kind's own header columns.
    ParquetSchema mapSchema()
    {
      return ParquetSchema{{ParquetField::scalar("identifier", T::String, false), ParquetField::scalar("unique_id", T::Int64, false),
                            metaField(), dataProcessingField()}};
    }

    // Appends one feature row; identifications go to `ids`.
    void appendFeatureRow(ParquetTable& features, ParquetTable& ids, const Feature& feature, std::int64_t parent)
    {
      // Captured before anything is appended, so it is the index this feature's row will get; its
      // identifications carry it as feature_row.
      const auto row = static_cast<std::int64_t>(features.rowCount());
      // A negative parent marks a top-level feature and is stored as null; any other value is the
      // parent's row.
      if (parent < 0) features.column(0).appendNull();
      else features.column(0).append(parent);
      features.column(1).append(toSigned(feature.getUniqueId()));
      features.column(2).append(feature.getRT());
      features.column(3).append(feature.getMZ());
      features.column(4).append(feature.getIntensity());
      features.column(5).append(static_cast<std::int32_t>(feature.getCharge()));
      features.column(6).append(feature.getOverallQuality());
      // Columns 7 and 8 hold the per-dimension qualities for dimensions 0 and 1, next to the
      // overall quality in column 6.
      features.column(7).append(feature.getQuality(0));
      features.column(8).append(feature.getQuality(1));
      features.column(9).append(feature.getWidth());
      ParquetColumn& hulls = features.column(10);
      ParquetColumn& hull = hulls.elements();
      // Three levels of nesting: endStructRow closes each point, hull.endListRow closes each
      // hull's point list, and hulls.endListRow closes this feature's single cell of hulls.
      for (const auto& h : feature.getConvexHulls())
      {
        ParquetColumn& point = hull.elements();
        for (const auto& [rt, mz] : h.getHullPoints())
        {
          point.child(0).append(rt);
          point.child(1).append(mz);
          point.endStructRow();
        }
        hull.endListRow();
      }
      hulls.endListRow();
      appendMeta(features.column(11), feature);
      for (const auto& id : feature.getPeptideIdentifications()) appendPeptideIdentification(ids, row, id);
    }

    // Appends the feature and its subordinates depth first (parents before children), walking
    // with a stack of its own so that deep trees cannot exhaust the call stack.
    void appendFeature(ParquetTable& features, ParquetTable& ids, const Feature& feature)
    {
      // Each entry pairs a feature with the row of its parent; the root carries -1 so that it is
      // written with a null parent_row.
      std::vector<std::pair<const Feature*, std::int64_t>> pending{{&feature, -1}};
      while (!pending.empty())
      {
        const auto [next, parent] = pending.back();
        pending.pop_back();
        // The row this feature gets, recorded for its subordinates as their parent before they are
        // pushed.
        const auto row = static_cast<std::int64_t>(features.rowCount());
        appendFeatureRow(features, ids, *next, parent);
        const auto& subs = next->getSubordinates();
        // Pushing in reverse makes the first subordinate pop first, so rows follow pre-order in
        // the original order. For A with subordinates B (which holds D) and C, the rows are A0, B1
        // (parent 0), D2 (parent 1), C3 (parent 0).
        for (auto it = subs.rbegin(); it != subs.rend(); ++it) pending.emplace_back(&*it, row);
      }
    }
  } // namespace

  void FeatureMapArrowIO::store(const std::string& directory, const FeatureMap& map, const ParquetWriteConfig& config)
  {
    ParquetTable features(featureSchema());
    ParquetTable ids(peptideIdentificationSchema());
    // Top-level features are appended in map order, each followed directly by its whole subtree.
    for (const auto& feature : map) appendFeature(features, ids, feature);
    storeMapFolder(directory, "features.parquet", map, std::move(features), std::move(ids), mapSchema(),
                   [](ParquetTable&) {}, config);
  }

  void FeatureMapArrowIO::load(const std::string& directory, FeatureMap& map)
  {
    readMapFolder(directory, [&] {
      loadTables(directory, readMapFolderTables(directory, "features.parquet", featureSchema(), mapSchema()), map);
    });
  }

  void FeatureMapArrowIO::loadTables(const std::string& directory, const Internal::MapTables::MapFolderTables& tables,
                                     FeatureMap& map)
  {
    const ParquetTable& features = tables.features;
    const std::string features_file = (std::filesystem::path(directory) / "features.parquet").string();
    // Read-only view of parent_row, used both for the checks and for the backward reassembly
    // below.
    const ParquetColumn& parent = features.column(0);
    // Parents come before their subordinates; their nesting is bounded as in featureXML.
    std::vector<std::size_t> depth(features.rowCount(), 0);
    // Depth of each row, computed in one forward pass; a parent's depth is always final before its
    // children are reached, because parents must come earlier.
    for (std::size_t r = 0; r < depth.size(); ++r)
    {
      if (parent.isNull(r)) continue;
      const auto p = parent.values<std::int64_t>()[r];
      // Requiring p < r rules out self-references and cycles and guarantees that depth[p] and,
      // later, rows[p] refer to an earlier row.
      if (p < 0 || static_cast<std::size_t>(p) >= r)
      {
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, features_file,
                                    "row " + std::to_string(r) + ": subordinate before its parent");
      }
      // For example, A0 (null), B1 (0) and D2 (1) give depths 0, 1 and 2; a depth above
      // MAX_SUBORDINATE_DEPTH is rejected.
      depth[r] = depth[static_cast<std::size_t>(p)] + 1;
      if (depth[r] > Feature::MAX_SUBORDINATE_DEPTH)
      {
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, features_file,
                                    "row " + std::to_string(r) + ": subordinate features nested deeper than " +
                                      std::to_string(Feature::MAX_SUBORDINATE_DEPTH) + " levels");
      }
    }

    // Features in file order; subordinates are attached to their parents after all are read.
    std::vector<Feature> rows(features.rowCount());
    for (std::size_t r = 0; r < rows.size(); ++r)
    {
      Feature& f = rows[r];
      f.setUniqueId(toUnsigned(features.column(1).values<std::int64_t>()[r]));
      f.setRT(features.column(2).values<double>()[r]);
      f.setMZ(features.column(3).values<double>()[r]);
      f.setIntensity(features.column(4).values<double>()[r]);
      f.setCharge(features.column(5).values<std::int32_t>()[r]);
      f.setOverallQuality(features.column(6).values<double>()[r]);
      f.setQuality(0, features.column(7).values<double>()[r]);
      f.setQuality(1, features.column(8).values<double>()[r]);
      f.setWidth(features.column(9).values<double>()[r]);
      const ParquetColumn& hulls = features.column(10);
      const ParquetColumn& hull = hulls.elements();
      const ParquetColumn& point = hull.elements();
      // hulls.offsets() bound this feature's hulls, and each hull's own offsets bound its points
      // in the shared point columns.
      for (auto h = hulls.offsets()[r]; h < hulls.offsets()[r + 1]; ++h)
      {
        ConvexHull2D convex_hull;
        for (auto p = hull.offsets()[h]; p < hull.offsets()[h + 1]; ++p)
        {
          convex_hull.addPoint({point.child(0).values<double>()[p], point.child(1).values<double>()[p]});
        }
        f.getConvexHulls().push_back(std::move(convex_hull));
      }
      readMeta(features.column(11), r, f);
    }
    // The identifications go into rows before any feature is moved, so each one travels with its
    // feature into the tree; the header parts go into result.
    FeatureMap result;
    readMapFolderParts(directory, tables, rows.size(),
                       [&](std::size_t row) -> PeptideIdentificationList& { return rows[row].getPeptideIdentifications(); },
                       result);
    // Children follow their parents, so attaching from the last row backwards moves complete subtrees.
    for (std::size_t r = rows.size(); r-- > 0;)
    {
      // The loop runs r from the last row down to 0. Inserting at the front undoes the backward
      // order: with rows A0, B1(0), D2(1), C3(0), C joins A, D joins B, then B with D joins A in
      // front of C, giving A: [B, C].
      if (parent.isNull(r)) continue;
      const auto p = parent.values<std::int64_t>()[r];
      // p was checked in the first pass to be a valid earlier row.
      auto& subs = rows[static_cast<std::size_t>(p)].getSubordinates();
      subs.insert(subs.begin(), std::move(rows[r]));
    }
    for (std::size_t r = 0; r < rows.size(); ++r)
    {
      // Rows with a parent were moved into their parent's subordinates above; only top-level rows
      // are still whole, and they go into the map in file order.
      if (parent.isNull(r)) result.push_back(std::move(rows[r]));
    }
    map = std::move(result);
  }

} // namespace Zelvor
