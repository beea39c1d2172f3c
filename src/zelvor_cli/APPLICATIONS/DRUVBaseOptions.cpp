// Option registration, restrictions and typed getters.
#include <zelvor_cli/APPLICATIONS/DRUVBase.h>

#include <zelvor/base/File.h>
#include <zelvor/format/handlers/FileHandler.h>
#include <zelvor/base/FileTypes.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/ParamFlag.h>
#include <zelvor/base/ThreadBudget.h>

#include <omp.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>
#include <type_traits>

namespace Zelvor
{
  namespace
  {
    // getFlag_ compares an option's valid strings with this pair, in either order.
    const std::vector<std::string> TRUE_FALSE = {"true", "false"};

    // Relies on the stream operator for vectors. The text is used only inside registration error
    // messages.
    template <typename T>
    std::string listText(const std::vector<T>& list)
    {
      std::ostringstream os;
      os << list;
      return os.str();
    }

    // Refuses a required option that is registered with a non-empty default. value is echoed in
    // the exception so the offending default is visible.
    void refuseRequiredWithDefault(bool required, bool has_default, const std::string& kind, const std::string& name,
                                   const std::string& value)
    {
      if (required && has_default)
      {
        throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                      "Registering a required " + kind + " param (" + name +
                                        ") with a non-empty default is forbidden!",
                                      value);
      }
    }

    // Refuses tags that ask both to skip the existence check and to resolve an executable. Both
    // input registrations call this before anything else.
    void refuseSkipexistsWithExecutable(const StringList& tags)
    {
      const bool skipexists = std::find(tags.begin(), tags.end(), "skipexists") != tags.end();
      const bool executable = std::find(tags.begin(), tags.end(), "is_executable") != tags.end();
      if (skipexists && executable)
      {
        throw Exception::WrongParameterType(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                            "'skipexists' and 'is_executable' cannot be combined");
      }
    }

    bool hasTag(const StringList& tags, const std::string& tag)
    {
      return std::find(tags.begin(), tags.end(), tag) != tags.end();
    }

    // tool_word is passed in by the caller: the numeric bound setters pass "DRUVS" and
    // setValidStrings_ passes "DRUV".
    std::string developerRestrictionMessage(const std::string& tool_word, const std::string& name,
                                            const ParamValue& value)
    {
      return "TO THE DEVELOPER: The " + tool_word + " tool option '" + name + "' with default value " +
             value.toString(true) + " does not meet restrictions!";
    }

    // For value 12 and range 0 to 10 on option n, this reads: Invalid value '12' for integer
    // parameter 'n' given. Out of valid range: '0'-'10'.
    std::string rangeMessage(const std::string& value, const std::string& kind, const std::string& name,
                             const std::string& min, const std::string& max)
    {
      return "Invalid value '" + value + "' for " + kind + " parameter '" + name + "' given. Out of valid range: '" +
             min + "'-'" + max + "'.";
    }

    std::string numberText(int value)
    {
      std::string text;
      StringUtils::appendToStr(text, value);
      return text;
    }

    std::string numberText(double value)
    {
      std::string text;
      StringUtils::appendToStr(text, value);
      return text;
    }

    // Both bounds are inclusive; a value equal to min_int or max_int passes.
    void checkIntRange(int value, const ParameterInformation& p)
    {
      if (value < p.min_int || value > p.max_int)
      {
        throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                          rangeMessage(numberText(value), "integer", p.name, numberText(p.min_int),
                                                       numberText(p.max_int)));
      }
    }

    // The declared range of a registered integer option, else the 32-bit one.
    std::pair<int, int> intBounds(const std::vector<ParameterInformation>& parameters, const std::string& key)
    {
      // Looks up the option by name in registration order. An unregistered key falls back to the
      // full int range. The bounds feed only the error message of checkFitsInt, never the test
      // itself.
      const auto entry = std::find_if(parameters.begin(), parameters.end(),
                                      [&](const ParameterInformation& p) { return p.name == key; });
      if (entry != parameters.end()) return {entry->min_int, entry->max_int};
      return {std::numeric_limits<int>::min(), std::numeric_limits<int>::max()};
    }

    // A parameter file holds any 64-bit number: one beyond 32 bits is refused with the option's
    // range before it would be cut.
    void checkFitsInt(std::int64_t value, const std::string& kind, const std::string& name, int min, int max)
    {
      // The test uses only the int limits. For example, 3000000000 exceeds 2147483647 and is
      // refused, and the message shows the option's declared range rather than the int limits.
      if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max()) return;
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        rangeMessage(StringUtils::toString(value), kind, name, numberText(min),
                                                     numberText(max)));
    }

    void checkFloatRange(double value, const ParameterInformation& p)
    {
      // NaN lies in no range: only an option without bounds takes it.
      const bool bounded = p.min_float != std::numeric_limits<double>::lowest() || p.max_float != std::numeric_limits<double>::max();
      // The test depends on NaN. A NaN is refused whenever either bound differs from its
      // lowest()/max() default. Any other value gets the plain inclusive test, which NaN would
      // pass because every comparison with NaN is false.
      if (std::isnan(value) ? bounded : value < p.min_float || value > p.max_float)
      {
        throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                          rangeMessage(numberText(value), "float", p.name, numberText(p.min_float),
                                                       numberText(p.max_float)));
      }
    }

    template <typename... Kinds>
    void requireKind(const ParameterInformation& p, const std::string& name, Kinds... kinds)
    {
      // The fold throws only when p.type matches none of the listed kinds; for example,
      // requireKind(p, n, INT) throws for a DOUBLE option.
      if (((p.type != kinds) && ...))
      {
        throw Exception::WrongParameterType(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, name);
      }
    }
  } // namespace

  // --- registration ---------------------------------------------------------

  void DRUVBase::appendRecord_(const ParameterInformation& record)
  {
    // Records keep registration order and duplicates are not refused. getParameterByName_ and
    // findEntry_ return the first record whose name matches.
    parameters_.push_back(record);
  }

  void DRUVBase::registerStringOption_(const std::string& name, const std::string& argument,
                                       const std::string& default_value, const std::string& description,
                                       bool required, bool advanced)
  {
    refuseRequiredWithDefault(required, !default_value.empty(), "StringOption", name, default_value);
    appendRecord_(ParameterInformation(name, ParameterInformation::STRING, argument, ParamValue(default_value),
                                       description, required, advanced));
  }

  void DRUVBase::registerInputFile_(const std::string& name, const std::string& argument,
                                    const std::string& default_value, const std::string& description, bool required,
                                    bool advanced, const StringList& tags)
  {
    refuseSkipexistsWithExecutable(tags);
    // Inputs tagged "skipexists" or "is_executable" may be required and still carry a default, so
    // the default check is switched off for them.
    const bool may_have_default = hasTag(tags, "skipexists") || hasTag(tags, "is_executable");
    refuseRequiredWithDefault(required && !may_have_default, !default_value.empty(), "InputFile", name,
                              default_value);
    appendRecord_(ParameterInformation(name, ParameterInformation::INPUT_FILE, argument, ParamValue(default_value),
                                       description, required, advanced, tags));
  }

  void DRUVBase::registerOutputFile_(const std::string& name, const std::string& argument,
                                     const std::string& default_value, const std::string& description, bool required,
                                     bool advanced)
  {
    refuseRequiredWithDefault(required, !default_value.empty(), "OutputFile", name, default_value);
    appendRecord_(ParameterInformation(name, ParameterInformation::OUTPUT_FILE, argument, ParamValue(default_value),
                                       description, required, advanced));
  }

  void DRUVBase::registerOutputFileOrFolder_(const std::string& name, const std::string& argument,
                                             const std::string& default_value, const std::string& description,
                                             bool required, bool advanced)
  {
    refuseRequiredWithDefault(required, !default_value.empty(), "OutputFile", name, default_value);
    // Same kind as a plain output file. Only the "folder output" tag differs, and it lets
    // fileParamValidityCheck_ accept an existing directory.
    appendRecord_(ParameterInformation(name, ParameterInformation::OUTPUT_FILE, argument, ParamValue(default_value),
                                       description, required, advanced, {"folder output"}));
  }

  void DRUVBase::registerOutputPrefix_(const std::string& name, const std::string& argument,
                                       const std::string& default_value, const std::string& description,
                                       bool required, bool advanced)
  {
    refuseRequiredWithDefault(required, !default_value.empty(), "OutputPrefix", name, default_value);
    appendRecord_(ParameterInformation(name, ParameterInformation::OUTPUT_PREFIX, argument,
                                       ParamValue(default_value), description, required, advanced));
  }

  void DRUVBase::registerOutputDir_(const std::string& name, const std::string& argument,
                                    const std::string& default_value, const std::string& description, bool required,
                                    bool advanced)
  {
    refuseRequiredWithDefault(required, !default_value.empty(), "OutputDir", name, default_value);
    appendRecord_(ParameterInformation(name, ParameterInformation::OUTPUT_DIR, argument, ParamValue(default_value),
                                       description, required, advanced));
  }

  void DRUVBase::registerDoubleOption_(const std::string& name, const std::string& argument, double default_value,
                                       const std::string& description, bool required, bool advanced)
  {
    if (required)
    {
      throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                    "Registering a double param (" + name +
                                      ") as 'required' is forbidden (there is no value to indicate it is missing)!",
                                    StringUtils::toStr(default_value, true));
    }
    appendRecord_(ParameterInformation(name, ParameterInformation::DOUBLE, argument, ParamValue(default_value),
                                       description, required, advanced));
  }

  void DRUVBase::registerIntOption_(const std::string& name, const std::string& argument, int default_value,
                                    const std::string& description, bool required, bool advanced)
  {
    if (required)
    {
      throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                    "Registering an Int param (" + name +
                                      ") as 'required' is forbidden (there is no value to indicate it is missing)!",
                                    numberText(default_value));
    }
    appendRecord_(ParameterInformation(name, ParameterInformation::INT, argument, ParamValue(default_value),
                                       description, required, advanced));
  }

  void DRUVBase::registerStringList_(const std::string& name, const std::string& argument,
                                     const StringList& default_value, const std::string& description, bool required,
                                     bool advanced)
  {
    refuseRequiredWithDefault(required, !default_value.empty(), "StringList", name,
                              StringUtils::join(default_value, ","));
    appendRecord_(ParameterInformation(name, ParameterInformation::STRINGLIST, argument, ParamValue(default_value),
                                       description, required, advanced));
  }

  void DRUVBase::registerIntList_(const std::string& name, const std::string& argument,
                                  const std::vector<int>& default_value, const std::string& description,
                                  bool required, bool advanced)
  {
    // The list is turned into text only for the error message.
    refuseRequiredWithDefault(required, !default_value.empty(), "IntList", name, listText(default_value));
    appendRecord_(ParameterInformation(name, ParameterInformation::INTLIST, argument, ParamValue(default_value),
                                       description, required, advanced));
  }

  void DRUVBase::registerDoubleList_(const std::string& name, const std::string& argument,
                                     const std::vector<double>& default_value, const std::string& description,
                                     bool required, bool advanced)
  {
    refuseRequiredWithDefault(required, !default_value.empty(), "DoubleList", name, listText(default_value));
    appendRecord_(ParameterInformation(name, ParameterInformation::DOUBLELIST, argument, ParamValue(default_value),
                                       description, required, advanced));
  }

  void DRUVBase::registerInputFileList_(const std::string& name, const std::string& argument,
                                        const StringList& default_value, const std::string& description,
                                        bool required, bool advanced, const StringList& tags)
  {
    refuseSkipexistsWithExecutable(tags);
    const bool may_have_default = hasTag(tags, "skipexists") || hasTag(tags, "is_executable");
    refuseRequiredWithDefault(required && !may_have_default, !default_value.empty(), "InputFileList", name,
                              StringUtils::join(default_value, ","));
    appendRecord_(ParameterInformation(name, ParameterInformation::INPUT_FILE_LIST, argument,
                                       ParamValue(default_value), description, required, advanced, tags));
  }

  void DRUVBase::registerOutputFileList_(const std::string& name, const std::string& argument,
                                         const StringList& default_value, const std::string& description,
                                         bool required, bool advanced)
  {
    refuseRequiredWithDefault(required, !default_value.empty(), "OutputFileList", name,
                              StringUtils::join(default_value, ","));
    appendRecord_(ParameterInformation(name, ParameterInformation::OUTPUT_FILE_LIST, argument,
                                       ParamValue(default_value), description, required, advanced));
  }

  void DRUVBase::registerFlag_(const std::string& name, const std::string& description, bool advanced)
  {
    // Flags are never required and carry an empty default. getParamAsBool_ reads an empty value as
    // false.
    appendRecord_(
      ParameterInformation(name, ParameterInformation::FLAG, "", ParamValue(""), description, false, advanced));
  }

  void DRUVBase::addEmptyLine_()
  {
    // A layout-only record with an empty name, used for the usage text. It holds no value.
    appendRecord_(ParameterInformation("", ParameterInformation::NEWLINE, "", ParamValue(""), "", false, false));
  }

  void DRUVBase::addText_(const std::string& text)
  {
    // Another layout-only record: the text travels in the description field.
    appendRecord_(ParameterInformation("", ParameterInformation::TEXT, "", ParamValue(""), text, false, false));
  }

  void DRUVBase::registerFullParam_(const Param& param)
  {
    // Sections are registered before the records are appended, so every nested key already has its
    // ancestor sections when its record arrives.
    registerParamSubsectionsAsDRUVSubsections_(param);
    for (const auto& record : paramToParameterInformation_(param))
    {
      appendRecord_(record);
    }
  }

  void DRUVBase::registerSubsection_(const std::string& name, const std::string& description)
  {
    // Keyed by name: registering the same name again replaces its description.
    subsections_[name] = description;
  }

  void DRUVBase::registerDRUVSubsection_(const std::string& name, const std::string& description)
  {
    druv_subsections_[name] = description;
  }

  void DRUVBase::registerParamSubsectionsAsDRUVSubsections_(const Param& param)
  {
    // Every ancestor section is registered too, so that the usage text finds the section of
    // an option whose defaults hold only nested keys ("a:b:c" registers "a:b" and "a").
    for (auto it = param.begin(); it != param.end(); ++it)
    {
      const std::string full_name = it.getName();
      // Walks the colons from the right. For "a:b:c" the first colon found is at 3, giving "a:b";
      // then rfind(':', 2) finds 1, giving "a"; then the search finds nothing. The colon > 0 guard
      // never takes a leading colon as an empty section, and it keeps colon - 1 from wrapping
      // around.
      for (auto colon = full_name.rfind(':'); colon != std::string::npos && colon > 0;
           colon = full_name.rfind(':', colon - 1))
      {
        const std::string section = full_name.substr(0, colon);
        // A section that is already present keeps its description, so an explicit earlier
        // registration is not overwritten by the Param's text.
        if (druv_subsections_.count(section) == 0)
        {
          druv_subsections_[section] = param.getSectionDescription(section);
        }
      }
    }
  }

  // --- restrictions ---------------------------------------------------------

  ParameterInformation& DRUVBase::getParameterByName_(const std::string& name)
  {
    // Mutable lookup for the restriction setters. An unknown name throws instead of creating a
    // record.
    for (auto& record : parameters_)
    {
      if (record.name == name) return record;
    }
    throw Exception::UnregisteredParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, name);
  }

  // Const twin of getParameterByName_, used by the getters.
  const ParameterInformation& DRUVBase::findEntry_(const std::string& name) const
  {
    for (const auto& record : parameters_)
    {
      if (record.name == name) return record;
    }
    throw Exception::UnregisteredParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, name);
  }

  namespace
  {
    // Checks the defaults of a numeric option (scalar or list kind) against a new bound and sets it.
    // `violates(default_value)` tells whether a default lies outside the bound.
    template <typename T, typename Violates>
    void applyBound(ParameterInformation& p, ParameterInformation::ParameterTypes scalar_kind,
                    ParameterInformation::ParameterTypes list_kind, Violates violates, T& bound_field, T bound)
    {
      // An option of the wrong kind is reported as ElementNotFound, not as WrongParameterType.
      if (p.type != scalar_kind && p.type != list_kind)
      {
        throw Exception::ElementNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, p.name);
      }
      std::vector<T> defaults;
      // A scalar default is checked as a one-element list. A list default is checked element by
      // element, so an empty list always passes.
      if (p.type == scalar_kind) defaults.push_back(static_cast<T>(p.default_value));
      else if constexpr (std::is_same_v<T, int>) defaults = p.default_value.toIntVector();
      else defaults = p.default_value.toDoubleVector();
      // A default outside the new bound is refused; for example, setMinInt_("n", 1) with default 0
      // throws, because the option's own default would then fail its range check.
      if (std::any_of(defaults.begin(), defaults.end(), violates))
      {
        throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                          developerRestrictionMessage("DRUVS", p.name, p.default_value));
      }
      // Sets one bound only. Nothing checks that min stays at or below max.
      bound_field = bound;
    }
  } // namespace

  void DRUVBase::setMinInt_(const std::string& name, int min)
  {
    ParameterInformation& p = getParameterByName_(name);
    applyBound(p, ParameterInformation::INT, ParameterInformation::INTLIST, [min](int v) { return v < min; },
               p.min_int, min);
  }

  void DRUVBase::setMaxInt_(const std::string& name, int max)
  {
    ParameterInformation& p = getParameterByName_(name);
    applyBound(p, ParameterInformation::INT, ParameterInformation::INTLIST, [max](int v) { return v > max; },
               p.max_int, max);
  }

  void DRUVBase::setMinFloat_(const std::string& name, double min)
  {
    ParameterInformation& p = getParameterByName_(name);
    applyBound(p, ParameterInformation::DOUBLE, ParameterInformation::DOUBLELIST,
               [min](double v) { return v < min; }, p.min_float, min);
  }

  void DRUVBase::setMaxFloat_(const std::string& name, double max)
  {
    ParameterInformation& p = getParameterByName_(name);
    applyBound(p, ParameterInformation::DOUBLE, ParameterInformation::DOUBLELIST,
               [max](double v) { return v > max; }, p.max_float, max);
  }

  void DRUVBase::setValidStrings_(const std::string& name, const std::vector<std::string>& strings)
  {
    // This runs before the name lookup, so a comma is refused even for an unregistered option.
    for (const auto& s : strings)
    {
      if (s.find(',') != std::string::npos)
      {
        throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                          "Comma characters in Param string restrictions are not allowed!");
      }
    }
    ParameterInformation& p = getParameterByName_(name);
    if (p.type != ParameterInformation::STRING && p.type != ParameterInformation::STRINGLIST)
    {
      throw Exception::ElementNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, name);
    }
    const StringList defaults = p.type == ParameterInformation::STRING
                                  ? StringList{p.default_value.toString()}
                                  : p.default_value.toStringVector();
    // Empty defaults are exempt, so an optional string with default "" may be restricted to a list
    // that lacks "". Any other default must appear in the list.
    for (const auto& value : defaults)
    {
      if (!value.empty() && std::find(strings.begin(), strings.end(), value) == strings.end())
      {
        throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                          developerRestrictionMessage("DRUV", name, p.default_value));
      }
    }
    // Replaces any earlier list. setValidFormats_ instead refuses to set one twice.
    p.valid_strings = strings;
  }

  void DRUVBase::setValidStrings_(const std::string& name, const std::string vstrings[], int count)
  {
    // Copies exactly count entries starting at vstrings.
    setValidStrings_(name, std::vector<std::string>(vstrings, vstrings + count));
  }

  void DRUVBase::setValidFormats_(const std::string& name, const std::vector<std::string>& formats,
                                  bool known_formats_only)
  {
    if (known_formats_only)
    {
      for (const auto& format : formats)
      {
        // "fid" is exempt. Every other format must be recognised from a name such as "." plus the
        // format.
        if (format == "fid") continue;
        if (FileHandler::getTypeByFileName("." + format) == FileTypes::UNKNOWN)
        {
          throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                            "The file format '" + format + "' is invalid!");
        }
      }
    }
    ParameterInformation& p = getParameterByName_(name);
    switch (p.type)
    {
      case ParameterInformation::INPUT_FILE:
      case ParameterInformation::OUTPUT_FILE:
      case ParameterInformation::OUTPUT_PREFIX:
      case ParameterInformation::INPUT_FILE_LIST:
      case ParameterInformation::OUTPUT_FILE_LIST:
        break;
      default:
        throw Exception::WrongParameterType(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, name);
    }
    // A second call for the same option throws, whatever formats it passes.
    if (!p.valid_strings.empty())
    {
      throw Exception::Precondition(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                    "Internal error: Valid formats are already set for '" + name +
                                      "'. Please check for typos!");
    }
    p.valid_strings = formats;
  }

  // --- raw access -----------------------------------------------------------

  const Param& DRUVBase::getParam_() const
  {
    return param_;
  }

  const ParamValue& DRUVBase::getParam_(const std::string& name) const
  {
    // A function-local static, so the returned reference stays valid after the call. Every missing
    // name gets this same empty value.
    static const ParamValue empty_value;
    if (param_.exists(name))
    {
      return param_.getValue(name);
    }
    writeDebug_("Parameter '" + name + "' not found.", 1);
    return empty_value;
  }

  std::string DRUVBase::getParamAsString_(const std::string& key, const std::string& default_value) const
  {
    const ParamValue& value = getParam_(key);
    // An empty stored value returns the caller's default; anything else is converted.
    return value.isEmpty() ? default_value : value.toString(true);
  }

  int DRUVBase::getParamAsInt_(const std::string& key, int default_value) const
  {
    const ParamValue& value = getParam_(key);
    if (value.isEmpty()) return default_value;
    // A stored value of another type throws instead of being converted; for example, a double
    // stored under an int option is refused.
    if (value.valueType() != ParamValue::INT_VALUE)
    {
      throw Exception::WrongParameterType(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, key);
    }
    const auto [min, max] = intBounds(parameters_, key);
    // The value is read as 64-bit and range-tested before the int cast below, so an oversized
    // number is refused rather than truncated.
    checkFitsInt(static_cast<long long>(value), "integer", key, min, max);
    return static_cast<int>(value);
  }

  double DRUVBase::getParamAsDouble_(const std::string& key, double default_value) const
  {
    const ParamValue& value = getParam_(key);
    if (value.isEmpty()) return default_value;
    if (value.valueType() != ParamValue::DOUBLE_VALUE)
    {
      throw Exception::WrongParameterType(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, key);
    }
    return static_cast<double>(value);
  }

  StringList DRUVBase::getParamAsStringList_(const std::string& key, const StringList& default_value) const
  {
    const ParamValue& value = getParam_(key);
    return value.isEmpty() ? default_value : value.toStringVector();
  }

  std::vector<int> DRUVBase::getParamAsIntList_(const std::string& key, const std::vector<int>& default_value) const
  {
    const ParamValue& value = getParam_(key);
    if (value.isEmpty()) return default_value;
    if (value.valueType() != ParamValue::INT_LIST)
    {
      throw Exception::WrongParameterType(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, key);
    }
    const auto [min, max] = intBounds(parameters_, key);
    // Each element is tested as 64-bit before toIntVector converts the list.
    for (const std::int64_t element : value.intList()) checkFitsInt(element, "integer list", key, min, max);
    return value.toIntVector();
  }

  std::vector<double> DRUVBase::getParamAsDoubleList_(const std::string& key,
                                                      const std::vector<double>& default_value) const
  {
    const ParamValue& value = getParam_(key);
    if (value.isEmpty()) return default_value;
    if (value.valueType() != ParamValue::DOUBLE_LIST)
    {
      throw Exception::WrongParameterType(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, key);
    }
    return value.toDoubleVector();
  }

  bool DRUVBase::getParamAsBool_(const std::string& key) const
  {
    const ParamValue& value = getParam_(key);
    // A missing or empty value reads as false.
    if (value.isEmpty()) return false;
    return flagValue(key, value.valueType() == ParamValue::STRING_VALUE ? value.toString() : value.toString(true));
  }

  // Checks the stored values up front, without the getters. Switch-like strings go through
  // fileParamValidityCheck_. Flags go through flagValue, keeping only its exceptions. INT and
  // INTLIST values are tested for 32-bit overflow. Absent or empty entries are skipped.
  void DRUVBase::checkSwitchesAndIntegers_() const
  {
    for (const ParameterInformation& p : parameters_)
    {
      const Param::ParamEntry* entry = param_.findEntry(p.name);
      if (!entry || entry->value.isEmpty()) continue;
      const ParamValue& value = entry->value; // not a read of the setting
      if (p.type == ParameterInformation::STRING && isSwitch(p.valid_strings))
      {
        // A copy, because fileParamValidityCheck_ takes a non-const reference.
        std::string text = value.toString(true);
        fileParamValidityCheck_(text, p.name, p);
      }
      else if (p.type == ParameterInformation::FLAG)
      {
        (void)flagValue(p.name, value.toString(true));
      }
      else if (p.type == ParameterInformation::INT && value.valueType() == ParamValue::INT_VALUE)
      {
        checkFitsInt(static_cast<long long>(value), "integer", p.name, p.min_int, p.max_int);
      }
      else if (p.type == ParameterInformation::INTLIST && value.valueType() == ParamValue::INT_LIST)
      {
        // The declared range appears only in the message; the test is the 32-bit one.
        for (const std::int64_t element : value.intList()) checkFitsInt(element, "integer list", p.name, p.min_int, p.max_int);
      }
    }
  }

  // --- getters ---------------------------------------------------------------

  namespace
  {
    // A required text option that is absent or empty: the quoted name and its valid strings.
    void throwIfRequiredTextMissing(const ParameterInformation& p, const ParamValue& stored)
    {
      // A required option counts as missing when it is absent and also when its value prints as
      // empty.
      if (!p.required || !(stored.isEmpty() || stored.toString(true).empty())) return;
      std::string message = "'" + p.name + "'";
      if (!p.valid_strings.empty())
      {
        // The allowed values are appended so the user can see what to pass.
        message += " [valid: " + StringUtils::join(p.valid_strings, ", ") + "]";
      }
      throw Exception::RequiredParameterNotGiven(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, message);
    }

    // The shared road of the list getters: required check, one debug line per element, and the
    // checks of `check` when the list is required or was given and differs from the default.
    template <typename T, typename Text, typename Check, typename Debug>
    std::vector<T> checkedList(const ParameterInformation& p, const ParamValue& stored, const std::vector<T>& defaults,
                               const std::vector<T>& values, Text text, Check check, Debug debug)
    {
      // For a required list, an empty list counts as missing.
      if (p.required && (stored.isEmpty() || values.empty()))
      {
        throw Exception::RequiredParameterNotGiven(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, p.name);
      }
      for (const T& value : values)
      {
        debug("Value of string option '" + p.name + "': " + text(value));
      }
      // An optional list is checked only when it was given and differs from the default. For
      // example, passing the default {1, 2} explicitly skips the checks.
      if (p.required || (!stored.isEmpty() && values != defaults))
      {
        check(values);
      }
      return values;
    }
  } // namespace

  std::string DRUVBase::getStringOption_(const std::string& name) const
  {
    const ParameterInformation& p = findEntry_(name);
    // String options, single files and output prefixes all share this getter.
    requireKind(p, name, ParameterInformation::STRING, ParameterInformation::INPUT_FILE,
                ParameterInformation::OUTPUT_FILE, ParameterInformation::OUTPUT_PREFIX);
    const ParamValue& stored = getParam_(name);
    throwIfRequiredTextMissing(p, stored);
    // A missing value falls back to the registered default.
    std::string result = stored.isEmpty() ? p.default_value.toString(true) : stored.toString(true);
    writeDebug_("Value of string option '" + name + "': " + result, 1);
    // An empty optional value skips all checks, unless isSwitch holds for its valid strings.
    if (p.required || !result.empty() || isSwitch(p.valid_strings))
    {
      // The possibly rewritten result is what gets returned.
      fileParamValidityCheck_(result, name, p);
    }
    return result;
  }

  std::string DRUVBase::getOutputDirOption(const std::string& name) const
  {
    const ParameterInformation& p = findEntry_(name);
    requireKind(p, name, ParameterInformation::OUTPUT_DIR);
    const ParamValue& stored = getParam_(name);
    throwIfRequiredTextMissing(p, stored);
    const std::string result = stored.isEmpty() ? p.default_value.toString(true) : stored.toString(true);
    writeDebug_("Value of string(outdir) option '" + name + "': " + result, 1);
    // The folder is created only for a non-empty value. An empty optional directory is returned as
    // is.
    if (!result.empty()) makeOutputFolder_(result);
    return result;
  }

  int DRUVBase::getIntOption_(const std::string& name) const
  {
    const ParameterInformation& p = findEntry_(name);
    requireKind(p, name, ParameterInformation::INT);
    // An absent value is refused for a required int before any conversion.
    if (p.required && getParam_(name).isEmpty())
    {
      throw Exception::RequiredParameterNotGiven(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, name);
    }
    const int default_value = static_cast<int>(p.default_value);
    const int value = getParamAsInt_(name, default_value);
    writeDebug_("Value of int option '" + name + "': " + numberText(value), 1);
    // A value equal to the default is not range-checked, even when given explicitly. This holds up
    // because the bound setters refuse a default outside the range.
    const bool given = !getParam_(name).isEmpty() && value != default_value;
    if (p.required || given)
    {
      checkIntRange(value, p);
    }
    return value;
  }

  int DRUVBase::getThreadOption_(const std::string& name, ThreadBound bound) const
  {
    const int value = getIntOption_(name);
    const bool run = bound == ThreadBound::RUN;
    // RUN limits to the run's thread budget, any other bound to the processor count. max(1, ...)
    // keeps the limit at 1 or more.
    const int limit = std::max(1, run ? static_cast<int>(ThreadBudget::threads()) : omp_get_num_procs());
    // Values up to the limit, zero and negatives included, pass unchanged. For example, a value of
    // 16 against 8 threads warns and returns 8.
    if (value <= limit) return value;
    getThreadLocalLogWarn() << "Warning: '" << name << "' " << value << " is more than the " << limit
                            << (run ? " threads of this run (-threads)" : " processors this run may use") << "; using "
                            << limit << "." << std::endl;
    return limit;
  }

  double DRUVBase::getDoubleOption_(const std::string& name) const
  {
    const ParameterInformation& p = findEntry_(name);
    requireKind(p, name, ParameterInformation::DOUBLE);
    const ParamValue& stored = getParam_(name);
    // A stored NaN counts as missing for a required double.
    if (p.required && (stored.isEmpty() || std::isnan(getParamAsDouble_(name, 0.0))))
    {
      throw Exception::RequiredParameterNotGiven(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, name);
    }
    const double default_value = static_cast<double>(p.default_value);
    const double value = getParamAsDouble_(name, default_value);
    writeDebug_("Value of double option '" + name + "': " + StringUtils::toStr(value, true), 1);
    // NaN never equals itself, so a NaN value with a NaN default is treated as equal here.
    const bool same_as_default = value == default_value || (std::isnan(value) && std::isnan(default_value));
    const bool given = !stored.isEmpty() && !same_as_default;
    if (p.required || given)
    {
      checkFloatRange(value, p);
    }
    return value;
  }

  // A flag, or a text option whose valid values are "true" and "false" (read as a boolean).
  bool DRUVBase::getFlag_(const std::string& name) const
  {
    const ParameterInformation& p = findEntry_(name);
    // The valid strings must be exactly "true" and "false", in either order, with nothing else.
    // Such a text option is then read through flagValue.
    if (p.type == ParameterInformation::STRING &&
        std::is_permutation(p.valid_strings.begin(), p.valid_strings.end(), TRUE_FALSE.begin(), TRUE_FALSE.end()))
    {
      return flagValue(name, getStringOption_(name));
    }
    // Any other kind must be a real flag.
    requireKind(p, name, ParameterInformation::FLAG);
    const bool value = getParamAsBool_(name);
    writeDebug_("Value of string option '" + name + "': " + (value ? "1" : "0"), 1);
    return value;
  }

  StringList DRUVBase::getStringList_(const std::string& name) const
  {
    const ParameterInformation& p = findEntry_(name);
    requireKind(p, name, ParameterInformation::STRINGLIST, ParameterInformation::INPUT_FILE_LIST,
                ParameterInformation::OUTPUT_FILE_LIST);
    // The defaults are needed twice: as the fallback value and for the "differs from default" test
    // in checkedList.
    const StringList defaults = p.default_value.toStringVector();
    return checkedList(
      p, getParam_(name), defaults, getParamAsStringList_(name, defaults), [](const std::string& v) { return v; },
      [&](const StringList& values) { fileParamValidityCheck_(values, name, p); },
      [this](const std::string& line) { writeDebug_(line, 1); });
  }

  std::vector<int> DRUVBase::getIntList_(const std::string& name) const
  {
    const ParameterInformation& p = findEntry_(name);
    requireKind(p, name, ParameterInformation::INTLIST);
    const std::vector<int> defaults = p.default_value.toIntVector();
    return checkedList(
      p, getParam_(name), defaults, getParamAsIntList_(name, defaults), [](int v) { return numberText(v); },
      [&](const std::vector<int>& values) {
        // Each element gets the same inclusive range test as a single int.
        for (int value : values) checkIntRange(value, p);
      },
      [this](const std::string& line) { writeDebug_(line, 1); });
  }

  std::vector<double> DRUVBase::getDoubleList_(const std::string& name) const
  {
    const ParameterInformation& p = findEntry_(name);
    requireKind(p, name, ParameterInformation::DOUBLELIST);
    const std::vector<double> defaults = p.default_value.toDoubleVector();
    return checkedList(
      p, getParam_(name), defaults, getParamAsDoubleList_(name, defaults),
      [](double v) { return StringUtils::toStr(v, true); },
      [&](const std::vector<double>& values) {
        // Each element gets the same NaN-aware range test as a single double.
        for (double value : values) checkFloatRange(value, p);
      },
      [this](const std::string& line) { writeDebug_(line, 1); });
  }

  // --- ranges ------------------------------------------------------------------

  namespace
  {
    template <typename T, typename Convert>
    bool parseRangeText(const std::string& text, T& low, T& high, Convert convert, const std::string& kind_text)
    {
      const auto first_colon = text.find(':');
      if (first_colon == std::string::npos)
      {
        throw Exception::ConversionError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                         "Invalid range '" + text +
                                           "': expected format '[min]:[max]' (the ':' separator is missing)");
      }
      const std::string lower = text.substr(0, first_colon);
      // The lower part runs up to the first colon and the upper part starts after the last colon.
      // "1:5" gives 1 and 5; ":5" sets only high; "1:2:3" gives 1 and 3 and ignores the middle.
      const std::string upper = text.substr(text.rfind(':') + 1);
      // Stays false for ":" alone. An empty side leaves low or high as the caller set it.
      bool any = false;
      try
      {
        if (!lower.empty())
        {
          low = convert(lower);
          any = true;
        }
        if (!upper.empty())
        {
          high = convert(upper);
          any = true;
        }
      }
      catch (const Exception::ConversionError&)
      {
        // The conversion error is rethrown with the whole range text and the kind, so the message
        // shows the full input.
        throw Exception::ConversionError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                         "Could not convert string '" + text + "' to a range of " + kind_text);
      }
      return any;
    }
  } // namespace

  bool DRUVBase::parseRange_(const std::string& text, int& low, int& high) const
  {
    return parseRangeText(text, low, high, [](const std::string& s) { return StringUtils::toInt32(s); },
                          "integer values");
  }

  bool DRUVBase::parseRange_(const std::string& text, double& low, double& high) const
  {
    return parseRangeText(text, low, high, [](const std::string& s) { return StringUtils::toDouble(s); },
                          "floating point values");
  }

  // --- format patterns -------------------------------------------------------------

  StringList makeFormatPatterns(const StringList& formats)
  {
    // Case-insensitive deduplication keeps the first spelling. For example, "txt" followed by
    // extension "TXT" yields only "*.txt". The format name is added before its extensions.
    StringList patterns;
    std::set<std::string> seen_upper;
    auto add = [&](const std::string& extension) {
      std::string upper = extension;
      std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
      if (seen_upper.insert(upper).second)
      {
        patterns.push_back("*." + extension);
      }
    };
    for (const auto& format : formats)
    {
      add(format);
      const FileTypes::Type type = FileTypes::nameToType(format);
      // Names that FileTypes does not know are kept as a pattern only, with no extensions added.
      if (type != FileTypes::UNKNOWN)
      {
        for (const auto& extension : FileTypes::typeToExtensions(type))
        {
          add(extension);
        }
      }
    }
    return patterns;
  }

  StringList makeFormatExtensions(const StringList& formats)
  {
    StringList extensions;
    for (const auto& pattern : makeFormatPatterns(formats))
    {
      // substr(2) drops the leading "*." that makeFormatPatterns adds.
      extensions.push_back(pattern.substr(2));
    }
    return extensions;
  }

  StringList makeWildcardPatterns(const StringList& texts)
  {
    StringList patterns;
    // No deduplication here: each text gives one pattern, in order.
    patterns.reserve(texts.size());
    for (const auto& text : texts)
    {
      patterns.push_back("*." + text);
    }
    return patterns;
  }
} // namespace Zelvor
