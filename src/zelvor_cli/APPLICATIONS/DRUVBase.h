// Base class of every tool program: options, command line, parameter files, usage
// text, tool descriptions, logging, file checks, processing records and exit codes.
#pragma once

#include <zelvor_cli/APPLICATIONS/ParameterExceptions.h>
#include <zelvor_cli/APPLICATIONS/ParameterInformation.h>
#include <zelvor_cli/TextHelpers.h>

#include <zelvor/base/Citation.h>
#include <zelvor/base/FileLock.h>
#include <zelvor/base/Param.h>
#include <zelvor/base/ProgressLogger.h>
#include <zelvor/kernel/DataProcessing.h>

#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Zelvor
{
  class ConsensusMap;
  class FeatureMap;
  class MSExperiment;

  class DRUVBase
  {
  public:
    enum ExitCodes
    {
      SUCCESS = 0,
      INPUT_NOT_FOUND = 1,
      INPUT_UNREADABLE = 2,
      INPUT_CORRUPT = 3,
      INPUT_EMPTY = 4,
      OUTPUT_NOT_WRITABLE = 5,
      BAD_PARAMETERS = 6,
      PARAMETER_MISSING = 7,
      UNEXPECTED_ERROR = 8,
      EXTERNAL_PROGRAM_FAILED = 9,
      TOOL_CHECK_FAILED = 10,
      INCOMPATIBLE_INPUT = 11,
      INTERNAL_FAULT = 12,
      NO_RESULT = 13,
      EXTERNAL_PROGRAM_MISSING = 14
    };

    // A refusal of the tool itself: the framework writes the message as it stands (nothing when
    // it is empty: the cause was reported where it was found) and ends with `code`. Failures of
    // the core are its exceptions, mapped by their type.
    class ToolFailure : public Exception::BaseException
    {
    public:
      ToolFailure(const char* file, int line, const char* function, ExitCodes code, const std::string& message);
      ExitCodes code() const noexcept { return code_; }

    private:
      ExitCodes code_;
    };

    static const char* const TAG_ADVANCED;
    static const char* const TAG_INPUT_FILE;
    static const char* const TAG_OUTPUT_DIR;
    static const char* const TAG_OUTPUT_FILE;
    static const char* const TAG_OUTPUT_PREFIX;
    static const char* const TAG_REQUIRED;

    // The suite's own publication record.
    static const Citation cite_zelvor;

    // Looks the tool up in the registry when `toolhandler_test` is set (throws InvalidValue when missing).
    DRUVBase(const std::string& tool_name, const std::string& tool_description,
             const std::vector<Citation>& citations = {}, bool toolhandler_test = true);
    virtual ~DRUVBase();
    DRUVBase(const DRUVBase&) = delete;
    DRUVBase& operator=(const DRUVBase&) = delete;

    // The whole run: registration, parsing, parameter files, main_, exit code.
    ExitCodes main(int argc, const char** argv);

    // Sets the thread budget, which sizes the thread pool; n <= 0 means all available physical
    // cores. A count above the processors this process may use is lowered to them, with a warning.
    static void setMaxNumberOfThreads(int n);

    std::string getDocumentationURL() const;

    // The instance prefix "<tool>:1:".
    std::string getToolPrefix() const;

  private:
    virtual Param getSubsectionDefaults_(const std::string& section) const;

  protected:
    virtual void registerToolOptions_() = 0;
    virtual bool findExecutable_(std::string& executable) const;
    virtual ExitCodes main_(int argc, const char** argv) = 0;

    const std::string& toolName_() const;
    const std::string& getIniLocation_() const;

    // --- registration -------------------------------------------------------
    void registerStringOption_(const std::string& name, const std::string& argument, const std::string& default_value,
                               const std::string& description, bool required = true, bool advanced = false);
    void registerInputFile_(const std::string& name, const std::string& argument, const std::string& default_value,
                            const std::string& description, bool required = true, bool advanced = false,
                            const StringList& tags = StringList());
    void registerOutputFile_(const std::string& name, const std::string& argument, const std::string& default_value,
                             const std::string& description, bool required = true, bool advanced = false);
    // An output file option whose value may also name an existing folder (the tool writes a folder
    // of tables there and checks the folder itself).
    void registerOutputFileOrFolder_(const std::string& name, const std::string& argument, const std::string& default_value,
                                     const std::string& description, bool required = true, bool advanced = false);
    void registerOutputPrefix_(const std::string& name, const std::string& argument, const std::string& default_value,
                               const std::string& description, bool required = true, bool advanced = false);
    void registerOutputDir_(const std::string& name, const std::string& argument, const std::string& default_value,
                            const std::string& description, bool required = true, bool advanced = false);
    void registerDoubleOption_(const std::string& name, const std::string& argument, double default_value,
                               const std::string& description, bool required = true, bool advanced = false);
    void registerIntOption_(const std::string& name, const std::string& argument, int default_value,
                            const std::string& description, bool required = true, bool advanced = false);
    void registerStringList_(const std::string& name, const std::string& argument, const StringList& default_value,
                             const std::string& description, bool required = true, bool advanced = false);
    void registerIntList_(const std::string& name, const std::string& argument, const std::vector<int>& default_value,
                          const std::string& description, bool required = true, bool advanced = false);
    void registerDoubleList_(const std::string& name, const std::string& argument,
                             const std::vector<double>& default_value, const std::string& description,
                             bool required = true, bool advanced = false);
    void registerInputFileList_(const std::string& name, const std::string& argument, const StringList& default_value,
                                const std::string& description, bool required = true, bool advanced = false,
                                const StringList& tags = StringList());
    void registerOutputFileList_(const std::string& name, const std::string& argument, const StringList& default_value,
                                 const std::string& description, bool required = true, bool advanced = false);
    void registerFlag_(const std::string& name, const std::string& description, bool advanced = false);
    // A yes/no option: a string option restricted to "true" and "false".
    void registerYesNo_(const std::string& name, bool value, const std::string& description, bool advanced = false);
    // Option groups the DIA result tools share (DRUVBaseResultOptions.cpp): the fourteen row
    // filters of an export section (the matrix section words some descriptions its own way), and
    // the context-level error-estimation section.
    void registerExportFilterOptions_(const std::string& section, bool matrix);
    void registerErrorEstimationOptions_(const std::string& section);
    void addEmptyLine_();

    void registerFullParam_(const Param& param);
    void registerSubsection_(const std::string& name, const std::string& description);
    void registerDRUVSubsection_(const std::string& name, const std::string& description);
    void registerParamSubsectionsAsDRUVSubsections_(const Param& param);

    // --- restrictions -------------------------------------------------------
    void setMinInt_(const std::string& name, int min);
    void setMaxInt_(const std::string& name, int max);
    void setMinFloat_(const std::string& name, double min);
    void setMaxFloat_(const std::string& name, double max);
    void setValidStrings_(const std::string& name, const std::vector<std::string>& strings);
    void setValidStrings_(const std::string& name, const std::string vstrings[], int count);
    void setValidFormats_(const std::string& name, const std::vector<std::string>& formats,
                          bool known_formats_only = true);
    // The output option may name the file of the input option: the tool then updates that input
    // in place. Every other output that is an input (by file identity) is refused before main_.
    void allowOutputOverInput_(const std::string& output, const std::string& input);

    // --- getters ------------------------------------------------------------
    std::string getStringOption_(const std::string& name) const;
    std::string getOutputDirOption(const std::string& name) const;
    int getIntOption_(const std::string& name) const;
    // What an option that sets a number of threads may not exceed.
    enum class ThreadBound
    {
      RUN,       // the run's thread count (-threads, itself at most the processors)
      PROCESSORS // the processors this run may use (threads outside the run's parallel loops)
    };
    // An option that sets a number of threads: a value above its bound is lowered to it, with a
    // warning; 0 and below pass as given (they mean "automatic").
    int getThreadOption_(const std::string& name, ThreadBound bound = ThreadBound::RUN) const;
    double getDoubleOption_(const std::string& name) const;
    bool getFlag_(const std::string& name) const;
    StringList getStringList_(const std::string& name) const;
    std::vector<int> getIntList_(const std::string& name) const;
    std::vector<double> getDoubleList_(const std::string& name) const;

    const Param& getParam_() const;
    const ParameterInformation& findEntry_(const std::string& name) const;

    bool parseRange_(const std::string& text, int& low, int& high) const;
    bool parseRange_(const std::string& text, double& low, double& high) const;

    // --- parameter conversion ----------------------------------------------
    ParameterInformation paramEntryToParameterInformation_(const Param::ParamEntry& entry,
                                                           const std::string& argument = "",
                                                           const std::string& full_name = "") const;
    std::vector<ParameterInformation> paramToParameterInformation_(const Param& param) const;
    std::string getParamArgument_(const Param::ParamEntry& entry) const;

    // --- parameter files ----------------------------------------------------
    void checkIfIniParametersAreApplicable_(const Param& ini_params);
    void checkParam_(const Param& param, const std::string& filename, const std::string& location) const;
    // Warns about the parameters and subsections of a parameter file that the tool does not know.
    void warnUnknownNames_(const std::vector<std::string>& parameters, const std::vector<std::string>& sections,
                           const std::string& filename, const std::string& location) const;

    // --- logging ------------------------------------------------------------
    void writeLogInfo_(const std::string& text) const;
    void writeLogWarn_(const std::string& text) const;
    void writeLogError_(const std::string& text) const;
    void writeDebug_(const std::string& text, unsigned int level) const;
    void writeDebug_(const std::string& text, const Param& param, unsigned int level) const;

    // --- file checks --------------------------------------------------------
    void fileParamValidityCheck_(std::string& param_value, const std::string& param_name,
                                 const ParameterInformation& p) const;
    void fileParamValidityCheck_(const StringList& param_value, const std::string& param_name,
                                 const ParameterInformation& p) const;
    void inputFileReadable_(const std::string& filename, const std::string& param_name) const;
    void outputFileWritable_(const std::string& filename, const std::string& param_name) const;

    // --- processing records -------------------------------------------------
    DataProcessing getProcessingInfo_(DataProcessing::ProcessingAction action) const;
    DataProcessing getProcessingInfo_(const std::set<DataProcessing::ProcessingAction>& actions) const;
    void addDataProcessing_(ConsensusMap& map, const DataProcessing& dp) const;
    void addDataProcessing_(FeatureMap& map, const DataProcessing& dp) const;
    void addDataProcessing_(MSExperiment& map, const DataProcessing& dp) const;

    void printUsage_();

    static std::string druv_ini_file_;

    // The progress mode handed to the core library's readers, writers and algorithms.
    ProgressLogger::LogType log_type_ = ProgressLogger::NO_PROGRESS;

    bool test_mode_ = false;

    // -1 until main reads the option `debug`; debug messages of a level above it are not shown.
    int debug_level_ = -1;

  private:
    void registerCommonOptions_();
    // Parses and checks the command line; an exit code when the run ends here (help, bad options).
    std::optional<ExitCodes> parseCommandLineOptions_(int argc, const char** argv);
    // Parameter files, common settings and the tool's main_; exceptions go to the caller.
    ExitCodes run_(int argc, const char** argv);
    // Writes the keys of the run's settings that nothing read to the file named by
    // ZELVOR_UNREAD_PARAMETERS_FILE, when that is set.
    void writeUnreadParameters_() const;
    // Throws InvalidParameter when an output option names the same file or folder as an input
    // option (another spelling, a symbolic or hard link), unless allowOutputOverInput_ said so.
    void refuseOutputsOverInputs_() const;
    // Locks, for the whole run, every input that this run updates in place (allowOutputOverInput_
    // with the output left empty or naming the input; a warning when the file has other names,
    // which keep the old content), and shares the lock of every output file that exists already;
    // throws UnableToCreateFile when another run holds a lock that excludes this one, so that of
    // an update in place and another run writing the same file the second stops before it starts
    // and never replaces the first one's work.
    void lockFilesThisRunWrites_();
    void lockWrittenFile_(const std::string& path, FileLock::Sharing sharing);
    // Creates an output folder (with missing parents) and remembers what it created.
    void makeOutputFolder_(const std::string& folder) const;
    // After a failed run: removes the folders that makeOutputFolder_ created and that are still empty.
    void removeMadeOutputFolders_() const noexcept;
    // Inside a catch: reports the exception being handled and returns its exit code.
    ExitCodes exitCodeForCurrentException_();
    void addText_(const std::string& text);
    void appendRecord_(const ParameterInformation& record);
    ParameterInformation& getParameterByName_(const std::string& name);

    const ParamValue& getParam_(const std::string& name) const;
    std::string getParamAsString_(const std::string& key, const std::string& default_value = "") const;
    int getParamAsInt_(const std::string& key, int default_value = 0) const;
    double getParamAsDouble_(const std::string& key, double default_value = 0) const;
    StringList getParamAsStringList_(const std::string& key, const StringList& default_value) const;
    std::vector<int> getParamAsIntList_(const std::string& key, const std::vector<int>& default_value) const;
    std::vector<double> getParamAsDoubleList_(const std::string& key, const std::vector<double>& default_value) const;
    bool getParamAsBool_(const std::string& key) const;

    Param parseCommandLine_(int argc, const char** argv, const std::string& misc, const std::string& unknown);
    Param getDefaultParameters_() const;
    Param getSubsectionDefaults_() const;
    std::string getSubsection_(const std::string& name) const;
    Param getToolUserDefaults_(const std::string& tool_name) const;

    void enableLogging_() const;
    void writeLogLine_(const std::string& text) const;
    std::optional<ExitCodes> handleWriteCommands_();
    template <typename Writer>
    void writeDescriptionFiles_(const Writer& writer, const std::string& option, const std::string& extension);

    // Loads the INI/JSON named by `ini` into param_inifile_ and splits its sections; false: JSON not loadable.
    [[nodiscard]] bool loadParameterFile_();
    // Merges the command line and the parameter-file sections into param_; false: values rejected.
    [[nodiscard]] bool mergeParameters_();
    // Refuses a tool option's text that is no value of its switch, or an integer beyond 32 bits
    // (a parameter file holds any 64-bit number), before the tool does any work.
    void checkSwitchesAndIntegers_() const;

    std::string tool_name_;
    std::string tool_description_;
    std::string ini_location_;
    Param param_;
    Param param_inifile_;
    Param param_cmdline_;
    Param param_instance_;
    Param param_common_tool_;
    Param param_common_;
    std::unique_ptr<std::ofstream> log_;
    std::vector<ParameterInformation> parameters_;
    std::map<std::string, std::string> subsections_;
    std::map<std::string, std::string> druv_subsections_;
    std::string version_;
    std::string verbose_version_;
    std::vector<Citation> citations_;
    bool toolhandler_test_;
    std::set<std::pair<std::string, std::string>> outputs_over_inputs_;
    mutable std::vector<std::string> made_output_folders_; // innermost first per folder
    std::vector<std::unique_ptr<FileLock>> write_locks_;
    // The folders of made_output_folders_, removed when empty by a terminated run too.
    mutable std::vector<TerminationCleanup::Registration> made_output_folders_on_termination_;
    // Set when this run created the log file; only such a file is removed when left empty.
    mutable bool log_created_ = false;
  };

  // File-name patterns from format names (e.g. "*.mzML" and the format's other extensions).
  StringList makeFormatPatterns(const StringList& formats);
  StringList makeFormatExtensions(const StringList& formats);
  StringList makeWildcardPatterns(const StringList& texts);

  // Runs a tool's main with the errors that escape it (registry lookup, registration)
  // written as "Error: <message>" and mapped to a fixed exit code instead of an abort.
  template <typename Tool>
  int runTool(int argc, const char** argv);
} // namespace Zelvor

#include <zelvor_cli/APPLICATIONS/RunTool.h>
