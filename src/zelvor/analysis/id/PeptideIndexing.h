// Maps the peptide hits of identifications to the proteins of a FASTA database that contain them:
// rewrites every hit's peptide evidences (accession, 0-based start and end, flanking residues), its
// "target_decoy" meta value ("target", "decoy", "target+decoy") and "protein_references" ("unique",
// "non-unique", "unmatched"), and the protein hits of every run (one per matched protein, with the decoy
// state, optionally sequence and description).
//
// Parameters: decoy_string ("" = detect from the database), decoy_string_position (prefix|suffix),
// missing_decoy_action (error|warn|silent), enzyme:name, enzyme:specificity (full|semi|none),
// write_protein_sequence, write_protein_description, keep_unreferenced_proteins, unmatched_action
// (error|warn|remove), IL_equivalent (I and L match each other), allow_nterm_protein_cleavage.
#pragma once

#include <zelvor/base/DefaultParamHandler.h>
#include <zelvor/format/fasta/FASTAFile.h>
#include <zelvor/kernel/PeptideIdentification.h>
#include <zelvor/kernel/ProteinIdentification.h>

#include <string>
#include <vector>

namespace Zelvor
{
  class PeptideIndexing : public DefaultParamHandler
  {
  public:
    enum ExitCodes
    {
      EXECUTION_OK = 0,
      DATABASE_EMPTY = 1,
      PEPTIDE_IDS_EMPTY = 2,
      ILLEGAL_PARAMETERS = 3,
      UNEXPECTED_RESULT = 4,
      DECOYSTRING_EMPTY = 5
    };

    PeptideIndexing();

    // Reads the rest of an opened database (FASTAFile::readStart) and indexes the identifications.
    ExitCodes run(FASTAFile& database, std::vector<ProteinIdentification>& protein_ids, PeptideIdentificationList& peptide_ids);
    ExitCodes run(const std::vector<FASTAEntry>& proteins, std::vector<ProteinIdentification>& protein_ids,
                  PeptideIdentificationList& peptide_ids);

    // The decoy affix used by the last run (given or detected) and whether it is a prefix.
    const std::string& getDecoyString() const { return decoy_string_; }
    bool isPrefix() const { return prefix_; }

  protected:
    void updateMembers_() override;

  private:
    std::string decoy_string_;
    bool prefix_ = true;
    std::string missing_decoy_action_;
    std::string enzyme_name_;
    std::string enzyme_specificity_;
    bool write_protein_sequence_ = false;
    bool write_protein_description_ = false;
    bool keep_unreferenced_proteins_ = false;
    std::string unmatched_action_;
    bool il_equivalent_ = false;
    bool allow_nterm_protein_cleavage_ = true;
  };
} // namespace Zelvor
