/*
 * Turns exported result rows into a matrix with one row per entity and one column per run, then
 * writes it as a table. Rows are numbered into precursors, peptides and protein or gene groups by
 * first appearance, and each precursor keeps its largest quantity per run. Member lists link
 * precursors to peptides and peptides to groups. summarise sums member quantities per run over a
 * top N chosen once for all runs or separately per run. The chosen level's rows are emitted in
 * name order and optionally median-normalised per run.
 */
#include <zelvor/analysis/dia/export/GlimraMatrixExporter.h>

#include <zelvor/analysis/dia/export/GlimraTableWriter.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/Median.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <numeric>
#include <string_view>
#include <unordered_map>

namespace Zelvor
{
  namespace
  {
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

    // Texts numbered by first appearance, looked up by view: the views point into the exported rows.
    class Names
    {
    public:
      // Returns the number already given to an equal text, or the current count as the new number;
      // the views serve as both keys and stored names, so the texts they point at must outlive the
      // object.
      std::size_t of(std::string_view name)
      {
        const auto [it, added] = index_.try_emplace(name, names_.size());
        if (added) names_.push_back(name);
        return it->second;
      }
      std::string_view operator[](std::size_t i) const { return names_[i]; }
      std::size_t size() const { return names_.size(); }
      // The numbers in order of their texts.
      std::vector<std::size_t> sorted() const
      {
        // Numbers ordered by their texts, which fixes the output row order whatever the order of
        // the input rows.
        std::vector<std::size_t> order(names_.size());
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return names_[a] < names_[b]; });
        return order;
      }

    private:
      std::unordered_map<std::string_view, std::size_t> index_;
      std::vector<std::string_view> names_;
    };

    // Quantities of numbered entities, `runs` values each (NaN: none).
    struct Quantities
    {
      // Values are stored entity by entity with `runs` consecutive cells each, so of(i) points at
      // entity i's first run; values must hold at least (i + 1) * runs entries.
      std::size_t runs = 0;
      std::vector<double> values;
      const double* of(std::size_t i) const { return values.data() + i * runs; }
      double* of(std::size_t i) { return values.data() + i * runs; }
    };

    // Every parent's members, once each, in order of their texts.
    void sortMembers(std::vector<std::vector<std::size_t>>& members_of, const Names& names)
    {
      for (auto& members : members_of)
      {
        std::sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
        // Sorting by text puts repeats of a member side by side, since equal numbers have equal
        // texts, so unique keeps one of each; repeats arise because every row adds its precursor
        // again.
        members.erase(std::unique(members.begin(), members.end()), members.end());
      }
    }

    // Sum of the members' quantities per run, over the top N members (0: all).
    Quantities summarise(const std::vector<std::vector<std::size_t>>& members_of, const Quantities& members, int top_n,
                         bool consistent)
    {
      const std::size_t runs = members.runs;
      // Every parent starts as NaN in every run, so a run in which none of its chosen members has
      // a value stays NaN.
      Quantities result{runs, std::vector<double>(members_of.size() * runs, NaN)};
      for (std::size_t parent = 0; parent < members_of.size(); ++parent)
      {
        const std::vector<std::size_t>& names = members_of[parent];
        double* sums = result.of(parent);
        // A top_n of 0 or below means every member.
        const std::size_t limit = top_n > 0 ? static_cast<std::size_t>(top_n) : names.size();
        if (consistent)
        {
          // Ranks members by their mean over the runs where they have a finite value; a member
          // with none ranks last at minus infinity. Example, top 2: A (10, NaN), B (4, 6), C (8,
          // 2) give means 10, 5, 5, so A and B are summed to 14 and 6.
          std::vector<std::pair<double, std::size_t>> ranked;
          for (std::size_t m = 0; m < names.size(); ++m)
          {
            double sum = 0.0;
            std::size_t n = 0;
            const double* values = members.of(names[m]);
            for (std::size_t r = 0; r < runs; ++r)
              if (std::isfinite(values[r]))
              {
                sum += values[r];
                ++n;
              }
            ranked.emplace_back(n ? sum / n : -std::numeric_limits<double>::infinity(), m);
          }
          // Highest mean first; equal means keep the members' (sorted) order.
          std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
          for (std::size_t k = 0; k < std::min(limit, ranked.size()); ++k)
          {
            const double* member = members.of(names[ranked[k].second]);
            for (std::size_t r = 0; r < runs; ++r)
            {
              if (!std::isfinite(member[r])) continue;
              // The first finite value replaces the NaN start; later ones add to it.
              sums[r] = std::isfinite(sums[r]) ? sums[r] + member[r] : member[r];
            }
          }
        }
        else
        {
          // Per run, the largest `limit` finite values are summed, so runs may use different
          // members; with the example above, run 0 sums A and C to 18 and run 1 sums B and C to 8.
          std::vector<double> present;
          for (std::size_t r = 0; r < runs; ++r)
          {
            present.clear();
            for (const std::size_t member : names)
              if (std::isfinite(members.of(member)[r])) present.push_back(members.of(member)[r]);
            if (present.empty()) continue;
            std::sort(present.begin(), present.end(), std::greater<double>());
            double sum = 0.0;
            for (std::size_t k = 0; k < std::min(limit, present.size()); ++k) sum += present[k];
            sums[r] = sum;
          }
        }
      }
      return result;
    }

    void normalise(GlimraQuantMatrix& matrix, GlimraMatrixNormalization method)
    {
      // No normalisation or an empty matrix leaves the values unchanged.
      if (method == GlimraMatrixNormalization::None || matrix.values.empty()) return;
      const std::size_t runs = matrix.runs.size();
      std::vector<double> medians(runs);
      std::vector<double> all;
      for (std::size_t r = 0; r < runs; ++r)
      {
        std::vector<double> column;
        for (const auto& row : matrix.values)
          if (std::isfinite(row[r]) && row[r] > 0) column.push_back(row[r]);
        medians[r] = median(column);
        all.insert(all.end(), column.begin(), column.end());
      }
      std::vector<double> finite_medians;
      for (double m : medians)
        if (std::isfinite(m)) finite_medians.push_back(m);
      // Median takes the median of all pooled values and MedianMedian the median of the finite run
      // medians. Example: run medians 100, 200, 400 under MedianMedian give reference 200, so the
      // first run is multiplied by 2 and the last by 0.5.
      const double reference = method == GlimraMatrixNormalization::Median ? median(all) : median(finite_medians);
      for (std::size_t r = 0; r < runs; ++r)
      {
        // A run whose median is not positive, or every run when the reference is not finite, is
        // left unscaled; otherwise every value in the run is multiplied by the factor, and NaN
        // stays NaN.
        if (!(medians[r] > 0) || !std::isfinite(reference)) continue;
        const double factor = reference / medians[r];
        for (auto& row : matrix.values) row[r] *= factor;
      }
    }

  } // namespace

  GlimraQuantMatrix GlimraMatrixExporter::buildMatrix(const std::vector<ResultTableExportRow>& rows,
                                                      const GlimraMatrixExportConfig& config)
  {
    // Levels outside the precursor-to-gene range are rejected before anything is built.
    if (config.level < PRECURSOR_LEVEL || config.level > GENE_LEVEL)
    {
      throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "Unknown matrix level.",
                                    std::to_string(static_cast<int>(config.level)));
    }
    GlimraQuantMatrix matrix;
    matrix.level = config.level;

    std::map<std::int64_t, std::size_t> column_of_run;
    std::map<std::int64_t, std::string> run_names;
    // Each run id keeps the name from its first row; a run with an empty name is called "RUN_ID "
    // followed by its id.
    for (const auto& row : rows) run_names.emplace(row.run_id, row.run_name.empty() ? "RUN_ID " + std::to_string(row.run_id) : row.run_name);
    // Columns in order of run name, so they do not follow the randomly drawn run identifiers.
    std::vector<std::pair<std::string, std::int64_t>> ordered;
    for (const auto& [id, name] : run_names) ordered.emplace_back(name, id);
    // Sorting the (name, id) pairs orders columns by name, and by id where names are equal.
    std::sort(ordered.begin(), ordered.end());
    for (const auto& [name, id] : ordered)
    {
      column_of_run[id] = matrix.runs.size();
      matrix.runs.push_back(name);
    }
    const std::size_t runs = matrix.runs.size();

    // Precursors, peptides and groups numbered by first appearance; members listed by number.
    Names precursor_names, peptide_names, group_names;
    Quantities precursors{runs, {}};
    std::vector<std::vector<std::size_t>> precursors_of_peptide, peptides_of_group;
    for (const auto& row : rows)
    {
      const std::size_t precursor = precursor_names.of(row.precursor_label);
      // Grows the value block as new precursors appear; new cells start as NaN.
      precursors.values.resize(precursor_names.size() * runs, NaN);
      const double quantity = row.quantity();
      double& cell = precursors.of(precursor)[column_of_run[row.run_id]];
      // Keeps the largest finite quantity seen for the precursor in that run; for example, rows
      // with 5 then 3 leave 5, and a non-finite quantity never overwrites a cell.
      if (std::isfinite(quantity) && !(std::isfinite(cell) && cell >= quantity)) cell = quantity;

      // A row without a modified sequence becomes its own peptide, named by its precursor label.
      const std::string& peptide_name = row.modified_sequence.empty() ? row.precursor_label : row.modified_sequence;
      const std::size_t peptide = peptide_names.of(peptide_name);
      precursors_of_peptide.resize(peptide_names.size());
      precursors_of_peptide[peptide].push_back(precursor);
      // Gene level groups by gene names and the other levels by protein accessions; a row with an
      // empty group joins no group, so its peptide is absent from the protein and gene matrices.
      const std::string& group_name = config.level == GENE_LEVEL ? row.gene_names : row.protein_accessions;
      if (!group_name.empty())
      {
        const std::size_t group = group_names.of(group_name);
        peptides_of_group.resize(group_names.size());
        peptides_of_group[group].push_back(peptide);
      }
    }
    sortMembers(precursors_of_peptide, precursor_names);
    sortMembers(peptides_of_group, peptide_names);

    Quantities result;
    const Names* result_names = nullptr;
    switch (config.level)
    {
      case PRECURSOR_LEVEL:
        result = std::move(precursors);
        result_names = &precursor_names;
        break;
      case PEPTIDE_LEVEL:
        result = summarise(precursors_of_peptide, precursors, config.top_n, config.consistent_top);
        result_names = &peptide_names;
        break;
      // Protein and gene level: each peptide first becomes the sum of all its precursors in every
      // run (top 0, consistent), then each group takes the configured top N of those peptide sums.
      default:
      {
        const Quantities peptides = summarise(precursors_of_peptide, precursors, 0, true);
        result = summarise(peptides_of_group, peptides, config.top_n, config.consistent_top);
        result_names = &group_names;
        break;
      }
    }
    // Rows are emitted in name order, each copying the entity's `runs` values.
    for (const std::size_t id : result_names->sorted())
    {
      matrix.row_ids.emplace_back((*result_names)[id]);
      matrix.values.emplace_back(result.of(id), result.of(id) + runs);
    }
    // Normalisation acts on the built matrix rows, after the summing, not on the precursor
    // quantities.
    normalise(matrix, config.normalization);
    return matrix;
  }

  void GlimraMatrixExporter::writeMatrix(const std::string& path, const GlimraQuantMatrix& matrix,
                                         const GlimraMatrixExportConfig& config)
  {
    // Indexed by matrix.level, so the identifier column takes the level's name.
    static const char* const names[] = {"precursor", "peptide", "protein", "gene"};
    ParquetTable table;
    ParquetColumn ids(ParquetField::scalar(names[matrix.level], ParquetType::String));
    for (const auto& id : matrix.row_ids) ids.append(id);
    table.addColumn(std::move(ids));
    // One Double column per run, named after the run; non-finite values are written as nulls.
    for (std::size_t r = 0; r < matrix.runs.size(); ++r)
    {
      ParquetColumn values(ParquetField::scalar(matrix.runs[r], ParquetType::Double));
      for (const auto& row : matrix.values)
      {
        if (std::isfinite(row[r])) values.append(row[r]);
        else values.appendNull();
      }
      table.addColumn(std::move(values));
    }
    // The output format comes from config; the matrix itself carries no format.
    GlimraTableWriter::write(path, table, config.format);
  }
} // namespace Zelvor
