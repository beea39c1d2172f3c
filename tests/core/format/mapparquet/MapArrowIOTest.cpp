/*
 * Checks FeatureMapArrowIO and ConsensusMapArrowIO, which store a map as a folder of Parquet
 * tables and load it back. Round trips must keep nested subordinates, hulls, identifications and
 * protein-group data arrays, compared with operator==. They also must keep featureXML and
 * consensusXML text unchanged, and the tables must pass a Python check. Failed stores and loads
 * throw their cause and leave the target map and the surroundings unchanged. A folder is replaced
 * only if it holds map tables or nothing at all, and over-deep subordinate trees are exported but
 * refused on import.
 */
#include "IdentificationFixtures.h"

#include <zelvor/base/Exception.h>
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
    // The names are sorted because directory iteration order is not fixed, and the tests compare
    // against literal lists.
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
  // The grandchild gets one convex hull holding one point.
  grandchild.getConvexHulls().resize(1);
  grandchild.getConvexHulls()[0].addPoint({1.0, 2.0});
  sub.getSubordinates().push_back(grandchild);
  sub.getPeptideIdentifications().push_back(makePeptide("run_A", 11.0, "PEPTIDEK"));
  // The first feature now has a subordinate that has its own subordinate, two levels of nesting.
  map.front().getSubordinates().push_back(sub);

  const auto out = dir / "fm";
  FeatureMapArrowIO::store(out.string(), map, ParquetWriteConfig{});
  // A feature map is stored as exactly these four tables in the output folder.
  EXPECT_EQ(entriesOf(out), (std::vector<std::string>{"features.parquet", "map.parquet", "peptide_identifications.parquet",
                                                      "protein_identifications.parquet"}));
  FeatureMap back;
  FeatureMapArrowIO::load(out.string(), back);
  EXPECT_TRUE(back == map);

  // featureXML -> Parquet -> featureXML gives the same file.
  FeatureXMLFile().store((dir / "a.featureXML").string(), map);
  FeatureMap loaded, reloaded;
  FeatureXMLFile().load((dir / "a.featureXML").string(), loaded);
  FeatureMapArrowIO::store((dir / "fx").string(), loaded);
  FeatureMapArrowIO::load((dir / "fx").string(), reloaded);
  FeatureXMLFile().store((dir / "b.featureXML").string(), reloaded);
  // After a featureXML -> Parquet -> featureXML round trip, the written text must match the first
  // file byte for byte.
  EXPECT_EQ(readFile(dir / "a.featureXML"), readFile(dir / "b.featureXML"));

  const auto check = runPythonCheck("check_map_tables.py", {out.string(), "feature"});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

TEST(MapArrowIO, ConsensusMapRoundTripsWithEveryField)
{
  ScratchDir dir;
  ConsensusMap map = makeConsensusMap();
  // Protein groups carry data arrays (channel ratios) with names, accessions and meta values.
  ProteinIdentification::ProteinGroup group;
  group.probability = 0.5;
  group.accessions = {"P1"};
  DataArrays::FloatDataArray ratios{0.5f, 0.125f, 4.0f};
  ratios.setName("fraction_group_level_ratio");
  ratios.setMetaValue("unit", "ratio");
  DataArrays::IntegerDataArray counts{3, 0, 7};
  counts.setName("fraction_group_level_ratio_count");
  counts.setAccession("MS:0000000");
  counts.setUnitAccession("UO:0000189");
  group.float_data_arrays = {ratios};
  // The same integer array is added twice, so two arrays with identical names must both survive.
  group.integer_data_arrays = {counts, counts};
  map.getProteinIdentifications().front().getIndistinguishableProteins().push_back(group);
  // One group is added both as an indistinguishable group and as a protein group, so both lists
  // carry data arrays.
  map.getProteinIdentifications().front().getProteinGroups().push_back(group);
  const auto out = dir / "cm";
  ConsensusMapArrowIO::store(out.string(), map, ParquetWriteConfig{});
  ConsensusMap back;
  ConsensusMapArrowIO::load(out.string(), back);
  EXPECT_TRUE(back == map);

  ConsensusXMLFile().store((dir / "a.consensusXML").string(), map);
  ConsensusMap loaded, reloaded;
  ConsensusXMLFile().load((dir / "a.consensusXML").string(), loaded);
  ConsensusMapArrowIO::store((dir / "cx").string(), loaded);
  ConsensusMapArrowIO::load((dir / "cx").string(), reloaded);
  ConsensusXMLFile().store((dir / "b.consensusXML").string(), reloaded);
  EXPECT_EQ(readFile(dir / "a.consensusXML"), readFile(dir / "b.consensusXML"));

  const auto check = runPythonCheck("check_map_tables.py", {out.string(), "consensus"});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

TEST(MapArrowIO, FailuresThrowTheirCauseAndLeaveNothing)
{
  ScratchDir dir;
  FeatureMap map;
  EXPECT_THROW(FeatureMapArrowIO::load((dir / "missing").string(), map), Exception::FileNotFound);
  writeFile(dir / "file", "x");
  // The output path is an existing regular file, and a path below that file cannot be a folder
  // either; both give UnableToCreateFile.
  EXPECT_THROW(FeatureMapArrowIO::store((dir / "file").string(), makeFeatureMap()), Exception::UnableToCreateFile);
  EXPECT_THROW(ConsensusMapArrowIO::store((dir / "file" / "sub").string(), makeConsensusMap()), Exception::UnableToCreateFile);
  EXPECT_EQ(readFile(dir / "file"), "x");

  // A folder holding another kind of map does not import, and the target map stays as it was.
  FeatureMapArrowIO::store((dir / "fm").string(), makeFeatureMap());
  ConsensusMap consensus = makeConsensusMap();
  // A feature-map folder does not load as a consensus map and reports FileNotFound.
  EXPECT_THROW(ConsensusMapArrowIO::load((dir / "fm").string(), consensus), Exception::FileNotFound);
  // The failed load left the target map equal to a fresh fixture map.
  EXPECT_TRUE(consensus == makeConsensusMap());
  EXPECT_EQ(entriesOf(dir / "fm").size(), 4u);
  // Only "file" and "fm" remain beside each other.
  EXPECT_EQ(entriesOf(dir.path()).size(), 2u) << "no temporary folder left beside the output";
}

TEST(MapArrowIO, OutputFolderIsReplacedWholeOrRefused)
{
  ScratchDir dir;
  const auto out = dir / "tables";
  // Exporting twice into the same folder works; a consensus export replaces a feature folder whole.
  FeatureMapArrowIO::store(out.string(), makeFeatureMap());
  FeatureMapArrowIO::store(out.string(), makeFeatureMap());
  // A consensus store replaces a folder that holds feature tables: the feature table is gone
  // afterwards.
  ConsensusMapArrowIO::store(out.string(), makeConsensusMap());
  EXPECT_EQ(entriesOf(out), (std::vector<std::string>{"consensus_features.parquet", "map.parquet", "peptide_identifications.parquet",
                                                      "protein_identifications.parquet"}));
  ConsensusMap back;
  ConsensusMapArrowIO::load(out.string(), back);
  EXPECT_TRUE(back == makeConsensusMap());
  // An empty folder is taken.
  fs::create_directories(dir / "empty");
  // An existing empty folder is accepted as the output.
  FeatureMapArrowIO::store((dir / "empty").string(), makeFeatureMap());
  EXPECT_EQ(entriesOf(dir / "empty").size(), 4u);

  // A folder holding a user's file is refused and left as it was.
  writeFile(out / "notes.txt", "mine");
  try
  {
    FeatureMapArrowIO::store(out.string(), makeFeatureMap());
    ADD_FAILURE() << "a folder with other files was replaced";
  }
  catch (const Exception::UnableToCreateFile& e)
  {
    EXPECT_NE(std::string(e.what()).find("'notes.txt', which is not a map table"), std::string::npos) << e.what();
  }
  EXPECT_EQ(readFile(out / "notes.txt"), "mine");
  // There are five entries: the four consensus tables plus notes.txt, none of them touched.
  EXPECT_EQ(entriesOf(out).size(), 5u);
  EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"empty", "tables"})) << "no temporary folder left behind";
}

TEST(MapArrowIO, DeepSubordinatesExportWithoutRecursionAndImportIsBounded)
{
  ScratchDir dir;
  // A chain deeper than the readers accept: the export walks it without recursion.
  const std::size_t depth = Feature::MAX_SUBORDINATE_DEPTH + 5;
  FeatureMap map;
  map.push_back(Feature());
  {
    std::vector<Feature> chain(depth + 1);
    for (std::size_t i = 0; i <= depth; ++i) chain[i].setRT(double(i));
    // The chain is built from the bottom up. i runs from depth-1 down to 0, and each step moves an
    // already assembled child subtree into its parent; with depth 3 the moves are 3 into 2, 2 into
    // 1, then 1 into 0.
    for (std::size_t i = depth; i-- > 0;) chain[i].getSubordinates().push_back(std::move(chain[i + 1]));
    map.front() = std::move(chain[0]);
  }
  // The export must handle this chain without recursing through it.
  FeatureMapArrowIO::store((dir / "deep").string(), map);
  FeatureMap back;
  try
  {
    FeatureMapArrowIO::load((dir / "deep").string(), back);
    ADD_FAILURE() << "a too deep tree was imported";
  }
  catch (const Exception::ParseError& e)
  {
    // The error must name the table and the row where nesting first passes MAX_SUBORDINATE_DEPTH.
    EXPECT_NE(std::string(e.what()).find("features.parquet: row " + std::to_string(Feature::MAX_SUBORDINATE_DEPTH + 1) +
                                         ": subordinate features nested deeper than"),
              std::string::npos)
      << e.what();
  }
  // The failed import leaves the target map as empty as it was before.
  EXPECT_TRUE(back.empty());
}
