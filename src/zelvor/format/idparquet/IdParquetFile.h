// idparquet: identifications as one Parquet file, one row per spectrum identification.
//
// Columns:
//   identifier string, score_type string, higher_score_better bool, significance_threshold double,
//   rt double (null: none), mz double (null: none), spectrum_reference string (null: none),
//   base_name string, experiment_label string,
//   meta list<struct<name string, type string, value string>>,
//   hits list<struct<sequence string, charge int32, score double, rank int32,
//                    evidences list<struct<accession string, start int32, end int32, aa_before string, aa_after string>>,
//                    meta list<struct<name string, type string, value string>>>>
// Meta values keep their type ("string", "int", "float", "stringList", "intList", "floatList") and their text as
// idXML writes it, so every value reads back unchanged. The identification runs (search parameters, protein hits
// and groups) are kept in the file's key-value metadata under "zelvor.protein_identifications" as idXML
// elements; "zelvor.format" is "idparquet" and "zelvor.format_version" "1".
#pragma once

#include <zelvor/kernel/PeptideIdentification.h>
#include <zelvor/kernel/ProteinIdentification.h>

#include <string>
#include <vector>

namespace Zelvor
{
  class IdParquetFile
  {
  public:
    // Throws FileNotFound, FileNotReadable, ParseError (not an idparquet file or malformed content).
    void load(const std::string& filename, std::vector<ProteinIdentification>& protein_ids, PeptideIdentificationList& peptide_ids) const;
    // Temporary file plus rename; throws UnableToCreateFile.
    void store(const std::string& filename, const std::vector<ProteinIdentification>& protein_ids,
               const PeptideIdentificationList& peptide_ids) const;
  };
} // namespace Zelvor
