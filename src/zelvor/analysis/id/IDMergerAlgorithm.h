// Merges identification runs (of several files) into one run: protein hits united by accession,
// search settings and score type of the first run, the spectra files of all runs.
#pragma once

#include <zelvor/kernel/PeptideIdentification.h>
#include <zelvor/kernel/ProteinIdentification.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace Zelvor
{
  class IDMergerAlgorithm
  {
  public:
    // The merged run gets `run_identifier` (with the current date and time appended when
    // add_time_stamp is set).
    IDMergerAlgorithm(const std::string& run_identifier, bool add_time_stamp);

    // Takes the runs (moved); the peptide identifications get the merged identifier and are kept.
    void insertRuns(std::vector<ProteinIdentification>&& runs, PeptideIdentificationList&& peptides);

    // Hands out the merged run and the kept peptide identifications, and starts anew.
    void returnResultsAndClear(ProteinIdentification& run, PeptideIdentificationList& peptides);

  private:
    std::string identifier_;
    ProteinIdentification merged_;
    bool has_run_ = false;
    std::unordered_set<std::string> accessions_;
    std::vector<std::string> spectra_files_;
    PeptideIdentificationList peptides_;
  };
} // namespace Zelvor
