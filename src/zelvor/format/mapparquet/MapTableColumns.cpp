/*
 * Supplies the column layouts and converters shared by every map folder: meta values, peptide and
 * protein identifications, protein groups with their data arrays, and data processing records.
 * Each kind has a schema builder, an appender that writes one row or one list cell, and a reader
 * that rebuilds objects from the same column indices or names. Checked reading comes from
 * readMapTable, which verifies that each expected column is present, has the expected shape and
 * holds no null where a value is required. readMapFolder then reduces any other failure to the
 * documented exception kinds. Writing goes through MapFolderWriter, which stages the tables in an
 * AtomicOutput folder and commits only after checking again that the target holds nothing but map
 * tables.
 */
#include <zelvor/format/mapparquet/MapTableColumns.h>

#include <zelvor/base/AtomicFileWriter.h>

#include <zelvor/base/Exception.h>
#include <zelvor/format/parquet/ParquetFileWriter.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <filesystem>


namespace fs = std::filesystem;

namespace Zelvor::Internal::MapTables
{
  namespace
  {
    using T = ParquetType;

    // to_chars without a format writes the shortest text that reads back to the same double. NaN
    // and infinities get the fixed spellings that parseDouble accepts; 64 bytes is more than any
    // such text needs.
    std::string doubleText(double value)
    {
      if (std::isnan(value)) return "nan";
      if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
      char buffer[64];
      return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
    }

    // The three special spellings are matched before from_chars so they mirror doubleText exactly.
    // Any other text must be consumed whole, so "1.5x" throws a ConversionError.
    double parseDouble(const std::string& text)
    {
      if (text == "nan") return std::numeric_limits<double>::quiet_NaN();
      if (text == "inf") return std::numeric_limits<double>::infinity();
      if (text == "-inf") return -std::numeric_limits<double>::infinity();
      double value = 0;
      const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
      if (result.ec != std::errc() || result.ptr != text.data() + text.size())
      {
        throw Exception::ConversionError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "not a number in a map table: '" + text + "'");
      }
      return value;
    }

    // Same whole-text rule as parseDouble. A value outside the int64 range sets ec to
    // result_out_of_range and also throws.
    std::int64_t parseInt(const std::string& text)
    {
      std::int64_t value = 0;
      const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
      if (result.ec != std::errc() || result.ptr != text.data() + text.size())
      {
        throw Exception::ConversionError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "not an integer in a map table: '" + text + "'");
      }
      return value;
    }

    // Copies the cell into an owned string, since stringAt returns a view into the column.
    std::string str(const ParquetColumn& column, std::size_t row) { return std::string(column.stringAt(row)); }

    // Row span of a list cell.
    std::pair<std::size_t, std::size_t> span(const ParquetColumn& list, std::size_t row)
    {
      // Elements of list cell row lie in [offsets[row], offsets[row + 1]), so the offsets array
      // has one more entry than the list has rows.
      return {static_cast<std::size_t>(list.offsets()[row]), static_cast<std::size_t>(list.offsets()[row + 1])};
    }

    // list<struct<name, accession, unit_accession, values, meta_values>>: a group's data arrays.
    ParquetField dataArraysField(const std::string& name, ParquetType value_type)
    {
      // The values list takes the element type given by the caller, so float and integer arrays
      // share this layout.
      return ParquetField::list(name,
                                ParquetField::structure("element", {ParquetField::scalar("name", T::String, false),
                                                                    ParquetField::scalar("accession", T::String, false),
                                                                    ParquetField::scalar("unit_accession", T::String, false),
                                                                    ParquetField::list("values", value_type, false, false), metaField()},
                                                        false),
                                false);
    }

    // Writes one list cell holding every array. child 3 receives the array's values as a nested
    // list and child 4 its meta values.
    template <class Array>
    void appendDataArrays(ParquetColumn& column, const std::vector<Array>& arrays)
    {
      ParquetColumn& element = column.elements();
      for (const auto& array : arrays)
      {
        element.child(0).append(array.getName());
        element.child(1).append(array.getAccession());
        element.child(2).append(array.getUnitAccession());
        element.child(3).appendList(array);
        appendMeta(element.child(4), array);
        element.endStructRow();
      }
      column.endListRow();
    }

    // Integer arrays hold int but their column is Int32, so Stored names the type the column's
    // buffer is read as; other value types are read as themselves.
    template <class Array>
    std::vector<Array> readDataArrays(const ParquetColumn& column, std::size_t row)
    {
      using Value = typename Array::value_type;
      using Stored = std::conditional_t<std::is_same_v<Value, int>, std::int32_t, Value>;
      std::vector<Array> arrays;
      const ParquetColumn& element = column.elements();
      const auto [begin, end] = span(column, row);
      for (std::size_t i = begin; i < end; ++i)
      {
        Array array;
        array.setName(str(element.child(0), i));
        array.setAccession(str(element.child(1), i));
        array.setUnitAccession(str(element.child(2), i));
        // Each array's values form their own nested list cell i, bounded by the values list's
        // offsets.
        const auto [a, b] = span(element.child(3), i);
        const auto& values = element.child(3).elements().values<Stored>();
        for (std::size_t k = a; k < b; ++k) array.push_back(static_cast<Value>(values[k]));
        readMeta(element.child(4), i, array);
        arrays.push_back(std::move(array));
      }
      return arrays;
    }

    // Used twice in the protein schema, for protein_groups and for indistinguishable_proteins; the
    // two data array members come last, which is what addedLater and requiredMembers depend on.
    ParquetField groupsField(const std::string& name)
    {
      return ParquetField::list(name, ParquetField::structure("element", {ParquetField::scalar("probability", T::Double, false),
                                                                           ParquetField::list("accessions", T::String, false, false),
                                                                           dataArraysField("float_data_arrays", T::Float),
                                                                           dataArraysField("integer_data_arrays", T::Int32)},
                                                              false),
                                false);
    }

    // One list cell per call, with one struct element per group; an empty group vector gives an
    // empty cell.
    void appendGroups(ParquetColumn& column, const std::vector<ProteinIdentification::ProteinGroup>& groups)
    {
      ParquetColumn& element = column.elements();
      for (const auto& group : groups)
      {
        element.child(0).append(group.probability);
        element.child(1).appendList(group.accessions);
        appendDataArrays(element.child(2), group.float_data_arrays);
        appendDataArrays(element.child(3), group.integer_data_arrays);
        element.endStructRow();
      }
      column.endListRow();
    }

    // Reads back what appendGroups wrote. When the table lacks the data array members, the groups
    // keep empty data arrays.
    std::vector<ProteinIdentification::ProteinGroup> readGroups(const ParquetColumn& column, std::size_t row)
    {
      std::vector<ProteinIdentification::ProteinGroup> groups;
      const ParquetColumn& element = column.elements();
      const auto [begin, end] = span(column, row);
      for (std::size_t i = begin; i < end; ++i)
      {
        ProteinIdentification::ProteinGroup group;
        group.probability = element.child(0).values<double>()[i];
        const auto [a, b] = span(element.child(1), i);
        for (std::size_t k = a; k < b; ++k) group.accessions.push_back(str(element.child(1).elements(), k));
        if (element.childCount() > 3) // tables written before groups kept their data arrays lack them
        {
          group.float_data_arrays = readDataArrays<DataArrays::FloatDataArray>(element.child(2), i);
          group.integer_data_arrays = readDataArrays<DataArrays::IntegerDataArray>(element.child(3), i);
        }
        groups.push_back(std::move(group));
      }
      return groups;
    }

    // Reads the string list cell row of a list-of-string column.
    std::vector<std::string> readStrings(const ParquetColumn& column, std::size_t row)
    {
      std::vector<std::string> values;
      const auto [begin, end] = span(column, row);
      for (std::size_t i = begin; i < end; ++i) values.push_back(str(column.elements(), i));
      return values;
    }
  } // namespace

  // memcpy copies the bits unchanged, so toUnsigned(toSigned(x)) == x for every x; for example
  // 2^63 is stored as INT64_MIN.
  std::int64_t toSigned(std::uint64_t value)
  {
    std::int64_t out;
    std::memcpy(&out, &value, sizeof out);
    return out;
  }

  std::uint64_t toUnsigned(std::int64_t value)
  {
    std::uint64_t out;
    std::memcpy(&out, &value, sizeof out);
    return out;
  }

  // ---- meta values ---------------------------------------------------------------------------

  ParquetField metaField(const std::string& name)
  {
    // unit and unit_type are the only nullable members; both are null for a value without a unit.
    return ParquetField::list(name,
                              ParquetField::structure("element", {ParquetField::scalar("name", T::String, false),
                                                                  ParquetField::scalar("type", T::String, false),
                                                                  ParquetField::scalar("value", T::String, false),
                                                                  ParquetField::scalar("unit", T::Int32, true),
                                                                  ParquetField::scalar("unit_type", T::Int32, true)},
                                                      false),
                              false);
  }

  // Every value becomes a text plus a type tag, so values of every kind share one string column.
  // Lists become JSON arrays. Double lists store each number as a doubleText string, because JSON
  // numbers cannot hold NaN or infinity and dump might not round-trip every digit.
  void appendMeta(ParquetColumn& column, const MetaInfoInterface& meta)
  {
    ParquetColumn& element = column.elements();
    for (const auto& [name, value] : meta.getMetaEntries())
    {
      std::string type, text;
      switch (value.valueType())
      {
        case ParamValue::STRING_VALUE: type = "string"; text = value.toText(); break;
        // Integers are written in full decimal through long long, which parseInt reads back as
        // int64.
        case ParamValue::INT_VALUE: type = "int"; text = std::to_string(static_cast<long long>(value)); break;
        case ParamValue::DOUBLE_VALUE: type = "double"; text = doubleText(static_cast<double>(value)); break;
        case ParamValue::STRING_LIST: type = "string_list"; text = nlohmann::json(value.stringList()).dump(); break;
        case ParamValue::INT_LIST: type = "int_list"; text = nlohmann::json(value.intList()).dump(); break;
        case ParamValue::DOUBLE_LIST:
        {
          type = "double_list";
          nlohmann::json items = nlohmann::json::array();
          for (const double v : value.doubleList()) items.push_back(doubleText(v)); // exact, NaN and infinities kept
          text = items.dump();
          break;
        }
        // An empty value is stored with type "empty" and an empty text; readMeta leaves the
        // DataValue default-constructed for it.
        case ParamValue::EMPTY_VALUE: type = "empty"; break;
      }
      element.child(0).append(name);
      element.child(1).append(type);
      element.child(2).append(text);
      // The unit columns are written together, so on load a non-null unit implies a non-null unit
      // type.
      if (value.hasUnit())
      {
        element.child(3).append(static_cast<std::int32_t>(value.getUnit()));
        element.child(4).append(static_cast<std::int32_t>(value.getUnitType()));
      }
      else
      {
        element.child(3).appendNull();
        element.child(4).appendNull();
      }
      element.endStructRow();
    }
    // Closes exactly one list cell per call, even when there are no entries, so the meta column
    // keeps one cell per row.
    column.endListRow();
  }

  // The inverse of appendMeta for list cell row. An unknown type tag throws a ConversionError,
  // which readMapFolder reports as a ParseError. An entry whose name repeats an earlier one in the
  // cell overwrites it through setMetaValue.
  void readMeta(const ParquetColumn& column, std::size_t row, MetaInfoInterface& meta)
  {
    const ParquetColumn& element = column.elements();
    const auto [begin, end] = span(column, row);
    for (std::size_t i = begin; i < end; ++i)
    {
      const std::string name = str(element.child(0), i);
      const std::string type = str(element.child(1), i);
      const std::string text = str(element.child(2), i);
      DataValue value;
      if (type == "string") value = DataValue(text);
      else if (type == "int") value = DataValue(static_cast<long long>(parseInt(text)));
      else if (type == "double") value = DataValue(parseDouble(text));
      else if (type == "string_list") value = DataValue(nlohmann::json::parse(text).get<std::vector<std::string>>());
      else if (type == "int_list") value = DataValue(nlohmann::json::parse(text).get<std::vector<long long>>());
      else if (type == "double_list")
      {
        std::vector<double> values;
        // Every item must be a JSON string written by doubleText; any other item makes get throw,
        // which readMapFolder turns into a ParseError.
        for (const auto& item : nlohmann::json::parse(text)) values.push_back(parseDouble(item.get<std::string>()));
        value = DataValue(std::move(values));
      }
      else if (type != "empty")
      {
        throw Exception::ConversionError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "unknown meta value type '" + type + "'");
      }
      // Only the unit column is tested for null, relying on appendMeta writing both unit columns
      // together.
      if (!element.child(3).isNull(i))
      {
        value.setUnit(element.child(3).values<std::int32_t>()[i],
                      static_cast<DataValue::UnitType>(element.child(4).values<std::int32_t>()[i]));
      }
      meta.setMetaValue(name, value);
    }
  }

  // ---- peptide identifications ---------------------------------------------------------------

  ParquetSchema peptideIdentificationSchema()
  {
    // feature_row is null for unassigned identifications; rt and mz are null when the
    // identification has none. Every other field is required.
    const ParquetField evidence = ParquetField::structure(
      "element", {ParquetField::scalar("protein_accession", T::String, false), ParquetField::scalar("start", T::Int32, false),
                  ParquetField::scalar("end", T::Int32, false), ParquetField::scalar("aa_before", T::String, false),
                  ParquetField::scalar("aa_after", T::String, false)},
      false);
    const ParquetField hit = ParquetField::structure(
      "element", {ParquetField::scalar("sequence", T::String, false), ParquetField::scalar("score", T::Double, false),
                  ParquetField::scalar("rank", T::Int64, false), ParquetField::scalar("charge", T::Int32, false),
                  ParquetField::list("evidences", evidence, false), metaField()},
      false);
    return ParquetSchema{{ParquetField::scalar("feature_row", T::Int64, true), ParquetField::scalar("identifier", T::String, false),
                          ParquetField::scalar("score_type", T::String, false),
                          ParquetField::scalar("higher_score_better", T::Bool, false),
                          ParquetField::scalar("significance_threshold", T::Double, false),
                          ParquetField::scalar("rt", T::Double, true), ParquetField::scalar("mz", T::Double, true),
                          ParquetField::scalar("base_name", T::String, false),
                          ParquetField::scalar("experiment_label", T::String, false), ParquetField::list("hits", hit, false),
                          metaField()}};
  }

  // The identification row is only appended here; which map feature it belongs to is carried by
  // feature_row alone.
  void appendPeptideIdentification(ParquetTable& table, std::int64_t feature_row, const PeptideIdentification& id)
  {
    if (feature_row < 0) table.column(0).appendNull();
    else table.column(0).append(feature_row);
    table.column(1).append(id.getIdentifier());
    table.column(2).append(id.getScoreType());
    table.column(3).append(id.isHigherScoreBetter());
    table.column(4).append(id.getSignificanceThreshold());
    // hasRT and hasMZ decide between a value and a null, so readPeptideIdentifications can restore
    // the absence.
    if (id.hasRT()) table.column(5).append(id.getRT());
    else table.column(5).appendNull();
    if (id.hasMZ()) table.column(6).append(id.getMZ());
    else table.column(6).appendNull();
    table.column(7).append(id.getBaseName());
    table.column(8).append(id.getExperimentLabel());
    ParquetColumn& hit = table.column(9).elements();
    for (const auto& h : id.getHits())
    {
      // The sequence is stored as text and parsed again with AASequence::fromString on load.
      hit.child(0).append(h.getSequence().toString());
      hit.child(1).append(h.getScore());
      hit.child(2).append(static_cast<std::int64_t>(h.getRank()));
      hit.child(3).append(static_cast<std::int32_t>(h.getCharge()));
      ParquetColumn& evidences = hit.child(4);
      ParquetColumn& evidence = evidences.elements();
      for (const auto& e : h.getPeptideEvidences())
      {
        evidence.child(0).append(e.getProteinAccession());
        evidence.child(1).append(static_cast<std::int32_t>(e.getStart()));
        evidence.child(2).append(static_cast<std::int32_t>(e.getEnd()));
        // Amino acids before and after are one-character strings. The reader takes the first
        // character and maps an empty string to UNKNOWN_AA.
        evidence.child(3).append(std::string(1, e.getAABefore()));
        evidence.child(4).append(std::string(1, e.getAAAfter()));
        evidence.endStructRow();
      }
      evidences.endListRow();
      appendMeta(hit.child(5), h);
      hit.endStructRow();
    }
    // Closes this identification's hits cell; column 9 is hits, column 10 the identification's own
    // meta values.
    table.column(9).endListRow();
    appendMeta(table.column(10), id);
  }

  // Columns and hit members are looked up by name; evidence members are read by position, and
  // checkColumn has already verified their names and order.
  std::vector<std::pair<std::int64_t, PeptideIdentification>> readPeptideIdentifications(const ParquetTable& table)
  {
    std::vector<std::pair<std::int64_t, PeptideIdentification>> ids;
    const ParquetSchema expected = peptideIdentificationSchema();
    for (const auto& field : expected.fields) table.column(field.name); // throws ElementNotFound for a missing column
    const auto& feature_row = table.column("feature_row");
    const auto& hits = table.column("hits");
    const auto& hit = hits.elements();
    for (std::size_t r = 0; r < table.rowCount(); ++r)
    {
      PeptideIdentification id;
      id.setIdentifier(str(table.column("identifier"), r));
      id.setScoreType(str(table.column("score_type"), r));
      id.setHigherScoreBetter(table.column("higher_score_better").values<std::uint8_t>()[r] != 0);
      id.setSignificanceThreshold(table.column("significance_threshold").values<double>()[r]);
      if (!table.column("rt").isNull(r)) id.setRT(table.column("rt").values<double>()[r]);
      if (!table.column("mz").isNull(r)) id.setMZ(table.column("mz").values<double>()[r]);
      id.setBaseName(str(table.column("base_name"), r));
      id.setExperimentLabel(str(table.column("experiment_label"), r));
      const auto [begin, end] = span(hits, r);
      for (std::size_t h = begin; h < end; ++h)
      {
        PeptideHit peptide_hit;
        peptide_hit.setSequence(AASequence::fromString(str(hit.child("sequence"), h)));
        peptide_hit.setScore(hit.child("score").values<double>()[h]);
        // The rank is stored as int64 and narrowed back to unsigned.
        peptide_hit.setRank(static_cast<unsigned>(hit.child("rank").values<std::int64_t>()[h]));
        peptide_hit.setCharge(hit.child("charge").values<std::int32_t>()[h]);
        const ParquetColumn& evidences = hit.child("evidences");
        const ParquetColumn& evidence = evidences.elements();
        const auto [e0, e1] = span(evidences, h);
        for (std::size_t e = e0; e < e1; ++e)
        {
          const std::string before = str(evidence.child(3), e), after = str(evidence.child(4), e);
          peptide_hit.addPeptideEvidence(PeptideEvidence(str(evidence.child(0), e), evidence.child(1).values<std::int32_t>()[e],
                                                         evidence.child(2).values<std::int32_t>()[e],
                                                         before.empty() ? PeptideEvidence::UNKNOWN_AA : before[0],
                                                         after.empty() ? PeptideEvidence::UNKNOWN_AA : after[0]));
        }
        readMeta(hit.child("meta_values"), h, peptide_hit);
        id.insertHit(peptide_hit);
      }
      readMeta(table.column("meta_values"), r, id);
      // A null feature_row becomes -1, the marker distributePeptideIdentifications treats as
      // unassigned.
      ids.emplace_back(feature_row.isNull(r) ? -1 : feature_row.values<std::int64_t>()[r], std::move(id));
    }
    return ids;
  }

  // ---- protein identification runs -----------------------------------------------------------

  ParquetSchema proteinIdentificationSchema()
  {
    // Hit members are written by position in this order: accession, sequence, score, rank,
    // coverage, meta values.
    const ParquetField hit = ParquetField::structure(
      "element", {ParquetField::scalar("accession", T::String, false), ParquetField::scalar("sequence", T::String, false),
                  ParquetField::scalar("score", T::Double, false), ParquetField::scalar("rank", T::Int64, false),
                  ParquetField::scalar("coverage", T::Double, false), metaField()},
      false);
    return ParquetSchema{{
      ParquetField::scalar("identifier", T::String, false), ParquetField::scalar("search_engine", T::String, false),
      ParquetField::scalar("search_engine_version", T::String, false), ParquetField::scalar("date", T::String, false),
      ParquetField::scalar("score_type", T::String, false), ParquetField::scalar("higher_score_better", T::Bool, false),
      ParquetField::scalar("significance_threshold", T::Double, false), ParquetField::list("hits", hit, false),
      groupsField("protein_groups"), groupsField("indistinguishable_proteins"),
      ParquetField::scalar("db", T::String, false), ParquetField::scalar("db_version", T::String, false),
      ParquetField::scalar("taxonomy", T::String, false), ParquetField::scalar("charges", T::String, false),
      ParquetField::scalar("mass_type", T::String, false), ParquetField::list("fixed_modifications", T::String, false, false),
      ParquetField::list("variable_modifications", T::String, false, false),
      ParquetField::scalar("missed_cleavages", T::Int64, false), ParquetField::scalar("fragment_mass_tolerance", T::Double, false),
      ParquetField::scalar("fragment_mass_tolerance_ppm", T::Bool, false),
      ParquetField::scalar("precursor_mass_tolerance", T::Double, false),
      ParquetField::scalar("precursor_mass_tolerance_ppm", T::Bool, false),
      ParquetField::scalar("digestion_enzyme", T::String, false), ParquetField::scalar("enzyme_term_specificity", T::String, false),
      metaField("search_parameter_meta_values"), metaField()}};
  }

  // Top-level columns are found by name, so their position in proteinIdentificationSchema does not
  // matter here; the hit struct children are still addressed by index.
  void appendProteinIdentification(ParquetTable& table, const ProteinIdentification& run)
  {
    table.column("identifier").append(run.getIdentifier());
    table.column("search_engine").append(run.getSearchEngine());
    table.column("search_engine_version").append(run.getSearchEngineVersion());
    table.column("date").append(run.getDateTime());
    table.column("score_type").append(run.getScoreType());
    table.column("higher_score_better").append(run.isHigherScoreBetter());
    table.column("significance_threshold").append(run.getSignificanceThreshold());
    ParquetColumn& hits = table.column("hits");
    ParquetColumn& hit = hits.elements();
    for (const auto& h : run.getHits())
    {
      hit.child(0).append(h.getAccession());
      hit.child(1).append(h.getSequence());
      hit.child(2).append(h.getScore());
      hit.child(3).append(static_cast<std::int64_t>(h.getRank()));
      hit.child(4).append(h.getCoverage());
      appendMeta(hit.child(5), h);
      hit.endStructRow();
    }
    hits.endListRow();
    appendGroups(table.column("protein_groups"), run.getProteinGroups());
    appendGroups(table.column("indistinguishable_proteins"), run.getIndistinguishableProteins());
    const auto& p = run.getSearchParameters();
    table.column("db").append(p.db);
    table.column("db_version").append(p.db_version);
    table.column("taxonomy").append(p.taxonomy);
    table.column("charges").append(p.charges);
    // Mass type is stored as text; on load any text other than "average" becomes MONOISOTOPIC.
    table.column("mass_type").append(p.mass_type == ProteinIdentification::PeakMassType::AVERAGE ? "average" : "monoisotopic");
    table.column("fixed_modifications").appendList(p.fixed_modifications);
    table.column("variable_modifications").appendList(p.variable_modifications);
    table.column("missed_cleavages").append(static_cast<std::int64_t>(p.missed_cleavages));
    table.column("fragment_mass_tolerance").append(p.fragment_mass_tolerance);
    table.column("fragment_mass_tolerance_ppm").append(p.fragment_mass_tolerance_ppm);
    table.column("precursor_mass_tolerance").append(p.precursor_mass_tolerance);
    table.column("precursor_mass_tolerance_ppm").append(p.precursor_mass_tolerance_ppm);
    table.column("digestion_enzyme").append(p.digestion_enzyme);
    table.column("enzyme_term_specificity").append(p.enzyme_term_specificity);
    appendMeta(table.column("search_parameter_meta_values"), p);
    appendMeta(table.column("meta_values"), run);
  }

  // The columns are not checked here; readMapFolderTables has already validated the table against
  // proteinIdentificationSchema.
  std::vector<ProteinIdentification> readProteinIdentifications(const ParquetTable& table)
  {
    std::vector<ProteinIdentification> runs;
    for (std::size_t r = 0; r < table.rowCount(); ++r)
    {
      ProteinIdentification run;
      run.setIdentifier(str(table.column("identifier"), r));
      run.setSearchEngine(str(table.column("search_engine"), r));
      run.setSearchEngineVersion(str(table.column("search_engine_version"), r));
      run.setDateTime(str(table.column("date"), r));
      run.setScoreType(str(table.column("score_type"), r));
      run.setHigherScoreBetter(table.column("higher_score_better").values<std::uint8_t>()[r] != 0);
      run.setSignificanceThreshold(table.column("significance_threshold").values<double>()[r]);
      const ParquetColumn& hits = table.column("hits");
      const ParquetColumn& hit = hits.elements();
      const auto [begin, end] = span(hits, r);
      for (std::size_t h = begin; h < end; ++h)
      {
        // The ProteinHit constructor takes score, rank, accession and sequence, which are children
        // 2, 3, 0 and 1.
        ProteinHit protein_hit(hit.child(2).values<double>()[h], static_cast<unsigned>(hit.child(3).values<std::int64_t>()[h]),
                               str(hit.child(0), h), str(hit.child(1), h));
        protein_hit.setCoverage(hit.child(4).values<double>()[h]);
        readMeta(hit.child(5), h, protein_hit);
        run.insertHit(protein_hit);
      }
      run.getProteinGroups() = readGroups(table.column("protein_groups"), r);
      run.getIndistinguishableProteins() = readGroups(table.column("indistinguishable_proteins"), r);
      auto& p = run.getSearchParameters();
      p.db = str(table.column("db"), r);
      p.db_version = str(table.column("db_version"), r);
      p.taxonomy = str(table.column("taxonomy"), r);
      p.charges = str(table.column("charges"), r);
      p.mass_type = str(table.column("mass_type"), r) == "average" ? ProteinIdentification::PeakMassType::AVERAGE
                                                                   : ProteinIdentification::PeakMassType::MONOISOTOPIC;
      p.fixed_modifications = readStrings(table.column("fixed_modifications"), r);
      p.variable_modifications = readStrings(table.column("variable_modifications"), r);
      // missed_cleavages is stored as int64 and narrowed back to unsigned.
      p.missed_cleavages = static_cast<unsigned>(table.column("missed_cleavages").values<std::int64_t>()[r]);
      p.fragment_mass_tolerance = table.column("fragment_mass_tolerance").values<double>()[r];
      p.fragment_mass_tolerance_ppm = table.column("fragment_mass_tolerance_ppm").values<std::uint8_t>()[r] != 0;
      p.precursor_mass_tolerance = table.column("precursor_mass_tolerance").values<double>()[r];
      p.precursor_mass_tolerance_ppm = table.column("precursor_mass_tolerance_ppm").values<std::uint8_t>()[r] != 0;
      p.digestion_enzyme = str(table.column("digestion_enzyme"), r);
      p.enzyme_term_specificity = str(table.column("enzyme_term_specificity"), r);
      readMeta(table.column("search_parameter_meta_values"), r, p);
      readMeta(table.column("meta_values"), r, run);
      runs.push_back(std::move(run));
    }
    return runs;
  }

  // ---- processing records --------------------------------------------------------------------

  ParquetField dataProcessingField()
  {
    // Each record keeps the software's name, version and meta values, its processing actions as
    // names, its completion time as text, and its own meta values.
    return ParquetField::list(
      "data_processing",
      ParquetField::structure("element", {ParquetField::scalar("software_name", T::String, false),
                                          ParquetField::scalar("software_version", T::String, false),
                                          metaField("software_meta_values"),
                                          ParquetField::list("processing_actions", T::String, false, false),
                                          ParquetField::scalar("completion_time", T::String, false), metaField()},
                              false),
      false);
  }

  void appendDataProcessing(ParquetColumn& column, const std::vector<DataProcessing>& records)
  {
    ParquetColumn& element = column.elements();
    for (const auto& record : records)
    {
      element.child(0).append(record.getSoftware().getName());
      element.child(1).append(record.getSoftware().getVersion());
      appendMeta(element.child(2), record.getSoftware());
      std::vector<std::string> actions;
      // Actions are stored by their names so the column does not depend on the enum's numeric
      // values; readDataProcessing maps them back through actionFromName.
      for (const auto action : record.getProcessingActions()) actions.emplace_back(DataProcessing::actionName(action));
      element.child(3).appendList(actions);
      element.child(4).append(record.getCompletionTime().toString());
      appendMeta(element.child(5), record);
      element.endStructRow();
    }
    column.endListRow();
  }

  std::vector<DataProcessing> readDataProcessing(const ParquetColumn& column, std::size_t row)
  {
    std::vector<DataProcessing> records;
    const ParquetColumn& element = column.elements();
    const auto [begin, end] = span(column, row);
    for (std::size_t i = begin; i < end; ++i)
    {
      DataProcessing record;
      record.getSoftware().setName(str(element.child(0), i));
      record.getSoftware().setVersion(str(element.child(1), i));
      readMeta(element.child(2), i, record.getSoftware());
      for (const auto& name : readStrings(element.child(3), i)) record.getProcessingActions().insert(DataProcessing::actionFromName(name));
      const std::string time = str(element.child(4), i);
      // An empty time text leaves the record's completion time at its default.
      if (!time.empty()) record.setCompletionTime(DateTime::fromString(time));
      readMeta(element.child(5), i, record);
      records.push_back(std::move(record));
    }
    return records;
  }

  // ---- checked reading -----------------------------------------------------------------------

  namespace
  {
    // The column has the expected type (struct members by name and order, list elements by type)
    // and no null where the field requires a value.
    // Struct members that tables written by earlier versions lack (at the end of their struct).
    bool addedLater(const ParquetField& member)
    {
      // Only these two trailing members of the group struct may be missing from a table.
      return member.name == "float_data_arrays" || member.name == "integer_data_arrays";
    }

    // The number of leading members of a struct that every table holds.
    std::size_t requiredMembers(const ParquetField& expected)
    {
      // Counts the struct's members that are not addedLater, stripped from the end only. For the
      // group struct, with probability, accessions and the two data arrays, this gives 2; for
      // every other struct it gives all members.
      std::size_t n = expected.children.size();
      while (n > 0 && addedLater(expected.children[n - 1])) --n;
      return n;
    }

    void checkColumn(const ParquetColumn& column, const ParquetField& expected, const std::string& path, const std::string& file)
    {
      // A struct column may hold between requiredMembers and all of the expected members (2 to 4
      // for groups). A list or scalar column must only have the same type.
      const bool same_shape =
        column.type() == expected.type &&
        (expected.type != ParquetType::Struct ||
         (column.childCount() <= expected.children.size() && column.childCount() >= requiredMembers(expected)));
      if (!same_shape)
      {
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, file,
                                    "column '" + path + "' has the type " + column.field().typeString() + ", expected " +
                                      expected.typeString());
      }
      // A required field may hold no null; nullable fields such as parent_row, feature_row, rt or
      // mz skip this check.
      if (!expected.nullable && column.nullCount() > 0)
      {
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, file,
                                    "column '" + path + "' holds a null where a value is required");
      }
      // List elements and struct members are checked recursively, extending the path with
      // ".element" or ".name", so an error names the exact nested column.
      if (expected.type == ParquetType::List)
      {
        checkColumn(column.elements(), expected.element(), path + ".element", file);
      }
      else if (expected.type == ParquetType::Struct)
      {
        // Only the members the column holds are compared, by position, since readers address
        // members by index; a missing trailing member was allowed by same_shape.
        for (std::size_t i = 0; i < column.childCount(); ++i)
        {
          const ParquetField& member = expected.children[i];
          if (column.child(i).name() != member.name)
          {
            throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, file,
                                        "column '" + path + "' has the member '" + column.child(i).name() + "' where '" +
                                          member.name + "' is expected");
          }
          checkColumn(column.child(i), member, path + "." + member.name, file);
        }
      }
    }

    // Names of the tables a map folder may hold.
    bool isMapTableName(const std::string& name)
    {
      // The only file names a replaceable folder may contain, covering both map kinds.
      static const char* const names[] = {"features.parquet", "consensus_features.parquet", "peptide_identifications.parquet",
                                          "protein_identifications.parquet", "map.parquet"};
      for (const char* known : names)
      {
        if (name == known) return true;
      }
      return false;
    }

    // Throws UnableToCreateFile unless `directory` is missing or a folder of map tables only.
    void checkReplaceable(const fs::path& directory)
    {
      // symlink_status does not follow a link, so a symbolic link at the path counts as not a
      // folder and is refused.
      std::error_code ec;
      const fs::file_status status = fs::symlink_status(directory, ec);
      if (!fs::exists(status)) return;
      if (!fs::is_directory(status))
      {
        throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, directory.string(),
                                            "it exists and is not a folder");
      }
      // Iteration stops at the first listing error, which is reported after the loop.
      for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec))
      {
        const std::string name = it->path().filename().string();
        // Any other name, or a known name that is not a regular file, makes the whole folder
        // irreplaceable, so no foreign file is removed.
        if (!isMapTableName(name) || !it->is_regular_file())
        {
          throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, directory.string(),
                                              "the folder holds '" + name +
                                                "', which is not a map table; refusing to replace it (choose a new or an empty folder)");
        }
      }
      if (ec)
      {
        throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, directory.string(),
                                            "cannot list the folder: " + ec.message());
      }
    }

  } // namespace

  // Presence is checked by name first to give a precise error. Only the expected columns are then
  // read, in schema order, so table.column(i) matches expected.fields[i] and extra columns in the
  // file are ignored.
  ParquetTable readMapTable(const std::string& path, const ParquetSchema& expected)
  {
    ParquetFileReader reader(path);
    for (const auto& field : expected.fields)
    {
      if (!reader.schema().find(field.name))
      {
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path, "missing column '" + field.name + "'");
      }
    }
    std::vector<std::string> names;
    for (const auto& field : expected.fields) names.push_back(field.name);
    ParquetTable table = reader.readTable(names);
    for (std::size_t i = 0; i < expected.fields.size(); ++i)
    {
      checkColumn(table.column(i), expected.fields[i], expected.fields[i].name, path);
    }
    return table;
  }

  // Exceptions of the four documented kinds pass unchanged. Any other std::exception, such as a
  // ConversionError or a JSON error, becomes a ParseError naming the folder, and exceptions not
  // derived from std::exception pass untouched.
  void readMapFolder(const std::string& directory, const std::function<void()>& read)
  {
    try
    {
      read();
    }
    catch (const Exception::ParseError&)
    {
      throw;
    }
    catch (const Exception::FileNotFound&)
    {
      throw;
    }
    catch (const Exception::FileNotReadable&)
    {
      throw;
    }
    catch (const Exception::FileEmpty&)
    {
      throw;
    }
    catch (const std::exception& e)
    {
      throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, directory, e.what());
    }
  }

  // Identifications keep table order within each target list. A negative row goes to the
  // unassigned list, a row below rows goes to that feature, and any larger row throws a ParseError
  // naming the identification file.
  void distributePeptideIdentifications(const std::string& directory, const ParquetTable& table, std::size_t rows,
                                        PeptideIdentificationList& unassigned,
                                        const std::function<PeptideIdentificationList&(std::size_t)>& row_identifications)
  {
    for (auto& [row, id] : readPeptideIdentifications(table))
    {
      if (row < 0) unassigned.push_back(std::move(id));
      else if (static_cast<std::size_t>(row) < rows) row_identifications(static_cast<std::size_t>(row)).push_back(std::move(id));
      else
      {
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, (fs::path(directory) / "peptide_identifications.parquet").string(),
                                    "identification of a missing feature (row " + std::to_string(row) + ")");
      }
    }
  }

  // All four tables go into the staged folder first; commit runs only if every write returned
  // normally.
  void writeMapFolder(const std::string& directory, const std::string& features_file, const MapFolderTables& tables,
                      const ParquetWriteConfig& config)
  {
    MapFolderWriter staging(directory);
    ParquetFileWriter::writeTable(staging.stagedPath(features_file), tables.features, config);
    ParquetFileWriter::writeTable(staging.stagedPath("peptide_identifications.parquet"), tables.peptide_identifications, config);
    ParquetFileWriter::writeTable(staging.stagedPath("protein_identifications.parquet"), tables.protein_identifications, config);
    ParquetFileWriter::writeTable(staging.stagedPath("map.parquet"), tables.header, config);
    staging.commit();
  }

  // The tables are read in a fixed order, so the first invalid one decides the error. The header
  // must hold exactly one row because the readers take every header value from row 0.
  MapFolderTables readMapFolderTables(const std::string& directory, const std::string& features_file,
                                      const ParquetSchema& feature_schema, const ParquetSchema& header_schema)
  {
    const fs::path dir(directory);
    MapFolderTables tables;
    tables.features = readMapTable((dir / features_file).string(), feature_schema);
    tables.peptide_identifications = readMapTable((dir / "peptide_identifications.parquet").string(), peptideIdentificationSchema());
    tables.protein_identifications = readMapTable((dir / "protein_identifications.parquet").string(), proteinIdentificationSchema());
    tables.header = readMapTable((dir / "map.parquet").string(), header_schema);
    if (tables.header.rowCount() != 1)
    {
      throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, (dir / "map.parquet").string(), "expected one row");
    }
    return tables;
  }

  // ---- writing a folder ----------------------------------------------------------------------

  MapFolderWriter::MapFolderWriter(const std::string& directory)
  {
    // The path is made absolute and normalised. A trailing separator leaves an empty filename, so
    // for "/data/out/" the target becomes "/data/out".
    const fs::path target = fs::absolute(fs::path(directory)).lexically_normal();
    const fs::path final_target = target.filename().empty() ? target.parent_path() : target;
    // Refuses before any staging when the target exists and holds anything but map tables.
    checkReplaceable(final_target);
    std::error_code ec;
    // Creates the target's parent folders; any error is left in ec and not reported here.
    fs::create_directories(final_target.parent_path(), ec);
    // The tables are staged in the output's temporary folder until commit.
    output_ = std::make_unique<AtomicOutput>(final_target.string(), AtomicOutput::Kind::FOLDER);
  }

  MapFolderWriter::~MapFolderWriter() = default;

  // Gives the path of file_name inside the temporary folder, where writeMapFolder writes each
  // table.
  std::string MapFolderWriter::stagedPath(const std::string& file_name)
  {
    return (fs::path(output_->temporaryPath()) / file_name).string();
  }

  void MapFolderWriter::commit()
  {
    // Checked again: the folder may have changed since the writer was made; it holds only our
    // tables (or nothing), so replacing it whole removes no user file.
    checkReplaceable(fs::path(output_->path()));
    // Replaces or creates the target folder with the staged one only after the recheck above has
    // passed.
    output_->commit();
  }
} // namespace Zelvor::Internal::MapTables
