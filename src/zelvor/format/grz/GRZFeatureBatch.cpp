/*
 * Lays out score maps as columns. Each row's map is reduced to an index into a list of distinct
 * name sets. The union of all names is mapped to sorted column names. Each set then gets the
 * column of each of its names and its distinct columns in ascending order.
 */
#include <zelvor/format/grz/GRZFeatureBatch.h>

#include <zelvor/format/grz/GlimraGRZWriter.h>

#include <algorithm>
#include <set>
#include <unordered_map>

namespace Zelvor
{
  namespace
  {
    // True when the map's keys equal `names` one by one in map order; sizes are compared first so
    // the walk stays inside `names`.
    bool sameNames(const std::vector<ScoreName>& names, const GRZScoreMap& scores)
    {
      if (names.size() != scores.size()) return false;
      auto name = names.begin();
      for (const auto& entry : scores)
        if (entry.first != *name++) return false;
      return true;
    }
  } // namespace

  std::uint32_t GRZScoreColumns::nameSet_(const GRZScoreMap& scores, std::uint32_t last)
  {
    // The previous row's set is tried before the linear scan; a map with unseen names becomes a
    // new set.
    if (sameNames(name_sets_[last], scores)) return last;
    for (std::uint32_t set = 0; set < name_sets_.size(); ++set)
      if (sameNames(name_sets_[set], scores)) return set;
    auto& names = name_sets_.emplace_back();
    for (const auto& entry : scores) names.push_back(entry.first);
    return static_cast<std::uint32_t>(name_sets_.size() - 1);
  }

  void GRZScoreColumns::layOut_()
  {
    std::set<std::string> names;
    for (const auto& set : name_sets_)
      for (const auto& name : set) names.insert(name.str());
    std::set<std::string> columns;
    std::unordered_map<std::string, std::string> column_name;
    // Several names can share one column name; `columns` holds each once, sorted, and column_name
    // records the column of each name.
    for (const auto& name : names) columns.insert(column_name[name] = GlimraGRZWriter::scoreColumnName(name));
    columns_.assign(columns.begin(), columns.end());
    std::unordered_map<std::string, std::uint32_t> column_index;
    for (std::size_t i = 0; i < columns_.size(); ++i) column_index.emplace(columns_[i], static_cast<std::uint32_t>(i));

    column_of_name_.resize(name_sets_.size());
    carried_.resize(name_sets_.size());
    for (std::size_t set = 0; set < name_sets_.size(); ++set)
    {
      for (const auto& name : name_sets_[set])
        column_of_name_[set].push_back(column_index.at(column_name.at(name.str())));
      auto& carried = carried_[set];
      carried = column_of_name_[set];
      std::sort(carried.begin(), carried.end());
      carried.erase(std::unique(carried.begin(), carried.end()), carried.end());
    }
  }

  GRZFeatureLayout::GRZFeatureLayout(const std::vector<GRZFeatureRecord>& records)
    : first_transition(records.size() + 1, 0)
  {
    // Prefix sums of transition counts: features with 3, 0 and 2 transitions give 0, 3, 3, 5.
    for (std::size_t i = 0; i < records.size(); ++i)
      first_transition[i + 1] = first_transition[i] + records[i].transitions.size();
    // Only features with MS1 data give maps; the rest stay on the empty set 0 with NaN values.
    ms1 = GRZScoreColumns(records.size(), [&](const auto& visit) {
      for (std::size_t f = 0; f < records.size(); ++f)
        if (records[f].has_ms1) visit(f, records[f].ms1_scores);
    });
    ms2 = GRZScoreColumns(records.size(), [&](const auto& visit) {
      for (std::size_t f = 0; f < records.size(); ++f) visit(f, records[f].ms2_scores);
    });
    transitions = GRZScoreColumns(first_transition.back(), [&](const auto& visit) {
      for (std::size_t f = 0; f < records.size(); ++f)
        for (std::size_t k = 0; k < records[f].transitions.size(); ++k)
          visit(first_transition[f] + k, records[f].transitions[k].scores);
    });
  }
} // namespace Zelvor
