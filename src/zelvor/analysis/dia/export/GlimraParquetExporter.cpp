/*
 * Writes the precursor and transition score tables to Parquet through one helper; the two calls
 * differ only in the kind text stored with the file.
 */
#include <zelvor/analysis/dia/export/GlimraParquetExporter.h>

#include <zelvor/format/parquet/ParquetFileWriter.h>

namespace Zelvor
{
  namespace
  {
    void writeScoreTable(const std::string& path, const ParquetTable& table, const char* kind)
    {
      ParquetWriteConfig config;
      // The kind goes into the file's key-value metadata under zelvor.glimra.table, which tells
      // the two score tables apart once written.
      config.key_value_metadata["zelvor.glimra.table"] = kind;
      ParquetFileWriter::writeTable(path, table, config);
    }
  } // namespace

  void GlimraParquetExporter::writeFeatureScores(const std::string& path, const GlimraFeatureScoreTable& table)
  {
    writeScoreTable(path, table.table, "precursor feature scores");
  }

  void GlimraParquetExporter::writeTransitionScores(const std::string& path, const GlimraTransitionScoreTable& table)
  {
    writeScoreTable(path, table.table, "transition feature scores");
  }
} // namespace Zelvor
