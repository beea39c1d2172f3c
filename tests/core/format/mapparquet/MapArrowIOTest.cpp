#include "IdentificationFixtures.h"

#include <zelvor/format/consensusxml/ConsensusXMLFile.h>
#include <zelvor/format/featurexml/FeatureXMLFile.h>
#include <zelvor/format/mapparquet/ConsensusMapArrowIO.h>
#include <zelvor/format/mapparquet/FeatureMapArrowIO.h>

#include <TestSupport.h>

#include <gtest/gtest.h>

using namespace Zelvor;
using namespace ZelvorTest;

namespace
{
  std::vector<std::string> entriesOf(const fs::path& folder)
  {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
} // namespace

TEST(MapArrowIO, FeatureMapRoundTripsWithEveryField)
{
  ScratchDir dir;
  FeatureMap map = makeFeatureMap();
  // A subordinate with its own subordinate, hull and identification.
  Feature sub;
  sub.setRT(11.0);
  sub.setMZ(400.125);
  sub.setUniqueId(0xFFFFFFFFFFFFFFF0ULL); // above the int64 range
  Feature grandchild;
  grandchild.setIntensity(3.0);
  grandchild.getConvexHulls().resize(1);
  grandchild.getConvexHulls()[0].addPoint({1.0, 2.0});
  sub.getSubordinates().push_back(grandchild);
  sub.getPeptideIdentifications().push_back(makePeptide("run_A", 11.0, "PEPTIDEK"));
  map.front().getSubordinates().push_back(sub);

  const auto out = dir / "fm";
  ASSERT_TRUE(FeatureMapArrowIO::exportToParquet(map, out.string(), ParquetWriteConfig{}));
  EXPECT_EQ(entriesOf(out), (std::vector<std::string>{"features.parquet", "map.parquet", "peptide_identifications.parquet",
                                                      "protein_identifications.parquet"}));
  FeatureMap back;
  ASSERT_TRUE(FeatureMapArrowIO::importFromParquet(out.string(), back));
  EXPECT_TRUE(back == map);

  // featureXML -> Parquet -> featureXML gives the same file.
  FeatureXMLFile().store((dir / "a.featureXML").string(), map);
  FeatureMap loaded, reloaded;
  FeatureXMLFile().load((dir / "a.featureXML").string(), loaded);
  ASSERT_TRUE(FeatureMapArrowIO::exportToParquet(loaded, (dir / "fx").string()));
  ASSERT_TRUE(FeatureMapArrowIO::importFromParquet((dir / "fx").string(), reloaded));
  FeatureXMLFile().store((dir / "b.featureXML").string(), reloaded);
  EXPECT_EQ(readFile(dir / "a.featureXML"), readFile(dir / "b.featureXML"));

  const auto check = runPythonCheck("check_map_tables.py", {out.string(), "feature"});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

TEST(MapArrowIO, ConsensusMapRoundTripsWithEveryField)
{
  ScratchDir dir;
  const ConsensusMap map = makeConsensusMap();
  const auto out = dir / "cm";
  ASSERT_TRUE(ConsensusMapArrowIO::exportToParquet(map, out.string(), ParquetWriteConfig{}));
  ConsensusMap back;
  ASSERT_TRUE(ConsensusMapArrowIO::importFromParquet(out.string(), back));
  EXPECT_TRUE(back == map);

  ConsensusXMLFile().store((dir / "a.consensusXML").string(), map);
  ConsensusMap loaded, reloaded;
  ConsensusXMLFile().load((dir / "a.consensusXML").string(), loaded);
  ASSERT_TRUE(ConsensusMapArrowIO::exportToParquet(loaded, (dir / "cx").string()));
  ASSERT_TRUE(ConsensusMapArrowIO::importFromParquet((dir / "cx").string(), reloaded));
  ConsensusXMLFile().store((dir / "b.consensusXML").string(), reloaded);
  EXPECT_EQ(readFile(dir / "a.consensusXML"), readFile(dir / "b.consensusXML"));

  const auto check = runPythonCheck("check_map_tables.py", {out.string(), "consensus"});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

TEST(MapArrowIO, FailuresReportFalseAndLeaveNothing)
{
  ScratchDir dir;
  FeatureMap map;
  EXPECT_FALSE(FeatureMapArrowIO::importFromParquet((dir / "missing").string(), map));
  writeFile(dir / "file", "x");
  EXPECT_FALSE(FeatureMapArrowIO::exportToParquet(makeFeatureMap(), (dir / "file").string()));
  EXPECT_FALSE(ConsensusMapArrowIO::exportToParquet(makeConsensusMap(), (dir / "file" / "sub").string()));

  // A directory holding another kind of map does not import, and the target map stays as it was.
  ASSERT_TRUE(FeatureMapArrowIO::exportToParquet(makeFeatureMap(), (dir / "fm").string()));
  ConsensusMap consensus = makeConsensusMap();
  EXPECT_FALSE(ConsensusMapArrowIO::importFromParquet((dir / "fm").string(), consensus));
  EXPECT_TRUE(consensus == makeConsensusMap());
  EXPECT_EQ(entriesOf(dir / "fm").size(), 4u) << "no staging folder left behind";
}
