/*
 * Cuts a sequence into the peptides a protease would produce, under the current missed-cleavage
 * limit and specificity. getCleavagePositions lists site boundaries with the protease's
 * isCleavageSite. forEachProduct turns those boundaries into (start, length) pairs and passes the
 * ones within the length limits to a callback, which digest and digestUnmodified use to append
 * peptides to the caller's vector. isValidProduct answers the reverse question for one given
 * peptide. The enzyme pointer is not owned and must outlive this object.
 */
#include <zelvor/chemistry/ProteaseDigestion.h>

#include <zelvor/base/Exception.h>
#include <zelvor/chemistry/ProteaseDB.h>

#include <algorithm>

namespace Zelvor
{
  const std::vector<std::string>& ProteaseDigestion::getSpecificityNames()
  {
    // The order must match the Specificity enum, because getSpecificityByName returns the index as
    // the value: "full" at index 2 gives SPEC_FULL. Matching is exact and case-sensitive.
    static const std::vector<std::string> names = {"none", "semi", "full", "no-cterm", "no-nterm"};
    return names;
  }

  ProteaseDigestion::Specificity ProteaseDigestion::getSpecificityByName(const std::string& name)
  {
    const auto& names = getSpecificityNames();
    auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end())
    {
      throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "unknown enzyme specificity", name);
    }
    return static_cast<Specificity>(it - names.begin());
  }

  ProteaseDigestion::ProteaseDigestion() : enzyme_(ProteaseDB::getInstance()->getEnzyme("Trypsin")) {}

  ProteaseDigestion::ProteaseDigestion(const std::string& enzyme, std::size_t missed_cleavages, Specificity specificity)
    : enzyme_(ProteaseDB::getInstance()->getEnzyme(enzyme)), missed_cleavages_(missed_cleavages), specificity_(specificity)
  {
  }

  // On an unknown name getEnzyme throws before the assignment, so the previous enzyme stays.
  void ProteaseDigestion::setEnzyme(const std::string& name) { enzyme_ = ProteaseDB::getInstance()->getEnzyme(name); }

  void ProteaseDigestion::setEnzyme(const Protease* enzyme)
  {
    if (enzyme == nullptr)
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "no enzyme");
    }
    enzyme_ = enzyme;
  }

  std::string ProteaseDigestion::getEnzymeName() const { return enzyme_->getName(); }

  std::vector<std::size_t> ProteaseDigestion::getCleavagePositions(std::string_view sequence) const
  {
    // Trypsin on "AKRPG": the bond after K is a site, and the one before P is not, giving {0, 2,
    // 5}. An empty sequence yields just {0}.
    std::vector<std::size_t> positions{0};
    for (std::size_t i = 1; i < sequence.size(); ++i)
    {
      if (enzyme_->isCleavageSite(sequence, i))
      {
        positions.push_back(i);
      }
    }
    if (!sequence.empty())
    {
      positions.push_back(sequence.size());
    }
    return positions;
  }

  std::size_t ProteaseDigestion::countInternalCleavageSites(std::string_view peptide) const
  {
    std::size_t count = 0;
    // Sites are judged on the peptide string alone, and residues outside it are not consulted,
    // unlike the protein-context count in isValidProduct.
    for (std::size_t i = 1; i < peptide.size(); ++i)
    {
      if (enzyme_->isCleavageSite(peptide, i))
      {
        ++count;
      }
    }
    return count;
  }

  std::size_t ProteaseDigestion::forEachProduct(std::string_view sequence,
                                                const std::function<void(std::size_t, std::size_t)>& visit,
                                                std::size_t min_length, std::size_t max_length) const
  {
    const std::size_t n = sequence.size();
    if (n == 0)
    {
      return 0;
    }
    // max_length 0 means the whole sequence. min_length 0 is raised to 1, so no empty product is
    // ever offered.
    const std::size_t upper = max_length == 0 ? n : std::min(max_length, n);
    const std::size_t lower = std::max<std::size_t>(min_length, 1);
    std::size_t discarded = 0;
    // Lengths outside [lower, upper] are counted instead of visited, and the count is what the
    // specific branches return.
    auto offer = [&](std::size_t start, std::size_t length) {
      if (length >= lower && length <= upper)
      {
        visit(start, length);
      }
      else
      {
        ++discarded;
      }
    };

    if (specificity_ == SPEC_NONE || enzyme_->isUnspecific())
    {
      // Every substring within the length limits; those outside are not enumerated (nor counted).
      for (std::size_t start = 0; start < n; ++start)
      {
        // Lengths start at lower and stop at upper or at the sequence end, so nothing is discarded
        // and missed cleavages do not apply; "ABC" with no limits gives six substrings.
        for (std::size_t length = lower; length <= upper && start + length <= n; ++length)
        {
          visit(start, length);
        }
      }
      return 0;
    }

    const std::vector<std::size_t> sites = getCleavagePositions(sequence);
    const std::size_t last = sites.size() - 1; // index of the sequence end
    std::vector<char> is_site(n + 1, 0);
    for (std::size_t s : sites)
    {
      is_site[s] = 1;
    }
    const bool n_specific = specificity_ == SPEC_FULL || specificity_ == SPEC_SEMI || specificity_ == SPEC_NOCTERM;
    const bool c_specific = specificity_ == SPEC_FULL || specificity_ == SPEC_SEMI || specificity_ == SPEC_NONTERM;

    if (specificity_ == SPEC_FULL)
    {
      for (std::size_t a = 0; a < last; ++a)
      {
        // b - a - 1 is the number of sites strictly inside the product. With sites {0, 2, 5} and
        // one missed cleavage, this offers (0,2), (0,5) and (2,3).
        for (std::size_t b = a + 1; b <= last && b - a - 1 <= missed_cleavages_; ++b)
        {
          offer(sites[a], sites[b] - sites[a]);
        }
      }
      return discarded;
    }

    // One specific terminus: starts at a site, any end up to the last allowed site.
    if (n_specific)
    {
      for (std::size_t a = 0; a < last; ++a)
      {
        // Ends may reach up to missed_cleavages_ + 1 sites ahead, clipped to the sequence end.
        // With sites {0, 2, 5} and no missed cleavage, start 0 ends at 1 or 2, and start 2 ends at
        // 3, 4 or 5.
        const std::size_t end_limit = sites[std::min(last, a + missed_cleavages_ + 1)];
        for (std::size_t end = sites[a] + 1; end <= end_limit; ++end)
        {
          offer(sites[a], end - sites[a]);
        }
      }
    }
    // Ends at a site; starts that are sites themselves were produced above (semi).
    if (c_specific)
    {
      for (std::size_t b = 1; b <= last; ++b)
      {
        // The start may reach back missed_cleavages_ + 1 sites, floored at the first. The loop
        // tests before it decrements, so starts run from sites[b] - 1 down to start_limit
        // inclusive.
        const std::size_t start_limit = sites[b >= missed_cleavages_ + 1 ? b - missed_cleavages_ - 1 : 0];
        for (std::size_t start = sites[b]; start-- > start_limit;)
        {
          // For SPEC_SEMI, a start on a site was already offered with this end by the loop above,
          // so skipping it avoids a duplicate. For SPEC_NONTERM nothing is skipped.
          if (n_specific && is_site[start])
          {
            continue;
          }
          offer(start, sites[b] - start);
        }
      }
    }
    return discarded;
  }

  std::size_t ProteaseDigestion::digest(const AASequence& protein, std::vector<AASequence>& output, std::size_t min_length,
                                        std::size_t max_length) const
  {
    const std::string plain = protein.toUnmodifiedString();
    // Sites are found on the unmodified letters, and each product is then cut from the modified
    // protein at the same start and length. Results are appended, and output is not cleared.
    return forEachProduct(
      plain, [&](std::size_t start, std::size_t length) { output.push_back(protein.getSubsequence(start, length)); },
      min_length, max_length);
  }

  std::size_t ProteaseDigestion::digestUnmodified(std::string_view sequence, std::vector<std::string_view>& output,
                                                  std::size_t min_length, std::size_t max_length) const
  {
    return forEachProduct(
      sequence, [&](std::size_t start, std::size_t length) { output.push_back(sequence.substr(start, length)); },
      min_length, max_length);
  }

  bool ProteaseDigestion::isValidProduct(std::string_view protein, std::size_t pos, std::size_t length,
                                         bool ignore_missed_cleavages, bool allow_nterm_protein_cleavage) const
  {
    if (length == 0 || pos + length > protein.size())
    {
      return false;
    }
    const std::size_t end = pos + length;
    // A start at the protein's N-terminus counts as specific. With the flag, so does position 1
    // after an initial 'M', e.g. pos 1 in "MKAR".
    const bool start_ok = pos == 0 || enzyme_->isCleavageSite(protein, pos) ||
                          (allow_nterm_protein_cleavage && pos == 1 && protein[0] == 'M');
    const bool end_ok = end == protein.size() || enzyme_->isCleavageSite(protein, end);
    if (!ignore_missed_cleavages && !enzyme_->isUnspecific())
    {
      // Sites are judged in the protein's context: rules may look past the peptide's ends.
      std::size_t internal = 0;
      // The loop stops as soon as the count exceeds the limit. This check runs for every
      // specificity, SPEC_NONE included.
      for (std::size_t i = pos + 1; i < end; ++i)
      {
        if (enzyme_->isCleavageSite(protein, i) && ++internal > missed_cleavages_)
        {
          return false;
        }
      }
    }
    if (enzyme_->isUnspecific())
    {
      return true;
    }
    switch (specificity_)
    {
      case SPEC_NONE: return true;
      case SPEC_SEMI: return start_ok || end_ok;
      case SPEC_NOCTERM: return start_ok;
      case SPEC_NONTERM: return end_ok;
      default: return start_ok && end_ok;
    }
  }
} // namespace Zelvor
