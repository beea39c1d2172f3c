/*
 * Runs small probe programs built on the command-line tool bases and checks their exit codes and
 * their lines on standard output and error. The probes stand in for real tools, so each test
 * reaches one behaviour of a base through command-line flags. These behaviours are running an
 * external program, finding third-party executables, checking map-aligner parameters, transforming
 * spectra, giving model defaults, checking raw files and reindexing search results. Most tests
 * build their input in a scratch folder, and some read shared data. Table-driven tests report the
 * case name with each failed expectation.
 */
#include "ProbeRunner.h"

#include <zelvor_cli/APPLICATIONS/DRUVExternalToolBase.h>
#include <zelvor_cli/APPLICATIONS/MapAlignerBase.h>

#include <zelvor/format/mzml/MzMLFile.h>
#include <zelvor/kernel/MSExperiment.h>

using namespace ZelvorTest;

namespace
{
  // Takes the arguments by value, so putting the probe binary in front as the program path does
  // not change the caller's vector.
  ProcessResult runTestTool(const std::string& tool, std::vector<std::string> args)
  {
    args.insert(args.begin(), testBinary(tool).string());
    return run(args);
  }
} // namespace

TEST(ExternalToolBase, ProcessRunnerMapsOutcomesToExitCodes)
{
  ScratchDir dir;
  writeFile(dir / "not-a-program", "just text\n");
  // Gives the owner execute rights, so the text file can be found as a program, while its content
  // cannot run; it is still expected to end with exit code 14, like a program that is not found.
  fs::permissions(dir / "not-a-program", fs::perms::owner_all);

  struct Case
  {
    std::string name;
    std::vector<std::string> args;
    int exit_code;
    std::string expected; // a line of standard output or error
  };
  // An empty expected line means only the exit code is checked. In the first case "a b" stays one
  // argument, which, together with "c", is expected to give the output line "captured=a b c".
  const std::vector<Case> cases = {
    {"success, arguments with blanks stay whole", {"-exe", "echo", "-args", "a b", "c"}, 0, "captured=a b c"},
    {"program fails", {"-exe", "false"}, 9, "Standard output: "},
    {"program cannot start", {"-exe", (dir / "not-a-program").string()}, 14, ""},
    {"program not found", {"-exe", "no-such-program-zelvor"}, 14,
     "Error: Executable not found (no-such-program-zelvor)"},
  };
  for (const auto& c : cases)
  {
    const auto result = runTestTool("ExternalToolProbe", c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.name << "\n" << result.err;
    if (!c.expected.empty())
    {
      // The expected line may be on either stream, because which stream a message goes to differs
      // between cases.
      EXPECT_TRUE(hasLine(result.out, c.expected) || hasLine(result.err, c.expected))
        << c.name << "\n" << result.out << result.err;
    }
  }
}

// Compared with the "program fails" case, the failure still gives exit code 9 here. At debug level
// 4 the script's "live" line must appear on standard output, and no "Standard output: " block may
// be written to the error stream.
TEST(ExternalToolBase, DebugLevelFourShowsOutputLiveInsteadOfRepeatingItAsErrors)
{
  ScratchDir dir;
  writeFile(dir / "fail.sh", "echo live\nexit 3\n");
  const auto result = runTestTool("ExternalToolProbe", {"-exe", "sh", "-args", (dir / "fail.sh").string(), "-debug", "4"});
  EXPECT_EQ(result.exit_code, 9);
  EXPECT_TRUE(hasLine(result.out, "live")) << result.out;
  EXPECT_EQ(result.err.find("Standard output: "), std::string::npos) << result.err;
}

TEST(ExternalToolBase, ThirdPartyLookupOnlyForBareNames)
{
  ScratchDir data;
  fs::create_directories(data / "THIRDPARTY/comet");
  writeFile(data / "THIRDPARTY/comet/comet.exe", "x");
  // Only one subfolder exists under THIRDPARTY, so exactly one location is expected, and it must
  // end with a slash.
  const auto locations = Zelvor::DRUVExternalToolBase::getThirdPartyToolLocations(data.path().string());
  ASSERT_EQ(locations.size(), 1u);
  EXPECT_EQ(locations[0].back(), '/');

  std::string name = "comet.exe";
  // On success the name is rewritten in place to the full path under the matching location.
  EXPECT_TRUE(Zelvor::DRUVExternalToolBase::findThirdPartyExecutable(name, locations));
  EXPECT_EQ(name, (data / "THIRDPARTY/comet/comet.exe").string());
  std::string with_slash = "bin/comet.exe";
  // A name that contains a slash is not looked up, and the call leaves it unchanged.
  EXPECT_FALSE(Zelvor::DRUVExternalToolBase::findThirdPartyExecutable(with_slash, locations));
  EXPECT_EQ(with_slash, "bin/comet.exe");
}

TEST(MapAlignerBase, ParameterChecks)
{
  ScratchDir dir;
  const std::string a = (dir / "a.featureXML").string();
  const std::string b = (dir / "b.featureXML").string();
  const std::string c = (dir / "c.consensusXML").string();
  const std::string feature_map = "<?xml version=\"1.0\"?>\n<featureMap version=\"1.9\"><featureList count=\"0\"></featureList></featureMap>\n";
  writeFile(a, feature_map);
  writeFile(b, feature_map);
  writeFile(c, "<?xml version=\"1.0\"?>\n<consensusXML version=\"1.7\"></consensusXML>\n");
  const std::string o1 = (dir / "o1.featureXML").string();
  const std::string o2 = (dir / "o2.featureXML").string();
  const std::string t1 = (dir / "t1.trafoXML").string();
  const std::string spectra = (dir / "x.mzML").string();
  // Stores an empty experiment, so that a readable mzML file exists for the spectra-count case.
  Zelvor::MzMLFile().store(spectra, Zelvor::MSExperiment());

  struct Case
  {
    std::string name;
    std::vector<std::string> args;
    int exit_code;
    std::string error_line;
  };
  // Every rejected case exits with 6. With two inputs, reference index 2 is accepted and 3 is
  // rejected. A reference file given without an index is accepted. One spectra file for two inputs
  // fails the count check.
  const std::vector<Case> cases = {
    {"out of the right length", {"-in", a, b, "-out", o1, o2}, 0, ""},
    {"neither out nor trafo_out", {"-in", a, b}, 6,
     "Error: Data output or transformation output files have to be provided (parameters 'out'/'trafo_out')"},
    {"out of the wrong length", {"-in", a, b, "-out", o1}, 6,
     "Error: The number of data input and output files has to be equal (parameters 'in'/'out')"},
    {"trafo_out of the wrong length", {"-in", a, b, "-out", o1, o2, "-trafo_out", t1}, 6,
     "Error: The number of data input and transformation output files has to be equal (parameters "
     "'in'/'trafo_out')"},
    {"mixed input formats", {"-in", a, c, "-out", o1, o2}, 6,
     "Error: All input files (parameter 'in') must have the same format!"},
    {"reference index equal to the input count", {"-in", a, b, "-out", o1, o2, "-reference:index", "2"}, 0, ""},
    {"reference index above the input count", {"-in", a, b, "-out", o1, o2, "-reference:index", "3"}, 6,
     "Error: Value of parameter 'reference:index' must not be higher than the number of input files"},
    {"index and file together", {"-in", a, b, "-out", o1, o2, "-reference:index", "1", "-reference:file", a}, 6,
     "Error: Parameters 'reference:index' and 'reference:file' cannot be used together"},
    {"index 0 with a file", {"-in", a, b, "-out", o1, o2, "-reference:file", a}, 0, ""},
    {"reference of another format", {"-in", a, b, "-out", o1, o2, "-reference:file", c}, 6,
     "Error: Reference file must have the same format as other input files (parameters 'reference:file'/'in')"},
    {"spectra files of the wrong count", {"-in", a, b, "-out", o1, o2, "-in_spectra_files", spectra}, 6,
     "Error: The number of spectra input files has to be equal to the number of main input files (parameters "
     "'in_spectra_files'/'in')"},
  };
  for (const auto& c : cases)
  {
    const auto result = runTestTool("AlignerProbe", c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.name << "\n" << result.err;
    if (!c.error_line.empty())
    {
      EXPECT_TRUE(hasLine(result.err, c.error_line)) << c.name << "\n" << result.err;
    }
  }
}

// With no -out, the -trafo_out alone satisfies the rule that data or transformation output must be
// given.
TEST(MapAlignerBase, SpectraFilesAreTransformedWithAProcessingRecord)
{
  ScratchDir dir;
  Zelvor::MSExperiment experiment;
  experiment.getSpectra().resize(2);
  experiment.getSpectra()[0].setRT(10.0);
  experiment.getSpectra()[0].setMSLevel(1);
  experiment.getSpectra()[1].setRT(20.0);
  experiment.getSpectra()[1].setMSLevel(1);
  Zelvor::MzMLFile().store((dir / "in.mzML").string(), experiment);
  const std::string feature_map = "<?xml version=\"1.0\"?>\n<featureMap version=\"1.9\"><featureList count=\"0\"></featureList></featureMap>\n";
  writeFile(dir / "a.featureXML", feature_map);

  const auto result = runTestTool("AlignerProbe", {"-in", (dir / "a.featureXML").string(), "-trafo_out",
                                                   (dir / "a.trafoXML").string(), "-in_spectra_files",
                                                   (dir / "in.mzML").string(), "-out_spectra_files",
                                                   (dir / "out.mzML").string(), "-shift", "5", "-test"});
  // A shift of 5 must move the retention times from 10 and 20 to 15 and 25. The original value
  // must be kept as the "original_RT" meta value on the output spectra.
  ASSERT_EQ(result.exit_code, 0) << result.err;
  Zelvor::MSExperiment shifted;
  Zelvor::MzMLFile().load((dir / "out.mzML").string(), shifted);
  ASSERT_EQ(shifted.getSpectra().size(), 2u);
  EXPECT_NEAR(shifted.getSpectra()[0].getRT(), 15.0, 1e-9);
  EXPECT_NEAR(shifted.getSpectra()[1].getRT(), 25.0, 1e-9);
  EXPECT_NEAR(static_cast<double>(shifted.getSpectra()[0].getMetaValue("original_RT")), 10.0, 1e-9);
}

TEST(MapAlignerBase, ModelDefaultsCarryTheTypeAndTheModelSection)
{
  // The defaults must hold a "type" entry naming the model and a section under the model's name
  // with its settings, for b_spline and for linear alike.
  const Zelvor::Param defaults = Zelvor::MapAlignerBase::getModelDefaults("b_spline");
  EXPECT_EQ(defaults.getValue("type").toString(), "b_spline");
  EXPECT_TRUE(defaults.exists("b_spline:num_nodes"));
  EXPECT_TRUE(Zelvor::MapAlignerBase::getModelDefaults("linear").exists("linear:symmetric_regression"));
}

TEST(SearchEngineBase, RawFileChecksFollowTheCentroidInfo)
{
  ZELVOR_REQUIRE_SHARED_DATA(centroided, "dda_yeast/SmallCalibratible_Yeast.mzML");
  ZELVOR_REQUIRE_SHARED_DATA(profile, "tmt/itraq4_pyquant/iTRAQ_Data.mzML");
  // A centroided file passes with exit 0, and the raw file path is reported as "raw=" followed by
  // the path.
  auto result = runTestTool("SearchEngineProbe", {"-in", centroided.string()});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(hasLine(result.out, "raw=" + centroided.string())) << result.out;

  result = runTestTool("SearchEngineProbe", {"-in", profile.string()});
  // Profile data is rejected with exit code 11. With -force it is only a warning, and the run ends
  // with 0.
  EXPECT_EQ(result.exit_code, 11) << result.err;
  EXPECT_NE(result.err.find("Error: Profile data provided but centroided MS2 spectra required."), std::string::npos)
    << result.err;
  result = runTestTool("SearchEngineProbe", {"-in", profile.string(), "-force"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.err.find("Warning: Profile data found, but centroid MS spectra required."), std::string::npos)
    << result.err;
}

TEST(SearchEngineBase, ReindexAnnotatesTargetsAndDecoysOrChangesNothing)
{
  ZELVOR_REQUIRE_SHARED_DATA(spectra, "dda_yeast/SmallCalibratible_Yeast.mzML");
  ScratchDir dir;
  // The database holds one target entry and one entry with a DECOY_ prefix. GEPTIDER occurs only
  // in the target sequence and LLLDEFGR only in the decoy sequence, so each must be annotated by
  // the entry that contains it.
  writeFile(dir / "db.fasta", ">sp|P1|TARGET\nMKGEPTIDERAAAK\n>DECOY_sp|P1|TARGET\nMKLLLDEFGRAAAK\n");
  auto result = runTestTool("SearchEngineProbe", {"-in", spectra.string(), "-database", (dir / "db.fasta").string(),
                                                  "-peptides", "GEPTIDER", "LLLDEFGR"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(hasLine(result.out, "GEPTIDER=target")) << result.out;
  EXPECT_TRUE(hasLine(result.out, "LLLDEFGR=decoy")) << result.out;

  // reindex false: nothing is annotated and the database is not opened.
  result = runTestTool("SearchEngineProbe", {"-in", spectra.string(), "-database", (dir / "missing.fasta").string(),
                                             "-peptides", "PEPTIDER", "-reindex", "false"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(hasLine(result.out, "PEPTIDER=none")) << result.out;

  // An empty database gives INPUT_EMPTY.
  writeFile(dir / "empty.fasta", "\n");
  result = runTestTool("SearchEngineProbe", {"-in", spectra.string(), "-database", (dir / "empty.fasta").string(),
                                             "-peptides", "PEPTIDER"});
  EXPECT_EQ(result.exit_code, 4) << result.err;
}
