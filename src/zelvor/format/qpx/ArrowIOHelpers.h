// Helpers shared by the QPX table exports: channel labels, names of files and samples, file
// metadata and the peptide columns common to the feature and PSM tables.
#pragma once

#include <zelvor/format/qpx/QPXSchema.h>

#include <cstdint>
#include <map>
#include <string>

namespace Zelvor
{
  class AASequence;
  class ConsensusMap;
  class ParquetTable;
  class PeptideHit;
  class PeptideIdentification;

  class ArrowIOHelpers
  {
  public:
    // The QPX intensity label of every column of the map, by column index. Label-free maps give
    // "LFQ"; labelled MS1 maps with two or three SILAC channels give "SILAC light", "SILAC medium",
    // "SILAC heavy" (by channel order), dimethyl channels "DIMETHYL0", "DIMETHYL2", "DIMETHYL4",
    // "DIMETHYL6", "DIMETHYL8"; isobaric channels "TMT126" ... and "ITRAQ113" ... An empty text
    // marks a column that has no QPX label. Every column index of the map has an entry.
    static std::map<std::uint64_t, std::string> qpxIntensityLabels(const ConsensusMap& map);

    // File name without folder and extension ("/data/run_01.mzML" gives "run_01").
    static std::string referenceFileName(const std::string& path);

    // The scan number of a spectrum reference ("... scan=123" gives "123"), else the reference itself.
    static std::string scanOf(const std::string& spectrum_reference);

    // The view's file metadata: version, creator "Zelvor", file type, creation date (UTC),
    // a random UUID, the scan format (psm) and the software provider.
    static std::map<std::string, std::string> fileMetadata(const QPXView& view);

    // Appends the peptide columns shared by the feature and PSM views (sequence ... ion_mobility)
    // for one hit; `rt` and `observed_mz` as measured.
    static void appendPeptideColumns(ParquetTable& table, const PeptideHit& hit, const PeptideIdentification& id, int charge,
                                     double observed_mz, const std::string& reference_file_name, double rt);
  };
} // namespace Zelvor
