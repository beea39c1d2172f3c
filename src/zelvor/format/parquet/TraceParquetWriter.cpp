/*
 * Buffers traces as rows of a fixed ten-column table and hands them to a ParquetFileWriter in
 * batches. The constructor builds the schema, indexes the library transitions by native ID and
 * opens the writer. add() fills one row per trace and flushes at 512 rows; finalize() writes the
 * rest and closes. discard(), also run by the destructor, abandons the file. The shared done flag
 * makes finalize() and discard() one-shot, and makes add() refuse rows afterwards.
 */
#include <zelvor/format/parquet/TraceParquetWriter.h>

#include <zelvor/base/Exception.h>
#include <zelvor/format/parquet/ParquetFileWriter.h>

#include <unordered_map>

namespace Zelvor
{
  namespace
  {
    // Rows buffered before a batch is written, so memory holds at most this many traces whatever
    // the run size.
    constexpr std::size_t BATCH_TRACES = 512;

    struct TransitionInfo
    {
      std::string compound;
      bool decoy = false;
    };
  } // namespace

  struct TraceParquetWriter::Impl
  {
    ParquetSchema schema;
    ParquetTable batch;
    ParquetFileWriter writer;
    std::int64_t run_id = 0;
    std::string run_name;
    // Lookup by native ID; a native ID listed twice keeps its last transition.
    std::unordered_map<std::string, TransitionInfo> transitions;
    bool done = false;
    std::int64_t traces = 0;

    void flush()
    {
      // An empty batch is skipped, so finalize() right after a flush in add() writes nothing
      // extra.
      if (batch.rowCount() == 0) return;
      writer.writeBatch(batch);
      batch.clearRows();
    }
  };

  TraceParquetWriter::TraceParquetWriter(const std::string& path, std::uint64_t run_id, const std::string& run_name,
                                         const Glimra::LightTargetedExperiment& transitions,
                                         const std::string& axis_column)
    : impl_(std::make_unique<Impl>())
  {
    // add() writes columns by index in this order (0 run_id … 9 intensity_array); reordering the
    // fields means renumbering add().
    impl_->schema.fields = {ParquetField::scalar("run_id", ParquetType::Int64, false),
                            ParquetField::scalar("run_name", ParquetType::String, false),
                            ParquetField::scalar("native_id", ParquetType::String, false),
                            ParquetField::scalar("precursor_id", ParquetType::String),
                            ParquetField::scalar("decoy", ParquetType::Bool),
                            ParquetField::scalar("precursor_mz", ParquetType::Double),
                            ParquetField::scalar("product_mz", ParquetType::Double),
                            ParquetField::scalar("retention_time", ParquetType::Double),
                            ParquetField::list(axis_column, ParquetType::Double, false, false),
                            ParquetField::list("intensity_array", ParquetType::Float, false, false)};
    impl_->batch = ParquetTable(impl_->schema);
    impl_->run_id = static_cast<std::int64_t>(run_id);
    impl_->run_name = run_name;
    for (const auto& transition : transitions.getTransitions())
      impl_->transitions[transition.getNativeID()] = {transition.getPeptideRef(), transition.getDecoy()};
    ParquetWriteConfig config;
    // Names the axis column in the file metadata, so readers can tell chromatograms from
    // mobilograms.
    config.key_value_metadata["zelvor.trace.axis"] = axis_column;
    impl_->writer.open(path, impl_->schema, config);
  }

  TraceParquetWriter::~TraceParquetWriter() { discard(); }

  void TraceParquetWriter::add(const std::string& native_id, double precursor_mz, double product_mz,
                               std::optional<double> retention_time, const std::vector<double>& axis,
                               const std::vector<double>& intensity)
  {
    if (impl_->done)
    {
      throw Exception::Precondition(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "Trace writer already finalized.");
    }
    if (axis.size() != intensity.size())
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                       "Trace '" + native_id + "' has " + std::to_string(axis.size()) +
                                         " positions but " + std::to_string(intensity.size()) + " intensities.");
    }
    ParquetTable& b = impl_->batch;
    b.column(0).append(impl_->run_id);
    b.column(1).append(impl_->run_name);
    b.column(2).append(native_id);
    // Traces with no library transition get null precursor_id and decoy, which is why both columns
    // are nullable.
    const auto it = impl_->transitions.find(native_id);
    if (it != impl_->transitions.end())
    {
      b.column(3).append(it->second.compound);
      b.column(4).append(it->second.decoy);
    }
    else
    {
      b.column(3).appendNull();
      b.column(4).appendNull();
    }
    b.column(5).append(precursor_mz);
    b.column(6).append(product_mz);
    if (retention_time) b.column(7).append(*retention_time);
    else b.column(7).appendNull();
    b.column(8).appendList(axis);
    // Intensities are narrowed to float one by one into the list's element column; endListRow()
    // then closes the row.
    ParquetColumn& values = b.column(9).elements();
    for (const double v : intensity) values.append(static_cast<float>(v));
    b.column(9).endListRow();
    ++impl_->traces;
    if (b.rowCount() >= BATCH_TRACES) impl_->flush();
  }

  void TraceParquetWriter::finalize()
  {
    if (impl_->done) return;
    impl_->flush();
    // With no rows written, the empty batch is written so the file still carries the schema.
    if (impl_->writer.rowsWritten() == 0) impl_->writer.writeBatch(impl_->batch); // schema-only file
    impl_->writer.close();
    impl_->done = true;
  }

  void TraceParquetWriter::discard() noexcept
  {
    // Once finalize() has set done, the file is already in place, so the destructor's discard()
    // leaves it alone.
    if (!impl_ || impl_->done) return;
    impl_->writer.discard();
    impl_->done = true;
  }

  bool TraceParquetWriter::finalized() const { return impl_->done; }
  std::int64_t TraceParquetWriter::tracesWritten() const { return impl_->traces; }
} // namespace Zelvor
