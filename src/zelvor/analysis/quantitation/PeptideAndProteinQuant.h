// Peptide and protein abundances from a quantified consensus map: peptide abundances are the sums
// of their features' channel intensities per column (one column per column header of the map);
// a protein group's abundance per column aggregates its top N peptides that map to that group only.
// Non-finite and non-positive intensities are missing values and never enter a sum or aggregate.
#pragma once

#include <zelvor/base/DefaultParamHandler.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Zelvor
{
  class ConsensusMap;
  class ExperimentalDesign;
  class PeptideIdentificationList;
  class ProteinIdentification;

  class PeptideAndProteinQuant : public DefaultParamHandler
  {
  public:
    struct PeptideData
    {
      std::map<int, std::vector<double>> abundance_per_charge; // charge -> per column (NaN: missing)
      std::vector<double> total_abundances;                    // per column
      std::vector<std::string> accessions;
      std::size_t psm_count = 0;
    };

    struct ProteinData
    {
      std::vector<std::string> accessions;  // the indistinguishable group
      std::vector<double> total_abundances; // per column (NaN: missing)
      std::size_t peptide_count = 0;        // peptides used
      std::size_t available_peptides = 0;   // peptides unique to the group
    };

    using PeptideQuant = std::map<std::string, PeptideData>;  // key: modified sequence
    using ProteinQuant = std::map<std::string, ProteinData>;  // key: first accession of the group

    PeptideAndProteinQuant();

    // Reads the best hit of the first identification with hits of every feature.
    void readQuantData(const ConsensusMap& map, const ExperimentalDesign& design);
    // Peptide abundances; the given identifications (no quantities) are accepted and not used.
    void quantifyPeptides(const PeptideIdentificationList& extra_ids);
    // Protein abundances of the run's indistinguishable groups.
    void quantifyProteins(const ProteinIdentification& run);

    const PeptideQuant& getPeptideResults() const { return peptides_; }
    const ProteinQuant& getProteinResults() const { return proteins_; }
    std::size_t getColumnCount() const { return columns_.size(); }

    // Writes "abundances" (one value per column) and "num_quantified_peptides" on the protein hits
    // of each quantified group: on every member with all_members, else on the group's first.
    static void annotateQuantificationsToProteins(const ProteinQuant& results, ProteinIdentification& run, bool all_members);

  private:
    std::vector<std::uint64_t> columns_;
    PeptideQuant peptides_;
    ProteinQuant proteins_;
  };
} // namespace Zelvor
