// MapTableConverter as a process: XML -> Parquet directory -> XML round trips and the direction rules.
#include "IdentificationFixtures.h"

#include <zelvor/format/consensusxml/ConsensusXMLFile.h>
#include <zelvor/format/featurexml/FeatureXMLFile.h>

#include <TestSupport.h>

#include <gtest/gtest.h>

using namespace Zelvor;
using namespace ZelvorTest;

namespace
{
  ProcessResult convert(const fs::path& in, const fs::path& out)
  {
    return run({toolBinary("MapTableConverter").string(), "-in", in.string(), "-out", out.string()},
               {{"ZELVOR_DISABLE_UPDATE_CHECK", "ON"}});
  }
} // namespace

TEST(MapTableConverter, RoundTripsFeatureAndConsensusMapsWithoutLoss)
{
  ScratchDir dir;
  FeatureXMLFile().store((dir / "in.featureXML").string(), makeFeatureMap());
  ConsensusXMLFile().store((dir / "in.consensusXML").string(), makeConsensusMap());
  for (const std::string kind : {"featureXML", "consensusXML"})
  {
    SCOPED_TRACE(kind);
    auto result = convert(dir / ("in." + kind), dir / (kind + "_tables"));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find("Export completed successfully."), std::string::npos) << result.out;
    result = convert(dir / (kind + "_tables"), dir / ("back." + kind));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find("Import completed successfully."), std::string::npos) << result.out;
    EXPECT_EQ(readFile(dir / ("back." + kind)), readFile(dir / ("in." + kind)));
  }
  const auto check = runPythonCheck("check_map_tables.py", {(dir / "consensusXML_tables").string(), "consensus"});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

TEST(MapTableConverter, DirectionAndFailures)
{
  ScratchDir dir;
  fs::create_directories(dir / "tables");
  writeFile(dir / "tables" / "table.parquet", "not parquet");
  fs::create_directories(dir / "plain" / "nested");
  writeFile(dir / "plain" / "readme.txt", "x");
  writeFile(dir / "plain" / ".parquet", "a name whose only dot leads");
  writeFile(dir / "plain" / "nested" / "deep.parquet", "x");
  FeatureXMLFile().store((dir / "upper.FeatureXML").string(), makeFeatureMap());
  FeatureXMLFile().store((dir / "in.featureXML").string(), makeFeatureMap());
  ASSERT_EQ(convert(dir / "in.featureXML", dir / "fm").exit_code, 0);

  struct Case
  {
    fs::path in, out;
    int exit_code;
    std::string error;
  };
  const std::string direction =
    "Cannot determine conversion direction. Input must be a .featureXML, .consensusXML file, or a Parquet directory.\n";
  const std::vector<Case> cases = {
    {dir / "tables", dir / "out.mzML", 6,
     "Output file must have .featureXML or .consensusXML extension when importing from a Parquet directory.\n"},
    {dir / "tables", dir / "out.featureXML", 2, "Failed to import FeatureMap from Parquet.\n"},
    {dir / "tables", dir / "out.consensusXML", 2, "Failed to import ConsensusMap from Parquet.\n"},
    {dir / "fm", dir / "out.consensusXML", 2, "Failed to import ConsensusMap from Parquet.\n"},
    {dir / "plain", dir / "out.featureXML", 6, direction},
    {dir / "upper.FeatureXML", dir / "x", 6, direction},
    {dir / "in.featureXML", dir / "in.featureXML" / "sub", 5, ""}, // refused by the output check
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.in.string() + " -> " + c.out.string());
    const auto result = convert(c.in, c.out);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.out << result.err;
    EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
  }
  EXPECT_FALSE(fs::exists(dir / "out.featureXML"));
  EXPECT_FALSE(fs::exists(dir / "out.consensusXML"));
}
