/*
 * Accumulates identification runs over any number of insertRuns calls into one merged run. The
 * first run ever inserted sets the search engine, parameters, score type, orientation and date.
 * Protein hits are united by accession, keeping the first hit of each accession, and spectra file
 * paths are united in the order first seen. Peptide identifications are retagged with the merged
 * identifier and moved in. returnResultsAndClear hands out both results and resets every member,
 * so the object can merge a new set afterwards.
 */
#include <zelvor/analysis/id/IDMergerAlgorithm.h>

#include <zelvor/base/DateTime.h>

#include <algorithm>

namespace Zelvor
{
  IDMergerAlgorithm::IDMergerAlgorithm(const std::string& run_identifier, bool add_time_stamp) : identifier_(run_identifier)
  {
    // The current date and time are appended after an underscore, in the given date pattern.
    if (add_time_stamp) identifier_ += "_" + DateTime::now().toString("yyyy-MM-ddThh:mm:ss");
  }

  void IDMergerAlgorithm::insertRuns(std::vector<ProteinIdentification>&& runs, PeptideIdentificationList&& peptides)
  {
    for (auto& run : runs)
    {
      // has_run_ persists across insertRuns calls, so only the very first run since construction
      // or since the last reset supplies the settings.
      if (!has_run_)
      {
        // Settings of the first run; its hits are added below like all others.
        merged_.setSearchEngine(run.getSearchEngine());
        merged_.setSearchEngineVersion(run.getSearchEngineVersion());
        merged_.setSearchParameters(run.getSearchParameters());
        merged_.setScoreType(run.getScoreType());
        merged_.setHigherScoreBetter(run.isHigherScoreBetter());
        merged_.setDateTime(run.getDateTime());
        has_run_ = true;
      }
      for (auto& hit : run.getHits())
      {
        // The set's insert reports whether the accession is new; only then is the hit moved in, so
        // later hits with the same accession are dropped.
        if (accessions_.insert(hit.getAccession()).second) merged_.insertHit(std::move(hit));
      }
      std::vector<std::string> files;
      run.getPrimaryMSRunPath(files);
      for (auto& f : files)
      {
        // A linear search keeps the files in their first-seen order without duplicates.
        if (std::find(spectra_files_.begin(), spectra_files_.end(), f) == spectra_files_.end()) spectra_files_.push_back(f);
      }
    }
    // The caller's runs were partly moved from, so both input lists are emptied.
    runs.clear();
    for (auto& peptide : peptides)
    {
      // Each identification is pointed at the merged run's identifier, replacing the identifier of
      // its own run.
      peptide.setIdentifier(identifier_);
      peptides_.push_back(std::move(peptide));
    }
    peptides.clear();
  }

  void IDMergerAlgorithm::returnResultsAndClear(ProteinIdentification& run, PeptideIdentificationList& peptides)
  {
    merged_.setIdentifier(identifier_);
    merged_.setPrimaryMSRunPath(spectra_files_);
    run = std::move(merged_);
    peptides = std::move(peptides_);
    // Members are reassigned after the move so the next merge starts from empty values, not from
    // moved-from ones.
    merged_ = ProteinIdentification();
    peptides_ = PeptideIdentificationList();
    accessions_.clear();
    spectra_files_.clear();
    // With has_run_ cleared, the next inserted run supplies the settings anew.
    has_run_ = false;
  }
} // namespace Zelvor
