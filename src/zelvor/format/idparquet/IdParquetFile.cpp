/*
 * Reads and writes identifications as Parquet: one row per peptide identification, with its hits
 * and their evidences as nested lists and every meta value as a name, type and text triple.
 * Protein identification runs do not fit the rows, so store serialises them with the shared idXML
 * writer into a string kept in the file's key-value metadata. Load parses that string with the
 * shared idXML parser before reading the row groups. Both directions rely on schema() and the same
 * column names, so a renamed column must change in all three places.
 */
#include <zelvor/base/Exception.h>
#include <zelvor/format/idparquet/IdParquetFile.h>
#include <zelvor/format/idxml/IdentificationXML.h>
#include <zelvor/format/parquet/ParquetFileReader.h>
#include <zelvor/format/parquet/ParquetFileWriter.h>
#include <zelvor/format/parquet/ParquetTable.h>
#include <zelvor/format/userparam/UserParamXML.h>
#include <zelvor/format/xml/XMLFile.h>
#include <zelvor/format/xml/XMLHandler.h>
#include <zelvor/kernel/UserParamNames.h>

#include <filesystem>

namespace Zelvor
{
  namespace
  {
    // Metadata key under which store puts the runs text and where load looks for it; a file
    // lacking it is rejected as not idparquet.
    const std::string runs_key = "zelvor.protein_identifications";
    // Rows per written batch: 150000 identifications are written as batches of 65536, 65536 and
    // 18928 rows.
    constexpr std::size_t batch_rows = 65536;

    // Every part here is a non-nullable string. Identification meta and hit meta share this shape,
    // and appendMeta and readMeta find the parts by these child names.
    ParquetField metaField(const std::string& name)
    {
      return ParquetField::list(name, ParquetField::structure("element", {ParquetField::scalar("name", ParquetType::String, false),
                                                                          ParquetField::scalar("type", ParquetType::String, false),
                                                                          ParquetField::scalar("value", ParquetType::String, false)},
                                                              false),
                                false);
    }

    // Fields built with false are non-nullable; rt, mz and spectrum_reference keep the default and
    // are the only columns store fills with appendNull.
    ParquetSchema schema()
    {
      ParquetSchema s;
      s.fields = {
        ParquetField::scalar("identifier", ParquetType::String, false),
        ParquetField::scalar("score_type", ParquetType::String, false),
        ParquetField::scalar("higher_score_better", ParquetType::Bool, false),
        ParquetField::scalar("significance_threshold", ParquetType::Double, false),
        ParquetField::scalar("rt", ParquetType::Double),
        ParquetField::scalar("mz", ParquetType::Double),
        ParquetField::scalar("spectrum_reference", ParquetType::String),
        ParquetField::scalar("base_name", ParquetType::String, false),
        ParquetField::scalar("experiment_label", ParquetType::String, false),
        metaField("meta"),
        ParquetField::list(
          "hits",
          ParquetField::structure(
            "element",
            {ParquetField::scalar("sequence", ParquetType::String, false), ParquetField::scalar("charge", ParquetType::Int32, false),
             ParquetField::scalar("score", ParquetType::Double, false), ParquetField::scalar("rank", ParquetType::Int32, false),
             ParquetField::list("evidences",
                                ParquetField::structure("element",
                                                        {ParquetField::scalar("accession", ParquetType::String, false),
                                                         ParquetField::scalar("start", ParquetType::Int32, false),
                                                         ParquetField::scalar("end", ParquetType::Int32, false),
                                                         ParquetField::scalar("aa_before", ParquetType::String, false),
                                                         ParquetField::scalar("aa_after", ParquetType::String, false)},
                                                        false),
                                false),
             metaField("meta")},
            false),
          false),
      };
      return s;
    }

    // Writes one list row: one struct row per meta entry, then endListRow even when there are
    // none. An identification or hit without meta therefore still gets an empty list, and the list
    // offsets stay aligned with the parent rows. A non-empty skip names one key to leave out.
    void appendMeta(ParquetColumn& column, const MetaInfoInterface& meta, std::string_view skip = {})
    {
      ParquetColumn& entry = column.elements();
      for (const auto& [key, value] : meta.getMetaEntries())
      {
        if (!skip.empty() && key == skip) continue;
        entry.child("name").append(key);
        entry.child("type").append(UserParamXML::typeName(value));
        entry.child("value").append(UserParamXML::valueText(value));
        entry.endStructRow();
      }
      column.endListRow();
    }

    // The entries of row r are the flattened struct rows from offsets[r] up to offsets[r+1]. With
    // offsets {0, 2, 2, 5}, row 1 has none and row 2 has entries 2, 3 and 4. Each type and text
    // pair goes back through UserParamXML::parse.
    void readMeta(const ParquetColumn& column, std::size_t row, MetaInfoInterface& meta)
    {
      const auto& offsets = column.offsets();
      const ParquetColumn& entry = column.elements();
      const ParquetColumn& names = entry.child("name");
      const ParquetColumn& types = entry.child("type");
      const ParquetColumn& values = entry.child("value");
      for (auto i = std::size_t(offsets[row]); i < std::size_t(offsets[row + 1]); ++i)
      {
        meta.setMetaValue(std::string(names.stringAt(i)), UserParamXML::parse(types.stringAt(i), values.stringAt(i)));
      }
    }

    // Drives the shared identification parser over the runs text only, which fills the protein
    // identifications. Its peptide callback discards everything, because store writes the runs
    // without peptides.
    class RunsHandler : public Internal::XMLHandler
    {
    public:
      RunsHandler(const std::string& name, std::vector<ProteinIdentification>& runs)
        : XMLHandler(name, "1.5"), parser_(*this, runs, [](PeptideIdentification&&, std::string_view) {})
      {
      }
      bool tryOnStartElementUTF8(std::string_view name, const Internal::XMLAttributes& attributes) override
      {
        parser_.startElement(name, attributes);
        return true;
      }
      bool tryOnEndElementUTF8(std::string_view name) override
      {
        parser_.endElement(name);
        return true;
      }
      bool tryOnCharactersUTF8(std::string_view) override { return true; }

    private:
      Internal::IdentificationXMLParser parser_;
    };
  } // namespace

  void IdParquetFile::store(const std::string& filename, const std::vector<ProteinIdentification>& protein_ids,
                            const PeptideIdentificationList& peptide_ids) const
  {
    // The runs text is a bare IdXML element with no XML declaration; writeRuns gets nullptr for
    // the peptides, which go into the rows instead.
    std::string runs = "<IdXML version=\"1.5\">\n";
    Internal::IdentificationXMLWriter writer(protein_ids);
    writer.writeSearchParameters(runs, 1);
    writer.writeRuns(runs, 1, nullptr);
    runs += "</IdXML>\n";

    const ParquetSchema s = schema();
    ParquetFileWriter file;
    // The key-value metadata is added after open and before the first batch; load requires both
    // zelvor.format and the runs key.
    file.open(filename, s);
    file.addMetadata("zelvor.format", "idparquet");
    file.addMetadata("zelvor.format_version", "1");
    file.addMetadata(runs_key, runs);
    ParquetTable batch(s);
    // Skips an empty table, so writing no peptides, or a count that is a multiple of batch_rows,
    // never writes an empty batch.
    auto flush = [&] {
      if (batch.rowCount() == 0) return;
      file.writeBatch(batch);
      batch.clearRows();
    };
    for (const auto& id : peptide_ids)
    {
      batch.column("identifier").append(id.getIdentifier());
      batch.column("score_type").append(id.getScoreType());
      batch.column("higher_score_better").append(id.isHigherScoreBetter());
      batch.column("significance_threshold").append(id.getSignificanceThreshold());
      if (id.hasRT()) batch.column("rt").append(id.getRT());
      else batch.column("rt").appendNull();
      if (id.hasMZ()) batch.column("mz").append(id.getMZ());
      else batch.column("mz").appendNull();
      // The reference gets its own column only when it is a string. A reference of another type
      // gives null here and stays in the meta list, while a string reference is skipped there so
      // it is not stored twice.
      const DataValue* reference = id.findMetaValue(UserParamNames::SPECTRUM_REFERENCE);
      const bool reference_column = reference && reference->valueType() == ParamValue::STRING_VALUE;
      if (reference_column) batch.column("spectrum_reference").append(reference->toText());
      else batch.column("spectrum_reference").appendNull();
      batch.column("base_name").append(id.getBaseName());
      batch.column("experiment_label").append(id.getExperimentLabel());
      appendMeta(batch.column("meta"), id, reference_column ? std::string_view(UserParamNames::SPECTRUM_REFERENCE) : std::string_view());
      // Nested columns are filled child by child: each evidence ends a struct row, each hit ends
      // its evidence list and then its own struct row, and each identification ends its hit list.
      // Dropping or reordering an end call shifts the offsets that load uses to split the
      // flattened children.
      ParquetColumn& hits = batch.column("hits");
      ParquetColumn& hit_row = hits.elements();
      for (const auto& hit : id.getHits())
      {
        hit_row.child("sequence").append(hit.getSequence().toString());
        hit_row.child("charge").append(std::int32_t(hit.getCharge()));
        hit_row.child("score").append(hit.getScore());
        hit_row.child("rank").append(std::int32_t(hit.getRank()));
        ParquetColumn& evidences = hit_row.child("evidences");
        ParquetColumn& e = evidences.elements();
        for (const auto& evidence : hit.getPeptideEvidences())
        {
          e.child("accession").append(evidence.getProteinAccession());
          e.child("start").append(std::int32_t(evidence.getStart()));
          e.child("end").append(std::int32_t(evidence.getEnd()));
          // Each residue is stored as a one-character string; load takes the first character back,
          // or UNKNOWN_AA for an empty string.
          e.child("aa_before").append(std::string(1, evidence.getAABefore()));
          e.child("aa_after").append(std::string(1, evidence.getAAAfter()));
          e.endStructRow();
        }
        evidences.endListRow();
        appendMeta(hit_row.child("meta"), hit);
        hit_row.endStructRow();
      }
      hits.endListRow();
      // Checked only after the whole row, including its nested lists, is complete, so a row is
      // never split across batches.
      if (batch.rowCount() >= batch_rows) flush();
    }
    flush();
    file.close();
  }

  void IdParquetFile::load(const std::string& filename, std::vector<ProteinIdentification>& protein_ids,
                           PeptideIdentificationList& peptide_ids) const
  {
    // Outputs are cleared first so results never mix with earlier content; on a later exception
    // they can hold what was read so far.
    protein_ids.clear();
    peptide_ids.clear();
    if (!std::filesystem::exists(filename)) throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
    ParquetFileReader reader(filename);
    const auto& metadata = reader.metadata();
    const auto runs = metadata.find(runs_key);
    // Both the runs key and zelvor.format equal to idparquet are required; any other Parquet file
    // throws ParseError.
    if (runs == metadata.end() || metadata.count("zelvor.format") == 0 || metadata.at("zelvor.format") != "idparquet")
    {
      throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename, "not an idparquet file");
    }
    RunsHandler handler(filename, protein_ids);
    // Runs are parsed before any row is read, so protein_ids is filled first.
    Internal::parseXMLBuffer(runs->second, handler, filename);

    // The total row count across all groups sizes peptide_ids once.
    peptide_ids.reserve(std::size_t(reader.rowCount()));
    try
    {
      for (int group = 0; group < reader.rowGroupCount(); ++group)
      {
        const ParquetTable table = reader.readRowGroup(group);
        const ParquetColumn& identifier = table.column("identifier");
        const ParquetColumn& score_type = table.column("score_type");
        // Non-nullable columns are read as flat arrays indexed by row; the bool column comes back
        // as uint8.
        const auto& higher = table.column("higher_score_better").values<std::uint8_t>();
        const auto& threshold = table.column("significance_threshold").values<double>();
        const ParquetColumn& rt = table.column("rt");
        const ParquetColumn& mz = table.column("mz");
        const ParquetColumn& reference = table.column("spectrum_reference");
        const ParquetColumn& base_name = table.column("base_name");
        const ParquetColumn& label = table.column("experiment_label");
        const ParquetColumn& meta = table.column("meta");
        const ParquetColumn& hits = table.column("hits");
        const ParquetColumn& hit_row = hits.elements();
        const ParquetColumn& sequence = hit_row.child("sequence");
        const auto& charge = hit_row.child("charge").values<std::int32_t>();
        const auto& score = hit_row.child("score").values<double>();
        const auto& rank = hit_row.child("rank").values<std::int32_t>();
        const ParquetColumn& evidences = hit_row.child("evidences");
        const ParquetColumn& e = evidences.elements();
        const ParquetColumn& accession = e.child("accession");
        const auto& start = e.child("start").values<std::int32_t>();
        const auto& end = e.child("end").values<std::int32_t>();
        const ParquetColumn& before = e.child("aa_before");
        const ParquetColumn& after = e.child("aa_after");
        const ParquetColumn& hit_meta = hit_row.child("meta");
        for (std::size_t row = 0; row < table.rowCount(); ++row)
        {
          PeptideIdentification id;
          id.setIdentifier(std::string(identifier.stringAt(row)));
          id.setScoreType(std::string(score_type.stringAt(row)));
          id.setHigherScoreBetter(bool(higher[row]));
          id.setSignificanceThreshold(threshold[row]);
          // Nullable columns are checked with isNull before their values are read, so a null
          // leaves RT or MZ unset.
          if (!rt.isNull(row)) id.setRT(rt.values<double>()[row]);
          if (!mz.isNull(row)) id.setMZ(mz.values<double>()[row]);
          id.setBaseName(std::string(base_name.stringAt(row)));
          id.setExperimentLabel(std::string(label.stringAt(row)));
          readMeta(meta, row, id);
          if (!reference.isNull(row)) id.setSpectrumReference(std::string(reference.stringAt(row)));
          const auto& hit_offsets = hits.offsets();
          // h indexes the flattened hits of the whole row group, not of this row, and it serves as
          // the row index for the evidence offsets and hit meta below. With hit offsets {0, 3, 4},
          // row 1 holds only hit 3.
          for (auto h = std::size_t(hit_offsets[row]); h < std::size_t(hit_offsets[row + 1]); ++h)
          {
            PeptideHit hit(score[h], unsigned(rank[h]), charge[h], AASequence::fromString(std::string(sequence.stringAt(h))));
            std::vector<PeptideEvidence> list;
            for (auto k = std::size_t(evidences.offsets()[h]); k < std::size_t(evidences.offsets()[h + 1]); ++k)
            {
              const auto b = before.stringAt(k), a = after.stringAt(k);
              list.emplace_back(std::string(accession.stringAt(k)), start[k], end[k], b.empty() ? PeptideEvidence::UNKNOWN_AA : b[0],
                                a.empty() ? PeptideEvidence::UNKNOWN_AA : a[0]);
            }
            hit.setPeptideEvidences(std::move(list));
            readMeta(hit_meta, h, hit);
            id.getHits().push_back(std::move(hit));
          }
          peptide_ids.push_back(std::move(id));
        }
      }
    }
    catch (const Exception::ParseError&)
    {
      // A ParseError raised while reading is rethrown unchanged, so the clause below does not wrap
      // it a second time.
      throw;
    }
    catch (const Exception::BaseException& e)
    {
      // Any other library exception from reading the row groups becomes a ParseError that names
      // the file and keeps the original message. Reader construction and runs parsing lie outside
      // this try.
      throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename, e.what());
    }
  }
} // namespace Zelvor
