// The usage text written by --help and --helphelp.
#include <zelvor_cli/APPLICATIONS/DRUVBase.h>

#include <zelvor/base/ConsoleUtils.h>
#include <zelvor/base/IndentedStream.h>

#include <algorithm>
#include <iostream>
#include <limits>

namespace Zelvor
{
  namespace
  {
    // Joins the fields as "authors. title. when_where. doi:<doi>." with no checks, so an empty
    // field leaves its separators standing.
    std::string citationLine(const Citation& citation)
    {
      return citation.authors + ". " + citation.title + ". " + citation.when_where + ". doi:" + citation.doi + ".";
    }

    // Only these value types get a "(default: ...)" suffix. Flags, file kinds, TEXT and NEWLINE
    // entries show none.
    bool isShownWithDefault(ParameterInformation::ParameterTypes type)
    {
      switch (type)
      {
        case ParameterInformation::STRING:
        case ParameterInformation::DOUBLE:
        case ParameterInformation::INT:
        case ParameterInformation::STRINGLIST:
        case ParameterInformation::INTLIST:
        case ParameterInformation::DOUBLELIST:
          return true;
        default:
          return false;
      }
    }

    // Decides whether valid strings are labelled "valid formats" or just "valid".
    bool isFileKind(ParameterInformation::ParameterTypes type)
    {
      switch (type)
      {
        case ParameterInformation::INPUT_FILE:
        case ParameterInformation::OUTPUT_FILE:
        case ParameterInformation::OUTPUT_PREFIX:
        case ParameterInformation::OUTPUT_DIR:
        case ParameterInformation::INPUT_FILE_LIST:
        case ParameterInformation::OUTPUT_FILE_LIST:
          return true;
        default:
          return false;
      }
    }

    // Lists only limits that differ from the unset markers: -max/max for ints, lowest/max for
    // doubles. For example, an INT with min 1 and max left unset yields " (min: '1')". With
    // nothing to list, the result is an empty string.
    std::string restrictionPart(const ParameterInformation& p)
    {
      StringList items;
      switch (p.type)
      {
        case ParameterInformation::INT:
        case ParameterInformation::INTLIST:
          if (p.min_int != -std::numeric_limits<int>::max()) items.push_back("min: '" + StringUtils::toString(p.min_int) + "'");
          if (p.max_int != std::numeric_limits<int>::max()) items.push_back("max: '" + StringUtils::toString(p.max_int) + "'");
          break;
        case ParameterInformation::DOUBLE:
        case ParameterInformation::DOUBLELIST:
          if (p.min_float != std::numeric_limits<double>::lowest())
            items.push_back("min: '" + StringUtils::toString(p.min_float) + "'");
          if (p.max_float != std::numeric_limits<double>::max())
            items.push_back("max: '" + StringUtils::toString(p.max_float) + "'");
          break;
        case ParameterInformation::STRING:
        case ParameterInformation::STRINGLIST:
        case ParameterInformation::INPUT_FILE:
        case ParameterInformation::OUTPUT_FILE:
        case ParameterInformation::OUTPUT_PREFIX:
        case ParameterInformation::OUTPUT_DIR:
        case ParameterInformation::INPUT_FILE_LIST:
        case ParameterInformation::OUTPUT_FILE_LIST:
          if (!p.valid_strings.empty())
          {
            const bool input = p.type == ParameterInformation::INPUT_FILE ||
                               p.type == ParameterInformation::INPUT_FILE_LIST;
            // Input file kinds pass their valid strings through makeFormatExtensions. Output kinds
            // and plain strings are listed as stored.
            StringList values = input ? makeFormatExtensions(p.valid_strings) : p.valid_strings;
            // Wraps each value in single quotes, escaping quotes inside it.
            for (auto& value : values) StringUtils::quoteText(value, '\'', StringUtils::QuoteMethod::ESCAPE);
            items.push_back(std::string("valid") + (isFileKind(p.type) ? " formats" : "") + ": " +
                            StringUtils::join(values, ", "));
          }
          break;
        default:
          break;
      }
      return items.empty() ? std::string() : " (" + StringUtils::join(items, " ") + ")";
    }
  } // namespace

  // Writes to std::cerr. With --helphelp, subsection defaults are registered first and advanced
  // options are listed. Without it, advanced options are skipped and a list of subsections follows
  // the options when any exist.
  void DRUVBase::printUsage_()
  {
    const bool helphelp = getFlag_("-helphelp");
    const std::string documentation = getDocumentationURL();
    IndentedStream is(std::cerr, 0, 10);

    is << "\n" << invert(tool_name_) << " -- " << tool_description_ << "\n";
    is << bright("Full documentation: ") << underline(documentation) << "\n";
    is << bright("Version: ") << verbose_version_ << "\n";
    is << bright("To cite Zelvor:\n") << " + " << IndentedStream::indent(3) << citationLine(cite_zelvor)
       << IndentedStream::indent(0) << "\n";
    if (!citations_.empty())
    {
      is << bright() << "To cite " << tool_name_ << ':' << bright.undo() << IndentedStream::indent(0) << "\n";
      for (const auto& citation : citations_)
      {
        is << " + " << IndentedStream::indent(3) << citationLine(citation) << IndentedStream::indent(0) << "\n";
      }
    }
    is << IndentedStream::indent(0) << "\n";

    is << invert("Usage:") << "\n" << "  " << bright(tool_name_) << " <options>" << "\n" << "\n";

    if (!helphelp)
    {
      if (!subsections_.empty())
      {
        is << "This tool has algorithm parameters that are not shown here! Please check the ini file for a detailed "
              "description or use the --helphelp option\n\n";
      }
    }
    else
    {
      try
      {
        // Runs before both passes over parameters_. A BaseException here only writes a debug
        // message, and the usage goes on with what is already registered.
        registerFullParam_(getSubsectionDefaults_());
      }
      catch (const Exception::BaseException&)
      {
        writeDebug_("Failed to add subsection parameters", 1);
      }
    }

    is << bright("Options") << " (" << green("mandatory options marked with '*'") << "):\n";

    // First pass finds the widest visible name column: name plus argument, plus one for a required
    // '*'. For example, a widest entry of 30 becomes 36 after the +6 padding. On a 100-column
    // console the cap is 50, so 36 stays. On a 30-column console the cap is max(20, 15) = 20.
    std::size_t width = 0;
    for (const auto& p : parameters_)
    {
      if (p.advanced && !helphelp) continue;
      width = std::max(width, p.name.size() + p.argument.size() + (p.required ? 1 : 0));
    }
    // Section entries (--helphelp) have long names; a name column wider than half the console would
    // leave no room for the descriptions, so longer names get a line of their own.
    width = std::min(width + 6, static_cast<std::size_t>(std::max(20, ConsoleUtils::getConsoleWidth() / 2)));

    // Holds the prefix of the last printed option, so a heading appears once for each run of
    // options with the same prefix. It is compared only with the previous option, so a section
    // whose options are split up gets its heading again.
    std::string current_section;
    for (const auto& p : parameters_)
    {
      if (p.advanced && !helphelp) continue;

      // A colon at position 0 does not make a section prefix.
      const auto colon = p.name.find(':');
      if (colon != std::string::npos && colon > 0)
      {
        const std::string section = p.name.substr(0, colon);
        if (section != current_section)
        {
          current_section = section;
          const auto it = druv_subsections_.find(section);
          if (it == druv_subsections_.end())
          {
            // A prefix with no registered subsection aborts the usage output here.
            throw Exception::ElementNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                             "'" + section + "' (DRUV subsection not registered)");
          }
          is << "\n" << (it->second.empty() ? section : it->second) << ":\n";
        }
      }
      else if (!current_section.empty())
      {
        current_section.clear();
        is << "\n";
      }

      std::string name_column = "  -" + p.name + " " + p.argument + (p.required ? "*" : "");
      // NEWLINE entries get an empty name column, padded to width below.
      if (p.type == ParameterInformation::NEWLINE) name_column.clear();
      // Requires at least two spaces before the description. With width 20, a 19-character column
      // gets a line of its own, since 21 > 20.
      if (name_column.size() + 2 <= width) name_column.resize(width, ' ');
      else name_column += "\n"; // the description starts on the next line, at the column
      // TEXT entries are printed as description only, from column 0, without the hanging indent.
      if (p.type == ParameterInformation::TEXT) name_column.clear();

      std::string description = p.description;
      // Only an ASCII lowercase first letter is capitalized.
      if (!description.empty() && description[0] >= 'a' && description[0] <= 'z')
      {
        description[0] = static_cast<char>(description[0] - 'a' + 'A');
      }

      std::string default_part;
      if (isShownWithDefault(p.type))
      {
        std::string text = p.default_value.toString(true);
        // List separators ", " become single spaces. An empty default or "[]" produces no default
        // part.
        text = StringUtils::replace(text, ", ", " ");
        if (!text.empty() && text != "[]")
        {
          default_part = " (default: '" + text + "')";
        }
      }

      if (p.type == ParameterInformation::TEXT)
      {
        is << name_column << description << "\n";
        continue;
      }
      is << IndentedStream::indent(static_cast<unsigned>(width));
      // Required name columns are green, matching the legend printed above.
      if (p.required) is << green(name_column);
      else is << name_column;
      is << description << cyan(default_part) << magenta(restrictionPart(p)) << IndentedStream::indent(0) << "\n";
    }

    // Shown only in plain help, and only when subsections exist.
    if (!helphelp && !subsections_.empty())
    {
      std::size_t longest = 0;
      for (const auto& [section, description] : subsections_) longest = std::max(longest, section.size());
      // Descriptions start six columns past the longest section name. " - " takes three
      // characters, so at least three spaces follow the longest name.
      const std::size_t column = longest + 6;
      is << "\n" << "The following configuration subsections are valid:\n";
      for (const auto& [section, description] : subsections_)
      {
        std::string line = " - " + section;
        if (line.size() < column) line.resize(column, ' ');
        line += description;
        is << ConsoleUtils::breakString(line, static_cast<int>(column), 10, 0) << "\n";
      }
      is << "\n"
         << "You can write an example INI file using the '-write_ini' option.\n"
         << "Documentation of subsection parameters can be found in the doxygen documentation or the ConfigCrafter.\n"
         << "For more information, please consult the online documentation for this tool:\n"
         << "  - " << underline(documentation) << "\n";
    }
    is << std::endl;
  }
} // namespace Zelvor
