// Refusals the README documents end with the exit code of their cause and without the
// "unexpected" label that exit 8 carries.
#include "GlimraTestFixture.h"
#include "ProbeRunner.h"

#include <zelvor/format/idxml/IdXMLFile.h>
#include <zelvor/format/mzml/MzMLFile.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>
#include <zelvor/kernel/MSExperiment.h>
#include <zelvor/kernel/PeptideIdentification.h>
#include <zelvor/kernel/ProteinIdentification.h>

#include <map>

#include <algorithm>
#include <sstream>

using namespace ZelvorTest;

namespace
{
  // A GRZPQ archive whose gene table names a column with a byte that no GRZPQ name holds.
  fs::path archiveWithDamagedColumnName(const fs::path& dir)
  {
    // The fixture archive is built with four proteins, then its gene table is edited in place as
    // raw bytes.
    const fs::path archive = dir / "damaged.grzpq";
    GlimraFixtureOptions options;
    options.proteins = 4;
    createGlimraResultsArchive(archive.string(), options);
    std::string bytes = readFile(archive / "gene.parquet");
    // Every occurrence of GENE_NAME is changed, since the name can appear more than once in the
    // file. at + 4 is the underscore, so each occurrence becomes GENE, a 0xff byte, NAME, which is
    // the name the expected message quotes.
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
    // Simulates both runs, runs the pipeline once without a limit, and derives the limit from the
    // sizes of the kept intermediate files.
    explicit RunPairWithSizeLimit(const fs::path& dir)
    {
      // Both simulations write to the same list and truth paths, so the list left on disk is the
      // one from the 900 gradient, and it serves as -tr for both runs.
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
      // -in goes in front of the two run paths, so args reads -in, run600, run900, -tr, the list,
      // then the keep-intermediates setting.
      args.insert(args.begin(), "-in");
      args.insert(args.end(), {"-tr", (dir / "list.tsv").string(), "-workflow:keep_intermediate_files", "true"});
      // The unlimited run writes to its own folder so that its kept intermediates can be measured.
      std::vector<std::string> unlimited = {toolBinary("SweepPipeline").string(), "-out_dir",
                                            (dir / "unlimited").string(), "-no_progress"};
      unlimited.insert(unlimited.end(), args.begin(), args.end());
      EXPECT_EQ(ZelvorTest::run(unlimited).exit_code, 0);
      const fs::path kept = dir / "unlimited" / "SweepPipeline_intermediates";
      const std::size_t library = fs::file_size(kept / "prepared_library.pqp");
      // The limit sits midway between the prepared library's size and the finished working file's:
      // for 1,000,000 and 3,000,000 bytes it is 2,000,000.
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
    // With empty set the run lacks the MS1 spectrum, and with no precursor m/z either it holds no
    // spectra at all.
    if (!empty) run.addSpectrum(ms1);
    for (std::size_t i = 0; i < precursor_mzs.size(); ++i)
    {
      Zelvor::MSSpectrum ms2;
      // MS2 native IDs start at scan=2, after the MS1 spectrum's scan=1, and their retention times
      // rise by 1 from 10.
      ms2.setNativeID("scan=" + std::to_string(i + 2));
      ms2.setMSLevel(2);
      ms2.setRT(10.0 + double(i));
      // A precursor m/z of 0 leaves the spectrum without any precursor.
      if (precursor_mzs[i] > 0.0)
      {
        Zelvor::Precursor precursor;
        precursor.setMZ(precursor_mzs[i]);
        precursor.setCharge(2);
        ms2.setPrecursors({precursor});
      }
      // Each MS2 spectrum gets five peaks of intensity 1000: the four reporter m/z values and one
      // at 300.
      for (const double mz : {114.1112, 115.1082, 116.1116, 117.1149, 300.0}) ms2.push_back(Zelvor::Peak1D(mz, 1000.0f));
      run.addSpectrum(ms2);
    }
    Zelvor::MzMLFile().store(path.string(), run);
  }

  // PEPTIDEK at charge 2 naming scan=2, scored by a posterior error probability, with the search's modifications.
  void writePeptideIds(const fs::path& path, const std::vector<std::string>& modifications)
  {
    Zelvor::ProteinIdentification search;
    // The peptide identification is tied to this protein identification through the shared
    // identifier "search".
    search.setIdentifier("search");
    // An empty list makes the unlabelled file used by the missing-reagent case.
    search.getSearchParameters().variable_modifications = modifications;
    search.insertHit(Zelvor::ProteinHit(0.0, 1, "PROTA", ""));
    Zelvor::PeptideIdentification id;
    id.setIdentifier("search");
    id.setScoreType("Posterior Error Probability");
    id.setHigherScoreBetter(false);
    // The reference names the first MS2 spectrum that writeQuantRun writes.
    id.setSpectrumReference("scan=2");
    Zelvor::PeptideHit hit(0.01, 1, 2, Zelvor::AASequence::fromString("PEPTIDEK"));
    hit.addPeptideEvidence(Zelvor::PeptideEvidence("PROTA"));
    id.insertHit(hit);
    Zelvor::IdXMLFile().store(path.string(), {search}, {id});
  }

  // A parameter file in the INI format that sets `key` (sections joined by ':') of `tool`.
  std::string iniSetting(const std::string& tool, const std::string& key, const std::string& type,
                         const std::string& value)
  {
    // Opens the tool node and the node named 1 beneath it; each section of the key then opens one
    // more node.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PARAMETERS version=\"1.7.0\">\n<NODE name=\"" + tool +
                      "\">\n<NODE name=\"1\">\n";
    std::string name = key;
    std::size_t sections = 0;
    // For "workflow:keep_intermediate_files" one node, workflow, is opened, and the item is named
    // keep_intermediate_files.
    for (std::size_t colon; (colon = name.find(':')) != std::string::npos; ++sections)
    {
      xml += "<NODE name=\"" + name.substr(0, colon) + "\">\n";
      name.erase(0, colon + 1);
    }
    xml += "<ITEM name=\"" + name + "\" value=\"" + value + "\" type=\"" + type + "\"/>\n";
    // sections + 2 closes the section nodes plus the "1" and tool nodes, three in that example.
    for (std::size_t i = 0; i < sections + 2; ++i) xml += "</NODE>\n";
    return xml + "</PARAMETERS>\n";
  }

  // A parameter file in the JSON format that sets `key` (sections joined by ':') to the JSON `value`.
  std::string jsonSetting(const std::string& key, const std::string& value)
  {
    std::string json = value;
    std::string rest = key;
    // Keys are wrapped from the innermost section outward: "peptide:global" with the value ""
    // first becomes {"global": ""}, and the return then wraps it as {"peptide": {"global": ""}}.
    for (std::size_t colon; (colon = rest.rfind(':')) != std::string::npos; rest.erase(colon))
    {
      json = "{\"" + rest.substr(colon + 1) + "\": " + json + "}";
    }
    return "{\"" + rest + "\": " + json + "}\n";
  }

  struct RefusalCase
  {
    std::string name, tool;
    std::vector<std::string> args;
    int exit_code;
    std::string part;                // of the output
    std::size_t file_size_limit = 0; // none
  };

  // Each case's tool (with -no_progress, under its file-size limit) ends with the case's exit code,
  // its output holds the case's part, and nothing is called unexpected.
  void expectRefusals(const std::vector<RefusalCase>& cases)
  {
    for (const auto& c : cases)
    {
      SCOPED_TRACE(c.name);
      std::vector<std::string> args{toolBinary(c.tool).string()};
      args.insert(args.end(), c.args.begin(), c.args.end());
      // -no_progress is appended after each case's own arguments.
      args.push_back("-no_progress");
      // A nonzero limit runs the tool under that file-size limit; zero runs it normally.
      const auto result = c.file_size_limit ? runWithFileSizeLimit(c.file_size_limit, args) : ZelvorTest::run(args);
      // Messages may go to either stream, so both are searched together.
      const std::string text = result.out + result.err;
      EXPECT_EQ(result.exit_code, c.exit_code) << text;
      EXPECT_NE(text.find(c.part), std::string::npos) << text;
      // The unexpected-error label must be absent even when the exit code itself matches.
      EXPECT_EQ(text.find("Unexpected internal error"), std::string::npos) << text;
    }
  }
} // namespace

TEST(ExitCodes, DocumentedRefusalsNameTheirCause)
{
  // The shared tiny mzML run is the valid input for the cases that need one.
  ZELVOR_REQUIRE_SHARED_DATA(run, "mzml/tiny.pwiz.1.1.mzML");
  ScratchDir dir;
  // A .d folder holding empty TSF files is the Bruker TSF input of the first case.
  fs::create_directories(dir / "tsf.d");
  writeFile(dir / "tsf.d" / "analysis.tsf", "");
  writeFile(dir / "tsf.d" / "analysis.tsf_bin", "");
  // A .grzpq folder with a one-byte runs table is the GRZPQ input given to a GRZ-only program.
  fs::create_directories(dir / "y.grzpq");
  writeFile(dir / "y.grzpq" / "runs.parquet", "x");
  // A 256-byte file name is one byte over the 255-byte limit the case names refer to.
  const std::string long_name = (dir / std::string(256, 'a')).string();
  const fs::path damaged_archive = archiveWithDamagedColumnName(dir.path());
  // Building the run pair runs the simulator twice and the whole pipeline once, before any case
  // runs.
  const RunPairWithSizeLimit run_pair(dir.path());
  std::vector<std::string> limited_sweep = {"-out_dir", (dir / "limited").string()};
  limited_sweep.insert(limited_sweep.end(), run_pair.args.begin(), run_pair.args.end());
  // The charge-2 m/z of PEPTIDEK labelled at its N-terminus and its lysine, so the labelled run's
  // MS2 spectrum matches that peptide.
  const double labelled_mz = Zelvor::AASequence::fromString(".(iTRAQ4plex)PEPTIDEK(iTRAQ4plex)").getMZ(2);
  // Four quantification runs: no spectra, MS1 only, one MS2 spectrum at the labelled peptide's
  // m/z, and one MS2 spectrum without a precursor.
  writeQuantRun(dir / "empty.mzML", {}, true);
  writeQuantRun(dir / "ms1_only.mzML", {});
  writeQuantRun(dir / "labelled.mzML", {labelled_mz});
  writeQuantRun(dir / "no_precursor.mzML", {0.0});
  writePeptideIds(dir / "unlabelled.idXML", {});
  writePeptideIds(dir / "itraq.idXML", {"iTRAQ4plex (K)", "iTRAQ4plex (N-term)"});
  // Arguments for ReporterIonQuant with the itraq4plex type, a run, an identification file and a
  // fixed output.
  const auto quant = [&dir](const std::string& run, const std::string& ids) {
    return std::vector<std::string>{"-type", "itraq4plex", "-in", (dir / run).string(), "-in_id", (dir / ids).string(), "-out",
                                    (dir / "q.consensusXML").string()};
  };
  // Parameter files with an empty text for a yes/no setting or an integer beyond 32 bits.
  const std::map<std::string, std::string> files = {
    {"keep.ini", iniSetting("SweepPipeline", "workflow:keep_intermediate_files", "bool", "")},
    {"fullscan.json", jsonSetting("TargetedDataExtraction:Scoring:Scores:use_ms1_fullscan", "\"\"")},
    {"global.json", jsonSetting("peptide:global", "\"\"")},
    {"requantify.ini", iniSetting("HeavyLightQuant", "requantify", "string", "")},
    {"pfdr.json", jsonSetting("Rescoring:pfdr", "\"\"")},
    {"add_up.ini", iniSetting("SweepPipeline", "TargetedDataExtraction:Scoring:add_up_spectra", "int", "4294967299")},
    {"folds.ini", iniSetting("ResultRescorer", "folds", "int", "2147483648")},
    {"folds.json", jsonSetting("Rescoring:folds", "2147483648")},
    {"hill.json", jsonSetting("min_hill_length", "-2147483649")},
    {"threads.ini", iniSetting("HillTraceDetector", "threads", "int", "4294967297")},
    {"min.json", jsonSetting("min_hill_length", "0")},
    // Transition lists with a control byte in a protein, and a group whose second row names another peptide.
    {"control.tsv", "PrecursorMz\tProductMz\tLibraryIntensity\tNormalizedRetentionTime\tPeptideSequence\t"
                    "PrecursorCharge\tTransitionGroupId\tProteinId\n500.25\t600.3\t100\t12.5\tPEPTIDEK\t2\tg1\tP1\x01\n"},
    {"group.tsv", "PrecursorMz\tProductMz\tLibraryIntensity\tNormalizedRetentionTime\tPeptideSequence\t"
                  "PrecursorCharge\tTransitionGroupId\n500.25\t600.3\t100\t12.5\tPEPTIDEK\t2\tg1\n"
                  "500.25\t700.4\t100\t12.5\tPEPTIDER\t2\tg1\n"},
  };
  // The parameter files are written before any case runs, under the names the cases pass to -ini
  // or -tr.
  for (const auto& [name, text] : files) writeFile(dir / name, text);
  const auto file = [&](const std::string& name) { return (dir / name).string(); };
  // Each case names a tool, its arguments, the expected exit code and a part of the message. In
  // these cases, exit 6 goes with bad parameter values, 5 with files that cannot be written, 4
  // with inputs that hold no data, 3 with content that cannot be read, and 11 with input the tool
  // cannot use.
  const std::vector<RefusalCase> cases = {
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
    // An empty text is no value of a yes/no setting, on the command line or in a parameter file.
    {"empty yes/no: -peptide:global", "ResultInference", {"-peptide:global", ""}, 6,
     "Invalid value '' for string parameter 'peptide:global' given. Valid strings are: 'true', 'false'."},
    {"empty yes/no: -enable_ms1", "TargetedMapSlicer", {"-enable_ms1", ""}, 6, "parameter 'enable_ms1' given"},
    {"empty yes/no: -bruker:calibrate", "MobilityCentroider", {"-bruker:calibrate", ""}, 6,
     "parameter 'bruker:calibrate' given"},
    {"empty yes/no: -error_estimation:pfdr", "ResultInference", {"-error_estimation:pfdr", ""}, 6,
     "parameter 'error_estimation:pfdr' given"},
    {"empty yes/no: requantify in INI", "HeavyLightQuant", {"-ini", file("requantify.ini")}, 6,
     "parameter 'requantify' given"},
    {"empty yes/no: keep_intermediate_files in INI", "SweepPipeline", {"-ini", file("keep.ini")}, 6,
     "parameter 'workflow:keep_intermediate_files' given"},
    {"empty yes/no/auto: use_ms1_fullscan in JSON", "SweepPipeline", {"-ini", file("fullscan.json")}, 6,
     "Invalid string parameter value '' for parameter 'TargetedDataExtraction:Scoring:Scores:use_ms1_fullscan' "
     "given! Valid values are: 'true', 'false', 'auto'."},
    {"empty yes/no: peptide:global in JSON", "ResultInference", {"-ini", file("global.json")}, 6,
     "parameter 'peptide:global' given"},
    {"empty yes/no: Rescoring:pfdr in JSON", "SweepPipeline", {"-ini", file("pfdr.json")}, 6,
     "parameter 'Rescoring:pfdr' given"},
    // An integer beyond 32 bits from a parameter file is refused with the key and its range, never cut.
    {"integer beyond 32 bits: add_up_spectra in INI", "SweepPipeline", {"-ini", file("add_up.ini")}, 6,
     "Invalid integer parameter value '4294967299' for parameter 'TargetedDataExtraction:Scoring:add_up_spectra' "
     "given! The valid range is '1'-'2147483647'."},
    {"integer beyond 32 bits: folds in INI", "ResultRescorer", {"-ini", file("folds.ini")}, 6,
     "Invalid value '2147483648' for integer parameter 'folds' given. Out of valid range: '2'-'2147483647'."},
    {"integer beyond 32 bits: Rescoring:folds in JSON", "SweepPipeline", {"-ini", file("folds.json")}, 6,
     "Invalid integer parameter value '2147483648' for parameter 'Rescoring:folds' given! The valid range is "
     "'2'-'2147483647'."},
    {"integer below 32 bits: min_hill_length in JSON", "HillTraceDetector", {"-ini", file("hill.json")}, 6,
     "Invalid value '-2147483649' for integer parameter 'min_hill_length' given. Out of valid range: "
     "'1'-'2147483647'."},
    {"integer beyond 32 bits: threads in INI", "HillTraceDetector", {"-ini", file("threads.ini")}, 6,
     "Invalid value '4294967297' for integer parameter 'threads' given."},
    {"integer below its minimum in a parameter file", "HillTraceDetector",
     {"-in", run.string(), "-out", (dir / "f.featureXML").string(), "-ini", file("min.json")}, 6,
     "Invalid integer parameter value '0' for parameter 'min_hill_length' given! The valid range is '1'-'2147483647'."},
    {"control byte in a transition list", "SweepPipeline",
     {"-in", run.string(), "-tr", file("control.tsv"), "-out_dir", (dir / "control").string()}, 3,
     "control.tsv (line 2, column ProteinId): byte 0x01 at position 3 is a control byte or not valid UTF-8"},
    {"transition group with two peptides", "SweepPipeline",
     {"-in", run.string(), "-tr", file("group.tsv"), "-out_dir", (dir / "group").string()}, 3,
     "group.tsv (line 3): transition group 'g1' has rows with different peptide sequence ('PEPTIDEK', then "
     "'PEPTIDER'): line 2 and line 3"},
  };
  expectRefusals(cases);
}

namespace
{
  // A DIA run in mzML with the given spectra (none, or one MS1 spectrum), written by hand.
  std::string handWrittenRun(bool one_ms1_spectrum)
  {
    // Builds one uncompressed array of 64-bit floats. encodedLength 24 is the length of the base64
    // text: two 8-byte values take 16 bytes, which encode to 24 characters.
    const auto array = [](const char* accession, const char* name, const char* base64) {
      return std::string("<binaryDataArray encodedLength=\"24\"><cvParam cvRef=\"MS\" accession=\"MS:1000523\" "
                         "name=\"64-bit float\"/><cvParam cvRef=\"MS\" accession=\"MS:1000576\" name=\"no "
                         "compression\"/><cvParam cvRef=\"MS\" accession=\"") +
             accession + "\" name=\"" + name + "\"/><binary>" + base64 + "</binary></binaryDataArray>";
    };
    // One MS1 spectrum, scan=1, with two peaks and a start time given in minutes.
    const std::string spectrum =
      "<spectrum index=\"0\" id=\"scan=1\" defaultArrayLength=\"2\"><cvParam cvRef=\"MS\" accession=\"MS:1000511\" "
      "name=\"ms level\" value=\"1\"/><scanList count=\"1\"><scan><cvParam cvRef=\"MS\" accession=\"MS:1000016\" "
      "name=\"scan start time\" value=\"1.0\" unitCvRef=\"UO\" unitAccession=\"UO:0000031\" unitName=\"minute\"/>"
      "</scan></scanList><binaryDataArrayList count=\"2\">" +
      array("MS:1000514", "m/z array", "AAAAAAAAeUAAAAAAAEB/QA==") +
      array("MS:1000515", "intensity array", "AAAAAAAAWUAAAAAAAABpQA==") + "</binaryDataArrayList></spectrum>";
    // The spectrum list count follows the flag, 1 or 0, together with whether the spectrum is
    // written.
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<mzML xmlns=\"http://psi.hupo.org/ms/mzml\" "
                       "version=\"1.1.0\"><cvList count=\"2\"><cv id=\"MS\" fullName=\"PSI-MS\" URI=\"psi-ms.obo\"/>"
                       "<cv id=\"UO\" fullName=\"Unit Ontology\" URI=\"uo.obo\"/></cvList><fileDescription>"
                       "<fileContent/></fileDescription><softwareList count=\"1\"><software id=\"sw\" version=\"1\"/>"
                       "</softwareList><instrumentConfigurationList count=\"1\"><instrumentConfiguration id=\"IC\"/>"
                       "</instrumentConfigurationList><dataProcessingList count=\"1\"><dataProcessing id=\"dp\">"
                       "<processingMethod order=\"0\" softwareRef=\"sw\"/></dataProcessing></dataProcessingList>"
                       "<run id=\"r\" defaultInstrumentConfigurationRef=\"IC\"><spectrumList count=\"") +
           (one_ms1_spectrum ? "1" : "0") + "\" defaultDataProcessingRef=\"dp\">" +
           (one_ms1_spectrum ? spectrum : "") + "</spectrumList></run></mzML>\n";
  }

  void executeSql(const fs::path& file, const std::vector<const char*>& statements)
  {
    // Opens the file read-write and runs the statements in the given order.
    Zelvor::SqliteDatabase db(file.string(), Zelvor::SqliteDatabase::Mode::READ_WRITE);
    for (const char* sql : statements) db.execute(sql);
  }
} // namespace

// The DIA tools' refusals: the exit code of their kind and a message that names the cause (and
// what to do), never exit 8. Rows with exit 0 are inputs that were refused before and are read now.
TEST(ExitCodes, DiaRefusalsNameTheirCause)
{
  // The diaPASEF run and both libraries are shared data that the test requires.
  ZELVOR_REQUIRE_SHARED_DATA(pasef_run, "timstof/diaPASEF.mzML.gz");
  ZELVOR_REQUIRE_SHARED_DATA(small_library, "dia/libraries/phl004_plasma.head.diann.tsv");
  ZELVOR_REQUIRE_SHARED_DATA(serum_library, "dia/libraries/human_serum.head.spectronaut.tsv");
  ScratchDir dir;
  const std::string run = (dir / "sim.mzML").string(), library = (dir / "sim.tsv").string();
  // A simulated run and its transition list are the base of the inputs derived below.
  const auto simulated = ZelvorTest::run({testBinary("DiaRunSimulator").string(), "-out_mzml", run, "-out_tsv", library,
                                          "-out_truth", (dir / "truth.tsv").string(), "-seed", "1", "-windows", "10",
                                          "-gradient", "600", "-transitions", "600"});
  ASSERT_EQ(simulated.exit_code, 0) << simulated.err;
  const std::string list = readFile(library);
  // Keeps the header line with its line end and drops every row.
  writeFile(dir / "header_only.tsv", list.substr(0, list.find('\n') + 1));
  std::string cr_only = list;
  // Every line end becomes a lone carriage return; the cases expect such a list to be read and the
  // run to finish.
  std::replace(cr_only.begin(), cr_only.end(), '\n', '\r');
  writeFile(dir / "cr_only.tsv", cr_only);
  std::string decoys_only = list.substr(0, list.find('\n') + 1);
  // Rebuilds every data row with field 17 set to 1, so the list holds decoys only; each row needs
  // at least 18 tab-separated fields.
  for (std::size_t at = list.find('\n') + 1; at < list.size();)
  {
    const std::size_t end = list.find('\n', at);
    std::vector<std::string> fields;
    std::stringstream line(list.substr(at, end - at));
    for (std::string field; std::getline(line, field, '\t');) fields.push_back(field);
    fields[17] = "1"; // Decoy
    // Fields are joined back with tabs, with none before the first.
    for (std::size_t f = 0; f < fields.size(); ++f) decoys_only += (f ? "\t" : "") + fields[f];
    decoys_only += '\n';
    at = end + 1;
  }
  writeFile(dir / "decoys_only.tsv", decoys_only);
  // Hand-written runs with no spectra and with a single MS1 spectrum drive the empty-run and
  // MS1-only cases.
  writeFile(dir / "no_spectra.mzML", handWrittenRun(false));
  writeFile(dir / "ms1_only.mzML", handWrittenRun(true));
  // A .raw file holding plain text is the vendor run that the tools must refuse with advice to
  // convert it.
  writeFile(dir / "run.raw", "not a run");
  const std::string empty_pqp = (dir / "empty.pqp").string();
  createGlimraLibrary(empty_pqp, {});
  // Mapping rows are deleted before the transitions and precursors they refer to, leaving a
  // library with its tables but no transition.
  executeSql(empty_pqp, {"DELETE FROM TRANSITION_PRECURSOR_MAPPING", "DELETE FROM TRANSITION_PEPTIDE_MAPPING",
                         "DELETE FROM TRANSITION", "DELETE FROM PRECURSOR_PEPTIDE_MAPPING", "DELETE FROM PRECURSOR"});
  const std::string archive = (dir / "library.grzpq").string();
  // The screen's GRZPQ output later serves as a library given to -tr, which the pipeline must
  // accept.
  const auto screened = ZelvorTest::run({toolBinary("PrecursorEvidenceScreen").string(), "-in", run, "-tr", library,
                                         "-out", archive, "-no_progress"});
  ASSERT_EQ(screened.exit_code, 0) << screened.err;
  // Results without rescoring (no SCORE_MS2), and without decoy or without target peak groups.
  const std::string results = (dir / "results.grz").string();
  createGlimraResults(results, {});
  // For "0" the features of decoy precursors are deleted, leaving targets only; for "1" the target
  // features go, leaving decoys only.
  for (const char* decoy : {"0", "1"})
  {
    const fs::path copy = dir / (std::string("decoys_") + decoy + ".grz");
    fs::copy_file(results, copy);
    const std::string sql = std::string("DELETE FROM FEATURE WHERE PRECURSOR_ID IN (SELECT ID FROM PRECURSOR WHERE "
                                        "DECOY = ") + (decoy[0] == '0' ? "1" : "0") + ")";
    executeSql(copy, {sql.c_str()});
  }

  const auto out = [&](const std::string& name) { return (dir / name).string(); };
  const std::string sweep = "SweepPipeline", slicer = "TargetedMapSlicer", screen = "PrecursorEvidenceScreen";
  // Prefix of the pipeline's extraction settings when they are set on the command line.
  const std::string extraction = "-TargetedDataExtraction:";
  // Rows with exit 0 expect the closing message of a finished run. Of the last three cases, a huge
  // RT window is accepted, while -0 and a huge signal-to-noise value are refused with the
  // setting's name.
  const std::vector<RefusalCase> cases = {
    {"too few decoys for a tiny library", sweep, {"-in", pasef_run.string(), "-tr", small_library.string(),
     "-out_dir", out("o1"), "-force"}, 11, "for the library's 9 target precursors, where "
     "DecoyGenerator:min_decoy_fraction 0.8 needs at least 8"},
    {"diaPASEF run with a gap between windows, without -force", sweep, {"-in", pasef_run.string(), "-tr",
     serum_library.string(), "-out_dir", out("o0")}, 10,
     "Extraction windows have a gap. Will abort (override with -force)"},
    {"too few calibrants", sweep, {"-in", pasef_run.string(), "-tr", serum_library.string(), "-out_dir", out("o2"),
     "-force"}, 6, "Calibration:files:linear_irt_file"},
    {"too few calibrants, slicer", slicer, {"-in", pasef_run.string(), "-tr", serum_library.string(), "-out",
     out("s2.xipm"), "-force"}, 6, "Calibration:auto_irt:enabled false"},
    {"diaPASEF library without ion mobility", sweep, {"-in", pasef_run.string(), "-tr", library, "-out_dir", out("o3"),
     "-force"}, 11, "transitions have no precursor ion mobility (the first: transition "},
    {"diaPASEF library without ion mobility, slicer", slicer, {"-in", pasef_run.string(), "-tr", library, "-out",
     out("s3.xipm"), "-force"}, 11, "transitions have no precursor ion mobility (the first: transition "},
    {"run without spectra", sweep, {"-in", out("no_spectra.mzML"), "-tr", library, "-out_dir", out("o4")}, 4,
     "no_spectra.mzML: the run holds no spectra"},
    {"run without spectra, slicer", slicer, {"-in", out("no_spectra.mzML"), "-tr", library, "-out", out("s4.xipm")}, 4,
     "no_spectra.mzML: the run holds no spectra"},
    {"run with MS1 only", sweep, {"-in", out("ms1_only.mzML"), "-tr", library, "-out_dir", out("o5")}, 4,
     "the run holds MS1 spectra only"},
    {"run with MS1 only, screen", screen, {"-in", out("ms1_only.mzML"), "-tr", library, "-out", out("p5.tsv")}, 4,
     "the run holds MS1 spectra only"},
    {"header-only list", sweep, {"-in", run, "-tr", out("header_only.tsv"), "-out_dir", out("o6")}, 4,
     "header_only.tsv: the transition list has a header but no transition row"},
    {"header-only list, slicer", slicer, {"-in", run, "-tr", out("header_only.tsv"), "-out", out("s6.xipm")}, 4,
     "header_only.tsv: the transition list has a header but no transition row"},
    {"library of decoys only", sweep, {"-in", run, "-tr", out("decoys_only.tsv"), "-out_dir", out("o15")}, 11,
     "holds decoys only, no target precursor"},
    {"PQP with empty tables", sweep, {"-in", run, "-tr", empty_pqp, "-out_dir", out("o7")}, 4,
     "empty.pqp: the library holds no transition"},
    {"PQP with empty tables, screen", screen, {"-in", run, "-tr", empty_pqp, "-out", out("p7.tsv")}, 4,
     "empty.pqp: the library holds no transition"},
    {"list with CR-only line ends", sweep, {"-in", run, "-tr", out("cr_only.tsv"), "-out_dir", out("o8")}, 0,
     "feature rows."},
    {"list with CR-only line ends, slicer", slicer, {"-in", run, "-tr", out("cr_only.tsv"), "-out", out("s8.xipm")}, 0,
     "extracted peak maps"},
    {"GRZPQ library as -tr", sweep, {"-in", run, "-tr", archive, "-out_dir", out("o9")}, 0, "feature rows."},
    {"-tr_type that does not fit", sweep, {"-in", run, "-tr", library, "-tr_type", "pqp", "-out_dir", out("o10")}, 6,
     "does not match the detected file type 'tsv'"},
    {"-tr_type that does not fit, slicer", slicer, {"-in", run, "-tr", library, "-tr_type", "pqp", "-out",
     out("s10.xipm")}, 6, "does not match the detected file type 'tsv'"},
    {"-tr_type that does not fit, screen", screen, {"-in", run, "-tr", library, "-tr_type", "pqp", "-out",
     out("p10.tsv")}, 6, "does not match the detected file type 'tsv'"},
    {"Thermo raw run", sweep, {"-in", out("run.raw"), "-tr", library, "-out_dir", out("o11")}, 2,
     "convert them to mzML first (for example with msconvert"},
    {"Thermo raw run, slicer", slicer, {"-in", out("run.raw"), "-tr", library, "-out", out("s11.xipm")}, 2,
     "convert them to mzML first (for example with msconvert"},
    {"rescoring without decoys", "ResultRescorer", {"-in", out("decoys_0.grz"), "-out", out("r0.grz")}, 11,
     "target and 0 decoy features"},
    {"rescoring decoys only", "ResultRescorer", {"-in", out("decoys_1.grz"), "-out", out("r1.grz")}, 11,
     "holds 0 target and"},
    {"export without SCORE_MS2", "ResultTableExport", {"-in", results, "-out_dir", out("t")}, 11,
     "holds no peak-group scores (SCORE_MS2)"},
    {"min_rt_window 1e308 extracts the whole run", sweep, {"-in", run, "-tr", library, "-out_dir", out("o12"),
     extraction + "Calibration:windows:min_rt_window", "1e308"}, 0, "feature rows."},
    {"irt_mz_extraction_window -0", sweep, {"-in", run, "-tr", library, "-out_dir", out("o13"),
     extraction + "irt_mz_extraction_window", "-0"}, 6, "irt_mz_extraction_window"},
    {"signal_to_noise 1e308", sweep, {"-in", run, "-tr", library, "-out_dir", out("o14"),
     extraction + "Scoring:TransitionGroupPicker:PeakPickerChromatogram:signal_to_noise", "1e308"}, 6,
     "signal_to_noise"},
  };
  // expectRefusals runs each case in turn and checks its code, its message part and the absence of
  // the unexpected-error label.
  expectRefusals(cases);
}
