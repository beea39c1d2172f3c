// One peptide-spectrum match: sequence, charge, score, rank and the proteins it occurs in.
#pragma once

#include <zelvor/kernel/PeptideEvidence.h>
#include <zelvor/chemistry/AASequence.h>
#include <zelvor/kernel/MetaInfoInterface.h>

#include <set>
#include <string>
#include <vector>

namespace Zelvor
{
  // Meta values come from the MetaInfoInterface base, which also stores the target/decoy state as
  // the "target_decoy" entry.
  class PeptideHit : public MetaInfoInterface
  {
  public:
    PeptideHit() = default;
    // The evidence list starts empty; add proteins with addPeptideEvidence or setPeptideEvidences.
    PeptideHit(double score, unsigned rank, int charge, const AASequence& sequence)
      : score_(score), rank_(rank), charge_(charge), sequence_(sequence)
    {
    }

    double getScore() const { return score_; }
    void setScore(double s) { score_ = s; }
    unsigned getRank() const { return rank_; }
    void setRank(unsigned r) { rank_ = r; }
    int getCharge() const { return charge_; }
    void setCharge(int c) { charge_ = c; }
    const AASequence& getSequence() const { return sequence_; }
    void setSequence(const AASequence& s) { sequence_ = s; }

    const std::vector<PeptideEvidence>& getPeptideEvidences() const { return evidences_; }
    void setPeptideEvidences(const std::vector<PeptideEvidence>& e) { evidences_ = e; }
    void setPeptideEvidences(std::vector<PeptideEvidence>&& e) { evidences_ = std::move(e); }
    // Appends without checking for duplicates, so one protein can appear more than once, and
    // extractProteinAccessionsSet collapses such repeats.
    void addPeptideEvidence(const PeptideEvidence& e) { evidences_.push_back(e); }
    std::set<std::string> extractProteinAccessionsSet() const;

    // Target/decoy state from the meta value "target_decoy": "target", "decoy" or "target+decoy".
    bool isDecoy() const;
    // Writes the text unchecked; isDecoy is true only for "decoy".
    void setTargetDecoyType(const std::string& type) { setMetaValue("target_decoy", type); }

    // Defaulted, so it compares the meta values of the base first, then every member. The score
    // uses plain ==, so two hits with NaN scores never compare equal.
    bool operator==(const PeptideHit& other) const = default;

  private:
    double score_ = 0.0;
    // Stays 0 until PeptideIdentification::assignRanks runs, which numbers ranks from 1.
    unsigned rank_ = 0;
    int charge_ = 0;
    AASequence sequence_;
    // Kept in insertion order.
    std::vector<PeptideEvidence> evidences_;
  };
} // namespace Zelvor
