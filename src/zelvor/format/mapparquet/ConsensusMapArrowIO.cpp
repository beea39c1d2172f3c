/*
 * Converts a consensus map into Parquet tables and back. On the way out, store fills one feature
 * row per consensus feature, with its handles as a nested list of structs, and collects the
 * identifications keyed by that row index. It then hands both tables to storeMapFolder, along with
 * a callback that appends the experiment type and column headers to the header table. On the way
 * in, load reads the tables against the same two schemas inside readMapFolder, and loadTables
 * rebuilds everything into a local map that replaces the target only as its last step. The column
 * indices used on both sides follow the field order of featureSchema and mapSchema, so a change to
 * either schema must be mirrored in store, appendOwnHeader and loadTables.
 */
#include <zelvor/format/mapparquet/ConsensusMapArrowIO.h>

#include <zelvor/base/Exception.h>
#include <zelvor/format/mapparquet/MapFolderParts.h>
#include <zelvor/format/parquet/ParquetFileReader.h>
#include <zelvor/format/parquet/ParquetFileWriter.h>
#include <zelvor/kernel/ConsensusMap.h>

#include <filesystem>

namespace Zelvor
{
  using namespace Internal::MapTables;

  namespace
  {
    using T = ParquetType;

    // Field order fixes the indices store and loadTables use: 0 unique_id, 1 rt, 2 mz, 3
    // intensity, 4 charge, 5 quality, 6 width, 7 handles, 8 meta values. No field is nullable, so
    // checkColumn rejects any null on load.
    ParquetSchema featureSchema()
    {
      const ParquetField handle = ParquetField::structure(
        "element", {ParquetField::scalar("map_index", T::Int64, false), ParquetField::scalar("unique_id", T::Int64, false),
                    ParquetField::scalar("rt", T::Double, false), ParquetField::scalar("mz", T::Double, false),
                    ParquetField::scalar("intensity", T::Double, false), ParquetField::scalar("charge", T::Int32, false),
                    ParquetField::scalar("width", T::Double, false)},
        false);
      return ParquetSchema{{ParquetField::scalar("unique_id", T::Int64, false), ParquetField::scalar("rt", T::Double, false),
                            ParquetField::scalar("mz", T::Double, false), ParquetField::scalar("intensity", T::Double, false),
                            ParquetField::scalar("charge", T::Int32, false), ParquetField::scalar("quality", T::Double, false),
                            ParquetField::scalar("width", T::Double, false), ParquetField::list("handles", handle, false),
                            metaField()}};
    }

    // storeMapFolder and readMapFolderParts expect identifier and unique_id first and meta and
    // processing records last; they find meta at columnCount() - 2. Columns 2 and 3 are this
    // kind's own and are filled by appendOwnHeader.
    ParquetSchema mapSchema()
    {
      const ParquetField header = ParquetField::structure(
        "element", {ParquetField::scalar("map_index", T::Int64, false), ParquetField::scalar("filename", T::String, false),
                    ParquetField::scalar("label", T::String, false), ParquetField::scalar("size", T::Int64, false),
                    ParquetField::scalar("unique_id", T::Int64, false), metaField()},
        false);
      return ParquetSchema{{ParquetField::scalar("identifier", T::String, false), ParquetField::scalar("unique_id", T::Int64, false),
                            ParquetField::scalar("experiment_type", T::String, false),
                            ParquetField::list("column_headers", header, false), metaField(), dataProcessingField()}};
    }

    // The header's own columns: experiment type and column headers.
    void appendOwnHeader(ParquetTable& header, const ConsensusMap& map)
    {
      // Column 2 is experiment_type; the header table receives exactly one row, so this is its
      // only value.
      header.column(2).append(map.getExperimentType());
      ParquetColumn& columns = header.column(3);
      ParquetColumn& column = columns.elements();
      // The map key is stored in child 0 so loadTables can put each header back under the same
      // index; headers are written in the map's iteration order.
      for (const auto& [index, h] : map.getColumnHeaders())
      {
        column.child(0).append(toSigned(index));
        column.child(1).append(h.filename);
        column.child(2).append(h.label);
        column.child(3).append(static_cast<std::int64_t>(h.size));
        column.child(4).append(toSigned(h.unique_id));
        appendMeta(column.child(5), h);
        // Closes one header struct. The endListRow below closes the single list cell, so
        // column_headers gets one cell even when the map has no headers.
        column.endStructRow();
      }
      columns.endListRow();
    }
  } // namespace

  // Builds the feature and identification tables in memory first; nothing touches the file system
  // until storeMapFolder writes the staged folder.
  void ConsensusMapArrowIO::store(const std::string& directory, const ConsensusMap& map, const ParquetWriteConfig& config)
  {
    ParquetTable features(featureSchema());
    ParquetTable ids(peptideIdentificationSchema());
    features.reserve(map.size());
    for (std::size_t r = 0; r < map.size(); ++r)
    {
      const ConsensusFeature& f = map[r];
      // Unique ids are unsigned 64-bit; toSigned keeps their bits, so an id at or above 2^63 is
      // stored as a negative int64 and comes back intact through toUnsigned.
      features.column(0).append(toSigned(f.getUniqueId()));
      features.column(1).append(f.getRT());
      features.column(2).append(f.getMZ());
      features.column(3).append(f.getIntensity());
      features.column(4).append(static_cast<std::int32_t>(f.getCharge()));
      features.column(5).append(f.getQuality());
      features.column(6).append(f.getWidth());
      ParquetColumn& handles = features.column(7);
      ParquetColumn& handle = handles.elements();
      // Each handle fills the seven children of the handle struct in the schema's member order,
      // then closes one struct element.
      for (const auto& h : f.getFeatures())
      {
        handle.child(0).append(toSigned(h.getMapIndex()));
        handle.child(1).append(toSigned(h.getUniqueId()));
        handle.child(2).append(h.getRT());
        handle.child(3).append(h.getMZ());
        handle.child(4).append(h.getIntensity());
        handle.child(5).append(static_cast<std::int32_t>(h.getCharge()));
        handle.child(6).append(h.getWidth());
        handle.endStructRow();
      }
      // Must follow all of this feature's handles; it marks where this row's list cell ends, and a
      // feature without handles gets an empty cell.
      handles.endListRow();
      appendMeta(features.column(8), f);
      // The feature's position r is its feature_row, which distributePeptideIdentifications later
      // uses to hand the identification back to result[r].
      for (const auto& id : f.getPeptideIdentifications()) appendPeptideIdentification(ids, static_cast<std::int64_t>(r), id);
    }
    // storeMapFolder adds the unassigned identifications (feature_row null), the protein runs and
    // the shared header columns before writing all four tables.
    storeMapFolder(directory, "consensus_features.parquet", map, std::move(features), std::move(ids), mapSchema(),
                   [&map](ParquetTable& header) { appendOwnHeader(header, map); }, config);
  }

  void ConsensusMapArrowIO::load(const std::string& directory, ConsensusMap& map)
  {
    // readMapFolder passes FileNotFound, FileNotReadable, FileEmpty and ParseError through and
    // turns any other std::exception into a ParseError naming the folder.
    readMapFolder(directory, [&] {
      loadTables(directory, readMapFolderTables(directory, "consensus_features.parquet", featureSchema(), mapSchema()),
                 map);
    });
  }

  void ConsensusMapArrowIO::loadTables(const std::string& directory, const Internal::MapTables::MapFolderTables& tables,
                                       ConsensusMap& map)
  {
    const ParquetTable& features = tables.features;
    const ParquetTable& header = tables.header;

    // Everything is built in result and moved into map only at the end, so a throw anywhere below
    // leaves the caller's map as it was.
    ConsensusMap result;
    result.resize(features.rowCount());
    for (std::size_t r = 0; r < result.size(); ++r)
    {
      ConsensusFeature& f = result[r];
      f.setUniqueId(toUnsigned(features.column(0).values<std::int64_t>()[r]));
      f.setRT(features.column(1).values<double>()[r]);
      f.setMZ(features.column(2).values<double>()[r]);
      f.setIntensity(features.column(3).values<double>()[r]);
      f.setCharge(features.column(4).values<std::int32_t>()[r]);
      f.setQuality(features.column(5).values<double>()[r]);
      f.setWidth(features.column(6).values<double>()[r]);
      const ParquetColumn& handles = features.column(7);
      const ParquetColumn& handle = handles.elements();
      // A list column's offsets bound each row's elements: with offsets 0, 2, 5, feature 1's
      // handles are elements 2, 3 and 4.
      for (auto h = handles.offsets()[r]; h < handles.offsets()[r + 1]; ++h)
      {
        // The constructor takes map index, unique id, rt, mz, intensity and charge in that order;
        // width has no constructor slot and is set after.
        FeatureHandle element(toUnsigned(handle.child(0).values<std::int64_t>()[h]), toUnsigned(handle.child(1).values<std::int64_t>()[h]),
                              handle.child(2).values<double>()[h], handle.child(3).values<double>()[h],
                              handle.child(4).values<double>()[h], handle.child(5).values<std::int32_t>()[h]);
        element.setWidth(handle.child(6).values<double>()[h]);
        f.insert(element);
      }
      readMeta(features.column(8), r, f);
    }
    // Identifications with a feature_row at or beyond result.size() make this throw a ParseError;
    // this step also sets the identifier, unique id, meta values and processing records.
    readMapFolderParts(directory, tables, result.size(),
                       [&](std::size_t row) -> PeptideIdentificationList& { return result[row].getPeptideIdentifications(); },
                       result);
    // readMapFolderTables guarantees exactly one header row, so row 0 and offsets()[0] to
    // offsets()[1] cover the whole header.
    result.setExperimentType(std::string(header.column(2).stringAt(0)));
    const ParquetColumn& columns = header.column(3);
    const ParquetColumn& column = columns.elements();
    for (auto c = columns.offsets()[0]; c < columns.offsets()[1]; ++c)
    {
      ConsensusMap::ColumnHeader h;
      h.filename = std::string(column.child(1).stringAt(c));
      h.label = std::string(column.child(2).stringAt(c));
      h.size = static_cast<std::size_t>(column.child(3).values<std::int64_t>()[c]);
      h.unique_id = toUnsigned(column.child(4).values<std::int64_t>()[c]);
      readMeta(column.child(5), c, h);
      // The stored index becomes the map key; if two headers share an index, the later one
      // replaces the earlier.
      result.getColumnHeaders()[toUnsigned(column.child(0).values<std::int64_t>()[c])] = std::move(h);
    }
    map = std::move(result);
  }

} // namespace Zelvor
