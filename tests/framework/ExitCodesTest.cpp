// Refusals the README documents end with the exit code of their cause and without the
// "unexpected" label that exit 8 carries.
#include "ProbeRunner.h"

using namespace ZelvorTest;

TEST(ExitCodes, DocumentedRefusalsNameTheirCause)
{
  ZELVOR_REQUIRE_SHARED_DATA(run, "mzml/tiny.pwiz.1.1.mzML");
  ScratchDir dir;
  fs::create_directories(dir / "tsf.d");
  writeFile(dir / "tsf.d" / "analysis.tsf", "");
  writeFile(dir / "tsf.d" / "analysis.tsf_bin", "");
  fs::create_directories(dir / "y.grzpq");
  writeFile(dir / "y.grzpq" / "runs.parquet", "x");
  const std::string long_name = (dir / std::string(256, 'a')).string();
  struct Case
  {
    std::string name, tool;
    std::vector<std::string> args;
    int exit_code;
    std::string part; // of the error output
  };
  const std::vector<Case> cases = {
    {"Bruker TSF folder", "MobilityCentroider", {"-in", (dir / "tsf.d").string(), "-out", (dir / "p.mzML").string()}, 11,
     "Error: Incompatible input (Bruker TSF data"},
    {"GRZPQ archive to a GRZ-only program", "ResultTableExport",
     {"-in", (dir / "y.grzpq").string(), "-out_dir", (dir / "tables").string()}, 11,
     "supports GRZ input only"},
    {"output name over 255 bytes", "MapTableConverter", {"-in", run.string(), "-out", long_name + ".featureXML"}, 5,
     "Error: Unable to write file (" + long_name + ".featureXML: File name too long)"},
    {"table name over 255 bytes", "WindowMetrics", {"-in", run.string(), "-out", long_name + ".tsv"}, 5,
     ": File name too long)"},
    {"NaN for a bounded float option", "HillTraceDetector",
     {"-in", run.string(), "-out", (dir / "f.featureXML").string(), "-hill_valley_factor", "nan"}, 6,
     "Invalid double parameter value 'nan' for parameter 'hill_valley_factor'"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{toolBinary(c.tool).string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("-no_progress");
    const auto result = ZelvorTest::run(args);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    EXPECT_NE(result.err.find(c.part), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("Unexpected internal error"), std::string::npos) << result.err;
  }
}
