// MapTableConverter as a process: XML -> Parquet directory -> XML round trips and the direction rules.
#include "IdentificationFixtures.h"

#include <zelvor/format/consensusxml/ConsensusXMLFile.h>
#include <zelvor/format/featurexml/FeatureXMLFile.h>

#include <TestSupport.h>

#include <gtest/gtest.h>

#include <functional>

using namespace Zelvor;
using namespace ZelvorTest;

namespace
{
  // Direction is left to the tool, which decides it from the input alone; the tests pass only in
  // and out.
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
  // Each kind is exported to a folder and imported back, and the result must match the original
  // byte for byte.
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
  // The Python check inspects the consensus tables that the loop left behind.
  const auto check = runPythonCheck("check_map_tables.py", {(dir / "consensusXML_tables").string(), "consensus"});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

// A HeavyLightQuant result (ratio arrays on its protein groups, label meta values on its features) comes back
// from the tables with every field: the loaded maps are equal and the consensusXML files identical.
TEST(MapTableConverter, HeavyLightQuantResultRoundTripsWithEveryField)
{
  ScratchDir dir;
  // Generates two runs with identifications into the scratch directory; HeavyLightQuant below
  // reads them as run1/run2 .mzML and .idXML.
  ASSERT_EQ(run({testBinary("SilacRunGenerator").string(), dir.path().string(), "2", "2"}).exit_code, 0);
  const auto quantified = run({toolBinary("HeavyLightQuant").string(), "-in", (dir / "run1.mzML").string(), (dir / "run2.mzML").string(), "-ids",
                               (dir / "run1.idXML").string(), (dir / "run2.idXML").string(), "-out_cxml", (dir / "in.consensusXML").string(),
                               "-no_progress", "-test"},
                              {{"ZELVOR_DISABLE_UPDATE_CHECK", "ON"}});
  ASSERT_EQ(quantified.exit_code, 0) << quantified.err;
  ConsensusMap original;
  ConsensusXMLFile().load((dir / "in.consensusXML").string(), original);
  std::size_t arrays = 0;
  // front() needs at least one protein identification. The loop sums float and integer arrays over
  // every indistinguishable group, so the round trip below actually carries arrays.
  for (const auto& group : original.getProteinIdentifications().front().getIndistinguishableProteins())
  {
    arrays += group.float_data_arrays.size() + group.integer_data_arrays.size();
  }
  ASSERT_GT(arrays, 0u) << "the result should carry protein group ratios";

  ASSERT_EQ(convert(dir / "in.consensusXML", dir / "tables").exit_code, 0);
  const auto back = convert(dir / "tables", dir / "back.consensusXML");
  ASSERT_EQ(back.exit_code, 0) << back.err;
  ConsensusMap returned;
  ConsensusXMLFile().load((dir / "back.consensusXML").string(), returned);
  // Checks both object equality and byte equality: a field the tables dropped could be missed by
  // one of the two checks.
  EXPECT_TRUE(returned == original);
  EXPECT_EQ(readFile(dir / "back.consensusXML"), readFile(dir / "in.consensusXML"));
}

TEST(MapTableConverter, DirectionAndFailures)
{
  ScratchDir dir;
  // tables holds an invalid table.parquet, so it is treated as a Parquet folder whose required
  // tables are missing.
  fs::create_directories(dir / "tables");
  writeFile(dir / "tables" / "table.parquet", "not parquet");
  fs::create_directories(dir / "plain" / "nested");
  writeFile(dir / "plain" / "readme.txt", "x");
  // The plain folder has no usable top-level table. A file named only ".parquet" has an empty
  // extension under std::filesystem, and deep.parquet is one level too deep, so the direction
  // cannot be determined.
  writeFile(dir / "plain" / ".parquet", "a name whose only dot leads");
  writeFile(dir / "plain" / "nested" / "deep.parquet", "x");
  // The extension check is case-sensitive, so ".FeatureXML" is not accepted as input.
  FeatureXMLFile().store((dir / "upper.FeatureXML").string(), makeFeatureMap());
  FeatureXMLFile().store((dir / "in.featureXML").string(), makeFeatureMap());
  // fm is a feature map export, so importing it as consensusXML must name its missing
  // consensus_features.parquet.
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
    {dir / "tables", dir / "out.featureXML", 1, (dir / "tables" / "features.parquet").string()},
    {dir / "tables", dir / "out.consensusXML", 1, (dir / "tables" / "consensus_features.parquet").string()},
    {dir / "fm", dir / "out.consensusXML", 1, (dir / "fm" / "consensus_features.parquet").string()},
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
  // No failed import may leave its output file behind.
  EXPECT_FALSE(fs::exists(dir / "out.featureXML"));
  EXPECT_FALSE(fs::exists(dir / "out.consensusXML"));
}

namespace
{
  // A copy of a valid feature map folder with one table changed by `damage`.
  fs::path brokenCopy(const fs::path& valid, const fs::path& target, const std::function<void(const fs::path&)>& damage)
  {
    // The target must not exist yet; each case copies into a folder named after itself.
    fs::copy(valid, target, fs::copy_options::recursive);
    damage(target);
    return target;
  }
} // namespace

// Each broken folder gives its own cause (file, column, what) and the exit code of its kind.
TEST(MapTableConverter, BrokenParquetFoldersNameTheirCause)
{
  ScratchDir dir;
  FeatureXMLFile().store((dir / "in.featureXML").string(), makeFeatureMap());
  const fs::path valid = dir / "valid";
  ASSERT_EQ(convert(dir / "in.featureXML", valid).exit_code, 0);
  // Edits one column of a table through the Python script; the ASSERT inside the lambda stops the
  // damage step if the script fails.
  const auto python = [](const fs::path& file, const std::string& column, const std::string& action) {
    const auto r = runPythonCheck("break_map_table.py", {file.string(), column, action});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  };
  struct Case
  {
    std::string name;
    std::function<void(const fs::path&)> damage;
    int exit_code;
    std::string error;
  };
  // The exit code depends on the kind of failure: 1 for a missing table, 2 for a folder in its
  // place, 4 for an empty file and 3 for unreadable or mistyped content. Each case also names its
  // file and, where there is one, the column.
  const std::vector<Case> cases = {
    {"missing_table", [](const fs::path& d) { fs::remove(d / "map.parquet"); }, 1, "map.parquet"},
    {"table_is_folder",
     [](const fs::path& d) {
       fs::remove(d / "map.parquet");
       fs::create_directory(d / "map.parquet");
     },
     2, "map.parquet"},
    {"empty_table", [](const fs::path& d) { writeFile(d / "map.parquet", ""); }, 4, "map.parquet"},
    {"random_bytes", [](const fs::path& d) { writeFile(d / "features.parquet", std::string(4096, '\x5a')); }, 3, "features.parquet"},
    {"null_in_required", [&](const fs::path& d) { python(d / "features.parquet", "rt", "null"); }, 3,
     "features.parquet: column 'rt' holds a null where a value is required"},
    {"text_for_number", [&](const fs::path& d) { python(d / "features.parquet", "intensity", "string"); }, 3,
     "features.parquet: column 'intensity' has the type string"},
    {"dropped_column", [&](const fs::path& d) { python(d / "peptide_identifications.parquet", "score_type", "drop"); }, 3,
     "peptide_identifications.parquet: missing column 'score_type'"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const fs::path broken = brokenCopy(valid, dir / c.name, c.damage);
    const auto result = convert(broken, dir / (c.name + ".featureXML"));
    EXPECT_EQ(result.exit_code, c.exit_code) << result.out << result.err;
    EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
    // A rejected folder produces no featureXML at all.
    EXPECT_FALSE(fs::exists(dir / (c.name + ".featureXML")));
  }
}

// Folders written before protein groups kept their data arrays still load, groups and all.
TEST(MapTableConverter, FoldersOfEarlierVersionsLoad)
{
  ScratchDir dir;
  FeatureXMLFile().store((dir / "in.featureXML").string(), makeFeatureMap());
  ASSERT_EQ(convert(dir / "in.featureXML", dir / "tables").exit_code, 0);
  // The "earlier" action rewrites both columns of the protein table into the older layout, without
  // data arrays.
  for (const char* column : {"protein_groups", "indistinguishable_proteins"})
  {
    const auto r = runPythonCheck("break_map_table.py",
                                  {(dir / "tables" / "protein_identifications.parquet").string(), column, "earlier"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  const auto result = convert(dir / "tables", dir / "back.featureXML");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  FeatureMap back;
  FeatureXMLFile().load((dir / "back.featureXML").string(), back);
  const FeatureMap original = makeFeatureMap();
  ASSERT_EQ(back.getProteinIdentifications().size(), original.getProteinIdentifications().size());
  // Group accessions are compared per protein identification, in order.
  for (std::size_t i = 0; i < back.getProteinIdentifications().size(); ++i)
  {
    const auto& groups = back.getProteinIdentifications()[i].getProteinGroups();
    const auto& expected = original.getProteinIdentifications()[i].getProteinGroups();
    ASSERT_EQ(groups.size(), expected.size());
    for (std::size_t g = 0; g < groups.size(); ++g) EXPECT_EQ(groups[g].accessions, expected[g].accessions);
  }
}

// Corrupt XML input: exit 3 with the file and what is wrong; no output folder appears.
TEST(MapTableConverter, CorruptMapFilesAreRefusedWithTheirCause)
{
  ScratchDir dir;
  // 300 nested subordinate levels, well beyond the 100-level limit the error names.
  std::string deep = "<?xml version=\"1.0\"?>\n<featureMap version=\"1.9\"><featureList count=\"1\">\n";
  for (int i = 0; i < 300; ++i) deep += "<feature id=\"f_" + std::to_string(i) + "\"><subordinate>\n";
  for (int i = 0; i < 300; ++i) deep += "</subordinate></feature>\n";
  deep += "</featureList></featureMap>\n";
  struct Case
  {
    std::string file, content, error;
  };
  const std::vector<Case> cases = {
    {"idxml_root.featureXML", "<?xml version=\"1.0\"?>\n<IdXML version=\"1.5\"></IdXML>\n",
     "the root element is 'IdXML', not 'featureMap'"},
    {"idxml_root.consensusXML", "<?xml version=\"1.0\"?>\n<IdXML version=\"1.5\"></IdXML>\n",
     "the root element is 'IdXML', not 'consensusXML'"},
    {"nan_charge.featureXML",
     "<?xml version=\"1.0\"?>\n<featureMap version=\"1.9\"><featureList count=\"1\">\n"
     "<feature id=\"f_1\"><charge>nan</charge></feature></featureList></featureMap>\n",
     "(line 3, column 39): not an integer: 'nan'"},
    {"nan_charge.consensusXML",
     "<?xml version=\"1.0\"?>\n<consensusXML version=\"1.7\"><consensusElementList>\n"
     "<consensusElement id=\"e_1\" charge=\"nan\"/></consensusElementList></consensusXML>\n",
     "not an integer: 'nan' in attribute 'charge'"},
    {"abc_position.consensusXML",
     "<?xml version=\"1.0\"?>\n<consensusXML version=\"1.7\"><consensusElementList>\n"
     "<consensusElement id=\"e_1\"><centroid rt=\"abc\" mz=\"1\" it=\"1\"/></consensusElement></consensusElementList></consensusXML>\n",
     "not a number: 'abc'"},
    {"deep.featureXML", deep, "subordinate features nested deeper than 100 levels"},
    {"undeclared_map.consensusXML",
     "<?xml version=\"1.0\"?>\n<consensusXML version=\"1.7\"><mapList count=\"1\">"
     "<map id=\"0\" name=\"a.featureXML\" unique_id=\"1\" label=\"\" size=\"1\"/></mapList>\n"
     "<consensusElementList><consensusElement id=\"e_7\" quality=\"0\"><centroid rt=\"1\" mz=\"2\" it=\"3\"/>"
     "<groupedElementList><element map=\"99999\" id=\"1\" rt=\"1\" mz=\"2\" it=\"3\"/></groupedElementList>"
     "</consensusElement></consensusElementList></consensusXML>\n",
     "consensus element 7 holds a feature of map 99999, which the map list does not declare"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.file);
    writeFile(dir / c.file, c.content);
    const auto result = convert(dir / c.file, dir / (c.file + "_tables"));
    EXPECT_EQ(result.exit_code, 3) << result.out << result.err;
    // The message must contain the full input path as well as the cause, and no tables folder may
    // be created.
    EXPECT_NE(result.err.find((dir / c.file).string()), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(dir / (c.file + "_tables")));
  }
}

// The output folder: exporting twice works, a folder with a user's file is refused untouched.
TEST(MapTableConverter, OutputFolderIsReplacedWholeOrRefused)
{
  ScratchDir dir;
  FeatureXMLFile().store((dir / "in.featureXML").string(), makeFeatureMap());
  EXPECT_EQ(convert(dir / "in.featureXML", dir / "out").exit_code, 0);
  // A second export into a folder holding only map tables replaces it.
  const auto again = convert(dir / "in.featureXML", dir / "out");
  EXPECT_EQ(again.exit_code, 0) << again.err;
  writeFile(dir / "out" / "keep.txt", "user data");
  const auto refused = convert(dir / "in.featureXML", dir / "out");
  // A foreign file makes the output folder off limits: exit 5, the file untouched.
  EXPECT_EQ(refused.exit_code, 5) << refused.err;
  EXPECT_NE(refused.err.find("'keep.txt', which is not a map table"), std::string::npos) << refused.err;
  EXPECT_EQ(readFile(dir / "out" / "keep.txt"), "user data");
  std::size_t entries = 0;
  // Only in.featureXML and out may remain, so any temporary folder next to the output would raise
  // the count.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u) << "no temporary folder left beside the output";
}

// An output that is the input (a map file or a Parquet folder, by another name) is refused, and a
// full disk ends with exit 5 naming the output; the input stays and nothing is left behind.
TEST(MapTableConverter, OutputOverInputAndFullDisk)
{
  ScratchDir dir;
  const fs::path xml = dir / "in.featureXML";
  FeatureXMLFile().store(xml.string(), makeFeatureMap());
  const fs::path folder = dir / "in.parquet";
  ASSERT_EQ(convert(xml, folder).exit_code, 0);
  fs::create_directory_symlink(folder, dir / "alias.parquet");
  const std::string before = readFile(xml);
  // "dir/./in.featureXML" names the input file by another path, and alias.parquet is a symlink to
  // the input folder; both are refused with exit code 6 and leave the input unchanged.
  for (const auto& [in, out] : {std::pair{xml, dir / "." / "in.featureXML"}, std::pair{folder, dir / "alias.parquet"}})
  {
    const auto result = convert(in, out);
    EXPECT_EQ(result.exit_code, 6) << in << ": " << result.err;
    EXPECT_NE(result.err.find("(parameter '-out') is the input"), std::string::npos) << result.err;
  }
  EXPECT_EQ(readFile(xml), before);
  EXPECT_TRUE(fs::exists(folder / "features.parquet"));

  // The tree is captured before the full-disk runs so that each run can be shown to leave it
  // exactly as it was.
  const auto entries = treeEntries(dir.path());
  for (const auto& [in, out] : {std::pair{xml, dir / "out.parquet"}, std::pair{folder, dir / "out.featureXML"}})
  {
    // A 1024-byte file size limit makes writing fail part way through, in both directions, which
    // must end with exit code 5 and the output named.
    const auto result = runWithFileSizeLimit(
      1024, {toolBinary("MapTableConverter").string(), "-in", in.string(), "-out", out.string()});
    EXPECT_EQ(result.exit_code, 5) << out << ": " << result.err;
    EXPECT_NE(result.err.find("Error: Unable to write file (" + out.string()), std::string::npos) << result.err;
    EXPECT_EQ(treeEntries(dir.path()), entries) << out;
  }
}
