/*
 * Loads mzIdentML files from the shared test data with MzIdentMLFile and checks what comes back.
 * Each peptide identification must belong to a loaded run, and each protein accession of its hits
 * must be a protein hit of that run. A tab-separated table of the loaded PSMs is then handed,
 * together with the original file, to a Python check script, and the test passes only if the
 * script exits with 0. Further checks require search settings, modifications, protein groups and
 * spectrum references to be filled. A hand-written document whose item points at an undefined
 * peptide must raise a ParseError.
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
    // Seventeen significant digits let every double score be read back exactly, so the script
    // compares the stored value and not a rounded print of it.
    out.precision(17);
    for (const auto& id : ids)
    {
      for (const auto& hit : id.getHits())
      {
        std::string accessions;
        // Accessions are joined with ';' and no leading separator, so {P1, P2} gives "P1;P2" and a
        // hit without proteins gives an empty column.
        for (const auto& accession : hit.extractProteinAccessionsSet()) accessions += (accessions.empty() ? "" : ";") + accession;
        // Columns are spectrum reference, rank, charge, unmodified sequence, accessions, the
        // identification's score type and the hit's score; there is one line per hit, so an
        // identification without hits writes nothing.
        out << id.getSpectrumReference() << '\t' << hit.getRank() << '\t' << hit.getCharge() << '\t'
            << hit.getSequence().toUnmodifiedString() << '\t' << accessions << '\t' << id.getScoreType() << '\t' << hit.getScore()
            << '\n';
      }
    }
  }

  // Loads one shared file, checks run membership and protein references, writes the PSM table into
  // a scratch directory and runs the Python check on it; when psm_count is given it receives the
  // total number of hits.
  void compareWithPyteomics(const std::string& relative, std::size_t* psm_count = nullptr)
  {
    const auto path = ZelvorTest::sharedData(relative);
    // An ASSERT in this void helper ends only the helper; the failure is still recorded for the
    // calling test.
    ASSERT_FALSE(path.empty());
    std::vector<ProteinIdentification> runs;
    PeptideIdentificationList ids;
    MzIdentMLFile().load(path.string(), runs, ids);
    ASSERT_FALSE(runs.empty()) << relative;
    ASSERT_FALSE(ids.empty()) << relative;
    // Every evidence names a protein hit of its run.
    for (const auto& id : ids)
    {
      // Runs are matched to an identification by identifier string, taking the first run whose
      // identifier is equal.
      const auto run = std::find_if(runs.begin(), runs.end(), [&](const auto& r) { return r.getIdentifier() == id.getIdentifier(); });
      ASSERT_NE(run, runs.end()) << relative << ": identification of unknown run " << id.getIdentifier();
      for (const auto& hit : id.getHits())
        for (const auto& accession : hit.extractProteinAccessionsSet())
          EXPECT_NE(const_cast<ProteinIdentification&>(*run).findHit(accession), run->getHits().end()) << relative << " " << accession;
    }
    ZelvorTest::ScratchDir dir;
    writePsmTable(ids, dir / "ours.tsv");
    // The script receives the mzid path first and our table second; on a non-zero exit code its
    // standard output and error are printed with the failure.
    const auto result = ZelvorTest::runPythonCheck("check_mzid_psms.py", {path.string(), (dir / "ours.tsv").string()});
    EXPECT_EQ(result.exit_code, 0) << relative << "\n" << result.out << result.err;
    if (psm_count)
    {
      *psm_count = 0;
      // This counts hits, not identifications: two identifications with three hits each give 6.
      for (const auto& id : ids) *psm_count += id.getHits().size();
    }
  }
} // namespace

TEST(MzIdentMLFile, EveryPsmScoreAndProteinMatchesAnIndependentReader)
{
  // The list covers mzIdentML 1.1 and 1.2 files, some of them gzipped, and each is passed to load
  // by its path as it stands.
  for (const std::string file : {"mzidentml/1.1/Mascot_MSMS_example.mzid", "mzidentml/1.1/MPC_example_Multiple_search_engines.mzid",
                                 "mzidentml/1.1/55merge_omssa.mzid", "mzidentml/1.1/55merge_tandem.mzid.gz",
                                 "mzidentml/1.1/Sequest_example_ver1.1.mzid.gz", "mzidentml/1.2/PAnalyzer_rosetta_2a_uniprot.mzid.gz",
                                 "mzidentml/1.2/mzidLib_rosetta_2a_uniprot_proteogrouped.mzid.gz",
                                 "dda_yeast/SmallCalibratible_Yeast.mzID"})
  {
    if (ZelvorTest::sharedData(file).empty())
    {
      // GTEST_SKIP returns from the whole test, so the first missing file also leaves every later
      // file in the list unchecked.
      GTEST_SKIP() << "shared data not available: " << file;
    }
    // The trace adds the file name to every failure raised inside compareWithPyteomics.
    SCOPED_TRACE(file);
    compareWithPyteomics(file);
  }
}

TEST(MzIdentMLFile, ReadsSearchSettingsModificationsAndGroups)
{
  ZELVOR_REQUIRE_SHARED_DATA(path, "mzidentml/1.2/mzidLib_rosetta_2a_uniprot_proteogrouped.mzid.gz");
  std::vector<ProteinIdentification> runs;
  PeptideIdentificationList ids;
  MzIdentMLFile().load(path.string(), runs, ids);
  ASSERT_FALSE(runs.empty());
  // The proteogrouped file must yield indistinguishable protein groups in its first run.
  EXPECT_FALSE(runs[0].getIndistinguishableProteins().empty());
  // Each identification has to carry the reference of its spectrum.
  for (const auto& id : ids) EXPECT_FALSE(id.getSpectrumReference().empty());

  ZELVOR_REQUIRE_SHARED_DATA(mascot, "mzidentml/1.1/Mascot_MSMS_example.mzid");
  // The same containers are reused for the Mascot file, and the checks below read runs and ids as
  // this load leaves them.
  MzIdentMLFile().load(mascot.string(), runs, ids);
  const auto& p = runs.at(0).getSearchParameters();
  EXPECT_EQ(runs[0].getSearchEngine(), "Mascot");
  EXPECT_FALSE(p.digestion_enzyme.empty());
  EXPECT_GT(p.precursor_mass_tolerance, 0.0);
  // At least one of the fixed and variable modification lists must be filled.
  EXPECT_FALSE(p.fixed_modifications.empty() && p.variable_modifications.empty());
  bool modified = false;
  for (const auto& id : ids)
    for (const auto& hit : id.getHits()) modified = modified || hit.getSequence().isModified();
  EXPECT_TRUE(modified);
}

TEST(MzIdentMLFile, BrokenReferencesAreParseErrors)
{
  ZelvorTest::ScratchDir dir;
  // The document holds one result with one item, and that item's peptide_ref "nope" names no
  // Peptide, since there is no sequence collection at all.
  ZelvorTest::writeFile(dir / "bad.mzid",
                        "<MzIdentML><DataCollection><AnalysisData><SpectrumIdentificationList id=\"L\">"
                        "<SpectrumIdentificationResult id=\"R\" spectrumID=\"s1\"><SpectrumIdentificationItem id=\"I\" rank=\"1\" "
                        "chargeState=\"2\" peptide_ref=\"nope\"/></SpectrumIdentificationResult></SpectrumIdentificationList>"
                        "</AnalysisData></DataCollection></MzIdentML>");
  std::vector<ProteinIdentification> runs;
  PeptideIdentificationList ids;
  EXPECT_THROW(MzIdentMLFile().load((dir / "bad.mzid").string(), runs, ids), Exception::ParseError);
}
