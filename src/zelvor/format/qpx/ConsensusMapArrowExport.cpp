/*
 * Writes the QPX feature table of a consensus map and records, for each of the map's peptide
 * identifications, the row of the feature that carries it. Both public entry points call the same
 * write template and differ only in batch size and link-map type. For each feature, write takes
 * the best hit of its first identification that has hits and groups the feature's handles by the
 * file name of their column header. It then writes one row per file: the shared peptide columns
 * come from ArrowIOHelpers, followed by the channel intensities of that file and the protein
 * columns of the hit. Identifications are numbered in map order, each feature's in order, and that
 * numbering is the key of the link map.
 */
#include <zelvor/format/qpx/ConsensusMapArrowExport.h>

#include <zelvor/format/qpx/ArrowIOHelpers.h>
#include <zelvor/format/qpx/QPXTableWriter.h>
#include <zelvor/kernel/ConsensusMap.h>

#include <limits>

namespace Zelvor
{
  namespace
  {
    // LinkMap is either std::map or std::unordered_map; entries are only set through operator[],
    // and each key is used once because psm_index only grows.
    template <class LinkMap>
    void write(const ConsensusMap& map, const std::string& path, std::int64_t batch_rows, const ParquetWriteConfig& config, LinkMap& links)
    {
      const QPXView& view = QPXSchema::feature();
      // The writer's batch size comes from the caller; the non-streaming entry passes the largest
      // int64 value.
      Internal::QPXTableWriter writer(view, path, config, batch_rows);
      const auto labels = ArrowIOHelpers::qpxIntensityLabels(map);
      const auto& headers = map.getColumnHeaders();
      // Only the "labeled_MS2" experiment type counts as isobaric here; it decides which retention
      // time a row gets.
      const bool isobaric = map.getExperimentType() == "labeled_MS2";
      // A default hit and identification are used for features without any hit, so the peptide
      // columns are still written for them.
      const PeptideHit no_hit;
      const PeptideIdentification no_id;
      // Running number of peptide identifications over all features so far; it is the key of
      // `links` and must follow the same order the PSM export uses.
      std::int64_t psm_index = 0;
      for (const ConsensusFeature& feature : map)
      {
        // The identification: the first one with hits, its best hit.
        const PeptideIdentification* id = &no_id;
        const PeptideHit* hit = &no_hit;
        for (const auto& candidate : feature.getPeptideIdentifications())
        {
          // Identifications without hits are skipped: for identifications [no hits, hits A, B] the
          // second is taken and A is its hit.
          if (!candidate.getHits().empty())
          {
            id = &candidate;
            hit = &candidate.getHits().front();
            break;
          }
        }
        // One row per run (file) of the feature's handles.
        std::map<std::string, std::vector<const FeatureHandle*>> by_file;
        // Handles whose map index has no column header fall under the empty file name; since
        // by_file is a std::map, a feature's rows come out in file-name order.
        for (const auto& handle : feature.getFeatures())
        {
          const auto header = headers.find(handle.getMapIndex());
          by_file[header == headers.end() ? std::string() : header->second.filename].push_back(&handle);
        }
        // A feature without handles still gets one row, with an empty file name and null
        // intensities.
        if (by_file.empty()) by_file[""];
        // Taken before any row of this feature is written, so it equals the feature_id appended
        // for the feature's first row at the end of the loop.
        const std::int64_t first_row = writer.rows();
        for (const auto& [file, handles] : by_file)
        {
          ParquetTable& t = writer.batch();
          const std::string reference = ArrowIOHelpers::referenceFileName(file);
          // Reporter channels share the identified spectrum, whose time is the feature's (the
          // handles carry that of the MS3 spectrum where the reporters were read).
          double rt = handles.empty() || isobaric ? feature.getRT() : handles.front()->getRT();
          // Charge and observed m/z are the feature's, not the hit's.
          ArrowIOHelpers::appendPeptideColumns(t, *hit, *id, feature.getCharge(), feature.getMZ(), reference, rt);
          ParquetColumn& intensities = t.column("intensities");
          if (handles.empty()) intensities.appendNull();
          else
          {
            for (const FeatureHandle* handle : handles)
            {
              const auto header = headers.find(handle->getMapIndex());
              // A column index with no entry in the label map gets an empty label.
              const std::string label = labels.count(handle->getMapIndex()) ? labels.at(handle->getMapIndex()) : "";
              std::string sample = reference;
              // A header's "sample_name" meta value wins. Otherwise label-free maps use the plain
              // file reference, and other maps append the label, so "run_01" with label "TMT126"
              // gives "run_01_TMT126".
              if (header != headers.end() && header->second.metaValueExists("sample_name"))
              {
                sample = header->second.getMetaValue("sample_name").toString();
              }
              else if (map.getExperimentType() != "label-free") sample += "_" + label;
              // Struct children are, in order, sample, label and intensity; the intensity is
              // narrowed to float.
              intensities.elements().child(0).append(sample);
              intensities.elements().child(1).append(label);
              intensities.elements().child(2).append(static_cast<float>(handle->getIntensity()));
              intensities.elements().endStructRow();
            }
            intensities.endListRow();
          }
          t.column("additional_intensities").appendNull();
          // The first element of the accession set becomes the anchor protein. "unique" is 1 for
          // exactly one accession, 0 for several, and null for none.
          const auto accessions = hit->extractProteinAccessionsSet();
          if (accessions.empty()) t.column("pg_accessions").appendNull();
          else t.column("pg_accessions").appendList(accessions);
          t.column("anchor_protein").append(accessions.empty() ? std::string() : *accessions.begin());
          if (accessions.empty()) t.column("unique").appendNull();
          else t.column("unique").append(static_cast<std::int32_t>(accessions.size() == 1 ? 1 : 0));
          t.column("protein_global_qvalue").appendNull();
          t.column("start_ion_mobility").appendNull();
          t.column("stop_ion_mobility").appendNull();
          t.column("gg_accessions").appendNull();
          t.column("gg_names").appendNull();
          // The scan reference file is the identification's base name, null when empty.
          if (id->getBaseName().empty()) t.column("scan_reference_file_name").appendNull();
          else t.column("scan_reference_file_name").append(id->getBaseName());
          t.column("rt_start").appendNull();
          t.column("rt_stop").appendNull();
          // feature_id is the writer's row count before rowDone, from the same counter as
          // first_row.
          t.column("feature_id").append(writer.rows());
          writer.rowDone();
        }
        // Every identification of the feature, including those without hits, is linked to the
        // feature's first row.
        for (std::size_t i = 0; i < feature.getPeptideIdentifications().size(); ++i) links[psm_index++] = first_row;
      }
      writer.close();
    }
  } // namespace

  void ConsensusMapArrowExport::exportToParquet(const ConsensusMap& map, const std::string& path, const ParquetWriteConfig& config,
                                                std::map<std::int64_t, std::int64_t>& psm_feature_rows)
  {
    // Passes the largest int64 value as the batch size.
    write(map, path, std::numeric_limits<std::int64_t>::max(), config, psm_feature_rows);
  }

  void ConsensusMapArrowExport::exportToParquetStreaming(const ConsensusMap& map, const std::string& path, std::int64_t batch_rows,
                                                         const ParquetWriteConfig& config, int,
                                                         std::unordered_map<std::int64_t, std::int64_t>& psm_feature_rows)
  {
    // The progress argument is not forwarded.
    write(map, path, batch_rows, config, psm_feature_rows);
  }
} // namespace Zelvor
