// Test-only tool: one option of each kind and an -action that throws each exception
// class or returns a code, so the tests can drive every path of the run road.
#include <zelvor_cli/APPLICATIONS/DRUVBase.h>

#include <zelvor/base/AtomicFileWriter.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/FileLock.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/Param.h>
#include <zelvor/base/TempDir.h>
#include <zelvor/base/ThreadBudget.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/FeatureMap.h>
#include <zelvor/kernel/MSExperiment.h>


#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

using namespace Zelvor;

// The string in -action chooses every behaviour of main_, and the branches are checked in a fixed
// order; the options registered here give the framework's parsing, range and format checks
// something to work on.
class DRUVFrameworkProbe : public DRUVBase
{
public:
  DRUVFrameworkProbe() : DRUVBase("FrameworkProbe", "Exercises the tool framework.", {}, true) {}

protected:
  void registerToolOptions_() override
  {
    registerInputFile_("in", "<file>", "", "input file", false);
    // Restricts -in to the three listed extensions; -out below allows only two of them.
    setValidFormats_("in", {"mzML", "idXML", "txt"});
    registerOutputFile_("out", "<file>", "", "output file", false);
    setValidFormats_("out", {"mzML", "txt"});
    registerOutputDir_("out_dir", "<dir>", "", "output directory", false);
    registerStringOption_("mode", "<choice>", "fast", "how to run", false);
    setValidStrings_("mode", {"fast", "slow"});
    registerIntOption_("count", "<n>", 3, "a count", false);
    // Together with the maximum below this bounds -count to 0 through 100; the default 3 lies
    // inside.
    setMinInt_("count", 0);
    setMaxInt_("count", 100);
    registerDoubleOption_("tolerance", "<value>", 0.5, "a tolerance", false);
    // Only a lower bound is set, so any tolerance from 0.0 upward passes.
    setMinFloat_("tolerance", 0.0);
    registerStringList_("names", "<list>", {}, "some names", false);
    registerIntList_("numbers", "<numbers>", {1, 2}, "some numbers", false);
    registerDoubleList_("values", "<values>", {}, "some values", false, true);
    registerInputFileList_("inputs", "<files>", {}, "more inputs", false);
    registerFlag_("verbose", "talk more");
    // The default "ok" makes a run without -action succeed at once.
    registerStringOption_("action", "<action>", "ok",
                          "what main_ does: ok, return:<code>, throw:<class>, read, warn", false);
    // algorithm:window below uses the colon to sit inside this subsection.
    registerDRUVSubsection_("algorithm", "Algorithm settings");
    registerDoubleOption_("algorithm:window", "<value>", 10.0, "window width", false);
    // Unlike algorithm, these two subsections get their keys from getSubsectionDefaults_.
    registerSubsection_("peak_picking", "Peak picking settings");
    registerSubsection_("export", "Export settings");
  }

  // Builds the default parameters for one subsection by name; any name other than peak_picking or
  // export yields an empty Param.
  Param getSubsectionDefaults_(const std::string& section) const override
  {
    Param defaults;
    if (section == "peak_picking")
    {
      defaults.setValue("width", ParamValue(3), "peak width in scans");
      defaults.setMinInt("width", 1);
      // method carries the "advanced" tag and may only be centroid or apex.
      defaults.setValue("method", ParamValue("centroid"), "how peaks are picked", {"advanced"});
      defaults.setValidStrings("method", {"centroid", "apex"});
      // A nested key inside the section, so peak_picking mixes flat and nested names.
      defaults.setValue("smoothing:passes", ParamValue(2), "smoothing passes before picking");
    }
    if (section == "export")
    {
      // Only nested keys: the usage text must still find the section.
      defaults.setValue("table:format", ParamValue("tsv"), "table format");
    }
    return defaults;
  }

  ExitCodes main_(int, const char**) override
  {
    // An action that matches no branch ends at the final success return.
    const std::string action = getStringOption_("action");
    if (action == "ok")
    {
      return EXECUTION_OK_;
    }
    if (action == "read")
    {
      // Reads every option and echoes the values on standard output.
      getThreadLocalLogInfo() << "in=" << getStringOption_("in") << std::endl;
      getThreadLocalLogInfo() << "out=" << getStringOption_("out") << std::endl;
      getThreadLocalLogInfo() << "mode=" << getStringOption_("mode") << std::endl;
      getThreadLocalLogInfo() << "count=" << getIntOption_("count") << std::endl;
      getThreadLocalLogInfo() << "tolerance=" << getDoubleOption_("tolerance") << std::endl;
      getThreadLocalLogInfo() << "names=" << StringUtils::join(getStringList_("names"), ",") << std::endl;
      getThreadLocalLogInfo() << "inputs=" << StringUtils::join(getStringList_("inputs"), ",") << std::endl;
      getThreadLocalLogInfo() << "verbose=" << getFlag_("verbose") << std::endl;
      getThreadLocalLogInfo() << "window=" << getDoubleOption_("algorithm:window") << std::endl;
      // These three are read from the raw parameters; debug and threads are not registered in this
      // class, so their values come from the base.
      getThreadLocalLogInfo() << "width=" << getParam_().getValue("peak_picking:width").toString() << std::endl;
      getThreadLocalLogInfo() << "debug=" << getParam_().getValue("debug").toString() << std::endl;
      getThreadLocalLogInfo() << "threads=" << getParam_().getValue("threads").toString() << std::endl;
      const std::string out = getStringOption_("out");
      // Written with a plain stream, unlike the write action, which goes through AtomicFileWriter.
      if (!out.empty())
      {
        std::ofstream(out) << "written\n";
      }
      return EXECUTION_OK_;
    }
    if (action == "record")
    {
      // Prints the processing record of this run.
      const DataProcessing record = getProcessingInfo_(DataProcessing::QUANTITATION);
      getThreadLocalLogInfo() << "software=" << record.getSoftware().getName() << " "
                              << record.getSoftware().getVersion() << std::endl;
      getThreadLocalLogInfo() << "time=" << record.getCompletionTime().toString() << std::endl;
      std::vector<std::string> keys;
      record.getKeys(keys);
      for (const auto& key : keys)
      {
        getThreadLocalLogInfo() << "meta=" << key << "=" << record.getMetaValue(key).toString() << std::endl;
      }
      return EXECUTION_OK_;
    }
    if (action == "attach")
    {
      // Attaches the processing record to a consensus map, a feature map and an experiment.
      const DataProcessing record = getProcessingInfo_(DataProcessing::ALIGNMENT);
      ConsensusMap consensus;
      // A full path is set so the printed column line shows whether addDataProcessing_ alters the
      // filename.
      consensus.getColumnHeaders()[0].filename = "/some/folder/run1.mzML";
      addDataProcessing_(consensus, record);
      FeatureMap features;
      addDataProcessing_(features, record);
      MSExperiment experiment;
      // Two spectra and one chromatogram let the check below compare records across spectra and
      // across kinds.
      experiment.getSpectra().resize(2);
      experiment.getChromatograms().resize(1);
      addDataProcessing_(experiment, record);
      const auto& spectra = experiment.getSpectra();
      // Compares the first record of both spectra and the chromatogram; at(0) throws
      // std::out_of_range if any of those lists is empty.
      const bool shared = spectra[0].getDataProcessing().at(0) == spectra[1].getDataProcessing().at(0) &&
                          spectra[0].getDataProcessing().at(0) ==
                            experiment.getChromatograms()[0].getDataProcessing().at(0);
      getThreadLocalLogInfo() << "column=" << consensus.getColumnHeaders()[0].filename << std::endl;
      // Prints the record counts of the consensus and feature maps, then shared if the three
      // compared records are equal, else copies.
      getThreadLocalLogInfo() << "records=" << consensus.getDataProcessing().size() << ","
                              << features.getDataProcessing().size() << "," << (shared ? "shared" : "copies")
                              << std::endl;
      return EXECUTION_OK_;
    }
    if (action.rfind("out_dir:", 0) == 0)
    {
      // Reads out_dir (which makes the folder), then does what follows the colon.
      getThreadLocalLogInfo() << "out_dir=" << getOutputDirOption("out_dir") << std::endl;
      // Skips the eight characters of "out_dir:", so "out_dir:keep" leaves "keep".
      const std::string then = action.substr(8);
      if (then == "fail") throwNamed_("ParseError");
      // keep first puts a file into the folder and then fails, so a test can see what becomes of a
      // non-empty output folder after an error.
      if (then == "keep")
      {
        std::ofstream(getOutputDirOption("out_dir") + "/kept.txt") << "kept\n";
        throwNamed_("ParseError");
      }
      // ok returns success; any other text is parsed as a code, so "out_dir:4" returns 4, and
      // non-numeric text makes std::stoi throw std::invalid_argument.
      return then == "ok" ? EXECUTION_OK_ : static_cast<ExitCodes>(std::stoi(then));
    }
    if (action == "write" || action == "hold")
    {
      // write commits at once; hold passes true and keeps the process waiting.
      return writeOutput_(action == "hold");
    }
    if (action == "threads")
    {
      // Reports the count ThreadBudget holds for this run, which a test can compare with the
      // threads value that read echoes.
      getThreadLocalLogInfo() << "threads=" << static_cast<int>(ThreadBudget::threads()) << std::endl;
      return EXECUTION_OK_;
    }
    if (action == "warn")
    {
      writeLogWarn_("Warning: probe warning");
      return EXECUTION_OK_;
    }
    if (action.rfind("return:", 0) == 0)
    {
      // Skips the seven characters of "return:", so "return:7" ends the run with code 7.
      return static_cast<ExitCodes>(std::stoi(action.substr(7)));
    }
    if (action.rfind("throw:", 0) == 0)
    {
      // throw:FileEmpty passes "FileEmpty"; throwNamed_ never returns, so the checks below are not
      // reached.
      throwNamed_(action.substr(6));
    }
    if (action == "unregistered")
    {
      // Asks for a name that registerToolOptions_ never registered.
      getIntOption_("no_such_option");
    }
    if (action == "wrongtype")
    {
      // Reads -mode, registered as a string, through the int getter.
      getIntOption_("mode");
    }
    if (action == "required")
    {
      // Thrown directly with a combined option name rather than through throwNamed_.
      throw Exception::RequiredParameterNotGiven(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "out/out_dir");
    }
    return EXECUTION_OK_;
  }

private:
  // Local alias for SUCCESS, used by every success return.
  static constexpr ExitCodes EXECUTION_OK_ = SUCCESS;

  // Writes -out under its temporary name and commits it; with `hold` it also makes -out_dir,
  // takes a lock file and a temporary folder beside -out and waits to be ended from outside.
  ExitCodes writeOutput_(bool hold)
  {
    const std::string out = getStringOption_("out");
    AtomicFileWriter writer(out);
    writer.stream() << "written\n";
    if (!hold)
    {
      // Only this path commits; in hold the writer is still uncommitted while the process waits.
      writer.commit();
      return EXECUTION_OK_;
    }
    // Flushes so the written bytes have reached the file before the test inspects it.
    writer.stream().flush();
    (void)getOutputDirOption("out_dir"); // the folders the run makes for it
    // -out /tmp/run/out.txt gives folder /tmp/run, so the lock is /tmp/run/probe.lock and the
    // temporary folder is made there too.
    const std::string folder = std::filesystem::path(out).parent_path().string();
    FileLock lock(folder + "/probe.lock");
    TempDir temporary(folder);
    getThreadLocalLogInfo() << "holding" << std::endl;
    // Written last, only after the lock and temporary folder exist, so its presence means the held
    // state is complete.
    std::ofstream(out + ".holding") << "holding\n"; // tells the test that everything is in place
    // The test is meant to end the process during this wait; left alone, it returns success after
    // 60 seconds.
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return EXECUTION_OK_;
  }

  // Maps a name to one exception class with fixed sample arguments; an unknown name throws
  // IllegalArgument naming it.
  [[noreturn]] static void throwNamed_(const std::string& name)
  {
    // Captured once, so every exception thrown below reports the same file, function and line.
    const char* f = __FILE__;
    const char* fn = ZELVOR_PRETTY_FUNCTION;
    const int l = __LINE__;
    if (name == "UnableToCreateFile") throw Exception::UnableToCreateFile(f, l, fn, "out.txt");
    if (name == "FileNotFound") throw Exception::FileNotFound(f, l, fn, "x.mzML");
    if (name == "ExternalExecutableNotFound") throw Exception::ExternalExecutableNotFound(f, l, fn, "comet");
    if (name == "FileNotReadable") throw Exception::FileNotReadable(f, l, fn, "x.mzML");
    if (name == "FileEmpty") throw Exception::FileEmpty(f, l, fn, "x.mzML");
    if (name == "ParseError") throw Exception::ParseError(f, l, fn, "x.mzML", "unexpected end");
    if (name == "RequiredParameterNotGiven") throw Exception::RequiredParameterNotGiven(f, l, fn, "in");
    if (name == "InvalidParameter") throw Exception::InvalidParameter(f, l, fn, "bad value");
    if (name == "UnregisteredParameter") throw Exception::UnregisteredParameter(f, l, fn, "foo");
    if (name == "WrongParameterType") throw Exception::WrongParameterType(f, l, fn, "bar");
    if (name == "FileNotWritable") throw Exception::FileNotWritable(f, l, fn, "out.txt");
    if (name == "InvalidValue") throw Exception::InvalidValue(f, l, fn, "odd value", "7");
    if (name == "ConversionError") throw Exception::ConversionError(f, l, fn, "not a number");
    if (name == "NotImplemented") throw Exception::NotImplemented(f, l, fn, "later");
    if (name == "IncompatibleInput") throw Exception::IncompatibleInput(f, l, fn, "TSF data");
    if (name == "NoResult") throw Exception::NoResult(f, l, fn, "nothing passed");
    // Both ToolFailure cases carry an explicit exit code; the second pairs INCOMPATIBLE_INPUT with
    // an empty message.
    if (name == "ToolFailure") throw ToolFailure(f, l, fn, TOOL_CHECK_FAILED, "Parameter error: no bins.");
    if (name == "ToolFailureReported") throw ToolFailure(f, l, fn, INCOMPATIBLE_INPUT, "");
    // The length argument keeps the embedded NUL, giving the three characters a, NUL, b ahead of "
    // cut?".
    if (name == "NulInMessage") throw Exception::InvalidParameter(f, l, fn, std::string("a\0b", 3) + " cut?");
    // A message of 100000 'A' characters.
    if (name == "LongMessage") throw Exception::ParseError(f, l, fn, "x.mzML", std::string(100000, 'A'));
    // A standard library exception outside the Exception classes.
    if (name == "std") throw std::out_of_range("map::at");
    throw Exception::IllegalArgument(f, l, fn, "unknown exception name " + name);
  }
};

int main(int argc, char** argv)
{
  // runTool builds the probe and runs it with the command line, returning its result.
  return runTool<DRUVFrameworkProbe>(argc, argv);
}
