// Outputs never replace inputs (every output option is compared with every input option by file
// identity before the tool's work starts), and a failed run leaves no output folder it made.
#include <zelvor_cli/APPLICATIONS/DRUVBase.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/base/FileIdentity.h>

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace Zelvor
{
  namespace
  {
    struct NamedPath
    {
      std::string option;
      std::string path;
    };

    bool isInput(ParameterInformation::ParameterTypes type)
    {
      return type == ParameterInformation::INPUT_FILE || type == ParameterInformation::INPUT_FILE_LIST;
    }

    bool isOutput(ParameterInformation::ParameterTypes type)
    {
      return type == ParameterInformation::OUTPUT_FILE || type == ParameterInformation::OUTPUT_FILE_LIST ||
             type == ParameterInformation::OUTPUT_DIR;
    }

    bool isList(ParameterInformation::ParameterTypes type)
    {
      return type == ParameterInformation::INPUT_FILE_LIST || type == ParameterInformation::OUTPUT_FILE_LIST;
    }
  } // namespace

  // Records the pair in output-then-input order. refuseOutputsOverInputs_ then lets that output
  // name that input, and lockFilesThisRunWrites_ locks such an input exclusively when it is
  // updated in place.
  void DRUVBase::allowOutputOverInput_(const std::string& output, const std::string& input)
  {
    outputs_over_inputs_.emplace(output, input);
  }

  // Collects every non-empty value of each set input and output option, then compares every output
  // with every input. The first match that no allowed pair covers throws, before any file is
  // written.
  void DRUVBase::refuseOutputsOverInputs_() const
  {
    std::vector<NamedPath> inputs;
    std::vector<NamedPath> outputs;
    for (const auto& record : parameters_)
    {
      // Options of other kinds, and options that were not given, add nothing to either side.
      if (!isInput(record.type) && !isOutput(record.type)) continue;
      if (!param_.exists(record.name)) continue;
      auto& into = isInput(record.type) ? inputs : outputs;
      // A list option contributes each element and a single option a one-element list, so both
      // shapes are compared alike.
      const StringList values = isList(record.type) ? getParamAsStringList_(record.name, {})
                                                    : StringList{getParamAsString_(record.name)};
      for (const auto& value : values)
      {
        if (!value.empty()) into.push_back({record.name, value});
      }
    }
    for (const auto& output : outputs)
    {
      for (const auto& input : inputs)
      {
        // The exemption matches by option names, so an allowed pair permits any of the values
        // those two options hold.
        if (outputs_over_inputs_.count({output.option, input.option}) > 0) continue;
        // Identity rather than text is compared, so two spellings of one file count as the same
        // file.
        if (!FileIdentity::sameFile(output.path, input.path)) continue;
        throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                          "The output '" + output.path + "' (parameter '-" + output.option +
                                            "') is the input '" + input.path + "' (parameter '-" + input.option +
                                            "'): writing it would replace the input. Choose another output.");
      }
    }
  }

  // Runs two passes. Inputs updated in place get exclusive locks, and outputs that already exist
  // get shared locks.
  void DRUVBase::lockFilesThisRunWrites_()
  {
    for (const auto& [output_option, input_option] : outputs_over_inputs_)
    {
      if (!param_.exists(input_option) || !param_.exists(output_option)) continue;
      const std::string input = getParamAsString_(input_option);
      const std::string output = getParamAsString_(output_option);
      // Only an in-place update proceeds. With input "a.txt", an empty output or one naming
      // "a.txt" locks it, while output "b.txt" skips the pair.
      if (input.empty() || (!output.empty() && !FileIdentity::sameFile(output, input))) continue;
      lockWrittenFile_(input, FileLock::Sharing::EXCLUSIVE);
      std::error_code error;
      // If the link count cannot be read, the error silences the warning rather than failing the
      // run.
      const auto names = std::filesystem::hard_link_count(input, error);
      if (!error && names > 1)
      {
        writeLogWarn_("Warning: '" + input + "' has " + std::to_string(names) +
                      " names (hard links): the update in place replaces it under this name only; the other names "
                      "keep the old content.");
      }
    }
    // An existing output is replaced when the run ends: a run that updates it in place meanwhile
    // would lose its work, so the two exclude each other. Runs that only replace it (each with a
    // complete file of its own) share the lock.
    for (const auto& record : parameters_)
    {
      // Folders are not locked here; only file outputs are.
      if (record.type != ParameterInformation::OUTPUT_FILE && record.type != ParameterInformation::OUTPUT_FILE_LIST) continue;
      if (!param_.exists(record.name)) continue;
      const StringList values = isList(record.type) ? getParamAsStringList_(record.name, {})
                                                    : StringList{getParamAsString_(record.name)};
      for (const auto& value : values)
      {
        std::error_code error;
        // A file that does not exist yet has nothing to lock, and an error reading its type counts
        // as not a regular file.
        if (!value.empty() && std::filesystem::is_regular_file(value, error))
        {
          // If the first pass already locked this file exclusively, lockWrittenFile_ returns early
          // and the exclusive lock stays.
          lockWrittenFile_(value, FileLock::Sharing::SHARED);
        }
      }
    }
  }

  // Takes at most one lock per file, and the first one taken wins. A file that has vanished is
  // left unlocked, while a lock held by another run becomes an UnableToCreateFile error.
  void DRUVBase::lockWrittenFile_(const std::string& path, FileLock::Sharing sharing)
  {
    for (const auto& held : write_locks_)
    {
      if (FileIdentity::sameFile(held->path(), path)) return;
    }
    try
    {
      write_locks_.push_back(FileLock::onExisting(path, sharing));
    }
    catch (const Exception::FileNotFound&)
    {
      // Gone or unreadable now: the write itself reports what it meets.
    }
    catch (const Exception::Precondition&)
    {
      throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path,
                                          "another run is writing or updating it; run this one when it has ended");
    }
  }

  // Walks up from the folder to its first existing ancestor, noting each missing folder innermost
  // first. It records them only after makeDir succeeds, so a failed creation registers nothing.
  void DRUVBase::makeOutputFolder_(const std::string& folder) const
  {
    namespace fs = std::filesystem;
    std::error_code error;
    std::vector<std::string> missing;
    // For "/tmp/a/b/" with only "/tmp" existing, the trailing "/" is skipped and missing becomes
    // "/tmp/a/b", then "/tmp/a". If absolute() fails, the path is empty and the loop does not run.
    for (fs::path at = fs::absolute(folder, error).lexically_normal(); !at.empty(); at = at.parent_path())
    {
      if (at.filename().empty() && at != at.root_path()) continue; // a trailing "/"
      // Stopping at the root matters, because the root is its own parent_path and the walk would
      // never end.
      if (fs::exists(at, error) || at == at.root_path()) break;
      missing.push_back(at.string());
    }
    if (!File::makeDir(folder))
    {
      throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, folder, "cannot create the folder");
    }
    // Innermost first, so removeMadeOutputFolders_ empties a child before trying its parent.
    made_output_folders_.insert(made_output_folders_.end(), missing.begin(), missing.end());
    // Outermost first: a terminated run removes the newest registration first.
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder)
    {
      made_output_folders_on_termination_.emplace_back(*folder, TerminationCleanup::Removal::WHEN_EMPTY);
    }
  }

  // Errors are ignored folder by folder, so one folder that cannot be removed does not stop the
  // rest, and nothing is thrown.
  void DRUVBase::removeMadeOutputFolders_() const noexcept
  {
    std::error_code error;
    // remove() takes only empty folders: whatever a failed run kept on purpose stays.
    for (const auto& folder : made_output_folders_) std::filesystem::remove(folder, error);
  }
} // namespace Zelvor
