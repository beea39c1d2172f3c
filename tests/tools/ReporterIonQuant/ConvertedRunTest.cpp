// ReporterIonQuant on a search result of an mzXML run and the mzML a converter made of it: the search names
// spectra "scan=N", the converted run "controllerType=0 controllerNumber=1 scan=N".
#include <zelvor/chemistry/AASequence.h>

#include "TestSupport.h"

#include <cmath>
#include <limits>
#include <map>
#include <regex>

using namespace Zelvor;
namespace fs = std::filesystem;

namespace
{
  ZelvorTest::ProcessResult runTool(const std::vector<std::string>& args)
  {
    std::vector<std::string> all = {ZelvorTest::toolBinary("ReporterIonQuant").string(), "-type", "itraq4plex"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("-test");
    all.push_back("-no_progress");
    return ZelvorTest::run(all);
  }

  // A tryptic peptide with iTRAQ4plex on its N-terminus and C-terminal lysine whose m/z at `charge` is nearest
  // `mz`: glycines, two residues and the lysine.
  std::string labelledPeptideAt(double mz, int charge)
  {
    const std::string residues = "ASPVTLNDQEMHFRYW";
    std::string best;
    double best_error = std::numeric_limits<double>::infinity();
    for (std::size_t glycines = 0; glycines < 30; ++glycines)
      for (char x : residues)
        for (char y : residues)
        {
          const std::string sequence = std::string(glycines, 'G') + x + y + "K";
          const double error = std::fabs(AASequence::fromString(".(iTRAQ4plex)" + sequence + "(iTRAQ4plex)").getMZ(charge) - mz);
          if (error < best_error) best_error = error, best = sequence;
        }
    EXPECT_LT(best_error, 0.1) << best; // well within the isolation window
    return best;
  }

  // The search result with each peptide replaced by a labelled one that fits its spectrum's precursor, and the
  // reagent among the search's modifications.
  std::string withFittingPeptides(std::string mzid)
  {
    const std::string label = R"(<cvParam accession="UNIMOD:214" cvRef="UNIMOD" name="iTRAQ4plex"/>)";
    const std::map<std::string, std::pair<double, int>> precursors = {
      {"Pep1", {546.95861816, 3}}, {"Pep2", {645.37414551, 3}}, {"Pep3", {645.37414551, 3}}, {"Pep4", {437.80401611, 2}}};
    for (const auto& [peptide, precursor] : precursors)
    {
      const std::string sequence = labelledPeptideAt(precursor.first, precursor.second);
      const std::regex element("<Peptide id=\"" + peptide + "\">\\s*<PeptideSequence>[A-Z]+</PeptideSequence>");
      const std::string modification = "<Modification location=\"%\" monoisotopicMassDelta=\"144.102063\">" + label + "</Modification>";
      std::string replacement = "<Peptide id=\"" + peptide + "\"><PeptideSequence>" + sequence + "</PeptideSequence>";
      for (const std::string& location : {std::string("0"), std::to_string(sequence.size())})
        replacement += std::regex_replace(modification, std::regex("%"), location);
      mzid = std::regex_replace(mzid, element, replacement);
    }
    return std::regex_replace(mzid, std::regex("<ModificationParams>"),
                              "<ModificationParams><SearchModification residues=\"K\" massDelta=\"144.102063\" fixedMod=\"true\">" + label +
                                "</SearchModification>");
  }
} // namespace

// The shared iTRAQ4 pair, its mzXML converted to mzML: every identification is found by its scan number and the
// log says so; the search's placeholder peptides lack the reagent, and a result whose peptides fit quantifies.
TEST(ReporterIonQuantConvertedRun, SearchOfTheMzXmlOnItsConvertedMzML)
{
  ZELVOR_REQUIRE_SHARED_DATA(dir, "tmt/itraq4_msnbase");
  if (!fs::exists("/usr/bin/msconvert")) ZELVOR_SKIP_MISSING_CHECKER() << "msconvert (libpwiz-tools) absent";
  ZelvorTest::ScratchDir scratch;
  const auto converted =
    ZelvorTest::run({"/usr/bin/msconvert", (dir / "dummyiTRAQ.mzXML").string(), "--mzML", "-o", scratch.path().string(), "--outfile", "converted.mzML"});
  ASSERT_EQ(converted.exit_code, 0) << converted.err;
  const fs::path mzml = scratch / "converted.mzML";
  ASSERT_NE(ZelvorTest::readFile(mzml).find("id=\"controllerType=0 controllerNumber=1 scan=2\""), std::string::npos);

  const fs::path searched = dir / "dummyiTRAQ.mzid";
  const std::string summary = "Identifications of " + searched.string() + " matched to the spectra of " + mzml.string() + ": 3 by scan number.";
  const auto placeholder = runTool({"-in", mzml.string(), "-in_id", searched.string(), "-out", (scratch / "placeholder.consensusXML").string()});
  EXPECT_NE(placeholder.out.find(summary), std::string::npos) << placeholder.out;
  EXPECT_EQ(placeholder.err.find("name no MS2 spectrum"), std::string::npos) << placeholder.err;
  EXPECT_EQ(placeholder.err.find("belong to another run"), std::string::npos) << placeholder.err;
  EXPECT_EQ(placeholder.err.find("after FDR filtering"), std::string::npos) << placeholder.err;
  EXPECT_NE(placeholder.err.find("did not include 'iTRAQ4plex'"), std::string::npos) << placeholder.err;
  EXPECT_NE(placeholder.err.find("holds no MS1 spectra, so the precursor purity cannot be computed"), std::string::npos) << placeholder.err;

  const fs::path fitting = scratch / "fitting.mzid";
  ZelvorTest::writeFile(fitting, withFittingPeptides(ZelvorTest::readFile(searched)));
  for (const fs::path& run : {mzml, dir / "dummyiTRAQ.mzXML"})
  {
    SCOPED_TRACE(run.string());
    const fs::path out = scratch / "fitting.consensusXML";
    fs::remove(out);
    const auto result = runTool({"-in", run.string(), "-in_id", fitting.string(), "-out", out.string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find(run == mzml ? "3 by scan number." : "3 by native ID."), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find("did not include"), std::string::npos) << result.err;
    EXPECT_EQ(std::regex_search(ZelvorTest::readFile(out), std::regex("<consensusElement ")), true);
  }
}
