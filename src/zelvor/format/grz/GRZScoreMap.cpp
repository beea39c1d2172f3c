/*
 * Interns score names into one pool for the whole process and implements the sorted flat map of
 * scores keyed by them. Constructing a ScoreName goes through intern(), which hands out one stable
 * string pointer per distinct text, so two ScoreNames are equal exactly when their pointers are.
 * GRZScoreMap keeps entries_ sorted by name text. Each lookup, insert and erase starts from
 * lowerBound_'s binary search, and a new entry is inserted at the position it returns, which keeps
 * the order.
 */
#include <zelvor/format/grz/GRZScoreMap.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <unordered_map>

namespace Zelvor
{
  namespace
  {
    // Every name interned so far; never freed, so that names outlive every record.
    struct NamePool
    {
      std::shared_mutex mutex;
      // A deque keeps the addresses of its strings stable through emplace_back, so the string_view
      // keys of `index` and the pointers handed out stay valid.
      std::deque<std::string> names;
      std::unordered_map<std::string_view, const std::string*> index;
    };

    NamePool& pool()
    {
      // The pool is allocated on first use and never destroyed, so it stays usable from static
      // ScoreNames during start-up and exit in any order.
      static NamePool* names = new NamePool;
      return *names;
    }

    // A hit in the thread-local cache needs no lock. A miss first searches under a shared lock,
    // then under a unique lock, and only adds the name if it is still absent.
    const std::string* intern(std::string_view name)
    {
      // Each thread looks a name up in the shared pool once.
      thread_local std::unordered_map<std::string_view, const std::string*> seen;
      if (const auto it = seen.find(name); it != seen.end()) return it->second;
      NamePool& p = pool();
      const std::string* found = nullptr;
      {
        std::shared_lock lock(p.mutex);
        if (const auto it = p.index.find(name); it != p.index.end()) found = it->second;
      }
      if (!found)
      {
        std::unique_lock lock(p.mutex);
        // Another thread may have added the name between the two locks. Searching again keeps one
        // pointer per text, which pointer equality relies on.
        if (const auto it = p.index.find(name); it != p.index.end()) found = it->second;
        else
        {
          found = &p.names.emplace_back(name);
          p.index.emplace(*found, found);
        }
      }
      // The cache key views the pooled string, not the caller's `name`, which may not outlive this
      // call.
      seen.emplace(*found, found);
      return found;
    }
  } // namespace

  ScoreName::ScoreName() : name_(intern({})) {}

  ScoreName::ScoreName(std::string_view name) : name_(intern(name)) {}

  // When a name appears twice in the list, the first value is kept and later duplicates are
  // skipped.
  GRZScoreMap::GRZScoreMap(std::initializer_list<std::pair<std::string_view, double>> entries)
  {
    for (const auto& [name, value] : entries)
    {
      const auto at = lowerBound_(name);
      if (at == end() || !(at->first == name)) entries_.insert(at, Entry{ScoreName(name), value});
    }
  }

  GRZScoreMap::const_iterator GRZScoreMap::lowerBound_(std::string_view name) const
  {
    return std::lower_bound(entries_.begin(), entries_.end(), name,
                            [](const Entry& e, std::string_view n) { return std::string_view(e.first.str()) < n; });
  }

  double& GRZScoreMap::operator[](std::string_view name)
  {
    const auto at = lowerBound_(name);
    // The offset turns the const_iterator from lowerBound_ into a mutable iterator at the same
    // position.
    const auto position = entries_.begin() + (at - entries_.cbegin());
    if (at != entries_.cend() && at->first == name) return position->second;
    return entries_.insert(position, Entry{ScoreName(name), 0.0})->second;
  }

  double& GRZScoreMap::operator[](const ScoreName& name)
  {
    const auto at = lowerBound_(name.str());
    const auto position = entries_.begin() + (at - entries_.cbegin());
    // Both sides are ScoreNames here, so the match is a pointer comparison.
    if (at != entries_.cend() && at->first == name) return position->second;
    return entries_.insert(position, Entry{name, 0.0})->second;
  }

  GRZScoreMap::iterator GRZScoreMap::find(std::string_view name)
  {
    const auto at = lowerBound_(name);
    return at != entries_.cend() && at->first == name ? entries_.begin() + (at - entries_.cbegin()) : entries_.end();
  }

  GRZScoreMap::const_iterator GRZScoreMap::find(std::string_view name) const
  {
    const auto at = lowerBound_(name);
    return at != entries_.cend() && at->first == name ? at : entries_.cend();
  }

  double& GRZScoreMap::at(std::string_view name)
  {
    const auto it = find(name);
    if (it == end()) throw std::out_of_range("no score '" + std::string(name) + "'");
    return it->second;
  }

  const double& GRZScoreMap::at(std::string_view name) const
  {
    // Reuses the non-const lookup, which only searches and does not change the entries.
    return const_cast<GRZScoreMap*>(this)->at(name);
  }

  // Returns 1 when the name was removed and 0 when it was absent.
  std::size_t GRZScoreMap::erase(std::string_view name)
  {
    const auto it = find(name);
    if (it == end()) return 0;
    entries_.erase(it);
    return 1;
  }
} // namespace Zelvor
