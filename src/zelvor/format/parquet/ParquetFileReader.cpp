/*
 * Opens a Parquet file through Arrow's Parquet reader and turns its columns into ParquetColumn
 * values. open() checks the path and builds the Arrow reader with page checksum verification and
 * the system memory pool. It then maps each top-level Arrow field to a ParquetField through
 * modelledField, and fields without a counterpart are recorded as unsupported together with the
 * reason. Impl::read picks columns with select, checks each row group's dictionary pages, reads
 * one column of one row group at a time and passes every Arrow chunk to appendArray. appendArray
 * dispatches on the Arrow type to append validity, values, offsets and children. readColumnAsText
 * reads any column, supported or not, as escaped text.
 */
#include <zelvor/format/parquet/ParquetFileReader.h>

#include <zelvor/base/Exception.h>

#include <arrow/api.h>
#include <arrow/io/file.h>
#include <arrow/util/io_util.h>
#include <parquet/arrow/reader.h>
#include <parquet/arrow/schema.h>
#include <parquet/column_page.h>
#include <parquet/column_reader.h>
#include <parquet/file_reader.h>
#include <parquet/metadata.h>

#include <algorithm>
#include <filesystem>
#include <optional>

namespace fs = std::filesystem;

namespace Zelvor
{
  namespace
  {
    // Narrow integers widen to Int32, and uint32 widens to Int64 so its values above the int32
    // range still fit. uint64 and all other types give nullopt, which makes the column
    // unsupported.
    std::optional<ParquetType> scalarType(arrow::Type::type id)
    {
      switch (id)
      {
        case arrow::Type::BOOL: return ParquetType::Bool;
        case arrow::Type::INT8:
        case arrow::Type::INT16:
        case arrow::Type::INT32:
        case arrow::Type::UINT8:
        case arrow::Type::UINT16: return ParquetType::Int32;
        case arrow::Type::UINT32:
        case arrow::Type::INT64: return ParquetType::Int64;
        case arrow::Type::FLOAT: return ParquetType::Float;
        case arrow::Type::DOUBLE: return ParquetType::Double;
        case arrow::Type::STRING:
        case arrow::Type::LARGE_STRING:
        case arrow::Type::STRING_VIEW: return ParquetType::String;
        default: return std::nullopt;
      }
    }

    // Our field for an Arrow field; on failure `problem` names the part that has no counterpart.
    std::optional<ParquetField> modelledField(const arrow::Field& field, const std::string& path, std::string& problem)
    {
      auto type = field.type();
      // A dictionary-encoded field is modelled by its value type because appendDictionary decodes
      // it into plain values. Only scalar and string value types qualify; any other value type
      // falls through to the problem text below.
      if (type->id() == arrow::Type::DICTIONARY)
      {
        type = static_cast<const arrow::DictionaryType&>(*type).value_type();
        if (scalarType(type->id())) return ParquetField::scalar(field.name(), *scalarType(type->id()), field.nullable());
      }
      else if (auto scalar = scalarType(type->id()))
      {
        return ParquetField::scalar(field.name(), *scalar, field.nullable());
      }
      else if (type->id() == arrow::Type::LIST || type->id() == arrow::Type::LARGE_LIST)
      {
        // A list type has one child field, its element. The path is extended by the element's name
        // so that a failure names the nested part that cannot be read.
        const auto& element = *type->field(0);
        auto modelled = modelledField(element, path + "." + element.name(), problem);
        if (!modelled) return std::nullopt;
        return ParquetField::list(field.name(), std::move(*modelled), field.nullable());
      }
      else if (type->id() == arrow::Type::STRUCT && type->num_fields() > 0)
      {
        // An empty struct is excluded by the condition above because ParquetField::structure
        // refuses zero members, so it gets the problem text instead.
        std::vector<ParquetField> members;
        for (const auto& member : type->fields())
        {
          auto modelled = modelledField(*member, path + "." + member->name(), problem);
          // One unmodelled member makes the whole struct unsupported; problem already holds that
          // member's full path.
          if (!modelled) return std::nullopt;
          members.push_back(std::move(*modelled));
        }
        return ParquetField::structure(field.name(), std::move(members), field.nullable());
      }
      // The type named here is the value type for a dictionary field, because type was replaced
      // above.
      problem = "column '" + path + "' has type '" + type->ToString() +
                "', which cannot be read (readable: bool, integers up to int64 and uint32, float, double, string, "
                "list, struct)";
      return std::nullopt;
    }

    // The fewest bits a plain-encoded value of the column takes (0: no bound).
    std::int64_t plainValueBits(const parquet::ColumnDescriptor& column)
    {
      // Byte arrays count only their 4-byte length prefix, so the bound holds even when every
      // string is empty. Fixed-length arrays use their declared width, clamped at 0, so a negative
      // width gives no bound.
      switch (column.physical_type())
      {
        case parquet::Type::BOOLEAN: return 1;
        case parquet::Type::INT32:
        case parquet::Type::FLOAT:
        case parquet::Type::BYTE_ARRAY: return 32; // a byte array starts with its 4-byte length
        case parquet::Type::INT64:
        case parquet::Type::DOUBLE: return 64;
        case parquet::Type::INT96: return 96;
        case parquet::Type::FIXED_LEN_BYTE_ARRAY: return 8 * static_cast<std::int64_t>(std::max(column.type_length(), 0));
        default: return 0;
      }
    }

    void collectLeafColumns(const parquet::arrow::SchemaField& field, std::vector<int>& leaves)
    {
      // Only leaves carry a physical column index, and leaves are the columns that have pages.
      // Nested fields are walked down, so a list of structs contributes one leaf per scalar
      // member.
      if (field.is_leaf()) leaves.push_back(field.column_index);
      for (const auto& child : field.children) collectLeafColumns(child, leaves);
    }

    // Appends the array's validity to the column (before its values are appended).
    void appendValidity(const arrow::Array& array, ParquetColumn& column)
    {
      auto& validity = column.validity();
      // The validity stays empty while no row is null. A chunk without nulls extends it only when
      // an earlier chunk has already created it.
      if (array.null_count() == 0)
      {
        if (!validity.empty()) validity.insert(validity.end(), static_cast<std::size_t>(array.length()), 1);
        return;
      }
      // This runs before the values are appended, so column.size() still counts only earlier rows.
      // For example, with 5 rows already present and a 3-row chunk whose row 1 is null, the
      // validity becomes 1,1,1,1,1,1,0,1.
      if (validity.empty()) validity.assign(column.size(), 1);
      validity.reserve(validity.size() + static_cast<std::size_t>(array.length()));
      for (std::int64_t i = 0; i < array.length(); ++i) validity.push_back(array.IsValid(i) ? 1 : 0);
    }

    template <class ArrowArray, class T> void appendNumbers(const arrow::Array& array, std::vector<T>& values)
    {
      // raw_values already accounts for the array's offset. Each element is converted to T on
      // insertion, for example uint16 to int32.
      const auto* raw = static_cast<const ArrowArray&>(array).raw_values();
      const std::size_t base = values.size();
      values.insert(values.end(), raw, raw + array.length());
      if (array.null_count() > 0)
      {
        // Slots under nulls hold unspecified bytes in Arrow, so they are zeroed to keep the rule
        // that null rows hold 0.
        for (std::int64_t i = 0; i < array.length(); ++i)
        {
          if (array.IsNull(i)) values[base + static_cast<std::size_t>(i)] = T{};
        }
      }
    }

    template <class ArrowArray> void appendStrings(const arrow::Array& array, ParquetColumn& column)
    {
      const auto& strings = static_cast<const ArrowArray&>(array);
      auto& offsets = column.offsets();
      auto& chars = column.chars();
      // The column's offsets already begin with 0, so one end offset is pushed per row, and row i
      // spans from the previous end to its own.
      offsets.reserve(offsets.size() + static_cast<std::size_t>(strings.length()));
      for (std::int64_t i = 0; i < strings.length(); ++i)
      {
        // A null string appends no characters, so its end offset equals the previous one and the
        // row spans nothing.
        if (strings.IsValid(i))
        {
          const auto view = strings.GetView(i);
          chars.append(view.data(), view.size());
        }
        offsets.push_back(static_cast<std::int64_t>(chars.size()));
      }
    }

    void appendArray(const arrow::Array& array, ParquetColumn& column);

    // Non-nullable members of a null struct row hold unspecified values in Arrow; give them the
    // defaults that appending a null struct row gives.
    void resetRequiredMembers(ParquetColumn& column, std::size_t row)
    {
      // row is the struct row's index within the struct column, which is also its index in every
      // member, because each member holds as many rows as the struct.
      for (std::size_t i = 0; i < column.childCount(); ++i)
      {
        ParquetColumn& member = column.child(i);
        if (member.field().nullable) continue;
        switch (member.type())
        {
          case ParquetType::Bool: member.values<std::uint8_t>()[row] = 0; break;
          case ParquetType::Int32: member.values<std::int32_t>()[row] = 0; break;
          case ParquetType::Int64: member.values<std::int64_t>()[row] = 0; break;
          case ParquetType::Float: member.values<float>()[row] = 0.0f; break;
          case ParquetType::Double: member.values<double>()[row] = 0.0; break;
          // Nested structs are reset member by member, so required scalars at any depth under a
          // null row become 0.
          case ParquetType::Struct: resetRequiredMembers(member, row); break;
          case ParquetType::String:
          case ParquetType::List: break; // no values are stored, so the row spans nothing
        }
      }
    }

    template <class ArrowList> void appendLists(const arrow::Array& array, ParquetColumn& column)
    {
      const auto& lists = static_cast<const ArrowList&>(array);
      auto& offsets = column.offsets();
      ParquetColumn& elements = column.elements();
      const std::int64_t length = lists.length();
      bool contiguous = true; // null rows span nothing, so one slice of the values covers all rows
      if (lists.null_count() > 0)
      {
        // A null row with a nonzero length would pull unwanted elements into the single slice, so
        // finding one switches to the per-row path below.
        for (std::int64_t i = 0; i < length && contiguous; ++i)
        {
          contiguous = lists.IsValid(i) || lists.value_length(i) == 0;
        }
      }
      if (contiguous)
      {
        // first and last come from the array's own offsets, which need not start at 0 when the
        // array is a slice. For example, rows spanning 4..6, 6..6 (null) and 6..9 give first 4 and
        // last 9, so elements 4..8 are appended once. With 10 elements already present, the pushed
        // offsets are 12, 12 and 15.
        const std::int64_t first = length > 0 ? lists.value_offset(0) : 0;
        const std::int64_t last = length > 0 ? lists.value_offset(length - 1) + lists.value_length(length - 1) : 0;
        const auto base = static_cast<std::int64_t>(elements.size());
        appendArray(*lists.values()->Slice(first, last - first), elements);
        for (std::int64_t i = 0; i < length; ++i) offsets.push_back(base + lists.value_offset(i) + lists.value_length(i) - first);
        return;
      }
      for (std::int64_t i = 0; i < length; ++i)
      {
        // A null row's elements are skipped, so its end offset equals the previous one and the row
        // spans nothing.
        if (lists.IsValid(i)) appendArray(*lists.values()->Slice(lists.value_offset(i), lists.value_length(i)), elements);
        offsets.push_back(static_cast<std::int64_t>(elements.size()));
      }
    }

    // Decodes a dictionary array (of scalar or string values) by gathering its values.
    void appendDictionary(const arrow::Array& array, ParquetColumn& column)
    {
      const auto& encoded = static_cast<const arrow::DictionaryArray&>(array);
      // The dictionary is decoded into a temporary nullable column of the target type, so the
      // gather below can index its values and strings directly.
      ParquetColumn dictionary(ParquetField::scalar("dictionary", column.type(), true));
      appendArray(*encoded.dictionary(), dictionary);
      const std::int64_t length = encoded.length();
      std::vector<std::int64_t> rows(static_cast<std::size_t>(length), -1); // dictionary row, -1 for null
      for (std::int64_t i = 0; i < length; ++i)
      {
        // A row counts as null when its index is null or when the dictionary entry it points at is
        // null; both cases leave -1.
        if (encoded.IsNull(i)) continue;
        const std::int64_t index = encoded.GetValueIndex(i);
        if (!dictionary.isNull(static_cast<std::size_t>(index))) rows[static_cast<std::size_t>(i)] = index;
      }
      auto& validity = column.validity();
      const bool any_null = std::find(rows.begin(), rows.end(), -1) != rows.end();
      // Validity is written only when this chunk has a null or when earlier chunks created it,
      // backfilling 1 for rows already present, as appendValidity does.
      if (any_null || !validity.empty())
      {
        if (validity.empty()) validity.assign(column.size(), 1);
        for (auto row : rows) validity.push_back(row >= 0 ? 1 : 0);
      }
      auto gather = [&](auto& values, const auto& source) {
        // Null rows get 0, which keeps the rule that null rows in scalar columns hold 0.
        for (auto row : rows) values.push_back(row >= 0 ? source[static_cast<std::size_t>(row)] : 0);
      };
      switch (column.type())
      {
        case ParquetType::Bool: gather(column.values<std::uint8_t>(), dictionary.values<std::uint8_t>()); break;
        case ParquetType::Int32: gather(column.values<std::int32_t>(), dictionary.values<std::int32_t>()); break;
        case ParquetType::Int64: gather(column.values<std::int64_t>(), dictionary.values<std::int64_t>()); break;
        case ParquetType::Float: gather(column.values<float>(), dictionary.values<float>()); break;
        case ParquetType::Double: gather(column.values<double>(), dictionary.values<double>()); break;
        case ParquetType::String:
          for (auto row : rows)
          {
            // Each row copies its dictionary string, so a repeated value is stored once per row in
            // chars().
            if (row >= 0) column.chars().append(dictionary.stringAt(static_cast<std::size_t>(row)));
            column.offsets().push_back(static_cast<std::int64_t>(column.chars().size()));
          }
          break;
        // A nested column type has no scalar values to gather, so it is refused.
        default:
          throw Exception::ConversionError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                           "column '" + column.name() + "': dictionary of nested values");
      }
    }

    // Appends an Arrow array to a column whose field was derived from the array's type.
    void appendArray(const arrow::Array& array, ParquetColumn& column)
    {
      // Dictionary arrays carry their nulls in the indices and the dictionary, and
      // appendDictionary writes the validity itself, so they bypass appendValidity.
      if (array.type_id() == arrow::Type::DICTIONARY) return appendDictionary(array, column);
      // Validity must come first because appendValidity backfills from column.size(), which must
      // still exclude this chunk's rows.
      appendValidity(array, column);
      switch (array.type_id())
      {
        case arrow::Type::BOOL:
        {
          const auto& bools = static_cast<const arrow::BooleanArray&>(array);
          auto& values = column.values<std::uint8_t>();
          values.reserve(values.size() + static_cast<std::size_t>(bools.length()));
          // Bools are unpacked from Arrow's bits into one byte per row, and null rows get 0.
          for (std::int64_t i = 0; i < bools.length(); ++i) values.push_back(bools.IsValid(i) && bools.Value(i) ? 1 : 0);
          break;
        }
        case arrow::Type::INT8: appendNumbers<arrow::Int8Array>(array, column.values<std::int32_t>()); break;
        case arrow::Type::INT16: appendNumbers<arrow::Int16Array>(array, column.values<std::int32_t>()); break;
        case arrow::Type::INT32: appendNumbers<arrow::Int32Array>(array, column.values<std::int32_t>()); break;
        case arrow::Type::UINT8: appendNumbers<arrow::UInt8Array>(array, column.values<std::int32_t>()); break;
        case arrow::Type::UINT16: appendNumbers<arrow::UInt16Array>(array, column.values<std::int32_t>()); break;
        // uint32 is appended to an Int64 column, matching scalarType, because its values above the
        // int32 range would not fit.
        case arrow::Type::UINT32: appendNumbers<arrow::UInt32Array>(array, column.values<std::int64_t>()); break;
        case arrow::Type::INT64: appendNumbers<arrow::Int64Array>(array, column.values<std::int64_t>()); break;
        case arrow::Type::FLOAT: appendNumbers<arrow::FloatArray>(array, column.values<float>()); break;
        case arrow::Type::DOUBLE: appendNumbers<arrow::DoubleArray>(array, column.values<double>()); break;
        case arrow::Type::STRING: appendStrings<arrow::StringArray>(array, column); break;
        case arrow::Type::LARGE_STRING: appendStrings<arrow::LargeStringArray>(array, column); break;
        case arrow::Type::STRING_VIEW: appendStrings<arrow::StringViewArray>(array, column); break;
        case arrow::Type::LIST: appendLists<arrow::ListArray>(array, column); break;
        case arrow::Type::LARGE_LIST: appendLists<arrow::LargeListArray>(array, column); break;
        case arrow::Type::STRUCT:
        {
          const auto& structs = static_cast<const arrow::StructArray&>(array);
          // base is the struct row index of this chunk's first row; it addresses the members after
          // they have been appended.
          const std::size_t base = column.size();
          // Member i of the Arrow struct goes to child i because modelledField built the members
          // in the Arrow field order.
          for (int i = 0; i < structs.num_fields(); ++i) appendArray(*structs.field(i), column.child(static_cast<std::size_t>(i)));
          if (structs.null_count() > 0)
          {
            for (std::int64_t i = 0; i < structs.length(); ++i)
            {
              // Arrow leaves the required members of a null struct row unspecified, so they are
              // overwritten after appending.
              if (structs.IsNull(i)) resetRequiredMembers(column, base + static_cast<std::size_t>(i));
            }
          }
          break;
        }
        default:
          throw Exception::ConversionError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                           "column '" + column.name() + "' has type '" + array.type()->ToString() +
                                             "', which cannot be read");
      }
    }
  } // namespace

  struct ParquetFileReader::Impl
  {
    std::string path;
    std::unique_ptr<parquet::arrow::FileReader> reader;
    std::shared_ptr<parquet::FileMetaData> file_metadata;
    ParquetSchema schema;
    std::vector<int> file_index; // per schema field: its field index in the file
    // unsupported and unsupported_problem run in parallel: entry i of each describes the same
    // column.
    std::vector<UnsupportedColumn> unsupported;
    std::vector<std::string> unsupported_problem;
    std::vector<std::string> names; // all top-level columns, in file order
    std::map<std::string, std::string> metadata;

    // A failed read of the system is the file being unreadable; Arrow reports damaged data (a
    // corrupt compressed page, say) as an IOError too, but without an error number.
    [[noreturn]] void fail(const arrow::Status& status) const
    {
      if (status.IsIOError() && arrow::internal::ErrnoFromStatus(status) != 0)
      {
        throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path, status.ToString());
      }
      throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path, status.ToString());
    }

    // Arrow sizes a dictionary by the value count its page declares before decoding it, so a few
    // damaged bytes could ask for gigabytes. A plain-encoded value takes a known least number of
    // bits, which bounds the count by the page's size. Data pages are skipped undecoded.
    void checkDictionaryPages(int group, int file_field) const
    {
      // For example, an INT64 dictionary page of 800 bytes may declare at most 800 * 8 / 64 = 100
      // values. A declared 101, or a negative count, throws ParseError.
      std::vector<int> leaves;
      collectLeafColumns(reader->manifest().schema_fields.at(static_cast<std::size_t>(file_field)), leaves);
      const auto row_group = reader->parquet_reader()->RowGroup(group);
      for (const int leaf : leaves)
      {
        const parquet::ColumnDescriptor& column = *file_metadata->schema()->Column(leaf);
        const std::int64_t value_bits = plainValueBits(column);
        auto pages = row_group->GetColumnPageReader(leaf);
        // The filter returns true for every data page, which makes the page reader skip it, so
        // only dictionary pages are read and nothing is decoded.
        pages->set_data_page_filter([](const parquet::DataPageStats&) { return true; });
        while (const auto page = pages->NextPage())
        {
          if (page->type() != parquet::PageType::DICTIONARY_PAGE) continue;
          const auto values = static_cast<std::int64_t>(static_cast<const parquet::DictionaryPage&>(*page).num_values());
          const std::int64_t bytes = page->size();
          if (values >= 0 && (value_bits == 0 || values <= bytes * 8 / value_bits)) continue;
          throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path,
                                      "column '" + column.path()->ToDotString() + "', row group " + std::to_string(group) +
                                        ": the dictionary page declares " + std::to_string(values) +
                                        " values in " + std::to_string(bytes) + " bytes");
        }
      }
    }

    // File field indices of the requested columns (all when empty), in order.
    std::vector<std::size_t> select(const std::vector<std::string>& columns) const
    {
      std::vector<std::size_t> selected;
      if (columns.empty())
      {
        // Reading all columns is refused when any column is unsupported, and the first recorded
        // problem is reported.
        if (!unsupported.empty())
        {
          throw Exception::ConversionError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path + ": " + unsupported_problem.front());
        }
        for (std::size_t i = 0; i < schema.fields.size(); ++i) selected.push_back(i);
        return selected;
      }
      for (const auto& name : columns)
      {
        // A requested name is either modelled and selected, unsupported and reported with its
        // reason, or absent and reported as ElementNotFound. A name listed twice is selected
        // twice.
        const long index = schema.indexOf(name);
        if (index >= 0)
        {
          selected.push_back(static_cast<std::size_t>(index));
          continue;
        }
        for (std::size_t i = 0; i < unsupported.size(); ++i)
        {
          if (unsupported[i].name == name)
          {
            throw Exception::ConversionError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path + ": " + unsupported_problem[i]);
          }
        }
        throw Exception::ElementNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, name);
      }
      return selected;
    }

    // Reads the selected columns of one row group, or of all when row_group < 0.
    ParquetTable read(const std::vector<std::string>& columns, int row_group)
    {
      ParquetTable table;
      for (const std::size_t index : select(columns))
      {
        ParquetColumn column(schema.fields[index]);
        // Whole columns are read row group by row group, so Arrow's decoded copy never exceeds one group.
        const int first_group = row_group < 0 ? 0 : row_group;
        const int end_group = row_group < 0 ? file_metadata->num_row_groups() : row_group + 1;
        // The row count comes from the file: a hint for the first allocation, never trusted whole.
        const std::int64_t declared_rows =
          row_group < 0 ? file_metadata->num_rows() : file_metadata->RowGroup(row_group)->num_rows();
        // For example, a file declaring 5 million rows reserves 1 << 20 = 1048576 rows, and a
        // negative count reserves nothing. Further growth follows the rows actually decoded.
        column.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(declared_rows, 0, std::int64_t{1} << 20)));
        for (int group = first_group; group < end_group; ++group)
        {
          std::shared_ptr<arrow::ChunkedArray> chunks;
          try
          {
            // The dictionary check runs before Arrow decodes the same group, so an inflated
            // declared count is refused before Arrow allocates for it.
            checkDictionaryPages(group, file_index[index]);
            const arrow::Status status = reader->RowGroup(group)->Column(file_index[index])->Read(&chunks);
            if (!status.ok()) fail(status);
          }
          catch (const Exception::BaseException&)
          {
            // Exceptions from this library pass through unchanged. Any other exception thrown by
            // Arrow or Parquet becomes a ParseError naming the file.
            throw;
          }
          catch (const std::exception& e)
          {
            throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path, e.what());
          }
          // Arrow may split one row group's column into several chunks, and each chunk is appended
          // in order.
          for (const auto& chunk : chunks->chunks()) appendArray(*chunk, column);
        }
        table.addColumn(std::move(column));
      }
      // A damaged file can decode to columns of different lengths; rows are read across columns.
      for (std::size_t i = 1; i < table.columnCount(); ++i)
      {
        if (table.column(i).size() != table.rowCount())
        {
          throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path,
                                      "the columns hold different numbers of rows");
        }
      }
      // The file's key/value metadata is copied into every table read, whatever columns or row
      // group were chosen.
      table.metadata() = metadata;
      return table;
    }
  };

  ParquetFileReader::ParquetFileReader() = default;
  ParquetFileReader::ParquetFileReader(const std::string& path) { open(path); }
  ParquetFileReader::~ParquetFileReader() = default;
  ParquetFileReader::ParquetFileReader(ParquetFileReader&&) noexcept = default;
  ParquetFileReader& ParquetFileReader::operator=(ParquetFileReader&&) noexcept = default;

  void ParquetFileReader::open(const std::string& path)
  {
    // The previous file is released first, so a failed open leaves the reader closed rather than
    // still on the old file.
    impl_.reset();
    std::error_code ec;
    // With the error_code overloads, a status that cannot be determined counts as nonexistent and
    // gives FileNotFound instead of a filesystem exception.
    const auto status = fs::status(path, ec);
    if (!fs::exists(status)) throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path);
    if (!fs::is_regular_file(status))
    {
      throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path, "not a regular file");
    }
    // On error, the error_code overload of file_size returns the largest uintmax_t, so only a size
    // actually read as 0 gives FileEmpty.
    if (fs::file_size(path, ec) == 0) throw Exception::FileEmpty(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path);

    auto impl = std::make_unique<Impl>();
    impl->path = path;
    auto file = arrow::io::ReadableFile::Open(path);
    if (!file.ok())
    {
      throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path, file.status().message());
    }
    std::shared_ptr<arrow::Schema> arrow_schema;
    try
    {
      // The system allocator returns freed decode buffers at once; Arrow's pools keep them, which
      // raises the peak when several readers decode in parallel. Pages that carry a checksum are
      // verified, so damaged data is refused instead of read as other numbers.
      parquet::ReaderProperties properties(arrow::system_memory_pool());
      properties.set_page_checksum_verification(true);
      parquet::arrow::FileReaderBuilder builder;
      // ValueUnsafe is reached only after file.ok() was checked above.
      const arrow::Status opened = builder.Open(std::move(file).ValueUnsafe(), properties);
      if (!opened.ok()) throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path, opened.message());
      // The builder gets the same pool, so the Arrow arrays built from decoded pages also come
      // from the system allocator.
      builder.memory_pool(arrow::system_memory_pool());
      const arrow::Status built = builder.Build(&impl->reader);
      if (!built.ok()) throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path, built.message());
      const arrow::Status schema_status = impl->reader->GetSchema(&arrow_schema);
      if (!schema_status.ok()) impl->fail(schema_status);
      impl->file_metadata = impl->reader->parquet_reader()->metadata();
    }
    catch (const Exception::BaseException&)
    {
      throw;
    }
    catch (const std::exception& e)
    {
      throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path, e.what());
    }

    // Each top-level field is either modelled, with file_index recording its file position, or
    // recorded as unsupported; names keeps every field. For example, fields a, b (uint64) and c
    // give schema a, c with file_index 0, 2.
    for (int i = 0; i < arrow_schema->num_fields(); ++i)
    {
      const auto& field = *arrow_schema->field(i);
      impl->names.push_back(field.name());
      std::string problem;
      if (auto modelled = modelledField(field, field.name(), problem))
      {
        impl->schema.fields.push_back(std::move(*modelled));
        impl->file_index.push_back(i);
      }
      else
      {
        impl->unsupported.push_back({field.name(), field.type()->ToString()});
        impl->unsupported_problem.push_back(problem);
      }
    }
    if (const auto& pairs = impl->file_metadata->key_value_metadata())
    {
      for (std::int64_t i = 0; i < pairs->size(); ++i)
      {
        // The ARROW:schema entry is Arrow's own serialized schema rather than user metadata, so it
        // is left out.
        if (pairs->key(i) != "ARROW:schema") impl->metadata[pairs->key(i)] = pairs->value(i);
      }
    }
    // impl_ is set only after every step has succeeded, so an open that throws leaves the reader
    // closed.
    impl_ = std::move(impl);
  }

  bool ParquetFileReader::isOpen() const { return impl_ != nullptr; }

  namespace
  {
    [[noreturn]] void throwNotOpen()
    {
      throw Exception::Precondition(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "no Parquet file is open");
    }
  } // namespace

  const std::string& ParquetFileReader::path() const
  {
    if (!impl_) throwNotOpen();
    return impl_->path;
  }

  const ParquetSchema& ParquetFileReader::schema() const
  {
    if (!impl_) throwNotOpen();
    return impl_->schema;
  }

  const std::vector<ParquetFileReader::UnsupportedColumn>& ParquetFileReader::unsupportedColumns() const
  {
    if (!impl_) throwNotOpen();
    return impl_->unsupported;
  }

  const std::map<std::string, std::string>& ParquetFileReader::metadata() const
  {
    if (!impl_) throwNotOpen();
    return impl_->metadata;
  }

  const std::vector<std::string>& ParquetFileReader::columnNames() const
  {
    if (!impl_) throwNotOpen();
    return impl_->names;
  }

  std::int64_t ParquetFileReader::rowCount() const
  {
    if (!impl_) throwNotOpen();
    return impl_->file_metadata->num_rows();
  }

  int ParquetFileReader::rowGroupCount() const
  {
    if (!impl_) throwNotOpen();
    return impl_->file_metadata->num_row_groups();
  }

  std::int64_t ParquetFileReader::rowGroupRowCount(int row_group) const
  {
    // rowGroupCount() throws Precondition when no file is open, so this check also covers a closed
    // reader.
    if (row_group < 0 || row_group >= rowGroupCount())
    {
      throw Exception::OutOfRange(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                  "row group " + std::to_string(row_group) + " of " + impl_->path + ", which has " +
                                    std::to_string(rowGroupCount()));
    }
    return impl_->file_metadata->RowGroup(row_group)->num_rows();
  }

  ParquetTable ParquetFileReader::readTable(const std::vector<std::string>& columns)
  {
    if (!impl_) throwNotOpen();
    return impl_->read(columns, -1);
  }

  ParquetTable ParquetFileReader::readRowGroup(int row_group, const std::vector<std::string>& columns)
  {
    // Called only for its checks: it throws for a closed reader or an index out of range.
    rowGroupRowCount(row_group); // checks the index
    return impl_->read(columns, row_group);
  }

  ParquetColumn ParquetFileReader::readColumn(const std::string& name)
  {
    ParquetTable table = readTable({name});
    // readTable with a single name yields exactly one column or throws, so column 0 is the one
    // requested.
    return std::move(table.column(0));
  }

  ParquetColumn ParquetFileReader::readColumnAsText(const std::string& name)
  {
    if (!impl_) throwNotOpen();
    const auto& names = impl_->names;
    const auto position = std::find(names.begin(), names.end(), name);
    if (position == names.end()) throw Exception::ElementNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, name);
    // names holds every top-level field in file order, so this position is also the file field
    // index, and unsupported columns can be read too.
    const int index = static_cast<int>(position - names.begin());
    ParquetColumn column(ParquetField::scalar(name, ParquetType::String, true));
    const auto append_bytes = [&](std::string_view bytes) {
      std::string text;
      text.reserve(bytes.size());
      for (const char c : bytes)
      {
        const auto byte = static_cast<unsigned char>(c);
        // Backslashes are doubled so that they cannot be confused with an escape. Printable ASCII
        // is kept, and every other byte becomes \x with two lower-case hex digits, so byte 10
        // becomes "\x0a".
        if (c == '\\') text += "\\\\";
        else if (byte >= 0x20 && byte < 0x7f) text += c;
        else
        {
          static const char digits[] = "0123456789abcdef";
          text += "\\x";
          text += digits[byte >> 4];
          text += digits[byte & 15];
        }
      }
      column.append(text);
    };
    for (int group = 0; group < impl_->file_metadata->num_row_groups(); ++group)
    {
      std::shared_ptr<arrow::ChunkedArray> chunks;
      try
      {
        // The Arrow array is read as stored, without modelling, so a column of any Arrow type can
        // be turned into text.
        impl_->checkDictionaryPages(group, index);
        if (const auto status = impl_->reader->RowGroup(group)->Column(index)->Read(&chunks); !status.ok()) impl_->fail(status);
      }
      catch (const Exception::BaseException&)
      {
        throw;
      }
      catch (const std::exception& e)
      {
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, impl_->path, e.what());
      }
      for (const auto& chunk : chunks->chunks())
      {
        const auto type = chunk->type_id();
        // Binary values go through the escaping above because their bytes need not be text; every
        // other type uses the scalar's ToString.
        const bool binary = type == arrow::Type::BINARY || type == arrow::Type::LARGE_BINARY ||
                            type == arrow::Type::FIXED_SIZE_BINARY || type == arrow::Type::BINARY_VIEW;
        for (std::int64_t i = 0; i < chunk->length(); ++i)
        {
          if (chunk->IsNull(i))
          {
            // Null rows stay null in the text column, which is nullable.
            column.appendNull();
            continue;
          }
          auto scalar = chunk->GetScalar(i);
          if (!scalar.ok()) impl_->fail(scalar.status());
          if (binary)
          {
            const auto& value = static_cast<const arrow::BaseBinaryScalar&>(**scalar).value;
            // A binary scalar without a value buffer becomes the empty string.
            append_bytes(value ? std::string_view(reinterpret_cast<const char*>(value->data()), static_cast<std::size_t>(value->size()))
                               : std::string_view());
          }
          else column.append((*scalar)->ToString());
        }
      }
    }
    return column;
  }
} // namespace Zelvor
