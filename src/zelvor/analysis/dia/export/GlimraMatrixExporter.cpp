#include <zelvor/analysis/dia/export/GlimraMatrixExporter.h>

#include <zelvor/analysis/dia/export/GlimraTableWriter.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/Median.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <unordered_map>

namespace Zelvor
{
  namespace
  {
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    // Keyed by text in hash tables; rows leave in the order of their ids (sortedKeys).
    using Quantities = std::unordered_map<std::string, std::vector<double>>; // id -> per run
    using Members = std::unordered_map<std::string, std::vector<std::string>>; // id -> member ids (sorted)

    template <typename Table>
    std::vector<const std::string*> sortedKeys(const Table& table)
    {
      std::vector<const std::string*> keys;
      keys.reserve(table.size());
      for (const auto& entry : table) keys.push_back(&entry.first);
      std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
      return keys;
    }

    // Sum of the members' quantities per run, over the top N members (0: all).
    Quantities summarise(const Members& members_of, const Quantities& members, std::size_t runs, int top_n,
                         bool consistent)
    {
      Quantities result;
      result.reserve(members_of.size());
      for (const auto& [parent, names] : members_of)
      {
        std::vector<const std::vector<double>*> values;
        for (const auto& name : names) values.push_back(&members.at(name));
        std::vector<double> sums(runs, NaN);
        const std::size_t limit = top_n > 0 ? static_cast<std::size_t>(top_n) : values.size();
        if (consistent)
        {
          std::vector<std::pair<double, std::size_t>> ranked;
          for (std::size_t m = 0; m < values.size(); ++m)
          {
            double sum = 0.0;
            std::size_t n = 0;
            for (double v : *values[m])
              if (std::isfinite(v))
              {
                sum += v;
                ++n;
              }
            ranked.emplace_back(n ? sum / n : -std::numeric_limits<double>::infinity(), m);
          }
          // Highest mean first; equal means keep the members' (sorted) order.
          std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
          for (std::size_t k = 0; k < std::min(limit, ranked.size()); ++k)
          {
            const auto& member = *values[ranked[k].second];
            for (std::size_t r = 0; r < runs; ++r)
            {
              if (!std::isfinite(member[r])) continue;
              sums[r] = std::isfinite(sums[r]) ? sums[r] + member[r] : member[r];
            }
          }
        }
        else
        {
          for (std::size_t r = 0; r < runs; ++r)
          {
            std::vector<double> present;
            for (const auto* member : values)
              if (std::isfinite((*member)[r])) present.push_back((*member)[r]);
            if (present.empty()) continue;
            std::sort(present.begin(), present.end(), std::greater<double>());
            double sum = 0.0;
            for (std::size_t k = 0; k < std::min(limit, present.size()); ++k) sum += present[k];
            sums[r] = sum;
          }
        }
        result[parent] = std::move(sums);
      }
      return result;
    }

    void normalise(GlimraQuantMatrix& matrix, GlimraMatrixNormalization method)
    {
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
      const double reference = method == GlimraMatrixNormalization::Median ? median(all) : median(finite_medians);
      for (std::size_t r = 0; r < runs; ++r)
      {
        if (!(medians[r] > 0) || !std::isfinite(reference)) continue;
        const double factor = reference / medians[r];
        for (auto& row : matrix.values) row[r] *= factor;
      }
    }

  } // namespace

  GlimraQuantMatrix GlimraMatrixExporter::buildMatrix(const std::vector<ResultTableExportRow>& rows,
                                                      const GlimraMatrixExportConfig& config)
  {
    if (config.level < PRECURSOR_LEVEL || config.level > GENE_LEVEL)
    {
      throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "Unknown matrix level.",
                                    std::to_string(static_cast<int>(config.level)));
    }
    GlimraQuantMatrix matrix;
    matrix.level = config.level;

    std::map<std::int64_t, std::size_t> column_of_run;
    std::map<std::int64_t, std::string> run_names;
    for (const auto& row : rows) run_names.emplace(row.run_id, row.run_name.empty() ? "RUN_ID " + std::to_string(row.run_id) : row.run_name);
    // Columns in order of run name, so they do not follow the randomly drawn run identifiers.
    std::vector<std::pair<std::string, std::int64_t>> ordered;
    for (const auto& [id, name] : run_names) ordered.emplace_back(name, id);
    std::sort(ordered.begin(), ordered.end());
    for (const auto& [name, id] : ordered)
    {
      column_of_run[id] = matrix.runs.size();
      matrix.runs.push_back(name);
    }
    const std::size_t runs = matrix.runs.size();

    Quantities precursors;
    Members precursors_of_peptide;
    Members peptides_of_group;
    for (const auto& row : rows)
    {
      auto& values = precursors.try_emplace(row.precursor_label, runs, NaN).first->second;
      const double quantity = row.quantity();
      double& cell = values[column_of_run[row.run_id]];
      if (std::isfinite(quantity) && !(std::isfinite(cell) && cell >= quantity)) cell = quantity;

      const std::string peptide = row.modified_sequence.empty() ? row.precursor_label : row.modified_sequence;
      auto& members = precursors_of_peptide[peptide];
      if (std::find(members.begin(), members.end(), row.precursor_label) == members.end())
        members.push_back(row.precursor_label);
      const std::string& group = config.level == GENE_LEVEL ? row.gene_names : row.protein_accessions;
      if (!group.empty())
      {
        auto& peptides = peptides_of_group[group];
        if (std::find(peptides.begin(), peptides.end(), peptide) == peptides.end()) peptides.push_back(peptide);
      }
    }
    for (auto& entry : precursors_of_peptide) std::sort(entry.second.begin(), entry.second.end());
    for (auto& entry : peptides_of_group) std::sort(entry.second.begin(), entry.second.end());

    Quantities result;
    switch (config.level)
    {
      case PRECURSOR_LEVEL: result = precursors; break;
      case PEPTIDE_LEVEL: result = summarise(precursors_of_peptide, precursors, runs, config.top_n, config.consistent_top); break;
      default:
      {
        const Quantities peptides = summarise(precursors_of_peptide, precursors, runs, 0, true);
        result = summarise(peptides_of_group, peptides, runs, config.top_n, config.consistent_top);
        break;
      }
    }
    for (const std::string* id : sortedKeys(result))
    {
      matrix.row_ids.push_back(*id);
      matrix.values.push_back(std::move(result.at(*id)));
    }
    normalise(matrix, config.normalization);
    return matrix;
  }

  void GlimraMatrixExporter::writeMatrix(const std::string& path, const GlimraQuantMatrix& matrix,
                                         const GlimraMatrixExportConfig& config)
  {
    static const char* const names[] = {"precursor", "peptide", "protein", "gene"};
    ParquetTable table;
    ParquetColumn ids(ParquetField::scalar(names[matrix.level], ParquetType::String));
    for (const auto& id : matrix.row_ids) ids.append(id);
    table.addColumn(std::move(ids));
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
    GlimraTableWriter::write(path, table, config.format);
  }
} // namespace Zelvor
