// Quantification matrices on hand-made export rows, with hand-computed sums and scalings.
#include <zelvor/analysis/dia/export/GlimraMatrixExporter.h>
#include <zelvor/analysis/dia/export/GlimraResultsExporter.h>

#include "TestSupport.h"

#include <cmath>
#include <sstream>

using namespace Zelvor;
using namespace ZelvorTest;

namespace
{
  ResultTableExportRow row(std::int64_t run, const char* precursor, const char* peptide, const char* protein, double quantity)
  {
    ResultTableExportRow r;
    r.run_id = run;
    r.run_name = run == 1 ? "a.mzML" : "b.mzML";
    r.precursor_label = precursor;
    r.modified_sequence = peptide;
    r.protein_accessions = protein;
    r.gene_names = std::string("G") + protein;
    r.ms2_area_intensity = quantity;
    r.transition_intensity = std::nan("");
    return r;
  }

  // P1: peptides A (A/2, A/3), B, C; P2: D. Missing cells: A/3 and D/2 in run 2.
  std::vector<ResultTableExportRow> rows()
  {
    return {row(1, "A/2", "A", "P1", 100), row(2, "A/2", "A", "P1", 200), row(1, "A/3", "A", "P1", 10),
            row(1, "B/2", "B", "P1", 50),  row(2, "B/2", "B", "P1", 60),  row(1, "C/2", "C", "P1", 5),
            row(2, "C/2", "C", "P1", 500), row(1, "D/2", "D", "P2", 7)};
  }

  void expectRow(const GlimraQuantMatrix& m, std::size_t i, const std::string& id, double r1, double r2)
  {
    ASSERT_LT(i, m.rowCount());
    EXPECT_EQ(m.row_ids[i], id);
    for (const auto& [value, expected] : {std::pair{m.values[i][0], r1}, std::pair{m.values[i][1], r2}})
    {
      if (std::isnan(expected)) EXPECT_TRUE(std::isnan(value)) << id;
      else EXPECT_NEAR(value, expected, 1e-9) << id;
    }
  }

  const double NA = std::nan("");
} // namespace

TEST(GlimraMatrixExporter, LevelsTopNAndNormalisation)
{
  GlimraMatrixExportConfig config;
  config.level = PRECURSOR_LEVEL;
  config.top_n = 0;
  GlimraQuantMatrix m = GlimraMatrixExporter::buildMatrix(rows(), config);
  EXPECT_EQ(m.runs, (std::vector<std::string>{"a.mzML", "b.mzML"}));
  ASSERT_EQ(m.rowCount(), 5u);
  expectRow(m, 1, "A/3", 10, NA);

  // Peptides: top 1 precursor by mean (A/2) or all three of them.
  config.level = PEPTIDE_LEVEL;
  config.top_n = 1;
  m = GlimraMatrixExporter::buildMatrix(rows(), config);
  expectRow(m, 0, "A", 100, 200);
  config.top_n = 3;
  m = GlimraMatrixExporter::buildMatrix(rows(), config);
  expectRow(m, 0, "A", 110, 200);
  expectRow(m, 3, "D", 7, NA);

  // Proteins, top 2 peptides: consistent (C mean 252.5, A 155 beat B 55) or per run.
  config.level = PROTEIN_LEVEL;
  config.top_n = 2;
  m = GlimraMatrixExporter::buildMatrix(rows(), config);
  expectRow(m, 0, "P1", 115, 700);
  expectRow(m, 1, "P2", 7, NA);
  config.consistent_top = false;
  m = GlimraMatrixExporter::buildMatrix(rows(), config);
  expectRow(m, 0, "P1", 160, 700);
  config.consistent_top = true;

  // Median: run medians 61 and 700 scaled to the median of all values, 115; medianmedian: to 380.5.
  config.normalization = GlimraMatrixNormalization::Median;
  m = GlimraMatrixExporter::buildMatrix(rows(), config);
  expectRow(m, 0, "P1", 115 * 115 / 61.0, 115);
  expectRow(m, 1, "P2", 7 * 115 / 61.0, NA);
  config.normalization = GlimraMatrixNormalization::MedianMedian;
  m = GlimraMatrixExporter::buildMatrix(rows(), config);
  expectRow(m, 0, "P1", 115 * 380.5 / 61.0, 700 * 380.5 / 700);

  config.normalization = GlimraMatrixNormalization::None;
  config.level = GENE_LEVEL;
  m = GlimraMatrixExporter::buildMatrix(rows(), config);
  expectRow(m, 0, "GP1", 115, 700);
}

TEST(GlimraMatrixExporter, TsvAndParquetFiles)
{
  ScratchDir dir;
  GlimraMatrixExportConfig config;
  config.level = PROTEIN_LEVEL;
  config.top_n = 2;
  const GlimraQuantMatrix m = GlimraMatrixExporter::buildMatrix(rows(), config);
  const auto tsv = dir / "x.protein.matrix.tsv";
  GlimraMatrixExporter::writeMatrix(tsv.string(), m, config);
  EXPECT_EQ(readFile(tsv), "protein\ta.mzML\tb.mzML\nP1\t115\t700\nP2\t7\tNA\n");

  config.format = GlimraTableFormat::PARQUET;
  const auto parquet = dir / "x.protein.matrix.parquet";
  GlimraMatrixExporter::writeMatrix(parquet.string(), m, config);
  // pyarrow reads the same table.
  const auto check = runPythonCheck("check_glimra_table.py", {parquet.string(), tsv.string()});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;

  // The results table in both forms agrees as well.
  GlimraResultsExportConfig results;
  const auto results_tsv = dir / "x.results.tsv";
  const auto results_parquet = dir / "x.results.parquet";
  GlimraResultsExporter::write(results_tsv.string(), rows(), results);
  results.format = GlimraTableFormat::PARQUET;
  GlimraResultsExporter::write(results_parquet.string(), rows(), results);
  const auto check_results = runPythonCheck("check_glimra_table.py", {results_parquet.string(), results_tsv.string()});
  EXPECT_EQ(check_results.exit_code, 0) << check_results.out << check_results.err;
}

// A results table of many rows is formatted in chunks on all cores: every row comes out once, in
// order, and the TSV agrees with the Parquet form written in one piece (pyarrow reads both).
TEST(GlimraResultsExporter, ManyRowsInOrder)
{
  ScratchDir dir;
  std::vector<ResultTableExportRow> many;
  const std::int64_t count = 70001; // chunks of 2048 rows over more than one block on 8 threads
  for (std::int64_t i = 0; i < count; ++i)
  {
    ResultTableExportRow r = row(1 + i % 2, "AAK/2", "AAK", "P1", 1000.0 + static_cast<double>(i) / 7.0);
    r.feature_id = i;
    r.rt = i % 3 == 0 ? std::nan("") : static_cast<double>(i) + 0.25;
    many.push_back(r);
  }
  GlimraResultsExportConfig config;
  const auto tsv = dir / "many.results.tsv";
  GlimraResultsExporter::write(tsv.string(), many, config);
  config.format = GlimraTableFormat::PARQUET;
  const auto parquet = dir / "many.results.parquet";
  GlimraResultsExporter::write(parquet.string(), many, config);

  std::istringstream lines(readFile(tsv));
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line.rfind("run_id\trun\tfeature_id\t", 0), 0u) << line;
  std::int64_t expected = 0;
  while (std::getline(lines, line))
  {
    std::istringstream cells(line);
    std::string run_id, run, feature_id;
    std::getline(cells, run_id, '\t');
    std::getline(cells, run, '\t');
    std::getline(cells, feature_id, '\t');
    ASSERT_EQ(feature_id, std::to_string(expected)) << "row " << expected;
    ++expected;
  }
  EXPECT_EQ(expected, count);
  const auto check = runPythonCheck("check_glimra_table.py", {parquet.string(), tsv.string()});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}
