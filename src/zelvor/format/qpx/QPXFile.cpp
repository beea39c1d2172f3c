/*
 * Writes the QPX PSM table from protein runs and a list of peptide identifications. Each
 * identification's file comes from its base name or, failing that, from the first primary MS run
 * path of the protein run with the same identifier. The export writes one row per written hit,
 * only the first hit unless all_hits is set. Each row links to a feature through the
 * identification's position in the list. Both entry points share the write template and differ in
 * batch size and link-map type.
 */
#include <zelvor/format/qpx/QPXFile.h>

#include <zelvor/format/qpx/ArrowIOHelpers.h>
#include <zelvor/format/qpx/QPXTableWriter.h>
#include <zelvor/kernel/PeptideIdentification.h>
#include <zelvor/kernel/ProteinIdentification.h>

#include <limits>

namespace Zelvor
{
  namespace
  {
    template <class LinkMap>
    void write(const std::vector<ProteinIdentification>& proteins, const std::vector<const PeptideIdentification*>& peptides,
               const std::string& path, bool all_hits, std::int64_t batch_rows, const ParquetWriteConfig& config, const LinkMap& links)
    {
      std::map<std::string, std::string> run_files;
      for (const auto& run : proteins)
      {
        std::vector<std::string> files;
        run.getPrimaryMSRunPath(files);
        // Only the first primary MS run path of each run is kept; runs without one are not
        // entered.
        if (!files.empty()) run_files[run.getIdentifier()] = files.front();
      }
      Internal::QPXTableWriter writer(QPXSchema::psm(), path, config, batch_rows);
      for (std::size_t p = 0; p < peptides.size(); ++p)
      {
        const PeptideIdentification& id = *peptides[p];
        std::string file = id.getBaseName();
        // The run's file is used only when the identification has no base name and its identifier
        // names a run with a path.
        if (file.empty() && run_files.count(id.getIdentifier())) file = run_files.at(id.getIdentifier());
        const std::string reference = ArrowIOHelpers::referenceFileName(file);
        // Links are keyed by the identification's position in `peptides`, not by its hits, so
        // every hit row of it gets the same feature_id.
        const auto link = links.find(static_cast<std::int64_t>(p));
        // With all_hits false, three hits give one row and zero hits give none.
        const std::size_t hits = all_hits ? id.getHits().size() : std::min<std::size_t>(1, id.getHits().size());
        for (std::size_t h = 0; h < hits; ++h)
        {
          const PeptideHit& hit = id.getHits()[h];
          ParquetTable& t = writer.batch();
          // Missing m/z or retention time is written as NaN.
          ArrowIOHelpers::appendPeptideColumns(t, hit, id, hit.getCharge(), id.hasMZ() ? id.getMZ() : std::numeric_limits<double>::quiet_NaN(),
                                               reference, id.hasRT() ? id.getRT() : std::numeric_limits<double>::quiet_NaN());
          t.column("num_peaks").appendNull();
          t.column("mz_array").appendNull();
          t.column("intensity_array").appendNull();
          // psm_id is the writer's row count before rowDone.
          t.column("psm_id").append(writer.rows());
          if (link == links.end()) t.column("feature_id").appendNull();
          else t.column("feature_id").append(static_cast<std::int64_t>(link->second));
          writer.rowDone();
        }
      }
      writer.close();
    }
  } // namespace

  void QPXFile::exportToParquet(const std::vector<ProteinIdentification>& proteins, const PeptideIdentificationList& peptides,
                                const std::string& path, bool all_hits, const ParquetWriteConfig& config,
                                const std::map<std::int64_t, std::int64_t>& psm_feature_rows)
  {
    std::vector<const PeptideIdentification*> pointers;
    pointers.reserve(peptides.size());
    for (const auto& id : peptides) pointers.push_back(&id);
    // Collects pointers so both entry points share one write, and passes the largest int64 value
    // as the batch size.
    write(proteins, pointers, path, all_hits, std::numeric_limits<std::int64_t>::max(), config, psm_feature_rows);
  }

  void QPXFile::exportToParquetStreaming(const std::vector<ProteinIdentification>& proteins,
                                         const std::vector<const PeptideIdentification*>& peptides, const std::string& path,
                                         bool all_hits, std::int64_t batch_rows, const ParquetWriteConfig& config, int,
                                         const std::unordered_map<std::int64_t, std::int64_t>& psm_feature_rows)
  {
    write(proteins, peptides, path, all_hits, batch_rows, config, psm_feature_rows);
  }
} // namespace Zelvor
