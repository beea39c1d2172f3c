// Message writers, the log file, read-time file checks and processing records.
#include <zelvor_cli/APPLICATIONS/DRUVBase.h>

#include <zelvor/base/DateTime.h>
#include <zelvor/base/File.h>
#include <zelvor/format/handlers/FileHandler.h>
#include <zelvor/base/FileNameUtils.h>
#include <zelvor/base/FileTypes.h>
#include <zelvor/base/LogStream.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <iostream>
#include <sstream>

#include <sys/stat.h>

namespace Zelvor
{
  namespace
  {
    // 43 times " -", then a blank.
    std::string separatorLine()
    {
      // Builds 43 pairs of " -" (86 characters) and appends one blank, so the line is 87
      // characters. The Param overload of writeDebug_ uses this same string above and below its
      // block, both on the debug stream and in the log file.
      std::string line;
      for (int i = 0; i < 43; ++i) line += " -";
      return line + " ";
    }

    // Wraps the joined list in single quotes. With separator "','" the list {a, b} becomes
    // 'a','b'. The "', '" separator used for string options adds a blank after each comma.
    std::string joinQuoted(const StringList& values, const std::string& separator)
    {
      return "'" + StringUtils::join(values, separator) + "'";
    }
  } // namespace

  // Opens the log file lazily, on the first message written after a "log" value exists. Each
  // writer below calls this before writeLogLine_, so even the first message reaches the file. Once
  // the stream is open, every later call returns at once.
  void DRUVBase::enableLogging_() const
  {
    if (log_->is_open()) return;
    // With no "log" entry or an empty value the log stays closed, and writeLogLine_ then writes
    // nothing.
    if (!param_.exists("log")) return;
    const std::string log_file = param_.getValue("log").toString(true);
    if (log_file.empty()) return;

    // This is checked before opening, because opening in append mode creates a missing file.
    // log_created_ is therefore set only when this run made the file, not when it appended to an
    // existing one.
    const bool existed = File::exists(log_file);
    // Clears error bits left by an earlier failed open, so that this open attempt is not blocked
    // by a stale failure state.
    log_->clear();
    // Append mode keeps whatever earlier runs wrote to the same file.
    log_->open(log_file, std::ios::out | std::ios::app);
    if (log_->is_open() && !existed)
    {
      log_created_ = true;
    }
    // From debug level 1 upward, the target is announced on standard output and also written as a
    // line into the file itself.
    if (debug_level_ >= 1)
    {
      std::cout << "Writing to '" << log_file << "'" << std::endl;
      writeLogLine_("Writing to '" + log_file + "'");
    }
  }

  // Writes nothing while the log is closed. Each line gets the current time and ini_location_
  // before the text.
  void DRUVBase::writeLogLine_(const std::string& text) const
  {
    if (log_->is_open())
    {
      *log_ << DateTime::now().toString() << " " << ini_location_ << ": " << text << std::endl;
    }
  }

  // The info, warning and error writers share one order: the thread-local stream first, then
  // enableLogging_, then the same text into the log file. The message reaches the console even
  // when no log is configured.
  void DRUVBase::writeLogInfo_(const std::string& text) const
  {
    getThreadLocalLogInfo() << text << std::endl;
    enableLogging_();
    writeLogLine_(text);
  }

  // Same order as writeLogInfo_, but on the warning stream.
  void DRUVBase::writeLogWarn_(const std::string& text) const
  {
    getThreadLocalLogWarn() << text << std::endl;
    enableLogging_();
    writeLogLine_(text);
  }

  // Same order as writeLogInfo_, but on the error stream.
  void DRUVBase::writeLogError_(const std::string& text) const
  {
    getThreadLocalLogError() << text << std::endl;
    enableLogging_();
    writeLogLine_(text);
  }

  // Returns before doing anything when debug_level_ is below level. For example, a level-2 message
  // appears only at debug 2 or higher. In that case the log file is not opened either.
  void DRUVBase::writeDebug_(const std::string& text, unsigned int level) const
  {
    if (debug_level_ < static_cast<int>(level)) return;
    // displayText is applied once, so the stream and the file show identical text.
    const std::string shown = FileHandler::displayText(text);
    auto& debug = getThreadLocalLogDebug();
    // A failed debug stream is skipped, but the text still goes to the log file below.
    if (debug.good())
    {
      // __FILE__ and __LINE__ expand here, so they name this file and line, not the caller's
      // location.
      debug << File::basename(__FILE__) << "(" << __LINE__ << "): " << shown << std::endl;
    }
    enableLogging_();
    writeLogLine_(shown);
  }

  // Dumps a whole Param tree between two separator lines. The time is read once, so the debug
  // stream and the log file carry the same stamp.
  void DRUVBase::writeDebug_(const std::string& text, const Param& param, unsigned int level) const
  {
    if (debug_level_ < static_cast<int>(level)) return;
    std::ostringstream tree;
    tree << param;
    const std::string tree_text = FileHandler::displayText(tree.str());
    const std::string separator = separatorLine();
    const std::string now = DateTime::now().toString();
    auto& debug = getThreadLocalLogDebug();
    if (debug.good())
    {
      debug << File::basename(__FILE__) << "(" << __LINE__ << "): " << separator << "\n"
            << now << " " << ini_location_ << " " << text << "\n"
            << tree_text << separator << std::endl;
    }
    enableLogging_();
    // Writes the block itself instead of using writeLogLine_, because the block spans several
    // lines and already carries its own time and separators.
    if (log_->is_open())
    {
      *log_ << separator << "\n" << now << " " << ini_location_ << " " << text << "\n" << tree_text << separator
            << std::endl;
    }
  }

  // --- file checks -------------------------------------------------------------

  namespace
  {
    // Rejects an output name whose compression suffix the format's writer cannot honour.
    void checkOutputCompression(const std::string& file, const std::string& name)
    {
      // Returns without complaint when the name has no compression suffix, or when its format
      // cannot be told from the name. Only a known format with a suffix its writer cannot produce
      // is refused.
      const FileTypes::Type compression = FileNameUtils::compressionType(file);
      if (compression == FileTypes::UNKNOWN) return;
      const FileTypes::Type format = FileNameUtils::getTypeByFileName(file);
      if (format == FileTypes::UNKNOWN) return;
      if (FileTypes::supportsCompressedWriting(format, compression)) return;

      // The suffix is everything from the last dot; for example, "out.txt.xz" gives ".xz".
      const std::string suffix = file.substr(file.rfind('.'));
      const std::string format_name = FileTypes::typeToName(format);
      // The advice depends on whether the format can be written compressed at all. If it can, the
      // user is pointed to '.gz' or '.bz2'; if not, to removing the suffix.
      const std::string explanation =
        FileTypes::supportsCompressedWriting(format, FileTypes::ANY_COMPRESSION)
          ? "Zelvor compresses " + format_name + " with gzip or bzip2 only: use '.gz' or '.bz2' instead."
          : "Zelvor cannot write " + format_name + " compressed: remove the '" + suffix +
              "' suffix, and compress the file afterwards if needed.";
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "Output file '" + file + "' (parameter '-" + name + "') ends in '" + suffix +
                                          "', but it would be written uncompressed. " + explanation);
    }

    bool hasTag(const ParameterInformation& p, const std::string& tag)
    {
      // Tags are compared as whole strings, so "folder output" must match exactly, blank included.
      return std::find(p.tags.begin(), p.tags.end(), tag) != p.tags.end();
    }
  } // namespace

  // The checks run in a fixed order: over-long name, existence, readability, kind of file,
  // emptiness. Each failure writes the complaint to the error stream before throwing, so the
  // parameter name reaches the user even though the exception carries only the path.
  void DRUVBase::inputFileReadable_(const std::string& filename, const std::string& param_name) const
  {
    writeDebug_("Checking input file '" + filename + "'", 2);
    // Without a parameter name the complaint stays generic.
    const std::string complaint = param_name.empty()
                                    ? std::string("Cannot read input file!")
                                    : "Cannot read input file given from parameter '-" + param_name + "'!";
    struct stat status;
    // stat is consulted only for ENAMETOOLONG. Any other failure falls through to the File checks
    // below.
    if (::stat(filename.c_str(), &status) != 0 && errno == ENAMETOOLONG)
    {
      // The file may well exist: the system refuses the name, so "not found" would mislead.
      getThreadLocalLogError() << complaint << std::endl;
      // PATH_MAX includes the terminating null, so the longest accepted path is PATH_MAX - 1
      // bytes. A path of PATH_MAX bytes or more is blamed as a whole. A shorter one must contain a
      // component longer than NAME_MAX.
      throw Exception::FileNotReadable(
        __FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename,
        filename.size() >= PATH_MAX
          ? "the path is " + std::to_string(filename.size()) + " bytes long, more than the system accepts (" +
              std::to_string(PATH_MAX - 1) + "); give it shorter (relative to the working folder, say)"
          : "a name in the path is longer than the system accepts (" + std::to_string(NAME_MAX) + " bytes)");
    }
    if (!File::exists(filename))
    {
      getThreadLocalLogError() << complaint << std::endl;
      throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
    }
    if (!File::readable(filename))
    {
      getThreadLocalLogError() << complaint << std::endl;
      throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
    }
    // Pipes and devices: the readers read files more than once, know their size or open them
    // through SQLite, so only regular files (and folders) are inputs.
    if (!File::isDirectory(filename) && !std::filesystem::is_regular_file(filename))
    {
      getThreadLocalLogError() << complaint << std::endl;
      throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename,
                                       "not a regular file; named pipes and devices are not accepted");
    }
    // Directories skip both the regular-file test and this emptiness test. A zero-byte regular
    // file raises FileEmpty.
    if (!File::isDirectory(filename) && File::empty(filename))
    {
      getThreadLocalLogError() << complaint << std::endl;
      throw Exception::FileEmpty(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
    }
  }

  void DRUVBase::outputFileWritable_(const std::string& filename, const std::string& param_name) const
  {
    writeDebug_("Checking output file '" + filename + "'", 2);
    // An empty reason means the path can be written. A non-empty reason is passed into the
    // exception, so the user sees why it failed.
    const std::string reason = File::whyNotWritable(filename);
    if (!reason.empty())
    {
      getThreadLocalLogError() << (param_name.empty()
                                     ? std::string("Cannot write output file!")
                                     : "Cannot write output file given from parameter '-" + param_name + "'!")
                               << std::endl;
      throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename, reason);
    }
  }

  namespace
  {
    // The format checks of one input file against the option's valid formats.
    template <typename WarnFn>
    void checkInputFormat(const std::string& value, const ParameterInformation& p, WarnFn warn)
    {
      // An unrecognised format only warns and returns. For that file, neither the compression
      // check nor the valid-format check runs.
      const FileTypes::Type type = FileHandler::getType(value);
      // The display name, not the raw value, decides the compression suffix and appears in every
      // message.
      const std::string display_name = FileHandler::displayName(value);
      if (type == FileTypes::UNKNOWN)
      {
        warn("Warning: Could not determine format of input file '" + display_name + "'!");
        return;
      }
      const FileTypes::Type compression = FileNameUtils::compressionType(display_name);
      // A compressed input is refused only if the detected format's reader cannot decompress that
      // compression type; an uncompressed name skips this step.
      if (compression != FileTypes::UNKNOWN && !FileTypes::supportsCompressedReading(type, compression))
      {
        throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                          "Input file '" + display_name + "' is compressed, but the reader for format '" +
                                            FileTypes::typeToName(type) + "' cannot decompress it. Please decompress it "
                                                                         "first.");
      }
      const std::string type_name = FileTypes::typeToName(type);
      for (const auto& format : p.valid_strings)
      {
        // The first allowed name that sameFormat matches against the detected type accepts the
        // file.
        if (FileTypes::sameFormat(format, type_name)) return;
      }
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "Input file '" + display_name + "' has invalid format '" + type_name +
                                          "'. Valid formats are: " + joinQuoted(p.valid_strings, "','") + ".");
    }
  } // namespace

  // Works in two stages: first existence and writability checks chosen by p.type, then the
  // valid_strings checks. param_value is a non-const reference handed to findExecutable_, so the
  // later checks and the caller see whatever it holds after that call.
  void DRUVBase::fileParamValidityCheck_(std::string& param_value, const std::string& param_name,
                                         const ParameterInformation& p) const
  {
    bool skip_existence = false;
    switch (p.type)
    {
      case ParameterInformation::INPUT_FILE:
        // Options tagged "is_executable" are looked up through findExecutable_ instead of being
        // taken as a plain path.
        if (hasTag(p, "is_executable"))
        {
          if (!findExecutable_(param_value))
          {
            std::string message = "Input file '" + param_value +
                                  "' could not be found (by searching on PATH). Either provide a full filepath via "
                                  "the '-" +
                                  param_name + "' option or fix your PATH environment !";
            // Optional options get an extra hint that an empty value disables them.
            if (!p.required)
            {
              message += " Since this file is not strictly required, you might also pass the empty string \"\" as "
                         "argument to prevent its usage (this might limit the usability of the tool).";
            }
            // The full advice goes to the warning stream and the log, because the exception
            // carries only the value.
            writeLogWarn_(message);
            throw Exception::ExternalExecutableNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, param_value);
          }
          writeDebug_("Input file resolved to '" + param_value + "'", 2);
        }
        // Only options tagged "remote" may skip the readability check for remote values. Without
        // the tag, a remote-looking value is checked as a local path.
        if (hasTag(p, "remote") && FileHandler::isRemote(param_value))
        {
          skip_existence = true;
        }
        if (!skip_existence && !hasTag(p, "skipexists"))
        {
          inputFileReadable_(param_value, param_name);
        }
        break;
      case ParameterInformation::OUTPUT_FILE:
        // With the "folder output" tag, an existing directory passes unchecked here. A value that
        // is not a directory is checked as an ordinary output file.
        if (hasTag(p, "folder output") && File::isDirectory(param_value)) break; // the tool checks the folder
        outputFileWritable_(param_value, param_name);
        break;
      case ParameterInformation::OUTPUT_PREFIX:
        // A prefix is tested through its first derived name; for example, prefix "out/run" probes
        // "out/run_0".
        outputFileWritable_(param_value + "_0", param_name);
        break;
      default:
        break;
    }

    // With no valid_strings, only output files get the compression check. Input compression is
    // checked only inside checkInputFormat, which needs valid formats.
    if (p.valid_strings.empty())
    {
      if (p.type == ParameterInformation::OUTPUT_FILE)
      {
        checkOutputCompression(param_value, param_name);
      }
      return;
    }
    switch (p.type)
    {
      case ParameterInformation::STRING:
        // An exact, case-sensitive match against the allowed list.
        if (std::find(p.valid_strings.begin(), p.valid_strings.end(), param_value) == p.valid_strings.end())
        {
          throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                            "Invalid value '" + StringUtils::shownText(param_value) + "' for string parameter '" + param_name +
                                              "' given. Valid strings are: " +
                                              joinQuoted(p.valid_strings, "', '") + ".");
        }
        break;
      case ParameterInformation::INPUT_FILE:
        checkInputFormat(param_value, p, [this](const std::string& text) { writeLogWarn_(text); });
        break;
      case ParameterInformation::OUTPUT_FILE:
      {
        // An output whose format cannot be told from its name skips the format check; only the
        // compression check runs on it.
        const FileTypes::Type type = FileHandler::getTypeByFileName(param_value);
        if (type != FileTypes::UNKNOWN)
        {
          const std::string type_name = FileTypes::typeToName(type);
          const bool valid = std::any_of(p.valid_strings.begin(), p.valid_strings.end(), [&](const std::string& f) {
            return FileTypes::sameFormat(f, type_name);
          });
          if (!valid)
          {
            throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                              "Invalid output file extension for file '" + param_value +
                                                "'. Valid file extensions are: " +
                                                joinQuoted(p.valid_strings, "','") + ".");
          }
        }
        checkOutputCompression(param_value, param_name);
        break;
      }
      default:
        break;
    }
  }

  // Input list elements get the readability and format checks of a single input, but no executable
  // lookup. Output list elements get only the compression check, with no writability or format
  // test. Other kinds pass unchecked.
  void DRUVBase::fileParamValidityCheck_(const StringList& param_value, const std::string& param_name,
                                         const ParameterInformation& p) const
  {
    if (p.type == ParameterInformation::INPUT_FILE_LIST)
    {
      for (const auto& value : param_value)
      {
        const bool remote = hasTag(p, "remote") && FileHandler::isRemote(value);
        if (!remote && !hasTag(p, "skipexists"))
        {
          inputFileReadable_(value, param_name);
        }
        if (!p.valid_strings.empty())
        {
          checkInputFormat(value, p, [this](const std::string& text) { writeLogWarn_(text); });
        }
      }
    }
    else if (p.type == ParameterInformation::OUTPUT_FILE_LIST)
    {
      for (const auto& value : param_value)
      {
        checkOutputCompression(value, param_name);
      }
    }
  }

  // --- processing records ---------------------------------------------------------

  DataProcessing DRUVBase::getProcessingInfo_(DataProcessing::ProcessingAction action) const
  {
    // Wraps the single action in a one-element set and delegates.
    return getProcessingInfo_(std::set<DataProcessing::ProcessingAction>{action});
  }

  // In test mode the record is fixed: a constant version, a constant completion time, and one meta
  // value instead of the parameter dump. The record is therefore the same whatever the clock or
  // the settings.
  DataProcessing DRUVBase::getProcessingInfo_(const std::set<DataProcessing::ProcessingAction>& actions) const
  {
    DataProcessing record;
    record.setProcessingActions(actions);
    record.getSoftware().setName(tool_name_);
    if (test_mode_)
    {
      record.getSoftware().setVersion("version_string");
      DateTime date_time;
      date_time.set("1999-12-31 23:59:59");
      record.setCompletionTime(date_time);
      record.setMetaValue("parameter: mode", DataValue("test_mode"));
      return record;
    }
    record.getSoftware().setVersion(version_);
    record.setCompletionTime(DateTime::now());
    // Every parameter becomes a meta value named "parameter: " followed by its full name; for
    // example, "threads" becomes "parameter: threads".
    for (auto it = param_.begin(); it != param_.end(); ++it)
    {
      record.setMetaValue("parameter: " + it.getName(), DataValue(it->value));
    }
    return record;
  }
} // namespace Zelvor
