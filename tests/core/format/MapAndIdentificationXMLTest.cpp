/*
 * Round-trips idXML, featureXML and consensusXML data built by shared fixtures: each test stores a
 * fixture, loads it back and compares with the equality operators. For idXML and featureXML, it
 * also checks every field against an independent record reader that returns JSON. The helpers
 * expectRun, expectPeptide and expectFeature walk that JSON beside the in-memory objects, parsing
 * numbers from text where the reader reports them as strings. Storing the loaded data again must
 * give byte-identical files. The remaining tests use malformed, missing or unwritable paths and
 * require ParseError, FileNotFound or UnableToCreateFile, with the file named or no file left
 * behind.
 */
#include "IdentificationFixtures.h"

#include <TestSupport.h>
#include <XmlRecordsCheck.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/StringUtils.h>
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
    // Walks order first and ids second, so identifications keep their relative order within a run,
    // and ids whose identifier is not in order are dropped. For ids B1, A1, B2 and order A, B the
    // result is A1, B1, B2.
    PeptideIdentificationList grouped;
    for (const auto& identifier : order)
      for (const auto& id : ids)
        if (id.getIdentifier() == identifier) grouped.push_back(id);
    return grouped;
  }

  // A flanking residue as a one-character string, to be joined as the reader reports it.
  std::string aaText(char aa) { return std::string(1, aa); }

  // A run's attributes, search parameters and protein hits as the independent reader sees them.
  void expectRun(const ProteinIdentification& run, const nlohmann::json& read)
  {
    // Prefix for failure messages.
    const std::string at = "run " + run.getIdentifier();
    EXPECT_EQ(read["identifier"], run.getIdentifier()) << at;
    // value with an empty default treats an absent attribute as empty, so an empty field of the
    // run matches a missing attribute.
    EXPECT_EQ(read.value("search_engine", ""), run.getSearchEngine()) << at;
    EXPECT_EQ(read.value("search_engine_version", ""), run.getSearchEngineVersion()) << at;
    EXPECT_EQ(read.value("date", ""), run.getDateTime()) << at;
    const auto& proteins = read["proteins"];
    EXPECT_EQ(proteins["score_type"], run.getScoreType()) << at;
    // The reader reports booleans as the text true or false.
    EXPECT_EQ(proteins["higher_score_better"], run.isHigherScoreBetter() ? "true" : "false") << at;
    // The threshold arrives as text and is compared through expectSameDouble.
    expectSameDouble(run.getSignificanceThreshold(), std::stod(proteins["significance_threshold"].get<std::string>()), at);
    const auto& p = run.getSearchParameters();
    const auto& sp = read["search_parameters"];
    // ASSERT returns from this helper, so a missing object stops the remaining checks for this
    // run.
    ASSERT_TRUE(sp.is_object()) << at;
    EXPECT_EQ(sp.value("db", ""), p.db) << at;
    EXPECT_EQ(sp.value("db_version", ""), p.db_version) << at;
    EXPECT_EQ(sp.value("taxonomy", ""), p.taxonomy) << at;
    EXPECT_EQ(sp.value("charges", ""), p.charges) << at;
    // Any mass type other than AVERAGE must appear as monoisotopic.
    EXPECT_EQ(sp["mass_type"], p.mass_type == ProteinIdentification::PeakMassType::AVERAGE ? "average" : "monoisotopic") << at;
    EXPECT_EQ(sp.value("enzyme", ""), p.digestion_enzyme) << at;
    EXPECT_EQ(sp.value("enzyme_term_specificity", ""), p.enzyme_term_specificity) << at;
    EXPECT_EQ(std::stoul(sp["missed_cleavages"].get<std::string>()), p.missed_cleavages) << at;
    EXPECT_EQ(std::stod(sp["precursor_peak_tolerance"].get<std::string>()), p.precursor_mass_tolerance) << at;
    EXPECT_EQ(sp["precursor_peak_tolerance_ppm"], p.precursor_mass_tolerance_ppm ? "true" : "false") << at;
    EXPECT_EQ(std::stod(sp["peak_mass_tolerance"].get<std::string>()), p.fragment_mass_tolerance) << at;
    EXPECT_EQ(sp["peak_mass_tolerance_ppm"], p.fragment_mass_tolerance_ppm ? "true" : "false") << at;
    EXPECT_EQ(sp["fixed"].get<std::vector<std::string>>(), p.fixed_modifications) << at;
    EXPECT_EQ(sp["variable"].get<std::vector<std::string>>(), p.variable_modifications) << at;
    expectMetaValues(p, sp["meta"], at + " search parameters");
    const auto& hits = proteins["hits"];
    // Hit counts must agree before hits are indexed by position.
    ASSERT_EQ(hits.size(), run.getHits().size()) << at;
    for (std::size_t i = 0; i < hits.size(); ++i)
    {
      const auto& hit = run.getHits()[i];
      const std::string where = at + " protein " + hit.getAccession();
      EXPECT_EQ(hits[i]["accession"], hit.getAccession()) << where;
      EXPECT_EQ(std::stod(hits[i]["score"].get<std::string>()), hit.getScore()) << where;
      EXPECT_EQ(std::stoul(hits[i]["rank"].get<std::string>()), hit.getRank()) << where;
      EXPECT_EQ(hits[i].value("sequence", ""), hit.getSequence()) << where;
      expectMetaValues(hit, hits[i]["meta"], where);
    }
    // Groups are UserParams of the protein identification beside the run's meta values.
    std::vector<std::string> groups;
    // Meta entries whose names start with protein_group_ or indistinguishable_proteins_ are
    // counted as groups. There must be one per protein group and per indistinguishable group of
    // the run. Their names are then passed as the last argument of expectMetaValues.
    for (const auto& [name, value] : proteins["meta"].items())
      if (name.rfind("protein_group_", 0) == 0 || name.rfind("indistinguishable_proteins_", 0) == 0) groups.push_back(name);
    EXPECT_EQ(groups.size(), run.getProteinGroups().size() + run.getIndistinguishableProteins().size()) << at;
    expectMetaValues(run, proteins["meta"], at, groups);
  }

  // A peptide identification with its hits and evidences.
  void expectPeptide(const PeptideIdentification& id, const nlohmann::json& read, const std::string& at)
  {
    EXPECT_EQ(read["score_type"], id.getScoreType()) << at;
    EXPECT_EQ(read["higher_score_better"], id.isHigherScoreBetter() ? "true" : "false") << at;
    expectSameDouble(id.getSignificanceThreshold(), std::stod(read["significance_threshold"].get<std::string>()), at);
    // RT and MZ appear only when set; an unset value must leave the attribute out.
    if (id.hasRT()) EXPECT_EQ(std::stod(read["RT"].get<std::string>()), id.getRT()) << at;
    else EXPECT_FALSE(read.contains("RT")) << at;
    if (id.hasMZ()) EXPECT_EQ(std::stod(read["MZ"].get<std::string>()), id.getMZ()) << at;
    else EXPECT_FALSE(read.contains("MZ")) << at;
    EXPECT_EQ(read.value("spectrum_reference", ""), id.getSpectrumReference()) << at;
    EXPECT_EQ(read.value("base_name", ""), id.getBaseName()) << at;
    EXPECT_EQ(read.value("experiment_label", ""), id.getExperimentLabel()) << at;
    // spectrum_reference goes as the last argument here, as target_decoy does for hits.
    expectMetaValues(id, read["meta"], at, {"spectrum_reference"});
    ASSERT_EQ(read["hits"].size(), id.getHits().size()) << at;
    for (std::size_t i = 0; i < id.getHits().size(); ++i)
    {
      const auto& hit = id.getHits()[i];
      const auto& h = read["hits"][i];
      const std::string where = at + " hit " + std::to_string(i);
      EXPECT_EQ(h["sequence"], hit.getSequence().toString()) << where;
      EXPECT_EQ(std::stod(h["score"].get<std::string>()), hit.getScore()) << where;
      EXPECT_EQ(std::stoul(h["rank"].get<std::string>()), hit.getRank()) << where;
      EXPECT_EQ(std::stoi(h["charge"].get<std::string>()), hit.getCharge()) << where;
      std::vector<std::string> accessions, before, after;
      std::string starts, ends;
      // Accessions and the residues before and after, one per evidence, in evidence order.
      for (const auto& e : hit.getPeptideEvidences())
      {
        accessions.push_back(e.getProteinAccession());
        before.push_back(aaText(e.getAABefore()));
        after.push_back(aaText(e.getAAAfter()));
      }
      EXPECT_EQ(h["accessions"].get<std::vector<std::string>>(), accessions) << where;
      // Flanking residues are checked only when there is evidence, joined by single spaces; for
      // example, evidences preceded by K and by R give 'K R'.
      if (!accessions.empty())
      {
        EXPECT_EQ(h["aa_before"], StringUtils::join(before, " ")) << where;
        EXPECT_EQ(h["aa_after"], StringUtils::join(after, " ")) << where;
      }
      expectMetaValues(hit, h["meta"], where, {"target_decoy"});
    }
  }

  // A feature and its subordinates as the independent reader sees them.
  void expectFeature(const Feature& f, const nlohmann::json& read, const std::string& at)
  {
    // A feature's id is f_ followed by its unique id in decimal.
    EXPECT_EQ(read["id"], "f_" + std::to_string(f.getUniqueId())) << at;
    EXPECT_EQ(read["rt"].get<double>(), f.getRT()) << at;
    EXPECT_EQ(read["mz"].get<double>(), f.getMZ()) << at;
    EXPECT_EQ(read["intensity"].get<double>(), f.getIntensity()) << at;
    EXPECT_EQ(read["quality"]["0"].get<double>(), f.getQuality(0)) << at;
    EXPECT_EQ(read["quality"]["1"].get<double>(), f.getQuality(1)) << at;
    EXPECT_EQ(read["overallquality"].get<double>(), f.getOverallQuality()) << at;
    EXPECT_EQ(read["charge"].get<int>(), f.getCharge()) << at;
    // A width of 0 is left out.
    EXPECT_EQ(read["width"].is_null() ? 0.0 : read["width"].get<double>(), f.getWidth()) << at;
    ASSERT_EQ(read["convex_hulls"].size(), f.getConvexHulls().size()) << at;
    for (std::size_t h = 0; h < f.getConvexHulls().size(); ++h)
    {
      const auto& points = f.getConvexHulls()[h].getHullPoints();
      const auto& hull = read["convex_hulls"][h];
      // Hulls are numbered from 0 in the order getConvexHulls returns them.
      EXPECT_EQ(hull["nr"].get<std::size_t>(), h) << at;
      ASSERT_EQ(hull["points"].size(), points.size()) << at;
      for (std::size_t i = 0; i < points.size(); ++i)
      {
        // Each point is a two-element array matching the pair's first and second values.
        EXPECT_EQ(hull["points"][i][0].get<double>(), points[i].first) << at;
        EXPECT_EQ(hull["points"][i][1].get<double>(), points[i].second) << at;
      }
    }
    // For features, only the number of peptide identifications is checked.
    EXPECT_EQ(read["peptide_identifications"].size(), f.getPeptideIdentifications().size()) << at;
    expectMetaValues(f, read["meta"], at);
    ASSERT_EQ(read["subordinates"].size(), f.getSubordinates().size()) << at;
    // Subordinates are checked recursively, each with a longer location label.
    for (std::size_t i = 0; i < f.getSubordinates().size(); ++i)
      expectFeature(f.getSubordinates()[i], read["subordinates"][i], at + " subordinate " + std::to_string(i));
  }

  std::size_t filesIn(const std::filesystem::path& dir)
  {
    // Counts the direct entries of dir, files and directories alike, without descending into
    // subdirectories.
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
  // Runs must come back equal and in their stored order.
  EXPECT_EQ(runs_in[0], runs[0]);
  EXPECT_EQ(runs_in[1], runs[1]);
  ASSERT_EQ(ids_in.size(), ids.size());
  // The loaded identifications come grouped by run in this order, each run keeping its own order.
  const auto expected = groupedByRun(ids, {"run_A", "run_B", "unknown_run"});
  for (std::size_t i = 0; i < ids_in.size(); ++i) EXPECT_EQ(ids_in[i], expected[i]) << "identification " << i;
  EXPECT_EQ(filesIn(dir.path()), 1u); // no temporary left behind

  // An independent reader sees every field of the runs and of the identifications.
  const auto read = readXmlRecords("idxml", dir / "ids.idXML");
  ASSERT_TRUE(read.is_object());
  ASSERT_EQ(read["runs"].size(), 3u); // run_A, run_B and the placeholder of unknown_run
  expectRun(runs[0], read["runs"][0]);
  expectRun(runs[1], read["runs"][1]);
  // The third run record is flagged as a placeholder rather than holding a stored run.
  EXPECT_EQ(read["runs"][2].value("placeholder", ""), "true");
  // index counts peptides across all runs in file order, so it follows expected in its grouped
  // order. The check after the loop ensures no identification is missing.
  std::size_t index = 0;
  for (const auto& run : read["runs"])
    for (const auto& peptide : run["peptides"])
    {
      // Stops before expected would be indexed past its end.
      ASSERT_LT(index, expected.size());
      expectPeptide(expected[index], peptide, "identification " + std::to_string(index));
      ++index;
    }
  EXPECT_EQ(index, expected.size());

  // Storing what was read gives the same bytes.
  IdXMLFile().store((dir / "again.idXML").string(), runs_in, ids_in);
  EXPECT_EQ(readFile(dir / "ids.idXML"), readFile(dir / "again.idXML"));
}

TEST(IdXMLFile, MalformedInputNamesTheFile)
{
  ScratchDir dir;
  // Four documents: one cut off inside a run, one with a non-numeric RT, one with a hit naming the
  // undefined protein reference PH_9, and one with a run naming unknown search parameters.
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
      // Only the file name, not the full path, is required in the message.
      EXPECT_NE(std::string(e.what()).find(path.filename().string()), std::string::npos) << name << ": " << e.what();
    }
  }
  std::vector<ProteinIdentification> runs;
  PeptideIdentificationList ids;
  // A path that does not exist raises FileNotFound rather than ParseError.
  EXPECT_THROW(IdXMLFile().load((dir / "missing.idXML").string(), runs, ids), Exception::FileNotFound);
}

TEST(IdXMLFile, UnwritableDestinationLeavesNothing)
{
  ScratchDir dir;
  // The parent directories do not exist, so storing must fail.
  EXPECT_THROW(IdXMLFile().store((dir / "no" / "such" / "x.idXML").string(), makeProteinRuns(), makePeptides()),
               Exception::UnableToCreateFile);
  // Nothing, whether temporary or final, may remain in the scratch directory.
  EXPECT_EQ(filesIn(dir.path()), 0u);
}

TEST(FeatureXMLFile, RoundTripKeepsEveryFieldAndMetaValue)
{
  ScratchDir dir;
  const FeatureMap map = makeFeatureMap();
  FeatureXMLFile().store((dir / "m.featureXML").string(), map);
  FeatureMap in;
  FeatureXMLFile().load((dir / "m.featureXML").string(), in);
  // Map-level data is compared first, then each feature, then the whole map.
  EXPECT_EQ(in.getProteinIdentifications(), map.getProteinIdentifications());
  EXPECT_EQ(in.getUnassignedPeptideIdentifications(), map.getUnassignedPeptideIdentifications());
  EXPECT_EQ(in.getDataProcessing(), map.getDataProcessing());
  ASSERT_EQ(in.size(), map.size());
  EXPECT_EQ(in[0], map[0]);
  EXPECT_EQ(in[1], map[1]);
  EXPECT_TRUE(in == map);
  // Only the stored file remains after store and load.
  EXPECT_EQ(filesIn(dir.path()), 1u);

  // An independent reader sees every field of the map and of the features, subordinates included.
  const auto read = readXmlRecords("featurexml", dir / "m.featureXML");
  ASSERT_TRUE(read.is_object());
  // The map's id is fm_ followed by its unique id.
  EXPECT_EQ(read["id"], "fm_" + std::to_string(map.getUniqueId()));
  EXPECT_EQ(read["document_id"], map.getIdentifier());
  expectMetaValues(map, read["meta"], "map");
  EXPECT_EQ(read["unassigned"].size(), map.getUnassignedPeptideIdentifications().size());
  ASSERT_EQ(read["runs"].size(), map.getProteinIdentifications().size());
  for (std::size_t i = 0; i < read["runs"].size(); ++i) expectRun(map.getProteinIdentifications()[i], read["runs"][i]);
  // The fixture has one data processing entry; its software, meta values, two actions and
  // completion time must match.
  ASSERT_EQ(read["data_processing"].size(), 1u);
  const auto& dp = read["data_processing"][0];
  EXPECT_EQ(dp["software"]["name"], "HeavyLightQuant");
  EXPECT_EQ(dp["software"]["version"], "1.0");
  expectMetaValues(map.getDataProcessing()[0].getSoftware(), dp["software"]["meta"], "software");
  expectMetaValues(map.getDataProcessing()[0], dp["meta"], "processing");
  EXPECT_EQ(dp["actions"].size(), 2u);
  EXPECT_EQ(dp["completion_time"], "1999-12-31T23:59:59");
  ASSERT_EQ(read["features"].size(), map.size());
  // Each feature, subordinates included, is checked against its record.
  for (std::size_t i = 0; i < map.size(); ++i) expectFeature(map[i], read["features"][i], "feature " + std::to_string(i));

  FeatureXMLFile().store((dir / "again.featureXML").string(), in);
  // Storing the loaded map must reproduce the stored bytes.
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
  // The loaded map must carry labeled_MS1 as its experiment type.
  EXPECT_EQ(in.getExperimentType(), "labeled_MS1");
  EXPECT_EQ(in.getProteinIdentifications(), map.getProteinIdentifications());
  EXPECT_EQ(in.getUnassignedPeptideIdentifications(), map.getUnassignedPeptideIdentifications());
  ASSERT_EQ(in.size(), map.size());
  EXPECT_EQ(in[0], map[0]);
  EXPECT_EQ(in[1], map[1]);
  EXPECT_TRUE(in == map);

  ConsensusXMLFile().store((dir / "again.consensusXML").string(), in);
  // Storing the loaded map must reproduce the stored bytes.
  EXPECT_EQ(readFile(dir / "m.consensusXML"), readFile(dir / "again.consensusXML"));
}

TEST(ConsensusXMLFile, ProteinGroupDataArraysRoundTrip)
{
  ScratchDir dir;
  ConsensusMap map = makeConsensusMap();
  // A reference into map, so the arrays below are added to its first run's first indistinguishable
  // group before storing.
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
  // The whole protein identifications are compared, arrays included. The integer array's name and
  // the group's accessions are then checked on their own.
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
  // One consensus element lists the same map and element id twice, which the loader must refuse
  // with ParseError.
  writeFile(path, "<consensusXML><consensusElementList><consensusElement id=\"e_1\"><groupedElementList>"
                  "<element map=\"0\" id=\"1\"/><element map=\"0\" id=\"1\"/></groupedElementList></consensusElement>"
                  "</consensusElementList></consensusXML>");
  ConsensusMap map;
  EXPECT_THROW(ConsensusXMLFile().load(path.string(), map), Exception::ParseError);
}
