/*
 * Turns ParquetTable batches into Arrow record batches and streams them through Arrow's Parquet
 * writer into a temporary file that close() commits under the final path. Numeric, offset and
 * character buffers are zero-copy views of the batch's vectors, while validity and booleans are
 * packed into new bitmaps. open() checks the schema and settings, builds the Arrow schema and
 * WriterProperties, then opens the sink and writer. writeBatch() compares each batch with the
 * stored schema and slices it into row groups bounded by a row limit and an estimated byte limit,
 * keeping the current group's fill in Impl. Any failure goes through discardAndRethrow_, which
 * leaves the writer closed and ready to be opened again.
 */
#include <zelvor/format/parquet/ParquetFileWriter.h>

#include <zelvor/base/AtomicFileWriter.h>
#include <zelvor/base/Exception.h>

#include <arrow/api.h>
#include <arrow/io/file.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/compression.h>
#include <parquet/arrow/writer.h>
#include <parquet/properties.h>

#include <algorithm>
#include <filesystem>
#include <random>

namespace fs = std::filesystem;

namespace Zelvor
{
  namespace
  {
    // The Arrow arrays written are views on the batch's vectors; empty vectors may have no
    // storage, and Arrow wants a valid pointer even for empty buffers.
    alignas(64) const std::uint8_t empty_storage[64] = {};

    template <class T> std::shared_ptr<arrow::Buffer> viewOf(const std::vector<T>& values)
    {
      // Buffer::Wrap does not copy, so the vector must stay alive while the Arrow array that uses
      // it is in use. An empty vector's data() may be null, so a zero-length buffer over the
      // static block is used instead.
      if (values.empty()) return std::make_shared<arrow::Buffer>(empty_storage, 0);
      return arrow::Buffer::Wrap(values);
    }

    std::shared_ptr<arrow::Buffer> viewOf(const std::string& chars)
    {
      // A std::string's data() is never null, even when empty, so no empty case is needed here;
      // the buffer does not own the characters.
      return std::make_shared<arrow::Buffer>(reinterpret_cast<const std::uint8_t*>(chars.data()),
                                             static_cast<std::int64_t>(chars.size()));
    }

    // Converts one byte per row (any nonzero byte means set) into Arrow's
    // least-significant-bit-first bitmap. For example, bytes {1,0,1} give a first byte of 0b101.
    // AllocateEmptyBitmap zeroes the buffer, so only the set bits need writing; an allocation
    // failure surfaces as std::bad_alloc.
    std::shared_ptr<arrow::Buffer> packBits(const std::vector<std::uint8_t>& bytes)
    {
      auto allocated = arrow::AllocateEmptyBitmap(static_cast<std::int64_t>(bytes.size()));
      if (!allocated.ok()) throw std::bad_alloc();
      std::shared_ptr<arrow::Buffer> bitmap = std::move(allocated).ValueUnsafe();
      std::uint8_t* bits = bitmap->mutable_data();
      for (std::size_t i = 0; i < bytes.size(); ++i)
      {
        if (bytes[i] != 0) arrow::bit_util::SetBit(bits, static_cast<std::int64_t>(i));
      }
      return bitmap;
    }

    // Declared ahead because arrowType and arrowField call each other for list elements and struct
    // members.
    std::shared_ptr<arrow::DataType> arrowType(const ParquetField& field);

    std::shared_ptr<arrow::Field> arrowField(const ParquetField& field)
    {
      return arrow::field(field.name, arrowType(field), field.nullable);
    }

    // Strings and lists carry 64-bit offsets, which are the large Arrow types; without a stored
    // Arrow schema they read back as plain string and list.
    std::shared_ptr<arrow::DataType> arrowType(const ParquetField& field)
    {
      // The null return after the switch is reached only for a type value the switch does not
      // list.
      switch (field.type)
      {
        case ParquetType::Bool: return arrow::boolean();
        case ParquetType::Int32: return arrow::int32();
        case ParquetType::Int64: return arrow::int64();
        case ParquetType::Float: return arrow::float32();
        case ParquetType::Double: return arrow::float64();
        case ParquetType::String: return arrow::large_utf8();
        case ParquetType::List: return arrow::large_list(arrowField(field.element()));
        case ParquetType::Struct:
        {
          arrow::FieldVector members;
          for (const auto& member : field.children) members.push_back(arrowField(member));
          return arrow::struct_(members);
        }
      }
      return nullptr;
    }

    // Builds ArrayData in Arrow's buffer order: validity first, then either values or offsets and
    // characters, with child arrays for lists and structs. The Arrow type is passed in so that
    // each child takes its type from the same recursion that built the schema.
    std::shared_ptr<arrow::ArrayData> arrayView(const ParquetColumn& column, const std::shared_ptr<arrow::DataType>& type)
    {
      const auto length = static_cast<std::int64_t>(column.size());
      std::shared_ptr<arrow::Buffer> validity;
      std::int64_t null_count = 0;
      // A column with an empty validity vector, or one that has no nulls, gets a null validity
      // buffer, which Arrow reads as all rows valid.
      if (!column.validity().empty())
      {
        null_count = static_cast<std::int64_t>(column.nullCount());
        if (null_count > 0) validity = packBits(column.validity());
      }
      std::vector<std::shared_ptr<arrow::Buffer>> buffers{validity};
      std::vector<std::shared_ptr<arrow::ArrayData>> children;
      switch (column.type())
      {
        // Booleans are kept as one byte per value and must be bit-packed, just like validity.
        case ParquetType::Bool: buffers.push_back(packBits(column.values<std::uint8_t>())); break;
        case ParquetType::Int32: buffers.push_back(viewOf(column.values<std::int32_t>())); break;
        case ParquetType::Int64: buffers.push_back(viewOf(column.values<std::int64_t>())); break;
        case ParquetType::Float: buffers.push_back(viewOf(column.values<float>())); break;
        case ParquetType::Double: buffers.push_back(viewOf(column.values<double>())); break;
        // These fill Arrow's large string layout: 64-bit offsets, then the concatenated
        // characters.
        case ParquetType::String:
          buffers.push_back(viewOf(column.offsets()));
          buffers.push_back(viewOf(column.chars()));
          break;
        // The list's child array is built from the elements column, using the type of the list's
        // single field.
        case ParquetType::List:
          buffers.push_back(viewOf(column.offsets()));
          children.push_back(arrayView(column.elements(), type->field(0)->type()));
          break;
        // A struct has only a validity buffer of its own; child i is paired with struct field i,
        // so the children must be in schema order.
        case ParquetType::Struct:
          for (std::size_t i = 0; i < column.childCount(); ++i)
          {
            children.push_back(arrayView(column.child(i), type->field(static_cast<int>(i))->type()));
          }
          break;
      }
      return arrow::ArrayData::Make(type, length, std::move(buffers), std::move(children), null_count);
    }

    // The value after the switch is reached only for a compression value the switch does not list,
    // and then writes uncompressed.
    arrow::Compression::type arrowCodec(ParquetCompression compression)
    {
      switch (compression)
      {
        case ParquetCompression::None: return arrow::Compression::UNCOMPRESSED;
        case ParquetCompression::Snappy: return arrow::Compression::SNAPPY;
        case ParquetCompression::Gzip: return arrow::Compression::GZIP;
        case ParquetCompression::Brotli: return arrow::Compression::BROTLI;
        case ParquetCompression::Zstd: return arrow::Compression::ZSTD;
        case ParquetCompression::Lz4: return arrow::Compression::LZ4;
      }
      return arrow::Compression::UNCOMPRESSED;
    }

    // open() calls this before anything is created on disk, so bad settings throw InvalidValue and
    // leave no file behind.
    std::shared_ptr<parquet::WriterProperties> writerProperties(const ParquetWriteConfig& config)
    {
      if (config.row_group_rows <= 0)
      {
        throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                      "the Parquet row group size must be positive", std::to_string(config.row_group_rows));
      }
      if (config.row_group_bytes <= 0)
      {
        throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                      "the Parquet row group byte limit must be positive", std::to_string(config.row_group_bytes));
      }
      const auto codec = arrowCodec(config.compression);
      // Which codecs are available depends on the options Arrow was built with.
      if (!arrow::util::Codec::IsAvailable(codec))
      {
        throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                      "this build of Arrow lacks the Parquet compression",
                                      parquetCompressionName(config.compression));
      }
      parquet::WriterProperties::Builder builder;
      builder.compression(codec);
      // A level is applied only when one is set and the codec takes levels; otherwise it is
      // ignored. If Arrow cannot report the codec's bounds, the level itself is used as the bound,
      // so the range check passes.
      if (config.compression_level && arrow::util::Codec::SupportsCompressionLevel(codec))
      {
        const int level = *config.compression_level;
        const int lowest = arrow::util::Codec::MinimumCompressionLevel(codec).ValueOr(level);
        const int highest = arrow::util::Codec::MaximumCompressionLevel(codec).ValueOr(level);
        if (level < lowest || level > highest)
        {
          throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        std::string("the ") + parquetCompressionName(config.compression) +
                                          " compression level must lie in [" + std::to_string(lowest) + ", " +
                                          std::to_string(highest) + "]",
                                        std::to_string(level));
        }
        builder.compression_level(level);
      }
      // Arrow receives the same row cap that writeBatch uses to close its groups.
      builder.max_row_group_length(config.row_group_rows);
      // A checksum per page lets readers tell damaged data from values.
      builder.enable_page_checksum();
      if (config.write_statistics) builder.enable_statistics();
      else builder.disable_statistics();
      // Plain encoding turns dictionary encoding off for all columns.
      if (config.plain_encoding) builder.disable_dictionary();
      else builder.enable_dictionary();
      return builder.build();
    }

    // Decoded size of a column's rows, for the row group byte limit.
    std::int64_t decodedBytes(const ParquetColumn& column)
    {
      std::int64_t bytes = static_cast<std::int64_t>(column.validity().size());
      switch (column.type())
      {
        case ParquetType::Bool: bytes += static_cast<std::int64_t>(column.size()); break;
        case ParquetType::Int32:
        case ParquetType::Float: bytes += 4 * static_cast<std::int64_t>(column.size()); break;
        case ParquetType::Int64:
        case ParquetType::Double: bytes += 8 * static_cast<std::int64_t>(column.size()); break;
        case ParquetType::String:
          bytes += 8 * static_cast<std::int64_t>(column.offsets().size()) + static_cast<std::int64_t>(column.chars().size());
          break;
        case ParquetType::List:
          bytes += 8 * static_cast<std::int64_t>(column.offsets().size()) + decodedBytes(column.elements());
          break;
        case ParquetType::Struct:
          for (std::size_t i = 0; i < column.childCount(); ++i) bytes += decodedBytes(column.child(i));
          break;
      }
      return bytes;
    }
  } // namespace

  // State for one open file; a non-null impl_ means a file is open. output owns the temporary
  // file, sink writes into it, and writer encodes into sink. group_rows and group_bytes go back to
  // zero at each new row group.
  struct ParquetFileWriter::Impl
  {
    std::string path;
    std::unique_ptr<AtomicOutput> output;
    ParquetSchema schema;
    std::shared_ptr<arrow::Schema> arrow_schema;
    std::shared_ptr<arrow::io::FileOutputStream> sink;
    std::unique_ptr<parquet::arrow::FileWriter> writer;
    std::int64_t rows = 0;
    std::int64_t row_group_rows_limit = 0;
    std::int64_t row_group_bytes_limit = 0;
    std::int64_t group_rows = 0;  // rows in the row group being buffered
    std::int64_t group_bytes = 0; // their decoded size (estimated)

    // An Arrow IOError becomes UnableToCreateFile naming the output; any other failure becomes
    // IOException naming the path.
    void check(const arrow::Status& status) const
    {
      if (status.ok()) return;
      // A failed write (full disk, file-size limit) is an output that cannot be written.
      if (status.IsIOError())
      {
        throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, outputNameOf(path),
                                            status.ToString());
      }
      throw Exception::IOException(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path, status.ToString());
    }
  };

  ParquetFileWriter::ParquetFileWriter() = default;
  // Destruction without close() discards, so nothing is committed.
  ParquetFileWriter::~ParquetFileWriter() { discard(); }
  ParquetFileWriter::ParquetFileWriter(ParquetFileWriter&&) noexcept = default;

  // Drops any file this writer has open before taking over the other's; moving into itself does
  // nothing.
  ParquetFileWriter& ParquetFileWriter::operator=(ParquetFileWriter&& other) noexcept
  {
    if (this != &other)
    {
      discard();
      impl_ = std::move(other.impl_);
    }
    return *this;
  }

  bool ParquetFileWriter::isOpen() const { return impl_ != nullptr; }
  // The count grows only after every slice of a batch has been written.
  std::int64_t ParquetFileWriter::rowsWritten() const { return impl_ ? impl_->rows : 0; }

  void ParquetFileWriter::open(const std::string& path, const ParquetSchema& schema, const ParquetWriteConfig& config)
  {
    // Throws without touching the file that is already open.
    if (impl_)
    {
      throw Exception::Precondition(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                    "Parquet writer is still writing " + impl_->path + " when asked to open " + path);
    }
    if (schema.fields.empty())
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "a Parquet file needs at least one column");
    }
    // Built only for its checks; addColumn throws IllegalArgument on a duplicate name.
    ParquetTable shape_check(schema); // rejects malformed fields and duplicate names
    auto properties = writerProperties(config);

    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->schema = schema;
    impl->row_group_rows_limit = config.row_group_rows;
    impl->row_group_bytes_limit = config.row_group_bytes;
    arrow::FieldVector fields;
    for (const auto& field : schema.fields) fields.push_back(arrowField(field));
    impl->arrow_schema = arrow::schema(fields);

    // A bare file name is placed in the current directory. A path ending in a separator, such as
    // "out/", has an empty filename and is rejected.
    const fs::path target(path);
    std::error_code ec;
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    if (target.filename().empty())
    {
      throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path, "no file name");
    }
    // Because the error_code overload is used, a folder that cannot be inspected counts as missing
    // instead of throwing.
    if (!fs::is_directory(folder, ec))
    {
      throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path,
                                          "the folder " + folder.string() + " does not exist");
    }
    // All writing goes to the AtomicOutput's temporary path until commit().
    impl->output = std::make_unique<AtomicOutput>(path);
    auto sink = arrow::io::FileOutputStream::Open(impl->output->temporaryPath());
    if (!sink.ok())
    {
      throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path, sink.status().message());
    }
    impl->sink = std::move(sink).ValueUnsafe();
    // impl_ is installed before the writer opens, so on failure discard() can close the sink and
    // remove the temporary file.
    impl_ = std::move(impl);

    try
    {
      parquet::ArrowWriterProperties::Builder arrow_properties;
      // Only whether threads is above 1 matters here.
      arrow_properties.set_use_threads(config.threads > 1);
      if (config.store_arrow_schema) arrow_properties.store_schema();
      auto writer = parquet::arrow::FileWriter::Open(*impl_->arrow_schema, arrow::default_memory_pool(), impl_->sink,
                                                     properties, arrow_properties.build());
      impl_->check(writer.status());
      impl_->writer = std::move(writer).ValueUnsafe();
      if (!config.key_value_metadata.empty())
      {
        std::vector<std::string> keys, values;
        for (const auto& [key, value] : config.key_value_metadata) // sorted, so files are reproducible
        {
          keys.push_back(key);
          values.push_back(value);
        }
        impl_->check(impl_->writer->AddKeyValueMetadata(arrow::key_value_metadata(keys, values)));
      }
    }
    catch (...)
    {
      discardAndRethrow_(path);
    }
  }

  void ParquetFileWriter::writeBatch(const ParquetTable& batch)
  {
    if (!impl_) throw Exception::Precondition(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "no Parquet file is open");
    try
    {
      // The defaulted equality compares the field vectors element by element, so field count and
      // order must match as well as each field.
      const ParquetSchema batch_schema = batch.schema();
      if (!(batch_schema == impl_->schema))
      {
        throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                         "batch columns differ from the schema of " + impl_->path + ":\n" +
                                           batch_schema.toString() + "expected:\n" + impl_->schema.toString());
      }
      // Throws ConversionError when columns disagree on row count; the catch below then discards
      // the file.
      batch.validate();
      const auto rows = static_cast<std::int64_t>(batch.rowCount());
      // An empty batch is still checked but writes nothing and leaves every count unchanged.
      if (rows == 0) return;
      std::vector<std::shared_ptr<arrow::Array>> arrays;
      for (std::size_t i = 0; i < batch.columnCount(); ++i)
      {
        // These arrays view the batch's own vectors, so the batch must outlive the writes below.
        arrays.push_back(arrow::MakeArray(arrayView(batch.column(i), impl_->arrow_schema->field(static_cast<int>(i))->type())));
      }
      const auto record_batch = arrow::RecordBatch::Make(impl_->arrow_schema, rows, std::move(arrays));
      // Row groups close at the row limit or the byte limit, whichever comes first.
      std::int64_t batch_bytes = 0;
      for (const auto& column : batch.columns()) batch_bytes += decodedBytes(column);
      // The average row size is at least 1, so the division is safe and every row counts toward
      // the byte limit. For example, 10,000 rows with 90,000 estimated bytes give 9 bytes per row.
      const std::int64_t row_bytes = std::max<std::int64_t>(1, batch_bytes / rows);
      std::int64_t offset = 0;
      while (offset < rows)
      {
        // A full row group is closed lazily, before the next rows, so no empty group trails the file.
        const bool full = impl_->group_rows >= impl_->row_group_rows_limit ||
                          impl_->group_bytes + row_bytes > impl_->row_group_bytes_limit;
        // An empty group is never closed. A single row larger than the byte limit still gets a
        // group of its own, because room_bytes is at least 1.
        if (full && impl_->group_rows > 0)
        {
          impl_->check(impl_->writer->NewBufferedRowGroup());
          impl_->group_rows = impl_->group_bytes = 0;
        }
        // Worked example: row limit 1000, byte limit 4000, 9 bytes per row, current group at 300
        // rows and 2700 bytes, batch of 500 rows. room_rows is 700 and room_bytes is 1300/9 = 144,
        // so 144 rows are taken and the group reaches 3996 bytes. On the next pass 3996 + 9 > 4000
        // closes the group, and the remaining 356 rows start a new one.
        const std::int64_t room_rows = impl_->row_group_rows_limit - impl_->group_rows;
        const std::int64_t room_bytes = std::max<std::int64_t>(1, (impl_->row_group_bytes_limit - impl_->group_bytes) / row_bytes);
        const std::int64_t take = std::min({room_rows, room_bytes, rows - offset});
        // A batch that fits in one go is written unsliced; otherwise a zero-copy slice is written.
        if (offset == 0 && take == rows) impl_->check(impl_->writer->WriteRecordBatch(*record_batch));
        else impl_->check(impl_->writer->WriteRecordBatch(*record_batch->Slice(offset, take)));
        offset += take;
        impl_->group_rows += take;
        impl_->group_bytes += take * row_bytes;
      }
      impl_->rows += rows;
    }
    catch (...)
    {
      // The path is read before discard() clears impl_.
      discardAndRethrow_(impl_ ? impl_->path : std::string());
    }
  }

  void ParquetFileWriter::addMetadata(const std::string& key, const std::string& value)
  {
    if (!impl_) throw Exception::Precondition(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "no Parquet file is open");
    // This is not wrapped in a try block: a failure throws through check() without discarding, and
    // the file stays open.
    impl_->check(impl_->writer->AddKeyValueMetadata(arrow::key_value_metadata({key}, {value})));
  }

  void ParquetFileWriter::close()
  {
    if (!impl_) throw Exception::Precondition(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "no Parquet file is open");
    try
    {
      // Order matters: the writer writes the footer, the sink is closed if the writer left it
      // open, then commit() renames the file. impl_ is cleared only after the commit, so a failure
      // at any step still reaches discard().
      impl_->check(impl_->writer->Close());
      if (!impl_->sink->closed()) impl_->check(impl_->sink->Close());
      impl_->output->commit();
      impl_.reset();
    }
    catch (...)
    {
      discardAndRethrow_(impl_ ? impl_->path : std::string());
    }
  }

  // Rethrows the active exception to classify it. The library's own exceptions pass through
  // unchanged after the discard; any other std::exception becomes UnableToCreateFile naming
  // outputNameOf(path), with the message taken before discarding.
  void ParquetFileWriter::discardAndRethrow_(const std::string& path)
  {
    try
    {
      throw;
    }
    catch (const Exception::BaseException&)
    {
      discard();
      throw;
    }
    catch (const std::exception& e)
    {
      // Arrow's writers throw when a page or the footer cannot be written.
      const std::string message = e.what();
      discard();
      throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, outputNameOf(path), message);
    }
  }

  // Errors from closing the sink or destroying the writer are swallowed, and the Close() status is
  // ignored, because this runs from the destructor and from failure paths.
  void ParquetFileWriter::discard() noexcept
  {
    if (!impl_) return;
    try
    {
      // Close the file first: dropping an unfinished Arrow writer tries to write a footer.
      if (impl_->sink && !impl_->sink->closed()) (void)impl_->sink->Close();
      impl_->writer.reset();
    }
    catch (...)
    {
    }
    impl_.reset(); // the AtomicOutput removes the temporary
  }

  // The table goes in as a single batch, so row groups are still split by the config's limits. A
  // failure in any step discards the file through the member functions.
  void ParquetFileWriter::writeTable(const std::string& path, const ParquetTable& table, const ParquetWriteConfig& config)
  {
    ParquetWriteConfig merged = config;
    for (const auto& [key, value] : table.metadata()) merged.key_value_metadata[key] = value;
    ParquetFileWriter writer;
    writer.open(path, table.schema(), merged);
    writer.writeBatch(table);
    writer.close();
  }
} // namespace Zelvor
