// The identification of one spectrum: its peptide hits with the score they share.
#pragma once

#include <zelvor/kernel/PeptideHit.h>
#include <zelvor/kernel/MetaInfoInterface.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace Zelvor
{
  class PeptideIdentification : public MetaInfoInterface
  {
  public:
    const std::vector<PeptideHit>& getHits() const { return hits_; }
    std::vector<PeptideHit>& getHits() { return hits_; }
    void setHits(const std::vector<PeptideHit>& hits) { hits_ = hits; }
    void setHits(std::vector<PeptideHit>&& hits) { hits_ = std::move(hits); }
    void insertHit(const PeptideHit& hit) { hits_.push_back(hit); }
    bool empty() const;

    double getSignificanceThreshold() const { return significance_threshold_; }
    void setSignificanceThreshold(double t) { significance_threshold_ = t; }
    const std::string& getScoreType() const { return score_type_; }
    void setScoreType(const std::string& t) { score_type_ = t; }
    bool isHigherScoreBetter() const { return higher_score_better_; }
    void setHigherScoreBetter(bool b) { higher_score_better_ = b; }
    // Identifier of the ProteinIdentification (search run) this identification belongs to.
    const std::string& getIdentifier() const { return identifier_; }
    void setIdentifier(const std::string& id) { identifier_ = id; }
    const std::string& getBaseName() const { return base_name_; }
    void setBaseName(const std::string& n) { base_name_ = n; }
    const std::string& getExperimentLabel() const { return experiment_label_; }
    void setExperimentLabel(const std::string& l) { experiment_label_ = l; }

    double getRT() const { return rt_; }
    void setRT(double rt) { rt_ = rt; }
    bool hasRT() const { return !std::isnan(rt_); }
    double getMZ() const { return mz_; }
    void setMZ(double mz) { mz_ = mz; }
    bool hasMZ() const { return !std::isnan(mz_); }

    // The native ID of the identified spectrum (meta value "spectrum_reference"); empty when absent.
    std::string getSpectrumReference() const;
    void setSpectrumReference(const std::string& reference);

    // Orders the hits best first (by score orientation; ties keep their order).
    void sort();
    bool isSorted() const;
    // Ranks from 1 after sorting; equal scores share a rank.
    void assignRanks();

    bool operator==(const PeptideIdentification& other) const;

  private:
    std::string identifier_;
    std::vector<PeptideHit> hits_;
    double significance_threshold_ = 0.0;
    std::string score_type_;
    bool higher_score_better_ = true;
    std::string base_name_;
    std::string experiment_label_;
    double rt_ = std::numeric_limits<double>::quiet_NaN();
    double mz_ = std::numeric_limits<double>::quiet_NaN();
  };

  // A list of spectrum identifications.
  class PeptideIdentificationList : public std::vector<PeptideIdentification>
  {
  public:
    using std::vector<PeptideIdentification>::vector;
    PeptideIdentificationList() = default;
    PeptideIdentificationList(const std::vector<PeptideIdentification>& v) : std::vector<PeptideIdentification>(v) {}
    PeptideIdentificationList(std::vector<PeptideIdentification>&& v) : std::vector<PeptideIdentification>(std::move(v)) {}
  };
} // namespace Zelvor
