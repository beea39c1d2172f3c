/*
 * Streams targeted peak maps into a Parquet table, one row per map, and holds rows in memory until
 * FLUSH_ROWS of them can be written as one batch. The constructor indexes the transition list's
 * compounds by id, so each row can carry its precursor's sequence and charge. It then builds the
 * schema and opens the writer. consumePeakMap appends a row to the buffer and flushes when the
 * buffer is full, and finalize writes what is left and closes. Until finalize has completed,
 * destruction discards the output.
 */
#include <zelvor/format/parquet/XIPMParquetConsumer.h>

#include <zelvor/base/Exception.h>
#include <zelvor/format/parquet/ParquetFileWriter.h>

#include <algorithm>
#include <unordered_map>

namespace Zelvor
{
  namespace
  {
    // Number of rows held before a batch is written. It also caps setExpectedSize's reservation,
    // since flushing keeps the buffer from ever growing past it.
    constexpr std::size_t FLUSH_ROWS = 1024;

    // The field order here is the column order consumePeakMap fills through its running index, so
    // adding, dropping or moving a field here needs the same change there. A trailing false marks
    // a scalar as not null.
    ParquetSchema xipmSchema()
    {
      using T = ParquetType;
      ParquetSchema s;
      auto& f = s.fields;
      f.push_back(ParquetField::scalar("run_number", T::Int64, false));
      f.push_back(ParquetField::scalar("run_id", T::String, false));
      f.push_back(ParquetField::scalar("ms_level", T::Int32, false));
      f.push_back(ParquetField::scalar("native_id", T::String, false));
      f.push_back(ParquetField::scalar("precursor_id", T::String, false));
      f.push_back(ParquetField::scalar("transition_id", T::String));
      f.push_back(ParquetField::scalar("isotope", T::Int32));
      f.push_back(ParquetField::scalar("decoy", T::Bool, false));
      f.push_back(ParquetField::scalar("peptide_sequence", T::String));
      f.push_back(ParquetField::scalar("precursor_charge", T::Int32));
      f.push_back(ParquetField::scalar("precursor_mz", T::Double, false));
      f.push_back(ParquetField::scalar("product_mz", T::Double));
      f.push_back(ParquetField::scalar("target_mz", T::Double, false));
      f.push_back(ParquetField::scalar("mz_lower", T::Double, false));
      f.push_back(ParquetField::scalar("mz_upper", T::Double, false));
      f.push_back(ParquetField::scalar("rt_start", T::Double));
      f.push_back(ParquetField::scalar("rt_end", T::Double));
      f.push_back(ParquetField::scalar("target_im", T::Double));
      f.push_back(ParquetField::scalar("im_lower", T::Double));
      f.push_back(ParquetField::scalar("im_upper", T::Double));
      f.push_back(ParquetField::scalar("num_peaks", T::Int64, false));
      f.push_back(ParquetField::list("rt", T::Double, false, false));
      f.push_back(ParquetField::list("mz", T::Double, false, false));
      f.push_back(ParquetField::list("intensity", T::Double, false, false));
      // im is the only list declared with true as its first flag; consumePeakMap writes null into
      // it when a map has no ion-mobility values.
      f.push_back(ParquetField::list("im", T::Double, true, false));
      return s;
    }
  } // namespace

  struct XIPMParquetConsumer::Impl
  {
    ParquetFileWriter writer;
    ParquetTable buffer;
    struct PrecursorInfo
    {
      std::string sequence;
      int charge = 0;
    };
    // Keyed by compound id and looked up by each row's precursor_id.
    std::unordered_map<std::string, PrecursorInfo> precursors;
    // Set only after close has returned; the destructor and consumePeakMap both test it.
    bool finalized = false;

    void flush()
    {
      // Skipping an empty buffer keeps finalize from writing an empty batch, for example when no
      // map came in or the row count was an exact multiple of FLUSH_ROWS.
      if (buffer.rowCount() == 0) return;
      writer.writeBatch(buffer);
      buffer.clearRows();
    }
  };

  XIPMParquetConsumer::XIPMParquetConsumer(const std::string& path, const Glimra::LightTargetedExperiment& transitions)
    : impl_(std::make_unique<Impl>())
  {
    for (const auto& c : transitions.compounds)
    {
      // A duplicate compound id overwrites the earlier one. The full peptide name is preferred,
      // and the plain sequence is used only when it is empty.
      impl_->precursors[c.id] = {c.full_peptide_name.empty() ? c.sequence : c.full_peptide_name, c.charge};
    }
    const ParquetSchema schema = xipmSchema();
    // The buffer gets the same schema as the writer, so its columns line up with the file's.
    impl_->buffer = ParquetTable(schema);
    impl_->writer.open(path, schema);
    impl_->writer.addMetadata("zelvor.format", "xipm");
    impl_->writer.addMetadata("zelvor.xipm.version", "1");
  }

  XIPMParquetConsumer::~XIPMParquetConsumer()
  {
    // Without a completed finalize, including when flush or close threw, the output is discarded
    // instead of being left under its name.
    if (impl_ && !impl_->finalized) impl_->writer.discard();
  }

  void XIPMParquetConsumer::setExpectedSize(std::size_t peak_maps)
  {
    // Example: 50000 expected maps reserve 1024 rows, while 10 expected maps reserve 10.
    impl_->buffer.reserve(std::min(peak_maps, FLUSH_ROWS));
  }

  void XIPMParquetConsumer::consumePeakMap(const PeakMap& map, std::int64_t run_number, const std::string& run_id,
                                           int ms_level)
  {
    if (impl_->finalized)
    {
      throw Exception::Precondition(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                    "peak map written after the .xipm file was finalized");
    }
    ParquetTable& t = impl_->buffer;
    const auto& c = map.coordinates;
    std::size_t k = 0;
    // Each call returns the next column and advances k, so every branch below must call it exactly
    // once per column. The paired calls in both arms of each if keep all 25 columns the same
    // length.
    auto next = [&]() -> ParquetColumn& { return t.column(k++); };
    next().append(run_number);
    next().append(run_id);
    next().append(static_cast<std::int32_t>(ms_level));
    next().append(c.id);
    next().append(c.precursor_id);
    if (c.transition_id.empty()) next().appendNull();
    else next().append(c.transition_id);
    // A negative isotope index stands for none (MS2 maps) and becomes null.
    if (c.isotope < 0) next().appendNull();
    else next().append(static_cast<std::int32_t>(c.isotope));
    next().append(c.decoy);
    // One lookup serves both the sequence and the charge. A precursor missing from the transition
    // list, an empty sequence or a charge of 0 each give null.
    const auto it = impl_->precursors.find(c.precursor_id);
    if (it == impl_->precursors.end() || it->second.sequence.empty()) next().appendNull();
    else next().append(it->second.sequence);
    if (it == impl_->precursors.end() || it->second.charge == 0) next().appendNull();
    else next().append(static_cast<std::int32_t>(it->second.charge));
    next().append(c.precursor_mz);
    // product_mz and target_mz both come from c.mz. A row with a transition id sets both of them,
    // and a row without one sets only target_mz.
    if (c.transition_id.empty()) next().appendNull();
    else next().append(c.mz);
    next().append(c.mz);
    next().append(map.mz_window_lower);
    next().append(map.mz_window_upper);
    // Whole-run maps leave both RT bounds null.
    if (c.wholeRun())
    {
      next().appendNull();
      next().appendNull();
    }
    else
    {
      next().append(c.rt_start);
      next().append(c.rt_end);
    }
    // A negative ion mobility means the precursor has none.
    if (c.ion_mobility < 0) next().appendNull();
    else next().append(c.ion_mobility);
    if (!map.im_filtered)
    {
      next().appendNull();
      next().appendNull();
    }
    else
    {
      next().append(map.im_window_lower);
      next().append(map.im_window_upper);
    }
    // num_peaks counts the intensity values; rt and mz are written as given, and their lengths are
    // not checked against this count.
    next().append(static_cast<std::int64_t>(map.intensity.size()));
    next().appendList(map.rt);
    next().appendList(map.mz);
    next().appendList(map.intensity);
    if (map.im.empty()) next().appendNull();
    else next().appendList(map.im);
    // Testing after the append caps the buffer at FLUSH_ROWS rows.
    if (t.rowCount() >= FLUSH_ROWS) impl_->flush();
  }

  void XIPMParquetConsumer::finalize()
  {
    // A second finalize does nothing.
    if (impl_->finalized) return;
    impl_->flush();
    impl_->writer.close();
    // Set only after close, so a flush or close that throws leaves the flag false and the
    // destructor discards the file.
    impl_->finalized = true;
  }

  std::int64_t XIPMParquetConsumer::rowsWritten() const
  {
    // Buffered rows are counted too, so before finalize this can exceed what is on disk.
    return impl_->writer.rowsWritten() + static_cast<std::int64_t>(impl_->buffer.rowCount());
  }
} // namespace Zelvor
