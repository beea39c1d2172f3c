// Refusals the README documents end with the exit code of their cause and without the
// "unexpected" label that exit 8 carries.
#include "GlimraTestFixture.h"
#include "ProbeRunner.h"

#include <zelvor/format/idxml/IdXMLFile.h>
#include <zelvor/format/mzml/MzMLFile.h>
#include <zelvor/kernel/MSExperiment.h>
#include <zelvor/kernel/PeptideIdentification.h>
#include <zelvor/kernel/ProteinIdentification.h>

using namespace ZelvorTest;

namespace
{
  // A GRZPQ archive whose gene table names a column with a byte that no GRZPQ name holds.
  fs::path archiveWithDamagedColumnName(const fs::path& dir)
  {
    const fs::path archive = dir / "damaged.grzpq";
    GlimraFixtureOptions options;
    options.proteins = 4;
    createGlimraResultsArchive(archive.string(), options);
    std::string bytes = readFile(archive / "gene.parquet");
    for (auto at = bytes.find("GENE_NAME"); at != std::string::npos; at = bytes.find("GENE_NAME", at + 1))
      bytes[at + 4] = '\xff';
    writeFile(archive / "gene.parquet", bytes);
    return archive;
  }

  // Two simulated DIA runs with their list, and a file-size limit halfway through the working
  // file's growth from the prepared library to the finished file: in the feature rows of the
  // second run, after the first run's have been committed.
  struct RunPairWithSizeLimit
  {
    std::vector<std::string> args; // -in, -tr and a kept working folder
    std::size_t limit = 0;
    explicit RunPairWithSizeLimit(const fs::path& dir)
    {
      for (const std::string gradient : {"600", "900"})
      {
        const std::string run = (dir / ("run" + gradient + ".mzML")).string();
        EXPECT_EQ(ZelvorTest::run({testBinary("DiaRunSimulator").string(), "-out_mzml", run, "-out_tsv",
                                   (dir / "list.tsv").string(), "-out_truth", (dir / "truth.tsv").string(), "-seed",
                                   "3", "-windows", "10", "-gradient", gradient, "-transitions", "3000"})
                    .exit_code,
                  0);
        args.push_back(run);
      }
      args.insert(args.begin(), "-in");
      args.insert(args.end(), {"-tr", (dir / "list.tsv").string(), "-workflow:keep_intermediate_files", "true"});
      std::vector<std::string> unlimited = {toolBinary("SweepPipeline").string(), "-out_dir",
                                            (dir / "unlimited").string(), "-no_progress"};
      unlimited.insert(unlimited.end(), args.begin(), args.end());
      EXPECT_EQ(ZelvorTest::run(unlimited).exit_code, 0);
      const fs::path kept = dir / "unlimited" / "SweepPipeline_intermediates";
      const std::size_t library = fs::file_size(kept / "prepared_library.pqp");
      limit = library + (fs::file_size(kept / "workflow.grz") - library) / 2;
    }
  };

  // Spectra of a quantification run: an MS1 spectrum (scan=1, unless the run is empty) and MS2 spectra with
  // iTRAQ4 reporter peaks, each with its precursor m/z (none where 0).
  void writeQuantRun(const fs::path& path, const std::vector<double>& precursor_mzs, bool empty = false)
  {
    Zelvor::MSExperiment run;
    Zelvor::MSSpectrum ms1;
    ms1.setNativeID("scan=1");
    ms1.setMSLevel(1);
    if (!empty) run.addSpectrum(ms1);
    for (std::size_t i = 0; i < precursor_mzs.size(); ++i)
    {
      Zelvor::MSSpectrum ms2;
      ms2.setNativeID("scan=" + std::to_string(i + 2));
      ms2.setMSLevel(2);
      ms2.setRT(10.0 + double(i));
      if (precursor_mzs[i] > 0.0)
      {
        Zelvor::Precursor precursor;
        precursor.setMZ(precursor_mzs[i]);
        precursor.setCharge(2);
        ms2.setPrecursors({precursor});
      }
      for (const double mz : {114.1112, 115.1082, 116.1116, 117.1149, 300.0}) ms2.push_back(Zelvor::Peak1D(mz, 1000.0f));
      run.addSpectrum(ms2);
    }
    Zelvor::MzMLFile().store(path.string(), run);
  }

  // PEPTIDEK at charge 2 naming scan=2, scored by a posterior error probability, with the search's modifications.
  void writePeptideIds(const fs::path& path, const std::vector<std::string>& modifications)
  {
    Zelvor::ProteinIdentification search;
    search.setIdentifier("search");
    search.getSearchParameters().variable_modifications = modifications;
    search.insertHit(Zelvor::ProteinHit(0.0, 1, "PROTA", ""));
    Zelvor::PeptideIdentification id;
    id.setIdentifier("search");
    id.setScoreType("Posterior Error Probability");
    id.setHigherScoreBetter(false);
    id.setSpectrumReference("scan=2");
    Zelvor::PeptideHit hit(0.01, 1, 2, Zelvor::AASequence::fromString("PEPTIDEK"));
    hit.addPeptideEvidence(Zelvor::PeptideEvidence("PROTA"));
    id.insertHit(hit);
    Zelvor::IdXMLFile().store(path.string(), {search}, {id});
  }
} // namespace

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
  const fs::path damaged_archive = archiveWithDamagedColumnName(dir.path());
  const RunPairWithSizeLimit run_pair(dir.path());
  std::vector<std::string> limited_sweep = {"-out_dir", (dir / "limited").string()};
  limited_sweep.insert(limited_sweep.end(), run_pair.args.begin(), run_pair.args.end());
  const double labelled_mz = Zelvor::AASequence::fromString(".(iTRAQ4plex)PEPTIDEK(iTRAQ4plex)").getMZ(2);
  writeQuantRun(dir / "empty.mzML", {}, true);
  writeQuantRun(dir / "ms1_only.mzML", {});
  writeQuantRun(dir / "labelled.mzML", {labelled_mz});
  writeQuantRun(dir / "no_precursor.mzML", {0.0});
  writePeptideIds(dir / "unlabelled.idXML", {});
  writePeptideIds(dir / "itraq.idXML", {"iTRAQ4plex (K)", "iTRAQ4plex (N-term)"});
  const auto quant = [&dir](const std::string& run, const std::string& ids) {
    return std::vector<std::string>{"-type", "itraq4plex", "-in", (dir / run).string(), "-in_id", (dir / ids).string(), "-out",
                                    (dir / "q.consensusXML").string()};
  };
  struct Case
  {
    std::string name, tool;
    std::vector<std::string> args;
    int exit_code;
    std::string part;             // of the error output
    std::size_t file_size_limit = 0; // none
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
    {"GRZPQ column name with a foreign byte", "ResultRescorer",
     {"-in", damaged_archive.string(), "-out", (dir / "rescored.grzpq").string()}, 3,
     "Error: Unable to read file (" + (damaged_archive / "gene.parquet").string() + ": the column name 'GENE\\xffNAME'"},
    {"full disk in the working file's later transactions", "SweepPipeline", limited_sweep, 5,
     "SweepPipeline_intermediates/workflow.grz: disk I/O error (File too large))", run_pair.limit},
    {"isobaric run without spectra", "ReporterIonQuant", quant("empty.mzML", "itraq.idXML"), 4, "holds no spectra"},
    {"isobaric run with MS1 spectra only", "ReporterIonQuant", quant("ms1_only.mzML", "itraq.idXML"), 4, "holds no MS2 spectra"},
    {"SILAC run without spectra", "HeavyLightQuant",
     {"-in", (dir / "empty.mzML").string(), "-ids", (dir / "unlabelled.idXML").string(), "-out_cxml", (dir / "h.consensusXML").string()}, 4,
     "holds no spectra"},
    {"search without the kit's reagent", "ReporterIonQuant", quant("labelled.mzML", "unlabelled.idXML"), 11,
     "the search did not include 'iTRAQ4plex': the peptides lack the reagent's mass"},
    {"no identified spectrum quantified", "ReporterIonQuant", quant("no_precursor.mzML", "itraq.idXML"), 13,
     "none of the identified spectra was quantified"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{toolBinary(c.tool).string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("-no_progress");
    const auto result = c.file_size_limit ? runWithFileSizeLimit(c.file_size_limit, args) : ZelvorTest::run(args);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    EXPECT_NE(result.err.find(c.part), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("Unexpected internal error"), std::string::npos) << result.err;
  }
}
