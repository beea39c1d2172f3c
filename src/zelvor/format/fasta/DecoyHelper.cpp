/*
 * Guesses the decoy affix of a protein database by counting which known stem, with which
 * separator, starts or ends each identifier, and tests single identifiers against a chosen affix.
 * Both findDecoyString overloads feed identifiers into one AffixCounter and return its result(),
 * so the in-memory and streaming paths pick the same affix.
 */
#include <zelvor/format/fasta/DecoyHelper.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <utility>

namespace Zelvor
{
  namespace
  {
    std::string lower(std::string text)
    {
      std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
      return text;
    }

    // Counts, per affix as written, the identifiers carrying it.
    class AffixCounter
    {
    public:
      // For each stem at most one prefix and one suffix are counted, trying the separators in
      // order, so "DECOY_abc" counts "DECOY_" under stem decoy and also "DEC" under stem dec. The
      // affix is stored as it appears in the identifier, so "DECOY_" and "decoy_" are counted
      // apart; an identifier no longer than the affix is not counted.
      void add(const std::string& identifier)
      {
        ++total_;
        const std::string low = lower(identifier);
        for (const std::string& stem : DecoyHelper::affixStems())
        {
          for (const char* sep : {"_", "-", "|", ""})
          {
            const std::string prefix = stem + sep;
            if (low.size() > prefix.size() && low.compare(0, prefix.size(), prefix) == 0)
            {
              ++counts_[{identifier.substr(0, prefix.size()), true}];
              break;
            }
          }
          for (const char* sep : {"_", "-", "|", ""})
          {
            const std::string suffix = std::string(sep) + stem;
            if (low.size() > suffix.size() && low.compare(low.size() - suffix.size(), suffix.size(), suffix) == 0)
            {
              ++counts_[{identifier.substr(identifier.size() - suffix.size()), false}];
              break;
            }
          }
        }
      }

      DecoyHelper::Result result() const
      {
        DecoyHelper::Result best;
        best.total = total_;
        // A higher count wins; on an equal count a prefix beats a suffix, and then the longer
        // affix wins, so "DECOY_" beats "DEC" from the same entries. Any remaining tie keeps the
        // first key in map order.
        for (const auto& [key, count] : counts_)
        {
          const bool better = count > best.count || (count == best.count && key.second && !best.is_prefix) ||
                              (count == best.count && key.second == best.is_prefix && key.first.size() > best.name.size());
          if (better)
          {
            best.count = count;
            best.name = key.first;
            best.is_prefix = key.second;
          }
        }
        best.success = best.count > 0;
        return best;
      }

    private:
      std::map<std::pair<std::string, bool>, std::size_t> counts_;
      std::size_t total_ = 0;
    };
  } // namespace

  const std::vector<std::string>& DecoyHelper::affixStems()
  {
    static const std::vector<std::string> stems = {"__id_decoy", "decoy", "dec", "reversed", "reverse", "rev",
                                                   "shuffled", "shuffle", "random", "pseudo", "xxx"};
    return stems;
  }

  DecoyHelper::Result DecoyHelper::findDecoyString(const std::vector<FASTAEntry>& entries)
  {
    AffixCounter counter;
    for (const FASTAEntry& entry : entries)
    {
      counter.add(entry.identifier);
    }
    return counter.result();
  }

  DecoyHelper::Result DecoyHelper::findDecoyString(const std::string& fasta_path)
  {
    AffixCounter counter;
    FASTAFile file;
    file.readStart(fasta_path);
    FASTAEntry entry;
    while (file.readNext(entry))
    {
      counter.add(entry.identifier);
    }
    return counter.result();
  }

  bool DecoyHelper::isDecoy(const std::string& identifier, const std::string& affix, bool is_prefix)
  {
    // Unlike the counting, this match is case-sensitive, and an empty affix matches nothing.
    if (affix.empty() || identifier.size() < affix.size())
    {
      return false;
    }
    return is_prefix ? identifier.compare(0, affix.size(), affix) == 0
                     : identifier.compare(identifier.size() - affix.size(), affix.size(), affix) == 0;
  }
} // namespace Zelvor
