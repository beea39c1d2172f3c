/*
 * Checks MzIdentMLFile against independent readers. Several shared mzIdentML files are loaded,
 * each protein accession of a hit is checked against its run's protein hits, and every PSM is
 * written to a tab-separated table that a Python script compares with its own reading of the file.
 * Further tests check search settings, modifications and protein groups, broken peptide
 * references, idconvert output from Comet pepXML, out-of-range modification locations with a
 * single warning, and decoy flags parsed as XML booleans. Tests skip when shared data or idconvert
 * is absent.
 */
#include <TestSupport.h>

#include <zelvor/base/Exception.h>
#include <zelvor/format/mzidentml/MzIdentMLFile.h>
#include <zelvor/kernel/UserParamNames.h>

#include <fstream>
#include <set>

using namespace Zelvor;

namespace
{
  // Writes one line per PSM in the layout of tests/python/check_mzid_psms.py.
  void writePsmTable(const PeptideIdentificationList& ids, const std::filesystem::path& path)
  {
    std::ofstream out(path);
    // 17 significant digits are enough for any double to print back to the same value, so scores
    // compare exactly on the Python side.
    out.precision(17);
    for (const auto& id : ids)
    {
      for (const auto& hit : id.getHits())
      {
        std::string accessions;
        // Accessions are joined with semicolons in the order the set returns them, with no
        // separator before the first one.
        for (const auto& accession : hit.extractProteinAccessionsSet()) accessions += (accessions.empty() ? "" : ";") + accession;
        // Each line has seven tab-separated columns: spectrum reference, rank, charge, unmodified
        // sequence, accessions, score type and score.
        out << id.getSpectrumReference() << '\t' << hit.getRank() << '\t' << hit.getCharge() << '\t'
            << hit.getSequence().toUnmodifiedString() << '\t' << accessions << '\t' << id.getScoreType() << '\t' << hit.getScore()
            << '\n';
      }
    }
  }

  // Loads the file, checks the evidences against the runs' protein hits and writes the PSM table.
  void readAndTabulate(const std::filesystem::path& path, const std::filesystem::path& table)
  {
    std::vector<ProteinIdentification> runs;
    PeptideIdentificationList ids;
    MzIdentMLFile().load(path.string(), runs, ids);
    // An ASSERT inside a void helper returns only from the helper; the test is still marked
    // failed, and the caller goes on to its next file.
    ASSERT_FALSE(runs.empty());
    ASSERT_FALSE(ids.empty());
    for (const auto& id : ids)
    {
      // Each identification must belong to a run with the same identifier.
      const auto run = std::find_if(runs.begin(), runs.end(), [&](const auto& r) { return r.getIdentifier() == id.getIdentifier(); });
      ASSERT_NE(run, runs.end()) << "identification of unknown run " << id.getIdentifier();
      for (const auto& hit : id.getHits())
        for (const auto& accession : hit.extractProteinAccessionsSet())
          EXPECT_NE(const_cast<ProteinIdentification&>(*run).findHit(accession), run->getHits().end()) << accession;
    }
    writePsmTable(ids, table);
  }
} // namespace

TEST(MzIdentMLFile, EveryPsmScoreAndProteinMatchesAnIndependentReader)
{
  ZelvorTest::ScratchDir dir;
  std::vector<std::string> args;
  int n = 0;
  // These are eight shared files of versions 1.1 and 1.2, some gzipped; the test skips if any one
  // of them is unavailable.
  for (const std::string file : {"mzidentml/1.1/Mascot_MSMS_example.mzid", "mzidentml/1.1/MPC_example_Multiple_search_engines.mzid",
                                 "mzidentml/1.1/55merge_omssa.mzid", "mzidentml/1.1/55merge_tandem.mzid.gz",
                                 "mzidentml/1.1/Sequest_example_ver1.1.mzid.gz", "mzidentml/1.2/PAnalyzer_rosetta_2a_uniprot.mzid.gz",
                                 "mzidentml/1.2/mzidLib_rosetta_2a_uniprot_proteogrouped.mzid.gz",
                                 "dda_yeast/SmallCalibratible_Yeast.mzID"})
  {
    const auto path = ZelvorTest::sharedData(file);
    if (path.empty()) ZELVOR_SKIP_MISSING_CHECKER() << "shared data not available: " << file;
    SCOPED_TRACE(file);
    // The counter gives each file its own table name.
    const auto table = dir / ("psms" + std::to_string(n++) + ".tsv");
    readAndTabulate(path, table);
    // The script receives pairs of arguments: an mzIdentML path, then the table written from it.
    args.push_back(path.string());
    args.push_back(table.string());
  }
  const auto result = ZelvorTest::runPythonCheck("check_mzid_psms.py", args);
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
}

TEST(MzIdentMLFile, ReadsSearchSettingsModificationsAndGroups)
{
  ZELVOR_REQUIRE_SHARED_DATA(path, "mzidentml/1.2/mzidLib_rosetta_2a_uniprot_proteogrouped.mzid.gz");
  std::vector<ProteinIdentification> runs;
  PeptideIdentificationList ids;
  MzIdentMLFile().load(path.string(), runs, ids);
  ASSERT_FALSE(runs.empty());
  EXPECT_FALSE(runs[0].getIndistinguishableProteins().empty());
  // Every identification must carry a spectrum reference.
  for (const auto& id : ids) EXPECT_FALSE(id.getSpectrumReference().empty());

  ZELVOR_REQUIRE_SHARED_DATA(mascot, "mzidentml/1.1/Mascot_MSMS_example.mzid");
  MzIdentMLFile().load(mascot.string(), runs, ids);
  const auto& p = runs.at(0).getSearchParameters();
  EXPECT_EQ(runs[0].getSearchEngine(), "Mascot");
  EXPECT_FALSE(p.digestion_enzyme.empty());
  EXPECT_GT(p.precursor_mass_tolerance, 0.0);
  // At least one fixed or one variable modification must be listed.
  EXPECT_FALSE(p.fixed_modifications.empty() && p.variable_modifications.empty());
  bool modified = false;
  for (const auto& id : ids)
    for (const auto& hit : id.getHits()) modified = modified || hit.getSequence().isModified();
  EXPECT_TRUE(modified);
}

TEST(MzIdentMLFile, BrokenReferencesAreParseErrors)
{
  ZelvorTest::ScratchDir dir;
  // The item points to peptide "nope", which the file never defines, so the load must fail with
  // ParseError instead of producing a hit.
  ZelvorTest::writeFile(dir / "bad.mzid",
                        "<MzIdentML><DataCollection><AnalysisData><SpectrumIdentificationList id=\"L\">"
                        "<SpectrumIdentificationResult id=\"R\" spectrumID=\"s1\"><SpectrumIdentificationItem id=\"I\" rank=\"1\" "
                        "chargeState=\"2\" peptide_ref=\"nope\"/></SpectrumIdentificationResult></SpectrumIdentificationList>"
                        "</AnalysisData></DataCollection></MzIdentML>");
  std::vector<ProteinIdentification> runs;
  PeptideIdentificationList ids;
  EXPECT_THROW(MzIdentMLFile().load((dir / "bad.mzid").string(), runs, ids), Exception::ParseError);
}

// pepXML search results converted by ProteoWizard's idconvert read back with the same PSMs as pyteomics reads
// from the pepXML itself.
TEST(MzIdentMLFile, IdconvertOutputOfCometPepXMLHasTheSamePsms)
{
  const char* idconvert = "/usr/bin/idconvert";
  if (!std::filesystem::exists(idconvert)) ZELVOR_SKIP_MISSING_CHECKER() << "idconvert (libpwiz-tools) is not installed";
  for (const std::string file : {"tmt/ms2_tmt11_mouse/comet_reference/VA084TQ_6.pep.xml",
                                 "tmt/ms3_tmt11_mouse/comet_reference/MS3_TMT11_Mouse_snip.pep.xml"})
  {
    const auto pepxml = ZelvorTest::sharedData(file);
    if (pepxml.empty()) ZELVOR_SKIP_MISSING_CHECKER() << "shared data not available: " << file;
    SCOPED_TRACE(file);
    ZelvorTest::ScratchDir dir;
    // idconvert writes into the scratch folder, and the loop below picks the .mzid file it
    // produced.
    const auto converted = ZelvorTest::run({idconvert, pepxml.string(), "-o", dir.path().string()});
    ASSERT_EQ(converted.exit_code, 0) << converted.out << converted.err;
    std::filesystem::path mzid;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      if (entry.path().extension() == ".mzid") mzid = entry.path();
    ASSERT_FALSE(mzid.empty()) << converted.out;

    std::vector<ProteinIdentification> runs;
    PeptideIdentificationList ids;
    MzIdentMLFile().load(mzid.string(), runs, ids);
    writePsmTable(ids, dir / "ours.tsv");
    const auto check = ZelvorTest::runPythonCheck("check_pepxml_psms.py", {pepxml.string(), (dir / "ours.tsv").string()});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    ASSERT_FALSE(runs.empty());
    // The search engine name must begin with "Comet".
    EXPECT_EQ(runs[0].getSearchEngine().find("Comet"), 0u) << runs[0].getSearchEngine();
  }
}

TEST(MzIdentMLFile, OutOfRangeModificationLocationsAreDroppedWithOneWarningPerPeptide)
{
  ZelvorTest::ScratchDir dir;
  // PEPTMDE has 7 residues, so the valid locations are 0 to 8, counting both termini. Location 5
  // is kept, while 40 and -1 fall outside. Two items reference the same peptide, yet only one
  // warning may appear.
  ZelvorTest::writeFile(
    dir / "mods.mzid",
    "<MzIdentML><SequenceCollection><Peptide id=\"pep\"><PeptideSequence>PEPTMDE</PeptideSequence>"
    "<Modification location=\"5\" monoisotopicMassDelta=\"15.994915\"/>"
    "<Modification location=\"40\" monoisotopicMassDelta=\"79.966331\"/>"
    "<Modification location=\"-1\" monoisotopicMassDelta=\"79.966331\"/></Peptide></SequenceCollection>"
    "<DataCollection><AnalysisData><SpectrumIdentificationList id=\"L\">"
    "<SpectrumIdentificationResult id=\"R\" spectrumID=\"s1\"><SpectrumIdentificationItem id=\"I\" rank=\"1\" "
    "chargeState=\"2\" peptide_ref=\"pep\"/><SpectrumIdentificationItem id=\"J\" rank=\"2\" chargeState=\"2\" peptide_ref=\"pep\"/>"
    "</SpectrumIdentificationResult></SpectrumIdentificationList></AnalysisData></DataCollection></MzIdentML>");
  std::vector<ProteinIdentification> runs;
  PeptideIdentificationList ids;
  // The warning goes to stderr, so stderr is captured around the load.
  testing::internal::CaptureStderr();
  MzIdentMLFile().load((dir / "mods.mzid").string(), runs, ids);
  const std::string warnings = testing::internal::GetCapturedStderr();
  ASSERT_EQ(ids.size(), 1u);
  ASSERT_EQ(ids[0].getHits().size(), 2u);
  EXPECT_EQ(ids[0].getHits()[0].getSequence().toUnmodifiedString(), "PEPTMDE");
  // The hit is still modified because the in-range location 5 was kept.
  EXPECT_TRUE(ids[0].getHits()[0].getSequence().isModified());
  const std::string message = "peptide 'pep' (PEPTMDE): modification location(s) 40, -1 outside 0..8 dropped";
  const auto first = warnings.find(message);
  EXPECT_NE(first, std::string::npos) << warnings;
  // Searching again from just past the first match proves the warning appears only once, even
  // though two hits reference the peptide.
  EXPECT_EQ(warnings.find(message, first + 1), std::string::npos) << "warned more than once\n" << warnings;
}

// isDecoy is an xsd:boolean: "1" and "true" mark a decoy, "0" and "false" a target.
TEST(MzIdentMLFile, DecoyFlagReadAsXmlBoolean)
{
  ZelvorTest::ScratchDir dir;
  std::string evidences, items;
  // xsd:boolean collapses whitespace, so " 1 " must still count as a decoy.
  const std::vector<std::pair<std::string, std::string>> cases = {
    {"true", "decoy"}, {"1", "decoy"}, {" 1 ", "decoy"}, {"false", "target"}, {"0", "target"}};
  for (std::size_t i = 0; i < cases.size(); ++i)
  {
    const std::string n = std::to_string(i);
    // Evidence i carries the i-th isDecoy value. The matching result has spectrumID "scan=i" and
    // refers to that evidence.
    evidences += "<PeptideEvidence id=\"e" + n + "\" dBSequence_ref=\"db\" peptide_ref=\"pep\" isDecoy=\"" +
                 cases[i].first + "\"/>";
    items += "<SpectrumIdentificationResult id=\"R" + n + "\" spectrumID=\"scan=" + n +
             "\"><SpectrumIdentificationItem id=\"I" + n +
             "\" rank=\"1\" chargeState=\"2\" peptide_ref=\"pep\"><PeptideEvidenceRef peptideEvidence_ref=\"e" + n +
             "\"/></SpectrumIdentificationItem></SpectrumIdentificationResult>";
  }
  ZelvorTest::writeFile(dir / "decoys.mzid",
                        "<MzIdentML><SequenceCollection><DBSequence id=\"db\" accession=\"P1\"/><Peptide id=\"pep\">"
                        "<PeptideSequence>PEPTIDE</PeptideSequence></Peptide>" +
                          evidences +
                          "</SequenceCollection><DataCollection><AnalysisData><SpectrumIdentificationList id=\"L\">" +
                          items + "</SpectrumIdentificationList></AnalysisData></DataCollection></MzIdentML>");
  std::vector<ProteinIdentification> runs;
  PeptideIdentificationList ids;
  MzIdentMLFile().load((dir / "decoys.mzid").string(), runs, ids);
  ASSERT_EQ(ids.size(), cases.size());
  for (const auto& id : ids)
  {
    // substr(5) strips "scan=" to recover the case index, so the check does not depend on the
    // order in which identifications load.
    const std::size_t i = std::stoul(id.getSpectrumReference().substr(5));
    ASSERT_EQ(id.getHits().size(), 1u);
    // The flag is read back from each hit's target_decoy meta value.
    EXPECT_EQ(id.getHits()[0].getMetaValue("target_decoy").toString(), cases[i].second) << "isDecoy=\"" << cases[i].first << "\"";
  }
}
