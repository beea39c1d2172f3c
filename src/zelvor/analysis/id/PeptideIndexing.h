// Maps peptide hits to the proteins of a database. Every occurrence of a hit's unmodified sequence whose
// termini suit the enzyme (protein termini count as sites, and by default a start right after an
// initiator methionine; missed cleavages are not limited) becomes a PeptideEvidence (0-based inclusive positions,
// flanking residues with '[' / ']' at the protein termini), ordered by database position. Hits get the
// meta values "target_decoy" ("target", "decoy", "target+decoy") and "protein_references" ("unique",
// "non-unique", "unmatched"). The hits of each run are rebuilt from the proteins its peptides reference
// (peptides whose identifier names no run count for every run), in database order; an existing hit of the
// same accession keeps its score and meta values; every hit gets "target_decoy".
//
// Exact matching streams the database through an Aho-Corasick automaton over the distinct peptide
// sequences (I folded into L with IL_equivalent). Peptides still unmatched afterwards are searched in a
// second pass over the database across up to aaa_max ambiguous protein residues (B = D/N, J = I/L,
// Z = E/Q, X = any; more of them count as mismatches) and up to mismatches_max substitutions, seeded on
// exact pieces of the peptide (pigeonhole). Limits: that pass is only for peptides without any exact
// match; peptides of at most aaa_max + mismatches_max residues are not searched across ambiguous
// residues (nor of at most mismatches_max residues with mismatches); with mismatches_max 0 only proteins
// holding ambiguous residues are read again.
//
// Failures leave the identifications unchanged: no peptide identification (PEPTIDE_IDS_EMPTY), an empty
// database (DATABASE_EMPTY), an unknown enzyme (ILLEGAL_PARAMETERS), no decoy protein with
// missing_decoy_action "error" (DECOYSTRING_EMPTY; a given decoy_string that no accession carries counts
// as missing too), unmatched hits with unmatched_action "error" (UNEXPECTED_RESULT). With "warn" unmatched hits stay without evidences and
// without "target_decoy"; with "remove" they are removed (their identification stays, possibly empty).
//
// Parameters: decoy_string ("" = detect with DecoyHelper), decoy_string_position, missing_decoy_action,
// enzyme:name ("auto" = the runs' search enzyme, else Trypsin), enzyme:specificity ("auto" = the runs'
// setting, else full), write_protein_sequence / write_protein_description (when "false" a hit keeps what
// it had), keep_unreferenced_proteins, unmatched_action, aaa_max, mismatches_max, IL_equivalent,
// allow_nterm_protein_cleavage (a start right after an initiator methionine counts as a site; default on).
#pragma once

#include <zelvor/analysis/id/FASTAContainer.h>
#include <zelvor/base/DefaultParamHandler.h>
#include <zelvor/base/ProgressLogger.h>
#include <zelvor/kernel/PeptideIdentification.h>
#include <zelvor/kernel/ProteinIdentification.h>

#include <string>
#include <vector>

namespace Zelvor
{
  class PeptideIndexing : public DefaultParamHandler, public ProgressLogger
  {
  public:
    // Unscoped, so both PeptideIndexing::EXECUTION_OK and PeptideIndexing::ExitCodes::EXECUTION_OK name a code.
    enum ExitCodes
    {
      EXECUTION_OK = 0,
      DATABASE_EMPTY = 1,      // the database holds no protein
      PEPTIDE_IDS_EMPTY = 2,   // nothing to index
      ILLEGAL_PARAMETERS = 3,  // an enzyme ProteaseDB does not know
      UNEXPECTED_RESULT = 4,   // peptide hits without protein and unmatched_action "error"
      DECOYSTRING_EMPTY = 5    // no decoy protein found and missing_decoy_action "error"
    };

    PeptideIndexing();
    ~PeptideIndexing() override;

    // Annotates `pep_ids` and rebuilds the hits of `prot_ids` from `proteins` (read from its start).
    template <typename T>
    [[nodiscard]] ExitCodes run(FASTAContainer<T>& proteins, std::vector<ProteinIdentification>& prot_ids, PeptideIdentificationList& pep_ids);
    [[nodiscard]] ExitCodes run(const std::vector<FASTAEntry>& proteins, std::vector<ProteinIdentification>& prot_ids, PeptideIdentificationList& pep_ids);
    // The same over the rest of a database opened with FASTAFile::readStart (streamed; read twice when the
    // search across ambiguous residues or mismatches has work).
    [[nodiscard]] ExitCodes run(FASTAFile& database, std::vector<ProteinIdentification>& prot_ids, PeptideIdentificationList& pep_ids);

    // The decoy affix of the last run (given or detected; empty when none was found) and its side.
    const std::string& getDecoyString() const { return decoy_string_; }
    bool isPrefix() const { return prefix_; }

  protected:
    void updateMembers_() override;

  private:
    // The indexing over any source with the FASTAContainer interface.
    template <typename Container>
    ExitCodes index_(Container& proteins, std::vector<ProteinIdentification>& prot_ids, PeptideIdentificationList& pep_ids);

    // The steps of index_, in order, over the state of one run.
    struct Search;
    [[nodiscard]] bool chooseDigestion_(const std::vector<ProteinIdentification>& prot_ids, Search& state) const;
    void collectPatterns_(const PeptideIdentificationList& pep_ids, Search& state) const;
    template <typename Container>
    void findExactOccurrences_(Container& proteins, Search& state);
    template <typename Container>
    void findApproximateOccurrences_(Container& proteins, Search& state);
    [[nodiscard]] bool settleDecoys_(Search& state);
    [[nodiscard]] bool checkUnmatched_(const PeptideIdentificationList& pep_ids, Search& state) const;
    void annotateHits_(PeptideIdentificationList& pep_ids, const std::vector<ProteinIdentification>& prot_ids, Search& state) const;
    void rebuildProteinHits_(std::vector<ProteinIdentification>& prot_ids, Search& state) const;
    void logSummary_(const Search& state) const;

    std::string decoy_string_;
    bool prefix_ = true;
    std::string missing_decoy_action_;
    std::string enzyme_name_;
    std::string enzyme_specificity_;
    bool write_protein_sequence_ = false;
    bool write_protein_description_ = false;
    bool keep_unreferenced_proteins_ = false;
    std::string unmatched_action_;
    int aaa_max_ = 3;
    int mismatches_max_ = 0;
    bool il_equivalent_ = false;
    bool allow_nterm_protein_cleavage_ = true;
  };

  extern template PeptideIndexing::ExitCodes PeptideIndexing::run<TFI_File>(FASTAContainer<TFI_File>&, std::vector<ProteinIdentification>&,
                                                                            PeptideIdentificationList&);
  extern template PeptideIndexing::ExitCodes PeptideIndexing::run<TFI_Vector>(FASTAContainer<TFI_Vector>&, std::vector<ProteinIdentification>&,
                                                                              PeptideIdentificationList&);
} // namespace Zelvor
