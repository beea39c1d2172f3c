/*
 * Converts a Param tree to JSON text and reads such text back into an existing Param. Writing
 * walks every entry under the instance prefix and places its value, converted by valueToJSON,
 * under either a flattened key or a chain of nested objects. Reading parses with a depth bound,
 * maps every name a member may use to its full key, then lets a Loader walk the document
 * recursively, converting each member to the current value type of its parameter and updating that
 * one parameter. Unknown members are collected and warned about once at the end, and bad values
 * make the result false without stopping the walk.
 */
#include <zelvor/format/param/ParamJSONFile.h>
#include <zelvor/format/param/ParamEntryKinds.h>

#include <zelvor/base/AtomicFileWriter.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/Param.h>
#include <zelvor/base/StringUtils.h>
#include <zelvor/format/param/ToolInfo.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

namespace Zelvor
{
  // The entry kinds shared by every parameter and description file.
  using namespace Internal;

  namespace
  {
    using ordered_json = nlohmann::ordered_json;
    using json = nlohmann::json;


    // JSON numbers cannot hold NaN or infinities, so these become the strings "NaN", "Infinity"
    // and "-Infinity". Every finite value stays a number.
    ordered_json doubleToJSON(double v)
    {
      if (std::isnan(v))
      {
        return "NaN";
      }
      if (std::isinf(v))
      {
        return v > 0 ? "Infinity" : "-Infinity";
      }
      return v;
    }

    // An ordered_json keeps insertion order, so "class" is written before "path", e.g. {"class":
    // "File", "path": "a.mzML"}.
    ordered_json fileObject(const std::string& path)
    {
      ordered_json file = ordered_json::object();
      file["class"] = "File";
      file["path"] = path;
      return file;
    }

    // Chooses the JSON form from the value's type. Text entries also depend on their tags: the
    // flag test runs before the "input file" test, so a flag becomes a boolean even when it
    // carries that tag.
    ordered_json valueToJSON(const Param::ParamEntry& entry)
    {
      const ParamValue& value = entry.value;
      const bool input_file = entry.hasTag("input file");
      switch (value.valueType())
      {
        case ParamValue::STRING_VALUE:
        {
          const std::string& text = value.toText();
          if (isFlagEntry(entry))
          {
            return value.toBool();
          }
          if (input_file)
          {
            // CWL job files have no empty File: an unset input is null (the default stays).
            return text.empty() ? ordered_json(nullptr) : fileObject(text);
          }
          return text;
        }
        case ParamValue::INT_VALUE:
          // Integers go out through long long to a 64-bit JSON integer.
          return static_cast<std::int64_t>(static_cast<long long>(value));
        case ParamValue::DOUBLE_VALUE:
          return doubleToJSON(static_cast<double>(value));
        case ParamValue::STRING_LIST:
        {
          ordered_json array = ordered_json::array();
          for (const auto& text : value.stringList())
          {
            array.push_back(input_file ? fileObject(text) : ordered_json(text));
          }
          return array;
        }
        case ParamValue::INT_LIST:
        {
          ordered_json array = ordered_json::array();
          for (auto v : value.intList())
          {
            array.push_back(v);
          }
          return array;
        }
        case ParamValue::DOUBLE_LIST:
        {
          ordered_json array = ordered_json::array();
          for (auto v : value.doubleList())
          {
            array.push_back(doubleToJSON(v));
          }
          return array;
        }
        // An empty value breaks out of the switch and is written as null.
        case ParamValue::EMPTY_VALUE:
          break;
      }
      return nullptr;
    }

    // Parameter files are a few levels deep; deeper documents are refused while parsing, before
    // the walk over the values (recursive) could exhaust the stack.
    constexpr int MAX_JSON_DEPTH = 64;
    // Thrown from the parse callback and caught apart from json::exception, so loadFromString can
    // name the depth limit in its message.
    struct NestedTooDeep
    {
    };

    json parseBounded(const std::string& text)
    {
      // Called for each parse event. Returning true keeps every value, so the only effect of the
      // callback is to throw once the reported depth passes MAX_JSON_DEPTH.
      const json::parser_callback_t bound = [](int depth, json::parse_event_t, json&) {
        if (depth > MAX_JSON_DEPTH) throw NestedTooDeep{};
        return true;
      };
      return json::parse(text, bound);
    }

    // Only an object whose "class" is the string "File" or "Directory" counts as a value. Any
    // other object is walked as a section.
    bool isClassObject(const json& value)
    {
      return value.is_object() && value.contains("class") && value["class"].is_string() &&
             (value["class"] == "File" || value["class"] == "Directory");
    }

    // Path of a CWL File/Directory object.
    std::string classObjectPath(const json& value)
    {
      if (value.contains("path") && value["path"].is_string())
      {
        return value["path"].get<std::string>();
      }
      if (value.contains("location") && value["location"].is_string())
      {
        std::string location = value["location"].get<std::string>();
        if (StringUtils::startsWith(location, "file://"))
        {
          location.erase(0, 7);
        }
        return location;
      }
      // Neither member is a string, so the parameter is given an empty text.
      return {};
    }

    // Scalar JSON value converted to the kind of a list element or scalar parameter.
    bool scalarToValue(const json& v, ParamValue::ValueType kind, ParamValue& out)
    {
      // Text targets accept any scalar. Numbers are turned into their text and File/Directory
      // objects into their path. Integer targets take only integers in the int64 range or integer
      // strings. Double targets take any number or a numeric string. Arrays and other objects
      // fail.
      switch (kind)
      {
        case ParamValue::STRING_VALUE:
        case ParamValue::STRING_LIST:
          if (v.is_string())
          {
            out = ParamValue(v.get<std::string>());
          }
          else if (v.is_boolean())
          {
            // A boolean is handed to ParamValue as a bool, not as the texts "true"/"false".
            out = ParamValue(v.get<bool>());
          }
          else if (v.is_number_float())
          {
            out = ParamValue(StringUtils::toString(v.get<double>()));
          }
          else if (v.is_number_unsigned())
          {
            out = ParamValue(StringUtils::toString(v.get<std::uint64_t>()));
          }
          else if (v.is_number_integer())
          {
            out = ParamValue(StringUtils::toString(v.get<std::int64_t>()));
          }
          else if (isClassObject(v))
          {
            out = ParamValue(classObjectPath(v));
          }
          else
          {
            return false;
          }
          return true;
        case ParamValue::INT_VALUE:
        case ParamValue::INT_LIST:
          if (v.is_number_unsigned())
          {
            const auto u = v.get<std::uint64_t>();
            // Unsigned values above the int64 maximum are refused rather than wrapped, e.g.
            // 9223372036854775808 fails.
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            {
              return false;
            }
            out = ParamValue(static_cast<long long>(u));
            return true;
          }
          if (v.is_number_integer())
          {
            out = ParamValue(static_cast<long long>(v.get<std::int64_t>()));
            return true;
          }
          // A string such as "42" is accepted for an integer parameter if tryToInt64 parses it.
          if (v.is_string())
          {
            std::int64_t i = 0;
            if (StringUtils::tryToInt64(v.get<std::string>(), i))
            {
              out = ParamValue(static_cast<long long>(i));
              return true;
            }
          }
          return false;
        case ParamValue::DOUBLE_VALUE:
        case ParamValue::DOUBLE_LIST:
          // is_number covers integers too, so 3 given for a double parameter becomes 3.0.
          if (v.is_number())
          {
            out = ParamValue(v.get<double>());
            return true;
          }
          if (v.is_string())
          {
            double d = 0;
            if (StringUtils::tryToDouble(v.get<std::string>(), d))
            {
              out = ParamValue(d);
              return true;
            }
          }
          return false;
        // An empty kind is never converted here, because jsonToValue chooses a concrete kind
        // first.
        case ParamValue::EMPTY_VALUE:
          break;
      }
      return false;
    }

    // JSON value converted to the kind of the target parameter.
    bool jsonToValue(const json& v, ParamValue::ValueType kind, ParamValue& out)
    {
      // A parameter without a value takes its kind from the JSON: an array becomes a string list,
      // an integer an int, a float a double, and everything else goes through the text branch.
      const bool list_kind =
        kind == ParamValue::STRING_LIST || kind == ParamValue::INT_LIST || kind == ParamValue::DOUBLE_LIST;
      if (kind == ParamValue::EMPTY_VALUE)
      {
        // A parameter without a value takes what the file says, by the JSON type.
        if (v.is_array())
        {
          return jsonToValue(v, ParamValue::STRING_LIST, out);
        }
        if (v.is_number_integer())
        {
          return scalarToValue(v, ParamValue::INT_VALUE, out);
        }
        if (v.is_number_float())
        {
          return scalarToValue(v, ParamValue::DOUBLE_VALUE, out);
        }
        return scalarToValue(v, ParamValue::STRING_VALUE, out);
      }
      if (!list_kind)
      {
        // A scalar parameter refuses an array outright.
        return !v.is_array() && scalarToValue(v, kind, out);
      }
      std::vector<ParamValue> elements;
      // Every element must convert, or the whole value is refused and the parameter keeps its
      // value.
      if (v.is_array())
      {
        for (const auto& element : v)
        {
          ParamValue converted;
          if (!scalarToValue(element, kind, converted))
          {
            return false;
          }
          elements.push_back(std::move(converted));
        }
      }
      else
      {
        // A single scalar given for a list parameter becomes a one-element list, e.g. 5 for an
        // integer list gives [5].
        ParamValue converted;
        if (!scalarToValue(v, kind, converted))
        {
          return false;
        }
        elements.push_back(std::move(converted));
      }
      // Elements are converted one by one and then gathered into the list type of the parameter.
      // For text lists each element contributes its toText form.
      if (kind == ParamValue::STRING_LIST)
      {
        std::vector<std::string> texts;
        for (const auto& e : elements)
        {
          texts.push_back(e.toText());
        }
        out = ParamValue(std::move(texts));
      }
      else if (kind == ParamValue::INT_LIST)
      {
        std::vector<long long> ints;
        for (const auto& e : elements)
        {
          ints.push_back(static_cast<long long>(e));
        }
        out = ParamValue(ints);
      }
      else
      {
        std::vector<double> doubles;
        for (const auto& e : elements)
        {
          doubles.push_back(static_cast<double>(e));
        }
        out = ParamValue(std::move(doubles));
      }
      return true;
    }

    // Holds references to the target tree and the file name. loadFromString fills keys before the
    // walk, and ok turns false at the first bad value and stays false.
    struct Loader
    {
      Param& param;
      const std::string& name;
      std::map<std::string, std::string> keys; // key as the file may name it -> full key
      bool ok = true;
      std::vector<std::string> unknown; // keys of the file that name no parameter, in file order

      // A few unknown keys are named one per line; many in one line.
      void warnUnknown() const
      {
        // Up to SHOWN_NAMES keys get one warning line each. More keys are summarised in one line
        // with a shortened list.
        if (unknown.size() <= StringUtils::SHOWN_NAMES)
        {
          for (const auto& key : unknown)
          {
            getThreadLocalLogWarn() << "Warning: Unknown parameter '" << StringUtils::shownText(key) << "' in '" << name
                                    << "' is ignored." << std::endl;
          }
          return;
        }
        getThreadLocalLogWarn() << "Warning: " << unknown.size() << " unknown parameters in '" << name
                                << "' are ignored: " << StringUtils::shownNames(unknown, StringUtils::SHOWN_NAMES) << "."
                                << std::endl;
      }

      void walk(const json& object, const std::string& path)
      {
        for (auto it = object.begin(); it != object.end(); ++it)
        {
          // A flat member "algorithm__tolerance" turns into "algorithm:tolerance". A nested
          // {"algorithm": {"tolerance": 5}} reaches the same key through the path "algorithm:".
          const std::string member = StringUtils::replace(it.key(), FLAT_SEPARATOR, ":");
          const std::string key = path + member;
          const json& value = it.value();
          // File/Directory objects are values, so they are not descended into.
          if (value.is_object() && !isClassObject(value))
          {
            walk(value, key + ":");
            continue;
          }
          auto found = keys.find(key);
          if (found == keys.end())
          {
            unknown.push_back(key);
            continue;
          }
          // The null test follows the key lookup, so an unknown member is reported even when it is
          // null, while a known null leaves the parameter as it is.
          if (value.is_null())
          {
            continue;
          }
          const std::string& full_key = found->second;
          // The target kind is the parameter's current value type, so the defaults in param decide
          // how each member is read.
          const ParamValue::ValueType kind = param.getEntry(full_key).value.valueType();
          ParamValue converted;
          if (!jsonToValue(value, kind, converted))
          {
            getThreadLocalLogError() << "Error: Invalid value " << StringUtils::shownText(value.dump()) << " for parameter '"
                                     << StringUtils::shownText(key) << "' in '"
                                     << name << "': expected a " << valueTypeName(kind) << " value." << std::endl;
            ok = false;
            continue;
          }
          // The converted value is applied through Param::update with a one-entry tree and kind
          // conversion off, because it already has the parameter's kind.
          Param single;
          single.setValue(full_key, converted);
          param.update(single, Param::UpdateOptions{.convert_kinds = false});
        }
      }
    };
  } // namespace

  // Entries whose keys lack the prefix are skipped, which leaves out anything outside the instance
  // section. With an empty prefix every entry is written.
  std::string ParamJSONFile::toJSONString(const Param& param, const ToolInfo& tool_info) const
  {
    const std::string prefix = instancePrefix(param, tool_info.name);
    ordered_json root = ordered_json::object();
    for (auto it = param.begin(); it != param.end(); ++it)
    {
      const std::string key = it.getName();
      if (!prefix.empty() && !StringUtils::startsWith(key, prefix))
      {
        continue;
      }
      // The key without the prefix is split on ':'; in the flat layout the parts are joined with
      // "__", e.g. "algorithm:tolerance" gives "algorithm__tolerance".
      const std::vector<std::string> parts = StringUtils::split(key.substr(prefix.size()), ':');
      if (flatten_)
      {
        root[StringUtils::join(parts, FLAT_SEPARATOR)] = valueToJSON(*it);
        continue;
      }
      // Builds nested objects for the leading parts of the key, creating each one the first time
      // it is seen.
      ordered_json* node = &root;
      std::size_t i = 0;
      for (; i + 1 < parts.size(); ++i)
      {
        auto found = node->find(parts[i]);
        if (found == node->end())
        {
          (*node)[parts[i]] = ordered_json::object();
        }
        else if (!found->is_object() || found->contains("class"))
        {
          // For example, if "a" is a parameter and "a:b" comes after it, the loop stops at "a",
          // and "a:b" is written as the member "a__b" next to it. Reading turns it back into
          // "a:b".
          break; // a parameter already holds this name: keep the rest of the key flat here
        }
        node = &(*node)[parts[i]];
      }
      std::vector<std::string> rest(parts.begin() + static_cast<std::ptrdiff_t>(i), parts.end());
      (*node)[StringUtils::join(rest, FLAT_SEPARATOR)] = valueToJSON(*it);
    }
    // Indented by two spaces, with a trailing newline.
    return root.dump(2) + "\n";
  }

  void ParamJSONFile::store(const std::string& filename, const Param& param, const ToolInfo& tool_info) const
  {
    // The whole text is built before the writer is created; commit follows the write.
    const std::string text = toJSONString(param, tool_info);
    AtomicFileWriter writer(filename);
    writer.stream().write(text.data(), static_cast<std::streamsize>(text.size()));
    writer.commit();
  }

  // Checks run in order: the path must exist (FileNotFound), then open and not be a directory
  // (FileNotReadable), then have content (FileEmpty). Filesystem errors go to ec, so an exists()
  // failure counts as a missing file.
  bool ParamJSONFile::load(const std::string& filename, Param& param)
  {
    std::error_code ec;
    if (!std::filesystem::exists(filename, ec))
    {
      throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
    }
    // Read in binary so the bytes reach the parser unchanged.
    std::ifstream in(filename, std::ios::binary);
    if (!in || std::filesystem::is_directory(filename, ec))
    {
      throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (content.str().empty())
    {
      throw Exception::FileEmpty(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
    }
    return loadFromString(content.str(), param, filename);
  }

  // A parse failure or a root that is not an object is reported and returns false before any
  // parameter is touched.
  bool ParamJSONFile::loadFromString(const std::string& text, Param& param, const std::string& name)
  {
    json document;
    try
    {
      document = parseBounded(text);
    }
    catch (const json::exception& e)
    {
      getThreadLocalLogError() << "Error: Cannot load the JSON parameter file '" << name
                               << "': not a valid JSON document: " << e.what() << std::endl;
      return false;
    }
    catch (const NestedTooDeep&)
    {
      getThreadLocalLogError() << "Error: Cannot load the JSON parameter file '" << name
                               << "': values nested deeper than " << MAX_JSON_DEPTH << " levels" << std::endl;
      return false;
    }
    if (!document.is_object())
    {
      getThreadLocalLogError() << "Error: Cannot load the JSON parameter file '" << name
                               << "': a JSON parameter file must hold one object of parameters" << std::endl;
      return false;
    }
    Loader loader{param, name, {}, true};
    // With no tool name, the prefix is the one shared by the instance keys, or empty when there is
    // none.
    const std::string prefix = instancePrefix(param, std::string());
    // Every full key names itself, so a file may use full keys in either layout.
    for (auto it = param.begin(); it != param.end(); ++it)
    {
      const std::string key = it.getName();
      loader.keys.emplace(key, key);
    }
    if (!prefix.empty())
    {
      for (auto it = param.begin(); it != param.end(); ++it)
      {
        const std::string key = it.getName();
        if (StringUtils::startsWith(key, prefix))
        {
          // The short form without the prefix is added as well, e.g. "tool:1:in" is also found as
          // "in". operator[] lets the short form overwrite an equal full key.
          loader.keys[key.substr(prefix.size())] = key;
        }
      }
    }
    loader.walk(document, std::string());
    // Warnings come after the whole walk, so all unknown names are reported together.
    loader.warnUnknown();
    return loader.ok;
  }
} // namespace Zelvor
