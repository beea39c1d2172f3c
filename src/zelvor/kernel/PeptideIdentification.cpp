/*
 * Implements the identification's emptiness test, its spectrum-reference meta value, score-ordered
 * sorting and ranking of hits, and equality. Both sort and isSorted follow higher_score_better_
 * and place NaN scores last. assignRanks calls sort first, because ranking relies on equal scores
 * sitting next to each other.
 */
#include <zelvor/kernel/PeptideIdentification.h>

#include <zelvor/base/NanLastOrder.h>
#include <zelvor/kernel/UserParamNames.h>

#include <algorithm>

namespace Zelvor
{
  bool PeptideIdentification::empty() const
  {
    // Ignores the experiment label and the score orientation, so an identification with only those
    // set still counts as empty.
    return identifier_.empty() && hits_.empty() && score_type_.empty() && significance_threshold_ == 0.0 && !hasRT() &&
           !hasMZ() && base_name_.empty() && isMetaEmpty();
  }

  std::string PeptideIdentification::getSpectrumReference() const
  {
    // Checking existence first makes an absent value come back as an empty string.
    return metaValueExists(UserParamNames::SPECTRUM_REFERENCE) ? getMetaValue(UserParamNames::SPECTRUM_REFERENCE).toString()
                                                               : std::string();
  }

  void PeptideIdentification::setSpectrumReference(const std::string& reference)
  {
    setMetaValue(UserParamNames::SPECTRUM_REFERENCE, reference);
  }

  void PeptideIdentification::sort()
  {
    // Hits without a score (NaN) last.
    const auto better = higher_score_better_ ? NanLastOrder::descending : NanLastOrder::ascending;
    // The sort is stable, so hits with equal scores keep their insertion order.
    std::stable_sort(hits_.begin(), hits_.end(), [better](const auto& a, const auto& b) { return better(a.getScore(), b.getScore()); });
  }

  bool PeptideIdentification::isSorted() const
  {
    for (std::size_t i = 1; i < hits_.size(); ++i)
    {
      const double a = hits_[i - 1].getScore(), b = hits_[i].getScore();
      // Fails as soon as a later hit is strictly better than the one before it. Equal neighbours
      // pass, and zero or one hit counts as sorted.
      if (higher_score_better_ ? NanLastOrder::descending(b, a) : NanLastOrder::ascending(b, a)) return false;
    }
    return true;
  }

  void PeptideIdentification::assignRanks()
  {
    sort();
    unsigned rank = 0;
    for (std::size_t i = 0; i < hits_.size(); ++i)
    {
      // Dense ranking: with higher scores better, scores 9, 9, 7 get ranks 1, 1, 2. NaN never
      // compares equal, so each NaN-scored hit gets a new rank.
      if (i == 0 || hits_[i].getScore() != hits_[i - 1].getScore()) ++rank;
      hits_[i].setRank(rank);
    }
  }

  bool PeptideIdentification::operator==(const PeptideIdentification& o) const
  {
    // RT and m/z default to NaN when unset, so two NaNs count as equal here; otherwise
    // identifications without these values could never match.
    auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
    return MetaInfoInterface::operator==(o) && identifier_ == o.identifier_ && hits_ == o.hits_ &&
           significance_threshold_ == o.significance_threshold_ && score_type_ == o.score_type_ &&
           higher_score_better_ == o.higher_score_better_ && base_name_ == o.base_name_ &&
           experiment_label_ == o.experiment_label_ && same(rt_, o.rt_) && same(mz_, o.mz_);
  }
} // namespace Zelvor
