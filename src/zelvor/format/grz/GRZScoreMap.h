// Scores of one feature at one level, by name, iterated in name order (stored as VAR_<NAME>
// columns). A flat array sorted by name whose names are interned once per process: a record of
// scores costs one allocation, where a tree costs a node and often a string per score.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Zelvor
{
  // A score name held once for the life of the process, copied and compared as a pointer.
  class ScoreName
  {
  public:
    ScoreName();
    explicit ScoreName(std::string_view name);

    const std::string& str() const { return *name_; }
    operator const std::string&() const { return *name_; }

    friend bool operator==(const ScoreName& a, const ScoreName& b) { return a.name_ == b.name_; }
    friend bool operator==(const ScoreName& a, std::string_view b) { return std::string_view(*a.name_) == b; }

  private:
    const std::string* name_;
  };

  // A name literal resolved once per process: "xcorr_shape"_score.
  template <std::size_t N>
  struct ScoreLiteral
  {
    char text[N];
    constexpr ScoreLiteral(const char (&name)[N]) { std::copy_n(name, N, text); }
  };

  template <ScoreLiteral S>
  const ScoreName& operator""_score()
  {
    static const ScoreName name(std::string_view(S.text, sizeof(S.text) - 1));
    return name;
  }

  class GRZScoreMap
  {
  public:
    struct Entry
    {
      ScoreName first;
      double second = 0.0;
      bool operator==(const Entry&) const = default;
    };
    using value_type = Entry;
    using iterator = std::vector<Entry>::iterator;
    using const_iterator = std::vector<Entry>::const_iterator;

    GRZScoreMap() = default;
    GRZScoreMap(std::initializer_list<std::pair<std::string_view, double>> entries);

    // The value of `name`, inserted as 0 when absent.
    double& operator[](std::string_view name);
    double& operator[](const ScoreName& name);
    double& at(std::string_view name);
    const double& at(std::string_view name) const;
    iterator find(std::string_view name);
    const_iterator find(std::string_view name) const;
    std::size_t count(std::string_view name) const { return find(name) == end() ? 0 : 1; }
    std::size_t erase(std::string_view name);
    // The entries whose names are absent (present ones keep their values).
    template <typename It>
    void insert(It first, It last);
    template <typename Predicate>
    std::size_t eraseIf(Predicate predicate);

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void clear() { entries_.clear(); }
    void reserve(std::size_t n) { entries_.reserve(n); }

    bool operator==(const GRZScoreMap&) const = default;

  private:
    // The first entry whose name is not below `name`.
    const_iterator lowerBound_(std::string_view name) const;

    std::vector<Entry> entries_;
  };

  template <typename It>
  void GRZScoreMap::insert(It first, It last)
  {
    for (; first != last; ++first)
    {
      const std::string_view name = static_cast<const std::string&>(first->first);
      const auto at = lowerBound_(name);
      if (at != end() && at->first == name) continue;
      entries_.insert(at, Entry{ScoreName(name), first->second});
    }
  }

  template <typename Predicate>
  std::size_t GRZScoreMap::eraseIf(Predicate predicate)
  {
    return std::erase_if(entries_, predicate);
  }
} // namespace Zelvor
