// One protein of an identification run.
#pragma once

#include <zelvor/kernel/MetaInfoInterface.h>

#include <cmath>
#include <limits>
#include <string>

namespace Zelvor
{
  // The description and the target/decoy state are stored as meta values in the MetaInfoInterface
  // base rather than as members.
  class ProteinHit : public MetaInfoInterface
  {
  public:
    // The default coverage. computeCoverage replaces it only for hits that have a sequence and an
    // accession in its map.
    static constexpr double COVERAGE_UNKNOWN = -1.0;

    ProteinHit() = default;
    ProteinHit(double score, unsigned rank, const std::string& accession, const std::string& sequence)
      : score_(score), rank_(rank), accession_(accession), sequence_(sequence)
    {
    }

    double getScore() const { return score_; }
    void setScore(double s) { score_ = s; }
    unsigned getRank() const { return rank_; }
    void setRank(unsigned r) { rank_ = r; }
    const std::string& getAccession() const { return accession_; }
    void setAccession(const std::string& a) { accession_ = a; }
    const std::string& getSequence() const { return sequence_; }
    void setSequence(const std::string& s) { sequence_ = s; }
    // Percentage of the sequence covered by identified peptides; COVERAGE_UNKNOWN when not computed.
    double getCoverage() const { return coverage_; }
    void setCoverage(double c) { coverage_ = c; }
    // The protein description (meta value "Description").
    std::string getDescription() const { return metaValueExists("Description") ? getMetaValue("Description").toString() : ""; }
    // Stored under "Description"; getDescription returns an empty string when the entry is absent.
    void setDescription(const std::string& d) { setMetaValue("Description", d); }
    // Only the exact text "decoy" counts, and a missing entry gives false.
    bool isDecoy() const { return metaValueExists("target_decoy") && getMetaValue("target_decoy").toString() == "decoy"; }

    // Compares the base meta values first. Score and coverage treat two NaNs as equal, so hits
    // with unset scores can still match.
    bool operator==(const ProteinHit& o) const
    {
      auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
      return MetaInfoInterface::operator==(o) && same(score_, o.score_) && rank_ == o.rank_ && accession_ == o.accession_ &&
             sequence_ == o.sequence_ && same(coverage_, o.coverage_);
    }

  private:
    double score_ = 0.0;
    // Stays 0 until ProteinIdentification::assignRanks runs, which numbers ranks from 1.
    unsigned rank_ = 0;
    std::string accession_;
    // A hit with an empty sequence is left out of coverage computation and keeps its previous
    // coverage.
    std::string sequence_;
    double coverage_ = COVERAGE_UNKNOWN;
  };
} // namespace Zelvor
