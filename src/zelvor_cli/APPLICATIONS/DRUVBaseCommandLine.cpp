// Command line, default parameters, parameter files and their merge.
#include <zelvor_cli/APPLICATIONS/DRUVBase.h>

#include <zelvor/base/File.h>
#include <zelvor/format/handlers/FileHandler.h>
#include <zelvor/base/FileTypes.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/SystemSettings.h>
#include <zelvor/format/param/ParamJSONFile.h>
#include <zelvor/format/param/ParamXMLFile.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <set>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <unordered_set>

namespace Zelvor
{
  namespace
  {
    // The options that act on the command line only and never enter the default tree.
    bool isCommandLineOnly(const std::string& name)
    {
      // Exact-name test against a fixed set. The help entries carry a leading dash because option
      // text is built as "-" plus the record name, so a record named "-help" answers to "--help"
      // on the command line.
      static const std::set<std::string> names{"ini",       "-help",     "-helphelp",        "write_ini", "write_ctd",
                                               "write_cwl", "write_json", "write_nested_cwl", "write_nested_json"};
      return names.count(name) > 0;
    }

    // Option text is "-" followed by a letter, or "--" followed by a letter. So "-5", "-.5" and
    // "--" count as values, which lets negative numbers follow an option; "-x" and "--help" count
    // as options.
    bool isOptionText(const std::string& arg)
    {
      if (arg.size() < 2 || arg[0] != '-') return false;
      if (std::isalpha(static_cast<unsigned char>(arg[1]))) return true;
      return arg[1] == '-' && arg.size() >= 3 && std::isalpha(static_cast<unsigned char>(arg[2]));
    }

    // True only for exactly two valid strings that are "true" and "false", in either order. A
    // third allowed value makes the parameter an ordinary string choice.
    bool isTrueFalseChoice(const ParameterInformation& p)
    {
      return p.valid_strings.size() == 2 &&
             ((p.valid_strings[0] == "true" && p.valid_strings[1] == "false") ||
              (p.valid_strings[0] == "false" && p.valid_strings[1] == "true"));
    }

    // Puts all of from, in its own order, before what to already holds, then empties from. Because
    // the command line is scanned from its end, placing each group in front keeps misc values in
    // their original left-to-right order.
    void moveToFront(std::deque<std::string>& from, std::deque<std::string>& to)
    {
      to.insert(to.begin(), from.begin(), from.end());
      from.clear();
    }
  } // namespace

  // Values after an option are gathered while scanning backwards and handed to the option when it
  // is reached. For example, "tool -in a b -n 3" sets n to 3, gives "a" to in (a single-file type
  // takes only the first value), and sends "b" to misc. The result is a flat tree keyed by record
  // name, plus the misc and unknown lists.
  Param DRUVBase::parseCommandLine_(int argc, const char** argv, const std::string& misc,
                                    const std::string& unknown)
  {
    // lookup below stores pointers into this vector, so records must not grow or be reallocated
    // once lookup is built.
    std::vector<ParameterInformation> records = parameters_;
    try
    {
      // Subsection records are appended after the tool's own, so a subsection record with the same
      // name replaces the tool's entry in lookup.
      const auto subsection_records = paramToParameterInformation_(getSubsectionDefaults_());
      records.insert(records.end(), subsection_records.begin(), subsection_records.end());
    }
    catch (const Exception::BaseException& e)
    {
      // On failure only the tool's own parameters are recognised; the error location is logged at
      // debug level 1 only.
      writeLogWarn_("Warning: Unable to fetch subsection parameters! Addressing subsection parameters will not work "
                    "for this tool (did you forget to specify '-type'?).");
      writeDebug_("Error occurred in line " + std::to_string(e.getLine()) + " of file " + e.getFile() +
                    " (in function: " + e.getFunction() + ")!",
                  1);
    }

    std::map<std::string, const ParameterInformation*> lookup;
    for (const auto& record : records)
    {
      // Key is the option text as typed: record "in" is matched by "-in". With duplicate names,
      // operator[] keeps the last record.
      lookup["-" + record.name] = &record;
    }

    Param result;
    std::deque<std::string> pending;
    std::deque<std::string> misc_values;
    std::vector<std::string> unknown_options;

    // Scans from the last argument down to argv[1]; argv[0] is never examined.
    for (int i = argc - 1; i > 0; --i)
    {
      const std::string arg = argv[i];
      if (!isOptionText(arg))
      {
        // push_front keeps the pending values in command-line order, since the scan runs
        // backwards.
        pending.push_front(arg);
        continue;
      }
      const auto found = lookup.find(arg);
      if (found == lookup.end())
      {
        // An unknown option takes no values: whatever followed it goes to misc and its own text
        // goes to the unknown list.
        unknown_options.push_back(arg);
        moveToFront(pending, misc_values);
        continue;
      }
      const ParameterInformation& p = *found->second;
      ParamValue value;
      auto take_first = [&pending]() {
        std::string first = pending.front();
        pending.pop_front();
        return first;
      };
      // Each type consumes from the front of pending; what remains is moved to misc once the value
      // is stored.
      switch (p.type)
      {
        case ParameterInformation::STRING:
        case ParameterInformation::INPUT_FILE:
        case ParameterInformation::OUTPUT_FILE:
        case ParameterInformation::OUTPUT_PREFIX:
        case ParameterInformation::OUTPUT_DIR:
          // With no value, a true/false string choice means "true", so "-x" alone acts as a
          // switch; any other string type becomes an empty string.
          if (!pending.empty()) value = ParamValue(take_first());
          else if (p.type == ParameterInformation::STRING && isTrueFalseChoice(p)) value = ParamValue("true");
          else value = ParamValue("");
          break;
        case ParameterInformation::DOUBLE:
          // With no value, a numeric option keeps a default-constructed ParamValue.
          if (!pending.empty()) value = ParamValue(StringUtils::toDouble(take_first()));
          break;
        case ParameterInformation::INT:
          if (!pending.empty()) value = ParamValue(StringUtils::toInt32(take_first()));
          break;
        case ParameterInformation::STRINGLIST:
        case ParameterInformation::INPUT_FILE_LIST:
        case ParameterInformation::OUTPUT_FILE_LIST:
          // List types take every pending value, so "-l a b c" gives [a, b, c] and a bare "-l"
          // gives an empty list.
          value = ParamValue(std::vector<std::string>(pending.begin(), pending.end()));
          pending.clear();
          break;
        case ParameterInformation::INTLIST:
        {
          std::vector<int> numbers;
          for (const auto& text : pending) numbers.push_back(StringUtils::toInt32(text));
          value = ParamValue(numbers);
          pending.clear();
          break;
        }
        case ParameterInformation::DOUBLELIST:
        {
          std::vector<double> numbers;
          for (const auto& text : pending) numbers.push_back(StringUtils::toDouble(text));
          value = ParamValue(numbers);
          pending.clear();
          break;
        }
        case ParameterInformation::FLAG:
          // A flag with no value is "true". One value of "true" or "false" is taken as written;
          // "-f x" or "-f true x" throws.
          if (pending.empty())
          {
            value = ParamValue("true");
          }
          else if (pending.size() == 1 && (pending.front() == "true" || pending.front() == "false"))
          {
            value = ParamValue(take_first());
          }
          else
          {
            throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                              "Command line error: Trailing arguments after flag '" + arg + "': " +
                                                StringUtils::join(StringList(pending.begin(), pending.end()), " "));
          }
          break;
        default:
          // Other record types drop one following value and store the default-constructed value.
          if (!pending.empty()) pending.pop_front();
          break;
      }

      auto& debug = getThreadLocalLogDebug();
      // Per-option trace only when the debug stream is usable and the debug level is at least 1.
      if (debug.good() && debug_level_ >= 1)
      {
        debug << File::basename(__FILE__) << "(" << __LINE__ << "): "
              << "Command line: setting parameter value: '" << p.name << "' to '"
              << FileHandler::displayText(value.toString(true)) << "'" << std::endl;
      }
      // The scan runs backwards, so the first occurrence stored is the last one on the command
      // line. "-n 1 -n 2" keeps 2 and warns about the ignored 1.
      if (result.exists(p.name))
      {
        writeLogWarn_("Warning: Duplicate parameter '" + arg + "' given. Using last occurrence with value '" +
                      result.getValue(p.name).toString(true) + "' (ignoring '" + value.toString(true) + "').");
      }
      else
      {
        result.setValue(p.name, value, "", {});
      }
      // Values this option did not consume go to misc ahead of those collected from later options.
      moveToFront(pending, misc_values);
    }
    // Values directly after the program name, before any option, also end up in misc.
    moveToFront(pending, misc_values);

    // An empty list stores nothing. If the key already exists, for example when misc and unknown
    // name the same key, the new names are appended to the stored list rather than replacing it.
    auto store_list = [&result](const std::string& key, const StringList& list) {
      if (list.empty()) return;
      if (result.exists(key))
      {
        StringList combined = result.getValue(key).toStringVector();
        combined.insert(combined.end(), list.begin(), list.end());
        result.setValue(key, ParamValue(combined), "", {});
      }
      else
      {
        result.setValue(key, ParamValue(list), "", {});
      }
    };
    store_list(misc, StringList(misc_values.begin(), misc_values.end()));
    store_list(unknown, unknown_options);
    return result;
  }

  // Builds the default tree under the tool prefix from parameters_. It then adds subsection
  // descriptions, the version entry, the tool section descriptions, a command-line 'type', the
  // subsection defaults, and finally values from the user's own defaults file.
  Param DRUVBase::getDefaultParameters_() const
  {
    Param tmp;
    const std::string prefix = getToolPrefix();
    for (const auto& p : parameters_)
    {
      // Command-line-only options and types that carry no value are left out of the tree.
      if (isCommandLineOnly(p.name) || p.type == ParameterInformation::NONE ||
          p.type == ParameterInformation::TEXT || p.type == ParameterInformation::NEWLINE)
      {
        continue;
      }
      std::vector<std::string> tags;
      // Tag order is advanced, required, then the type-specific tag.
      if (p.advanced) tags.emplace_back(TAG_ADVANCED);
      if (p.required) tags.emplace_back(TAG_REQUIRED);
      switch (p.type)
      {
        case ParameterInformation::INPUT_FILE:
          tags.emplace_back(TAG_INPUT_FILE);
          // The "is_executable" tag is carried over only for a single input file, not for input
          // file lists.
          if (std::find(p.tags.begin(), p.tags.end(), "is_executable") != p.tags.end())
          {
            tags.emplace_back("is_executable");
          }
          break;
        case ParameterInformation::INPUT_FILE_LIST:
          tags.emplace_back(TAG_INPUT_FILE);
          break;
        case ParameterInformation::OUTPUT_FILE:
        case ParameterInformation::OUTPUT_FILE_LIST:
          tags.emplace_back(TAG_OUTPUT_FILE);
          break;
        case ParameterInformation::OUTPUT_PREFIX:
          tags.emplace_back(TAG_OUTPUT_PREFIX);
          break;
        case ParameterInformation::OUTPUT_DIR:
          tags.emplace_back(TAG_OUTPUT_DIR);
          break;
        default:
          break;
      }

      // Every tool parameter sits under the tool prefix. The version entry and the section
      // descriptions further down use tool_name_ directly.
      const std::string key = prefix + p.name;
      switch (p.type)
      {
        case ParameterInformation::STRING:
          // File and string defaults are stored as their string form, whatever type the record's
          // default value holds.
          tmp.setValue(key, ParamValue(p.default_value.toString(true)), p.description, tags);
          if (!p.valid_strings.empty()) tmp.setValidStrings(key, p.valid_strings);
          break;
        case ParameterInformation::INPUT_FILE:
          tmp.setValue(key, ParamValue(p.default_value.toString(true)), p.description, tags);
          // Input valid strings become format patterns, and output valid strings become wildcard
          // patterns, so allowed formats are stored as patterns rather than bare names.
          if (!p.valid_strings.empty()) tmp.setValidStrings(key, makeFormatPatterns(p.valid_strings));
          break;
        case ParameterInformation::OUTPUT_FILE:
        case ParameterInformation::OUTPUT_PREFIX:
        case ParameterInformation::OUTPUT_DIR:
          tmp.setValue(key, ParamValue(p.default_value.toString(true)), p.description, tags);
          if (!p.valid_strings.empty()) tmp.setValidStrings(key, makeWildcardPatterns(p.valid_strings));
          break;
        case ParameterInformation::DOUBLE:
          tmp.setValue(key, p.default_value, p.description, tags);
          tmp.setMinFloat(key, p.min_float);
          tmp.setMaxFloat(key, p.max_float);
          break;
        case ParameterInformation::INT:
          // The default is cast to int, so an INT record always produces an integer entry.
          tmp.setValue(key, ParamValue(static_cast<int>(p.default_value)), p.description, tags);
          tmp.setMinInt(key, p.min_int);
          tmp.setMaxInt(key, p.max_int);
          break;
        case ParameterInformation::STRINGLIST:
          tmp.setValue(key, p.default_value, p.description, tags);
          if (!p.valid_strings.empty()) tmp.setValidStrings(key, p.valid_strings);
          break;
        case ParameterInformation::INTLIST:
          tmp.setValue(key, p.default_value, p.description, tags);
          // A bound equal to the extreme value is treated as absent and is not stored on the list
          // entry. Single INT and DOUBLE entries above set their bounds unconditionally.
          if (p.min_int != -std::numeric_limits<int>::max()) tmp.setMinInt(key, p.min_int);
          if (p.max_int != std::numeric_limits<int>::max()) tmp.setMaxInt(key, p.max_int);
          break;
        case ParameterInformation::DOUBLELIST:
          tmp.setValue(key, p.default_value, p.description, tags);
          if (p.min_float != std::numeric_limits<double>::lowest()) tmp.setMinFloat(key, p.min_float);
          if (p.max_float != std::numeric_limits<double>::max()) tmp.setMaxFloat(key, p.max_float);
          break;
        case ParameterInformation::INPUT_FILE_LIST:
          tmp.setValue(key, p.default_value, p.description, tags);
          if (!p.valid_strings.empty()) tmp.setValidStrings(key, makeFormatPatterns(p.valid_strings));
          break;
        case ParameterInformation::OUTPUT_FILE_LIST:
          tmp.setValue(key, p.default_value, p.description, tags);
          if (!p.valid_strings.empty()) tmp.setValidStrings(key, makeWildcardPatterns(p.valid_strings));
          break;
        case ParameterInformation::FLAG:
          // Flags are stored as the string "false" limited to true/false. This matches
          // checkParam_, which expects a string value for FLAG.
          tmp.setValue(key, ParamValue("false"), p.description, tags);
          tmp.setValidStrings(key, {"true", "false"});
          break;
        default:
          break;
      }
    }

    for (const auto& [section, description] : druv_subsections_)
    {
      tmp.setSectionDescription(prefix + section, description);
    }
    tmp.setValue(tool_name_ + ":version", ParamValue(version_),
                 "Version of the tool that generated this parameters file.", {TAG_ADVANCED});
    tmp.setSectionDescription(tool_name_, tool_description_);
    tmp.setSectionDescription(tool_name_ + ":1", "Instance '1' section for '" + tool_name_ + "'");
    // A 'type' from the command line, or one copied there from the ini by loadParameterFile_,
    // becomes part of the defaults.
    if (param_cmdline_.exists("type"))
    {
      tmp.setValue(prefix + "type", param_cmdline_.getValue("type"), "", {});
    }
    const Param subsection_defaults = getSubsectionDefaults_();
    if (!subsection_defaults.empty())
    {
      // Subsection defaults, already keyed "section:name", are placed under the tool prefix.
      tmp.insert(prefix, subsection_defaults);
    }
    // Applied last, so values from the user's defaults file are laid over everything assembled
    // above.
    tmp.update(getToolUserDefaults_(tool_name_), false);
    return tmp;
  }

  // Collects each registered subsection's defaults under "section:". A subsection with no defaults
  // gets neither entries nor a description.
  Param DRUVBase::getSubsectionDefaults_() const
  {
    Param tmp;
    for (const auto& [section, description] : subsections_)
    {
      const Param defaults = getSubsectionDefaults_(section);
      if (!defaults.empty())
      {
        tmp.insert(section + ":", defaults);
        tmp.setSectionDescription(section, description);
      }
    }
    // Building the defaults may read other defaults (a read mark is shared by every copy of an
    // entry): the entries get fresh marks, so that only the run's reads count.
    std::vector<std::string> keys;
    // Keys are collected before any entry is replaced, so the tree is not modified while it is
    // being iterated.
    for (auto it = tmp.begin(); it != tmp.end(); ++it) keys.push_back(it.getName());
    for (const auto& key : keys)
    {
      Param::ParamEntry entry = tmp.getEntry(key);
      entry.read_mark = std::make_shared<std::atomic<bool>>(false);
      tmp.setEntry(key, entry);
    }
    return tmp;
  }

  std::string DRUVBase::getSubsection_(const std::string& name) const
  {
    // Text before the first colon: "algo:tol" gives "algo", "a:b:c" gives "a", and a name without
    // a colon gives "".
    const auto colon = name.find(':');
    return colon == std::string::npos ? std::string() : name.substr(0, colon);
  }

  Param DRUVBase::getToolUserDefaults_(const std::string& tool_name) const
  {
    Param tmp;
    // The file is "<user directory>/<tool>.ini"; if it is not readable the result is an empty
    // tree.
    const std::string file = SystemSettings::getUserDirectory() + "/" + tool_name + ".ini";
    if (File::readable(file))
    {
      ParamXMLFile().load(file, tmp);
    }
    return tmp;
  }

  void DRUVBase::checkIfIniParametersAreApplicable_(const Param& ini_params)
  {
    // Only warns; the run continues and the defaults fill the tool's entries later.
    if (ini_params.copy(getToolPrefix(), true).empty())
    {
      writeLogWarn_("Warning: The provided INI file does not contain any parameters specific for this tool "
                    "(expected in '" +
                    getToolPrefix() + "'). Please check your .ini file. The default parameters for this tool will "
                    "be applied.");
    }
  }

  // For one section of the ini, checks that names under an option section (or at the top level)
  // are registered and of the matching type. Names in registered subsections are skipped, and
  // names in any other section are reported by section. Everything is reported through
  // warnUnknownNames_.
  void DRUVBase::checkParam_(const Param& param, const std::string& filename, const std::string& location) const
  {
    std::vector<std::string> unknown_parameters, unknown_sections;
    std::unordered_set<std::string> sections_seen;
    for (auto it = param.begin(); it != param.end(); ++it)
    {
      const std::string name = it.getName();
      const std::string section = getSubsection_(name);
      // A section of defaults registered inside a section of options (A:B below A) holds no options.
      const bool in_defaults_section = std::any_of(subsections_.begin(), subsections_.end(), [&](const auto& entry) {
        // The section name is brought to end in exactly one colon: "algo" becomes "algo:" and
        // "algo:" stays the same. The rfind with position 0 is a starts-with test.
        const std::string prefix = !entry.first.empty() && entry.first.back() == ':' ? entry.first : entry.first + ":";
        return name.rfind(prefix, 0) == 0;
      });
      if (in_defaults_section) continue;
      if (section.empty() || druv_subsections_.count(section))
      {
        try
        {
          // Unregistered names throw UnregisteredParameter and are collected below instead of
          // being type-checked.
          const ParameterInformation& p = findEntry_(name);
          const ParamValue::ValueType value_type = it->value.valueType();
          auto warn_type = [&](const std::string& ending, bool two_blanks = false) {
            writeLogWarn_(std::string(two_blanks ? "Warning: Wrong  parameter type of '" :
                                                   "Warning: Wrong parameter type of '") +
                          location + name + "' in '" + filename + "'" + ending);
          };
          // Only a mismatch between the record type and the stored value type is reported. Types
          // not listed, OUTPUT_DIR among them, are not checked.
          switch (p.type)
          {
            case ParameterInformation::STRING:
            case ParameterInformation::INPUT_FILE:
            case ParameterInformation::OUTPUT_FILE:
            case ParameterInformation::OUTPUT_PREFIX:
            case ParameterInformation::FLAG:
              if (value_type != ParamValue::STRING_VALUE) warn_type("'. Type should be 'string'!");
              break;
            case ParameterInformation::DOUBLE:
              if (value_type != ParamValue::DOUBLE_VALUE) warn_type("'. Type should be 'double'!", true);
              break;
            case ParameterInformation::INT:
              if (value_type != ParamValue::INT_VALUE) warn_type("'. Type should be 'int'!");
              break;
            case ParameterInformation::STRINGLIST:
            case ParameterInformation::INPUT_FILE_LIST:
            case ParameterInformation::OUTPUT_FILE_LIST:
              if (value_type != ParamValue::STRING_LIST) warn_type("'. Type should be 'string list'!");
              break;
            case ParameterInformation::INTLIST:
              if (value_type != ParamValue::INT_LIST) warn_type("'. Type should be 'int list'!");
              break;
            case ParameterInformation::DOUBLELIST:
              if (value_type != ParamValue::DOUBLE_LIST) warn_type("'. Type should be 'double list'!");
              break;
            default:
              break;
          }
        }
        catch (const Exception::UnregisteredParameter&)
        {
          // Stored with the location prefix so the message shows where the name sits in the file.
          unknown_parameters.push_back(location + name);
        }
      }
      else if (subsections_.count(section) == 0 && sections_seen.insert(section).second)
      {
        unknown_sections.push_back(section);
      }
    }
    warnUnknownNames_(unknown_parameters, unknown_sections, filename, location);
  }

  void DRUVBase::warnUnknownNames_(const std::vector<std::string>& parameters, const std::vector<std::string>& sections,
                                   const std::string& filename, const std::string& location) const
  {
    // A few names get a line each; many share one line that names the first and counts the rest.
    auto report = [this](const std::vector<std::string>& names, const auto& line_of_one, const std::string& kind,
                         const std::string& place) {
      // With N names above StringUtils::SHOWN_NAMES, one summary line gives the count N and the
      // names from shownNames in place of N separate lines.
      if (names.size() <= StringUtils::SHOWN_NAMES)
      {
        for (const auto& name : names) writeLogWarn_(line_of_one(StringUtils::shownText(name)));
        return;
      }
      writeLogWarn_("Warning: " + std::to_string(names.size()) + " unknown " + kind + " in " + place + ": " +
                    StringUtils::shownNames(names) + "!");
    };
    report(
      parameters, [&](const std::string& name) { return "Warning: Unknown parameter '" + name + "' in '" + filename + "'!"; },
      "parameters", "'" + filename + "'");
    // The location is named only for unknown sections; unknown parameters already carry it in
    // their names.
    const std::string place = "'" + filename + "' (location '" + location + "')";
    report(
      sections, [&](const std::string& name) { return "Warning: Unknown subsection '" + name + "' in " + place + "!"; },
      "subsections", place);
  }

  bool DRUVBase::loadParameterFile_()
  {
    // With no -ini option, nothing is loaded, the three section trees stay as they were, and
    // loading counts as a success.
    if (!param_cmdline_.exists("ini"))
    {
      return true;
    }
    const std::string ini_file = param_cmdline_.getValue("ini").toString(true);
    writeDebug_("INI file: " + ini_file, 1);
    writeDebug_("INI location: " + ini_location_, 1);
    if (FileHandler::getTypeByFileName(ini_file) == FileTypes::JSON)
    {
      writeDebug_("Assuming INI is a cwl file", 1);
      // JSON input is loaded on top of the full defaults, and a failed load stops the run. XML
      // input is loaded into param_inifile_ as it stands, without the defaults.
      param_inifile_ = getDefaultParameters_();
      if (!ParamJSONFile::load(ini_file, param_inifile_))
      {
        return false;
      }
    }
    else
    {
      ParamXMLFile().load(ini_file, param_inifile_);
    }
    checkIfIniParametersAreApplicable_(param_inifile_);

    param_instance_ = param_inifile_.copy(ini_location_, true);
    writeDebug_("Parameters from tool section:", param_instance_, 2);
    // The tool-specific common entries are copied first. Removing "<tool>:" from the general
    // common copy then keeps those entries from appearing in both trees.
    param_common_tool_ = param_inifile_.copy("common:" + tool_name_ + ":", true);
    writeDebug_("Parameters from common section with tool name:", param_common_tool_, 2);
    param_common_ = param_inifile_.copy("common:", true);
    param_common_.removeAll(tool_name_ + ":");
    writeDebug_("Parameters from common section without tool name:", param_common_, 2);

    // The command line wins for 'type'. Later calls to getDefaultParameters_ read 'type' from
    // param_cmdline_, so the ini's value reaches them through this copy.
    if (param_inifile_.exists(ini_location_ + "type") && !param_cmdline_.exists("type"))
    {
      param_cmdline_.setValue("type", param_inifile_.getValue(ini_location_ + "type"), "", {});
    }
    return true;
  }

  bool DRUVBase::mergeParameters_()
  {
    // Sources are combined in a fixed order: command line, instance section, the tool's common
    // section, then the general common section.
    Param merged = param_cmdline_;
    writeDebug_("Initialize final param with cmd line:", merged, 2);
    merged.merge(param_instance_);
    writeDebug_("Merging tool section into param:", merged, 2);
    merged.merge(param_common_tool_);
    writeDebug_("Merging common section with tool name into param:", merged, 2);
    merged.merge(param_common_);
    writeDebug_("Merging common section without tool name into param:", merged, 2);
    // Only these command-line-only keys are removed here before validation.
    merged.remove("ini");
    merged.remove("-help");
    merged.remove("-helphelp");

    // param_ starts from the defaults without the tool prefix. The merged values are laid over it,
    // and problems are reported to the global warning log. A failed update stops the run before
    // any defaults could stand in for bad values.
    param_ = getDefaultParameters_().copy(getToolPrefix(), true);
    if (!param_.update(merged, Param::UpdateOptions{.report = &getGlobalLogWarn()}))
    {
      getThreadLocalLogError() << "Parameters passed to '" << tool_name_
                               << "' are invalid. To prevent usage of wrong defaults, please update/fix the parameters!"
                               << std::endl;
      return false;
    }
    if (merged.exists("type"))
    {
      // 'type' is copied explicitly after the update.
      param_.setValue("type", merged.getValue("type"), "", {});
    }
    // Subsection entries have no getter that checks them on reading: their declared bounds and
    // valid values are checked here, before any work starts.
    for (const auto& [section, description] : subsections_) param_.copy(section + ":").checkRestrictions();
    // Runs after the subsection restrictions have been checked.
    checkSwitchesAndIntegers_();

    // Empty when no ini was given; it is used only to name the file in warnings.
    const std::string ini_file = param_cmdline_.exists("ini") ? param_cmdline_.getValue("ini").toString(true) : "";
    checkParam_(param_instance_, ini_file, ini_location_);
    checkParam_(param_common_tool_, ini_file, "common:" + tool_name_ + "::");
    checkParam_(param_common_, ini_file, "common:");

    const std::string version_key = tool_name_ + ":version";
    // The version check runs only when the ini carries a version entry. A mismatch is logged at
    // info level and does not fail the merge.
    if (param_inifile_.exists(version_key))
    {
      const std::string file_version = param_inifile_.getValue(version_key).toString(true);
      if (file_version != version_)
      {
        writeLogInfo_("Warning: Parameters file version (" + file_version +
                      ") does not match the version of this tool (" + version_ +
                      ").\nYour current parameters are still valid, but there might be new valid values or even new "
                      "parameters. Upgrading the INI might be useful.");
      }
    }
    // Reaching this point means validation passed; unknown names and type mismatches above only
    // produce warnings.
    return true;
  }
} // namespace Zelvor
