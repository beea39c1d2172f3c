// Feature records with their score maps laid out as columns of numbers, made where the records
// are made (on the extraction's threads), so that a writer binds numbers without walking maps.
#pragma once

#include <zelvor/format/grz/GRZRecords.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace Zelvor
{
  // The scores of one level (MS1, MS2 or transition) of a run of records: the columns of every
  // score name the rows carry (VAR_ names, sorted), each row's values in them (NaN where a row
  // lacks the score) and the columns each row carries.
  class GRZScoreColumns
  {
  public:
    // `for_each_map(visit)` calls visit(row, const GRZScoreMap&) for every score map of the
    // level, rows below `rows`; a row without a map carries no column. Two names of one column
    // (names differing in case only): the later one in the map counts.
    template <typename ForEachMap>
    GRZScoreColumns(std::size_t rows, ForEachMap for_each_map);
    GRZScoreColumns() = default;

    const std::vector<std::string>& columns() const { return columns_; }
    // The values of row `row`, one per column.
    const double* values(std::size_t row) const { return values_.data() + row * columns_.size(); }
    // The columns (indices into columns(), ascending) that row `row` carries.
    const std::vector<std::uint32_t>& carried(std::size_t row) const { return carried_[name_set_[row]]; }

  private:
    std::uint32_t nameSet_(const GRZScoreMap& scores, std::uint32_t last);
    void layOut_();

    std::vector<std::string> columns_;
    std::vector<double> values_;
    std::vector<std::uint32_t> name_set_;             // per row: its set of names
    std::vector<std::vector<ScoreName>> name_sets_;   // each set's names in map order; set 0 is empty
    std::vector<std::vector<std::uint32_t>> column_of_name_; // per set: the column of each name
    std::vector<std::vector<std::uint32_t>> carried_;        // per set: its columns, ascending
  };

  // The score columns of every level of a run of records; transition rows are numbered over the
  // features in order.
  struct GRZFeatureLayout
  {
    explicit GRZFeatureLayout(const std::vector<GRZFeatureRecord>& records);
    GRZFeatureLayout() = default;

    std::vector<std::size_t> first_transition; // per feature, and last the count of all
    GRZScoreColumns ms1;
    GRZScoreColumns ms2;
    GRZScoreColumns transitions;
  };

  // Records together with their layout.
  class GRZFeatureBatch
  {
  public:
    GRZFeatureBatch() = default;
    explicit GRZFeatureBatch(std::vector<GRZFeatureRecord>&& records)
      : records_(std::move(records)), layout_(records_)
    {
    }

    const std::vector<GRZFeatureRecord>& records() const { return records_; }
    const GRZFeatureLayout& layout() const { return layout_; }
    std::size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }

  private:
    std::vector<GRZFeatureRecord> records_;
    GRZFeatureLayout layout_;
  };

  // Consecutive features [begin, end) of laid-out records; a transaction is written from a list
  // of these, in order.
  struct GRZFeatureSlice
  {
    const std::vector<GRZFeatureRecord>* records = nullptr;
    const GRZFeatureLayout* layout = nullptr;
    std::size_t begin = 0;
    std::size_t end = 0;
  };

  template <typename ForEachMap>
  GRZScoreColumns::GRZScoreColumns(std::size_t rows, ForEachMap for_each_map)
    : name_set_(rows, 0), name_sets_(1)
  {
    // Rows carry the same names in the same order nearly always: a row with the names of the
    // one before costs a comparison, no lookup.
    std::uint32_t last = 0;
    for_each_map([&](std::size_t row, const GRZScoreMap& scores) { name_set_[row] = last = nameSet_(scores, last); });
    layOut_();
    values_.assign(rows * columns_.size(), std::numeric_limits<double>::quiet_NaN());
    for_each_map([&](std::size_t row, const GRZScoreMap& scores) {
      double* values = values_.data() + row * columns_.size();
      auto column = column_of_name_[name_set_[row]].begin();
      for (const auto& entry : scores) values[*column++] = entry.second;
    });
  }
} // namespace Zelvor
