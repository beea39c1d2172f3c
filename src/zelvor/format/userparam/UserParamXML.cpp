/*
 * Writes meta values as XML attributes and reads them back. Scalars use DataValue::toString; lists
 * are written bracketed with ", " separators, and only string list items are backslash-escaped. On
 * reading, parse chooses the value by the type text. Both list kinds are split by splitList:
 * string lists with unescaping, and numeric lists split plainly at every comma. write and
 * writeValueAttributes produce the attribute text, and read and parse turn it back into a
 * DataValue.
 */
#include <zelvor/base/Exception.h>
#include <zelvor/base/StringUtils.h>
#include <zelvor/format/userparam/UserParamXML.h>

#include <zelvor/format/xml/XMLHandler.h>
#include <zelvor/format/xml/XMLEscape.h>

#include <string>
#include <vector>

namespace Zelvor::UserParamXML
{
  namespace
  {
    std::string escapeItem(const std::string& item)
    {
      std::string out;
      out.reserve(item.size());
      for (char c : item)
      {
        // Each item {"a,b", "c"} becomes "a\,b" and "c", giving "[a\,b, c]", so an embedded comma
        // is not taken as a separator when read.
        if (c == '\\' || c == ',') out += '\\';
        out += c;
      }
      return out;
    }

    std::string listText(const DataValue& value)
    {
      std::string text = "[";
      bool first = true;
      auto separator = [&] {
        if (!first) text += ", ";
        first = false;
      };
      switch (value.valueType())
      {
        case ParamValue::STRING_LIST:
          for (const auto& s : value.stringList())
          {
            separator();
            text += escapeItem(s);
          }
          break;
        case ParamValue::INT_LIST:
          for (auto v : value.intList())
          {
            separator();
            // Widened to int64, so each element is written as a whole number.
            StringUtils::appendToStr(text, std::int64_t(v));
          }
          break;
        // Only list types reach listText, so this branch handles double lists.
        default:
          for (double v : value.doubleList())
          {
            separator();
            StringUtils::appendToStr(text, v, true);
          }
          break;
      }
      return text + "]";
    }

    // Splits "[a, b]" at unescaped commas; items are trimmed.
    std::vector<std::string> splitList(std::string_view text, bool unescape)
    {
      std::string_view body = StringUtils::trimView(text);
      // Brackets are removed only when both are present; otherwise the whole trimmed text is
      // split.
      if (body.size() >= 2 && body.front() == '[' && body.back() == ']') body = body.substr(1, body.size() - 2);
      std::vector<std::string> items;
      // "[]" or "[  ]" gives no items rather than one empty item.
      if (StringUtils::trimView(body).empty()) return items;
      std::string current;
      for (std::size_t i = 0; i < body.size(); ++i)
      {
        const char c = body[i];
        // A backslash at the very end has nothing after it and is kept as a literal character by
        // the append below.
        if (unescape && c == '\\' && i + 1 < body.size())
        {
          current += body[++i];
          continue;
        }
        if (c == ',')
        {
          items.push_back(current);
          current.clear();
          continue;
        }
        current += c;
      }
      // The text after the last comma is always an item, so "a," gives "a" and "".
      items.push_back(current);
      for (auto& item : items)
      {
        // Trim only the blank that follows a separator and surrounding whitespace.
        const auto first = item.find_first_not_of(" \t\r\n");
        const auto last = item.find_last_not_of(" \t\r\n");
        item = first == std::string::npos ? std::string() : item.substr(first, last - first + 1);
      }
      return items;
    }
  } // namespace

  const char* typeName(const DataValue& value)
  {
    switch (value.valueType())
    {
      case ParamValue::INT_VALUE: return "int";
      case ParamValue::DOUBLE_VALUE: return "float";
      case ParamValue::STRING_LIST: return "stringList";
      case ParamValue::INT_LIST: return "intList";
      case ParamValue::DOUBLE_LIST: return "floatList";
      // Covers plain strings and any other type, which are written as text.
      default: return "string";
    }
  }

  std::string valueText(const DataValue& value)
  {
    switch (value.valueType())
    {
      case ParamValue::STRING_LIST:
      case ParamValue::INT_LIST:
      case ParamValue::DOUBLE_LIST: return listText(value);
      default: return value.toString(true);
    }
  }

  void writeValueAttributes(std::ostream& os, const DataValue& value)
  {
    os << "type=\"" << typeName(value) << "\" value=\"";
    switch (value.valueType())
    {
      case ParamValue::STRING_LIST:
      case ParamValue::INT_LIST:
      // The list text is XML-escaped in addition to the backslash escaping done inside listText.
      case ParamValue::DOUBLE_LIST: XMLEscape::writeAttribute(os, listText(value)); break;
      default: XMLEscape::writeAttribute(os, value.toString(true)); break;
    }
    os << '"';
    // Written only when the value carries a unit, so values without a unit have no unitAccession
    // attribute.
    if (value.hasUnit()) os << " unitAccession=\"" << XMLEscape::attribute(value.getUnitAccession()) << '"';
  }

  void write(std::ostream& os, const MetaInfoInterface& meta, int indent, std::string_view element)
  {
    if (meta.isMetaEmpty()) return;
    const std::string pad(std::size_t(indent), '\t');
    for (const auto& [key, value] : meta.getMetaEntries())
    {
      os << pad << '<' << element << ' ';
      writeValueAttributes(os, value);
      os << " name=\"";
      XMLEscape::writeAttribute(os, key);
      os << "\"/>\n";
    }
  }

  DataValue parse(std::string_view type, std::string_view value)
  {
    // Blanks around the number are trimmed before conversion.
    if (type == "int") return DataValue(static_cast<long long>(StringUtils::toInt64(StringUtils::trimView(value))));
    if (type == "float" || type == "double") return DataValue(StringUtils::toDouble(StringUtils::trimView(value)));
    // Only string lists are unescaped; numeric items contain no backslashes.
    if (type == "stringList") return DataValue(splitList(value, true));
    if (type == "intList")
    {
      std::vector<long long> values;
      for (const auto& item : splitList(value, false)) values.push_back(StringUtils::toInt64(item));
      return DataValue(values);
    }
    if (type == "floatList" || type == "doubleList")
    {
      std::vector<double> values;
      for (const auto& item : splitList(value, false)) values.push_back(StringUtils::toDouble(item));
      return DataValue(std::move(values));
    }
    // Any other type, including "string" and unknown names, keeps the value text unchanged.
    return DataValue(std::string(value));
  }
  std::pair<std::string, DataValue> read(const Internal::XMLHandler& handler, const Internal::XMLAttributes& attributes)
  {
    std::string key, type, value, unit;
    attributes.valueUTF8("name", key);
    attributes.valueUTF8("type", type);
    attributes.valueUTF8("value", value);
    DataValue parsed;
    try
    {
      parsed = parse(type, value);
    }
    catch (const Exception::BaseException& e)
    {
      handler.fatalError("invalid value of UserParam '" + key + "': " + e.what());
    }
    // A unit is set only when the attribute is present and not empty.
    if (attributes.valueUTF8("unitAccession", unit) && !unit.empty())
    {
      parsed.setUnitAccession(unit);
    }
    return {std::move(key), std::move(parsed)};
  }
} // namespace Zelvor::UserParamXML
