/*
 * Builds one column in memory in a columnar layout. Scalar values sit in one vector per type.
 * Strings and lists keep an offsets vector whose entries i and i + 1 bound row i, and lists and
 * structs hold child columns. Rows are added with append, appendNull, endListRow or endStructRow,
 * and a list or struct row is closed only after its children have received their values. Validity
 * bytes are created lazily at the first null, so an empty validity vector means every row is
 * valid. validate() walks the tree and reports the first inconsistency with a path to the nested
 * column.
 */
#include <zelvor/format/parquet/ParquetColumn.h>

#include <zelvor/base/Exception.h>

#include <algorithm>
#include <functional>
#include <type_traits>
#include <utility>

namespace Zelvor
{
  namespace
  {
    // Depends on T, so the static_assert in values() fails only when an unsupported type is
    // actually instantiated, not for every instantiation.
    template <class> inline constexpr bool unsupported_value_type = false;

    // Reports a broken layout found by validate_; the path names the nested column, a list element
    // as name[] and a struct member as name.member.
    [[noreturn]] void throwInconsistent(const std::string& path, const std::string& problem)
    {
      throw Exception::ConversionError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "column '" + path + "': " + problem);
    }
  } // namespace

  // Sets up the empty column: strings and lists start with the single offset 0, so after n rows
  // offsets_ has n + 1 entries. Lists need exactly one element field, structs at least one member
  // and scalars none.
  ParquetColumn::ParquetColumn(ParquetField field) : field_(std::move(field))
  {
    switch (field_.type)
    {
      case ParquetType::String:
        offsets_.push_back(0);
        break;
      case ParquetType::List:
        if (field_.children.size() != 1)
        {
          throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                           "list column '" + field_.name + "' needs exactly one element field");
        }
        offsets_.push_back(0);
        // Child columns are built from their fields, so the same checks run recursively for nested
        // fields.
        children_.emplace_back(field_.children.front());
        break;
      case ParquetType::Struct:
        if (field_.children.empty())
        {
          throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                           "struct column '" + field_.name + "' needs at least one member");
        }
        children_.reserve(field_.children.size());
        for (const auto& member : field_.children) children_.emplace_back(member);
        break;
      default:
        if (!field_.children.empty())
        {
          throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                           "scalar column '" + field_.name + "' cannot have children");
        }
        break;
    }
  }

  // Rows are counted from the storage that grows per row: the value vector for scalars, the
  // offsets minus the leading 0 for strings and lists, and the first member for structs, which the
  // constructor guarantees exists.
  std::size_t ParquetColumn::size() const
  {
    switch (field_.type)
    {
      case ParquetType::Bool: return bools_.size();
      case ParquetType::Int32: return int32s_.size();
      case ParquetType::Int64: return int64s_.size();
      case ParquetType::Float: return floats_.size();
      case ParquetType::Double: return doubles_.size();
      case ParquetType::String:
      case ParquetType::List: return offsets_.empty() ? 0 : offsets_.size() - 1;
      case ParquetType::Struct: return children_.front().size();
    }
    // Reached only for a type value outside the listed cases.
    return 0;
  }

  std::size_t ParquetColumn::nullCount() const
  {
    // Counts zero bytes; with no validity vector, meaning no null has been appended yet, this is
    // 0.
    return static_cast<std::size_t>(std::count(validity_.begin(), validity_.end(), std::uint8_t{0}));
  }

  // Guards each typed accessor and appender; the message names the stored type and the one
  // requested.
  void ParquetColumn::requireType_(ParquetType type, const char* what) const
  {
    if (field_.type != type)
    {
      throw Exception::Precondition(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                    "column '" + field_.name + "' holds " + parquetTypeName(field_.type) + ", not " + what);
    }
  }

  template <class T> const std::vector<T>& ParquetColumn::values() const
  {
    // The branch is picked at compile time from T, and bools are kept as one uint8_t per row; the
    // run-time check then confirms the column's declared type matches.
    if constexpr (std::is_same_v<T, std::uint8_t>)
    {
      requireType_(ParquetType::Bool, "bool");
      return bools_;
    }
    else if constexpr (std::is_same_v<T, std::int32_t>)
    {
      requireType_(ParquetType::Int32, "int32");
      return int32s_;
    }
    else if constexpr (std::is_same_v<T, std::int64_t>)
    {
      requireType_(ParquetType::Int64, "int64");
      return int64s_;
    }
    else if constexpr (std::is_same_v<T, float>)
    {
      requireType_(ParquetType::Float, "float");
      return floats_;
    }
    else if constexpr (std::is_same_v<T, double>)
    {
      requireType_(ParquetType::Double, "double");
      return doubles_;
    }
    else
    {
      static_assert(unsupported_value_type<T>, "no Parquet column stores this value type");
    }
  }

  template <class T> std::vector<T>& ParquetColumn::values()
  {
    // Shares the type check of the const overload and drops const from its result, since *this is
    // not const here.
    return const_cast<std::vector<T>&>(std::as_const(*this).values<T>());
  }

  // The template is defined in this file, so only these five value types, in const and mutable
  // form, can be used from other files.
  template const std::vector<std::uint8_t>& ParquetColumn::values<std::uint8_t>() const;
  template const std::vector<std::int32_t>& ParquetColumn::values<std::int32_t>() const;
  template const std::vector<std::int64_t>& ParquetColumn::values<std::int64_t>() const;
  template const std::vector<float>& ParquetColumn::values<float>() const;
  template const std::vector<double>& ParquetColumn::values<double>() const;
  template std::vector<std::uint8_t>& ParquetColumn::values<std::uint8_t>();
  template std::vector<std::int32_t>& ParquetColumn::values<std::int32_t>();
  template std::vector<std::int64_t>& ParquetColumn::values<std::int64_t>();
  template std::vector<float>& ParquetColumn::values<float>();
  template std::vector<double>& ParquetColumn::values<double>();

  const std::vector<std::int64_t>& ParquetColumn::offsets() const
  {
    // Strings pass directly; any other type goes through the List check, which throws with "string
    // or list" unless the column is a list.
    if (field_.type != ParquetType::String) requireType_(ParquetType::List, "string or list");
    return offsets_;
  }

  std::vector<std::int64_t>& ParquetColumn::offsets() { return const_cast<std::vector<std::int64_t>&>(std::as_const(*this).offsets()); }

  const std::string& ParquetColumn::chars() const
  {
    requireType_(ParquetType::String, "string");
    return chars_;
  }

  std::string& ParquetColumn::chars() { return const_cast<std::string&>(std::as_const(*this).chars()); }

  // Row is not bounds-checked and must be below size(). Example: chars "abcde" with offsets {0, 3,
  // 5} give row 1 starting at 3 with length 5 - 3 = 2, that is "de".
  std::string_view ParquetColumn::stringAt(std::size_t row) const
  {
    requireType_(ParquetType::String, "string");
    const auto begin = offsets_[row];
    return std::string_view(chars_.data() + begin, static_cast<std::size_t>(offsets_[row + 1] - begin));
  }

  // The element column holds the elements of all rows back to back; offsets_ splits them into
  // rows.
  const ParquetColumn& ParquetColumn::elements() const
  {
    requireType_(ParquetType::List, "list");
    return children_.front();
  }

  ParquetColumn& ParquetColumn::elements() { return const_cast<ParquetColumn&>(std::as_const(*this).elements()); }

  std::size_t ParquetColumn::listSize(std::size_t row) const
  {
    requireType_(ParquetType::List, "list");
    // Like stringAt, row must be below size(); offsets {0, 2, 2, 5} give sizes 2, 0 and 3.
    return static_cast<std::size_t>(offsets_[row + 1] - offsets_[row]);
  }

  const ParquetColumn& ParquetColumn::child(std::size_t index) const
  {
    requireType_(ParquetType::Struct, "struct");
    if (index >= children_.size())
    {
      throw Exception::OutOfRange(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                  "struct column '" + field_.name + "' has no member " + std::to_string(index));
    }
    return children_[index];
  }

  ParquetColumn& ParquetColumn::child(std::size_t index) { return const_cast<ParquetColumn&>(std::as_const(*this).child(index)); }

  const ParquetColumn& ParquetColumn::child(const std::string& name) const
  {
    requireType_(ParquetType::Struct, "struct");
    // Linear search returning the first member with that name; a miss throws ElementNotFound with
    // the struct and member names joined by a dot.
    for (const auto& member : children_)
    {
      if (member.name() == name) return member;
    }
    throw Exception::ElementNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, field_.name + "." + name);
  }

  ParquetColumn& ParquetColumn::child(const std::string& name) { return const_cast<ParquetColumn&>(std::as_const(*this).child(name)); }

  void ParquetColumn::markValid_()
  {
    // Only once a null has created the validity vector does a valid row need its own 1 byte.
    if (!validity_.empty()) validity_.push_back(1);
  }

  void ParquetColumn::markNull_()
  {
    // The first null backfills 1 for every existing row. size() must still exclude the new row
    // here, which is why appendNull calls this before appendPlaceholder_. Example: three valid
    // rows and then a null give validity {1, 1, 1, 0}.
    if (validity_.empty()) validity_.assign(size(), 1);
    validity_.push_back(0);
  }

  void ParquetColumn::append(bool value)
  {
    requireType_(ParquetType::Bool, "bool");
    markValid_();
    bools_.push_back(value ? 1 : 0);
  }

  void ParquetColumn::append(std::int32_t value)
  {
    // An int32 appended to an Int64 column is widened instead of rejected; an int64 appended to an
    // Int32 column still throws.
    if (field_.type == ParquetType::Int64) return append(static_cast<std::int64_t>(value));
    requireType_(ParquetType::Int32, "int32");
    markValid_();
    int32s_.push_back(value);
  }

  void ParquetColumn::append(std::int64_t value)
  {
    requireType_(ParquetType::Int64, "int64");
    markValid_();
    int64s_.push_back(value);
  }

  void ParquetColumn::append(float value)
  {
    // A float appended to a Double column is widened in the same way.
    if (field_.type == ParquetType::Double) return append(static_cast<double>(value));
    requireType_(ParquetType::Float, "float");
    markValid_();
    floats_.push_back(value);
  }

  void ParquetColumn::append(double value)
  {
    requireType_(ParquetType::Double, "double");
    markValid_();
    doubles_.push_back(value);
  }

  void ParquetColumn::append(std::string_view value)
  {
    requireType_(ParquetType::String, "string");
    markValid_();
    // The new end offset is the total character count: appending "ab" then "cde" gives offsets {0,
    // 2, 5}.
    chars_.append(value);
    offsets_.push_back(static_cast<std::int64_t>(chars_.size()));
  }

  // Closes a list row whose elements were already appended to elements(). The offset is the
  // element column's current size, so with 2 earlier elements and 3 new ones the row spans 2 to 5.
  void ParquetColumn::endListRow()
  {
    requireType_(ParquetType::List, "list");
    markValid_();
    offsets_.push_back(static_cast<std::int64_t>(children_.front().size()));
  }

  // Closes a struct row after the caller has appended one value to each member. It adds no values
  // itself; it only checks that every member has as many rows as the first member and records
  // validity.
  void ParquetColumn::endStructRow()
  {
    requireType_(ParquetType::Struct, "struct");
    const std::size_t rows = children_.front().size();
    for (const auto& member : children_)
    {
      if (member.size() != rows)
      {
        throw Exception::Precondition(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                      "struct column '" + field_.name + "': member '" + member.name() + "' holds " +
                                        std::to_string(member.size()) + " rows, member '" + children_.front().name() +
                                        "' " + std::to_string(rows));
      }
    }
    markValid_();
  }

  void ParquetColumn::appendNull()
  {
    // Nulls are refused on non-nullable columns; otherwise a placeholder value keeps the value
    // vectors at one entry per row.
    if (!field_.nullable)
    {
      throw Exception::Precondition(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                    "column '" + field_.name + "' is not nullable");
    }
    markNull_();
    appendPlaceholder_();
  }

  void ParquetColumn::appendPlaceholder_()
  {
    switch (field_.type)
    {
      case ParquetType::Bool: bools_.push_back(0); break;
      case ParquetType::Int32: int32s_.push_back(0); break;
      case ParquetType::Int64: int64s_.push_back(0); break;
      case ParquetType::Float: floats_.push_back(0.0f); break;
      case ParquetType::Double: doubles_.push_back(0.0); break;
      case ParquetType::String:
      // Repeating the last offset gives a row of length 0 without touching the characters or the
      // elements.
      case ParquetType::List: offsets_.push_back(offsets_.back()); break;
      case ParquetType::Struct:
        // Every member also gets a row: nullable members a real null, the others a valid
        // placeholder, since appendNull would throw for them.
        for (auto& member : children_)
        {
          if (member.field_.nullable)
          {
            member.appendNull();
          }
          else
          {
            member.markValid_();
            member.appendPlaceholder_();
          }
        }
        break;
    }
  }

  void ParquetColumn::reserve(std::size_t rows)
  {
    switch (field_.type)
    {
      case ParquetType::Bool: bools_.reserve(rows); break;
      case ParquetType::Int32: int32s_.reserve(rows); break;
      case ParquetType::Int64: int64s_.reserve(rows); break;
      case ParquetType::Float: floats_.reserve(rows); break;
      case ParquetType::Double: doubles_.reserve(rows); break;
      case ParquetType::String:
      // Lists reserve only their offsets because the element count per row is unknown; string
      // characters are not reserved either.
      case ParquetType::List: offsets_.reserve(rows + 1); break;
      case ParquetType::Struct:
        for (auto& member : children_) member.reserve(rows);
        break;
    }
  }

  void ParquetColumn::clear()
  {
    validity_.clear();
    bools_.clear();
    int32s_.clear();
    int64s_.clear();
    floats_.clear();
    doubles_.clear();
    chars_.clear();
    offsets_.clear();
    // Restores the initial 0 offset so the cleared column matches a freshly constructed one;
    // children are cleared but kept, so the field layout is unchanged.
    if (field_.type == ParquetType::String || field_.type == ParquetType::List) offsets_.push_back(0);
    for (auto& member : children_) member.clear();
  }

  void ParquetColumn::validate() const { validate_(field_.name); }

  // Checks run outermost first, and the path grows with "[]" for list elements and "." plus the
  // member name, so errors name the nested column.
  void ParquetColumn::validate_(const std::string& path) const
  {
    const std::size_t rows = size();
    if (field_.type == ParquetType::String || field_.type == ParquetType::List)
    {
      if (offsets_.empty() || offsets_.front() != 0) throwInconsistent(path, "offsets must start at 0");
      // adjacent_find with greater finds the first pair in which an offset exceeds the one after
      // it.
      if (std::adjacent_find(offsets_.begin(), offsets_.end(), std::greater<>()) != offsets_.end())
      {
        throwInconsistent(path, "offsets decrease");
      }
      // The last offset must equal the character count for strings or the element count for lists.
      const std::size_t end = field_.type == ParquetType::String ? chars_.size() : children_.front().size();
      if (static_cast<std::size_t>(offsets_.back()) != end)
      {
        throwInconsistent(path, "last offset " + std::to_string(offsets_.back()) + " does not match " + std::to_string(end) +
                                  (field_.type == ParquetType::String ? " characters" : " elements"));
      }
    }
    // An absent validity vector is allowed and means the column has no nulls.
    if (!validity_.empty() && validity_.size() != rows)
    {
      throwInconsistent(path, std::to_string(validity_.size()) + " validity entries for " + std::to_string(rows) + " rows");
    }
    if (!field_.nullable && nullCount() > 0) throwInconsistent(path, "holds nulls but is not nullable");
    if (field_.type == ParquetType::List)
    {
      children_.front().validate_(path + "[]");
    }
    else if (field_.type == ParquetType::Struct)
    {
      for (const auto& member : children_)
      {
        // Each member must have as many rows as the struct, which is the first member's count,
        // before its own contents are checked.
        if (member.size() != rows)
        {
          throwInconsistent(path + "." + member.name(),
                            std::to_string(member.size()) + " rows in a struct of " + std::to_string(rows));
        }
        member.validate_(path + "." + member.name());
      }
    }
  }
} // namespace Zelvor
