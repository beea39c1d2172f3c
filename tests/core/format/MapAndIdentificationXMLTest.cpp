#include "IdentificationFixtures.h"

#include <TestSupport.h>

#include <zelvor/base/Exception.h>
#include <zelvor/format/consensusxml/ConsensusXMLFile.h>
#include <zelvor/format/featurexml/FeatureXMLFile.h>
#include <zelvor/format/idxml/IdXMLFile.h>

#include <filesystem>

using namespace Zelvor;
using namespace ZelvorTest;

namespace
{
  // Identifications of one run identifier keep their order; across runs they are grouped by run.
  PeptideIdentificationList groupedByRun(const PeptideIdentificationList& ids, const std::vector<std::string>& order)
  {
    PeptideIdentificationList grouped;
    for (const auto& identifier : order)
      for (const auto& id : ids)
        if (id.getIdentifier() == identifier) grouped.push_back(id);
    return grouped;
  }

  std::size_t filesIn(const std::filesystem::path& dir)
  {
    return std::size_t(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()));
  }
} // namespace

TEST(IdXMLFile, RoundTripKeepsEveryFieldAndMetaValue)
{
  ScratchDir dir;
  const auto runs = makeProteinRuns();
  const auto ids = makePeptides();
  IdXMLFile().store((dir / "ids.idXML").string(), runs, ids);

  std::vector<ProteinIdentification> runs_in;
  PeptideIdentificationList ids_in;
  IdXMLFile().load((dir / "ids.idXML").string(), runs_in, ids_in);
  ASSERT_EQ(runs_in.size(), 2u);
  EXPECT_EQ(runs_in[0], runs[0]);
  EXPECT_EQ(runs_in[1], runs[1]);
  ASSERT_EQ(ids_in.size(), ids.size());
  const auto expected = groupedByRun(ids, {"run_A", "run_B", "unknown_run"});
  for (std::size_t i = 0; i < ids_in.size(); ++i) EXPECT_EQ(ids_in[i], expected[i]) << "identification " << i;
  EXPECT_EQ(filesIn(dir.path()), 1u); // no temporary left behind

  std::size_t hits = 0;
  for (const auto& id : ids) hits += id.getHits().size();
  const auto check = runPythonCheck("check_openms_xml.py", {"idxml", (dir / "ids.idXML").string(), std::to_string(ids.size()),
                                                            std::to_string(hits)});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;

  // Storing what was read gives the same bytes.
  IdXMLFile().store((dir / "again.idXML").string(), runs_in, ids_in);
  EXPECT_EQ(readFile(dir / "ids.idXML"), readFile(dir / "again.idXML"));
}

TEST(IdXMLFile, MalformedInputNamesTheFile)
{
  ScratchDir dir;
  const auto cases = std::vector<std::pair<std::string, std::string>>{
    {"truncated", "<IdXML><IdentificationRun identifier=\"x\">"},
    {"bad number", "<IdXML><IdentificationRun identifier=\"x\"><PeptideIdentification RT=\"abc\"/></IdentificationRun></IdXML>"},
    {"dangling protein ref",
     "<IdXML><IdentificationRun identifier=\"x\"><PeptideIdentification><PeptideHit sequence=\"AAK\" protein_refs=\"PH_9\"/>"
     "</PeptideIdentification></IdentificationRun></IdXML>"},
    {"unknown search parameters", "<IdXML><IdentificationRun identifier=\"x\" search_parameters_ref=\"SP_7\"/></IdXML>"},
  };
  for (const auto& [name, content] : cases)
  {
    const auto path = dir / (name + ".idXML");
    writeFile(path, content);
    std::vector<ProteinIdentification> runs;
    PeptideIdentificationList ids;
    try
    {
      IdXMLFile().load(path.string(), runs, ids);
      ADD_FAILURE() << name << ": no exception";
    }
    catch (const Exception::ParseError& e)
    {
      EXPECT_NE(std::string(e.what()).find(path.filename().string()), std::string::npos) << name << ": " << e.what();
    }
  }
  std::vector<ProteinIdentification> runs;
  PeptideIdentificationList ids;
  EXPECT_THROW(IdXMLFile().load((dir / "missing.idXML").string(), runs, ids), Exception::FileNotFound);
}

TEST(IdXMLFile, UnwritableDestinationLeavesNothing)
{
  ScratchDir dir;
  EXPECT_THROW(IdXMLFile().store((dir / "no" / "such" / "x.idXML").string(), makeProteinRuns(), makePeptides()),
               Exception::UnableToCreateFile);
  EXPECT_EQ(filesIn(dir.path()), 0u);
}

TEST(FeatureXMLFile, RoundTripKeepsEveryFieldAndMetaValue)
{
  ScratchDir dir;
  const FeatureMap map = makeFeatureMap();
  FeatureXMLFile().store((dir / "m.featureXML").string(), map);
  FeatureMap in;
  FeatureXMLFile().load((dir / "m.featureXML").string(), in);
  EXPECT_EQ(in.getProteinIdentifications(), map.getProteinIdentifications());
  EXPECT_EQ(in.getUnassignedPeptideIdentifications(), map.getUnassignedPeptideIdentifications());
  EXPECT_EQ(in.getDataProcessing(), map.getDataProcessing());
  ASSERT_EQ(in.size(), map.size());
  EXPECT_EQ(in[0], map[0]);
  EXPECT_EQ(in[1], map[1]);
  EXPECT_TRUE(in == map);
  EXPECT_EQ(filesIn(dir.path()), 1u);

  // pyteomics lists subordinate features too: 2 features, one subordinate with one of its own.
  const auto check = runPythonCheck("check_openms_xml.py", {"featurexml", (dir / "m.featureXML").string(), "4"});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;

  FeatureXMLFile().store((dir / "again.featureXML").string(), in);
  EXPECT_EQ(readFile(dir / "m.featureXML"), readFile(dir / "again.featureXML"));
}

TEST(ConsensusXMLFile, RoundTripKeepsEveryFieldAndMetaValue)
{
  ScratchDir dir;
  const ConsensusMap map = makeConsensusMap();
  ConsensusXMLFile().store((dir / "m.consensusXML").string(), map);
  ConsensusMap in;
  ConsensusXMLFile().load((dir / "m.consensusXML").string(), in);
  EXPECT_EQ(in.getColumnHeaders(), map.getColumnHeaders());
  EXPECT_EQ(in.getExperimentType(), "labeled_MS1");
  EXPECT_EQ(in.getProteinIdentifications(), map.getProteinIdentifications());
  EXPECT_EQ(in.getUnassignedPeptideIdentifications(), map.getUnassignedPeptideIdentifications());
  ASSERT_EQ(in.size(), map.size());
  EXPECT_EQ(in[0], map[0]);
  EXPECT_EQ(in[1], map[1]);
  EXPECT_TRUE(in == map);

  ConsensusXMLFile().store((dir / "again.consensusXML").string(), in);
  EXPECT_EQ(readFile(dir / "m.consensusXML"), readFile(dir / "again.consensusXML"));
}

TEST(ConsensusXMLFile, ProteinGroupDataArraysRoundTrip)
{
  ScratchDir dir;
  ConsensusMap map = makeConsensusMap();
  auto& group = map.getProteinIdentifications().front().getIndistinguishableProteins().front();
  DataArrays::IntegerDataArray labels = {1, 2};
  labels.setName("fraction_group_level_ratio_label");
  DataArrays::FloatDataArray ratios = {1.0f, 0.25f};
  ratios.setName("fraction_group_level_ratio");
  group.integer_data_arrays.push_back(labels);
  group.float_data_arrays.push_back(ratios);
  ConsensusXMLFile().store((dir / "m.consensusXML").string(), map);
  ConsensusMap in;
  ConsensusXMLFile().load((dir / "m.consensusXML").string(), in);
  EXPECT_EQ(in.getProteinIdentifications(), map.getProteinIdentifications());
  const auto& read = in.getProteinIdentifications().front().getIndistinguishableProteins().front();
  ASSERT_EQ(read.integer_data_arrays.size(), 1u);
  EXPECT_EQ(read.integer_data_arrays[0].getName(), "fraction_group_level_ratio_label");
  EXPECT_EQ(read.accessions, group.accessions);
}

TEST(ConsensusXMLFile, RejectsHandleProblems)
{
  ScratchDir dir;
  const auto path = dir / "bad.consensusXML";
  writeFile(path, "<consensusXML><consensusElementList><consensusElement id=\"e_1\"><groupedElementList>"
                  "<element map=\"0\" id=\"1\"/><element map=\"0\" id=\"1\"/></groupedElementList></consensusElement>"
                  "</consensusElementList></consensusXML>");
  ConsensusMap map;
  EXPECT_THROW(ConsensusXMLFile().load(path.string(), map), Exception::ParseError);
}
