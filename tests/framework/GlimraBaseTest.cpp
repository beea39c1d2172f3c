// The DIA tool base: SWATH loading with window checks, transition lists, output writers.
#include "TestSupport.h"

#include <zelvor_cli/APPLICATIONS/DRUVGlimraBase.h>

#include <zelvor/base/Exception.h>
#include <zelvor/format/mzml/MSDataWritingConsumer.h>
#include <zelvor/format/mzml/MzMLFile.h>
#include <zelvor/format/grzpq/TransitionParquetFile.h>
#include <zelvor/format/parquet/MSChromatogramParquetConsumer.h>
#include <zelvor/format/parquet/MobilogramParquetConsumer.h>
#include <zelvor/format/pqp/TransitionPQPFile.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>
#include <zelvor/format/sqmass/MSDataSqlConsumer.h>
#include <zelvor/format/transitiontsv/TransitionTSVFile.h>
#include <zelvor/kernel/ExperimentalSettings.h>
#include <zelvor/kernel/MSExperiment.h>

#include <fstream>

using namespace Zelvor;
using namespace ZelvorTest;

namespace
{
  // Concrete subclass that makes the protected loaders and writers of DRUVGlimraBase callable from
  // the tests through using-declarations. registerToolOptions_ and main_ do nothing, because the
  // tests call the helpers directly and never run the tool.
  class GlimraProbe : public DRUVGlimraBase
  {
  public:
    GlimraProbe() : DRUVGlimraBase("SweepPipeline", "probe of the DIA base") {}
    using DRUVGlimraBase::loadSwathFiles;
    using DRUVGlimraBase::loadTransitionList;
    using DRUVGlimraBase::prepareChromOutput;
    using DRUVGlimraBase::prepareMobilogramOutput;

  protected:
    void registerToolOptions_() override {}
    ExitCodes main_(int, const char**) override { return SUCCESS; }
  };

  // One isolation window in m/z. An im_lower of -1 means no ion-mobility limits are written;
  // writeRun only adds them when im_lower is at least 0.
  struct Window
  {
    double lower, upper, im_lower = -1, im_upper = -1;
  };

  // An mzML run with one MS1 spectrum and one MS2 spectrum per window.
  std::string writeRun(const fs::path& path, const std::vector<Window>& windows, bool ccs_array = false)
  {
    MSExperiment exp;
    MSSpectrum ms1;
    // The MS1 spectrum always comes first, so every run yields one map more than it has windows.
    ms1.setRT(1.0);
    ms1.setNativeID("scan=0");
    ms1.emplace_back(500.0, 10.0f);
    exp.addSpectrum(ms1);
    // Scan numbering starts at 1 because "scan=0" is the MS1 spectrum. RT grows with the scan
    // number: the second window gets 1.0 + 2 * 0.1 = 1.2.
    int scan = 1;
    for (const auto& w : windows)
    {
      MSSpectrum s;
      s.setMSLevel(2);
      s.setRT(1.0 + scan * 0.1);
      s.setNativeID("scan=" + std::to_string(scan++));
      Precursor p;
      // A window is stored as a midpoint with equal half-width offsets. The window 400 to 425
      // becomes target 412.5 with both offsets 12.5.
      p.setIsolationWindowTarget((w.lower + w.upper) / 2);
      p.setIsolationWindowLowerOffset((w.upper - w.lower) / 2);
      p.setIsolationWindowUpperOffset((w.upper - w.lower) / 2);
      s.getPrecursors().push_back(p);
      if (w.im_lower >= 0)
      {
        // The ion-mobility limits are stored as spectrum meta values, which the overlap and split
        // checks read.
        s.setMetaValue("ion mobility lower limit", DataValue(w.im_lower));
        s.setMetaValue("ion mobility upper limit", DataValue(w.im_upper));
      }
      s.emplace_back(300.0, 5.0f);
      exp.addSpectrum(s);
    }
    if (ccs_array)
    {
      DataArrays::FloatDataArray a;
      a.push_back(1.0f);
      a.setName("collision cross section array");
      exp[0].getFloatDataArrays().push_back(a);
    }
    MzMLFile().store(path.string(), exp);
    // The path is returned as a string so callers can compare it with the map_files entries.
    return path.string();
  }

  // Builds the load options from the arguments, calls loadSwathFiles and moves the maps and their
  // file names out. The return value is whether the window checks passed.
  bool load(GlimraProbe& probe, const std::vector<std::string>& files, std::vector<Glimra::SwathMap>& maps,
            std::vector<std::string>& map_files, bool force = false, bool prm = false, double edge = 0.0,
            const std::string& read = "normal", bool split = false)
  {
    // Designated initializers must follow the declaration order of SwathLoadOptions. The cache dir
    // and the windows file stay empty, and map sorting is off here.
    const SwathLoadOptions options{.split_file = split,
                                   .cache_dir = "",
                                   .read_mode = read,
                                   .swath_windows_file = "",
                                   .min_upper_edge_dist = edge,
                                   .force = force,
                                   .sort_swath_maps = false,
                                   .prm = prm};
    SwathRunFiles run;
    const bool loaded = probe.loadSwathFiles(files, options, run);
    // The maps are moved out even when loading reports failure, which the window test relies on to
    // count them.
    maps = std::move(run.maps);
    map_files = std::move(run.map_files);
    return loaded;
  }
} // namespace

TEST(GlimraBase, WindowGapAndOverlapChecks)
{
  ScratchDir dir;
  GlimraProbe probe;
  struct Case
  {
    std::string name;
    std::vector<Window> windows;
    bool force, prm;
    bool expected;
  };
  // The pass case leaves 425.005 - 425 = 0.005 between the windows, while 0.02 is refused. An
  // overlap of one unit is refused unless ion-mobility limits set the windows apart. PRM skips the
  // checks, and windows given out of order that just touch pass.
  const std::vector<Case> cases = {
    {"difference 0.005 passes", {{400, 425}, {425.005, 450}}, false, false, true},
    {"gap refused", {{400, 425}, {425.02, 450}}, false, false, false},
    {"gap with force", {{400, 425}, {425.02, 450}}, true, false, true},
    {"overlap refused", {{400, 426}, {425, 450}}, false, false, false},
    {"overlap with ion-mobility windows is normal", {{400, 426, 0.6, 1.4}, {425, 450, 0.6, 1.4}}, false, false, true},
    {"prm: no checks", {{400, 426}, {500, 550}}, false, true, true},
    {"unsorted windows are sorted first", {{425, 450}, {400, 425}}, false, false, true},
  };
  // The counter gives every case its own file.
  int n = 0;
  for (const auto& c : cases)
  {
    const auto file = writeRun(dir / ("run" + std::to_string(n++) + ".mzML"), c.windows);
    std::vector<Glimra::SwathMap> maps;
    std::vector<std::string> map_files;
    EXPECT_EQ(load(probe, {file}, maps, map_files, c.force, c.prm), c.expected) << c.name;
    // One map per window plus one for MS1, filled whether or not the check passed.
    EXPECT_EQ(maps.size(), c.windows.size() + 1) << c.name; // maps stay filled either way
    // In a single-file load every map names that file.
    EXPECT_EQ(map_files, std::vector<std::string>(maps.size(), file)) << c.name;
  }
  // min_upper_edge_dist widens the distance to the next window.
  const auto file = writeRun(dir / "edge.mzML", {{400, 425}, {425, 450}});
  std::vector<Glimra::SwathMap> maps;
  std::vector<std::string> map_files;
  EXPECT_FALSE(load(probe, {file}, maps, map_files, false, false, 1.0));
}

// With split_file on, each input file should hold part of one run. Files that each contain a whole
// run are refused even with force, while one whole run, or windows set apart by m/z or by ion
// mobility, are accepted.
TEST(GlimraBase, SplitInputRefusesWholeRuns)
{
  ScratchDir dir;
  GlimraProbe probe;
  struct Case
  {
    std::string name;
    std::vector<std::vector<Window>> files;
    bool force;
    bool expected;
  };
  const std::vector<Window> whole = {{400, 425}, {425, 450}, {450, 475}};
  // whole_im repeats the 400 to 425 m/z window with two ion-mobility ranges, so its windows differ
  // only by ion mobility.
  const std::vector<Window> whole_im = {{400, 425, 0.6, 1.0}, {400, 425, 1.0, 1.4}, {425, 450, 0.6, 1.0}};
  const std::vector<Case> cases = {
    {"one window per file", {{{400, 425}}, {{425, 450}}, {{450, 475}}}, false, true},
    {"one whole run", {whole}, false, true},
    {"two whole runs", {whole, whole}, false, false},
    {"two whole runs with force", {whole, whole}, true, false},
    {"two whole ion-mobility runs", {whole_im, whole_im}, false, false},
    {"one window in two files", {{{400, 425}, {425, 450}}, {{425, 450}, {450, 475}}}, true, false},
    {"same m/z window, other ion mobility", {{{400, 425, 0.6, 1.0}}, {{400, 425, 1.0, 1.4}}}, false, true},
  };
  int n = 0;
  for (const auto& c : cases)
  {
    std::vector<std::string> files;
    // n keeps counting across cases, so no file name is reused.
    for (const auto& windows : c.files) files.push_back(writeRun(dir / ("split" + std::to_string(n++) + ".mzML"), windows));
    std::vector<Glimra::SwathMap> maps;
    std::vector<std::string> map_files;
    EXPECT_EQ(load(probe, files, maps, map_files, c.force, false, 0.0, "normal", true), c.expected) << c.name;
  }
}

TEST(GlimraBase, FileListsReadModesAndMixedInput)
{
  ScratchDir dir;
  GlimraProbe probe;
  const auto a = writeRun(dir / "a.mzML", {{400, 425}});
  const auto b = writeRun(dir / "b.mzML", {{425, 450}});
  const auto c = writeRun(dir / "c.mzML", {{450, 475}});
  std::vector<Glimra::SwathMap> maps;
  std::vector<std::string> map_files;
  ASSERT_TRUE(load(probe, {a, b, c}, maps, map_files));
  // Each file holds MS1 and one window, giving two maps per file in input order.
  EXPECT_EQ(map_files, (std::vector<std::string>{a, a, b, b, c, c}));

  // A run split into one file per window: every map names its own file.
  std::vector<Glimra::SwathMap> split;
  std::vector<std::string> split_files;
  // With split on, the same three files give the same map names as the plain load above.
  ASSERT_TRUE(load(probe, {a, b, c}, split, split_files, false, false, 0.0, "normal", true));
  EXPECT_EQ(split_files, (std::vector<std::string>{a, a, b, b, c, c}));

  std::vector<Glimra::SwathMap> on_disc;
  std::vector<std::string> on_disc_files;
  // The onDisc read mode still yields one MS1 map and one window map.
  ASSERT_TRUE(load(probe, {a}, on_disc, on_disc_files, false, false, 0.0, "onDisc"));
  EXPECT_EQ(on_disc.size(), 2u);

  std::vector<std::string> none;
  // An empty list throws, and so does a ".txt" path, which is never created here.
  EXPECT_THROW(load(probe, none, maps, map_files), Exception::IllegalArgument);
  EXPECT_THROW(load(probe, {(dir / "x.txt").string()}, maps, map_files), Exception::IncompatibleInput);

  // A chromatogram-only file after a spectrum file is mixed input, named in the message.
  MSExperiment chroms;
  MSChromatogram chrom;
  chrom.setNativeID("c1");
  chrom.emplace_back(1.0, 2.0);
  chroms.addChromatogram(chrom);
  const auto srm = (dir / "srm.mzML").string();
  MzMLFile().store(srm, chroms);
  // Both split modes must report the mix in the same way, naming the spectrum file first.
  for (const bool split_input : {false, true})
  {
    // Cleared so nothing left over from earlier loads is mixed in.
    maps.clear();
    map_files.clear();
    try
    {
      load(probe, {a, srm}, maps, map_files, false, false, 0.0, "normal", split_input);
      FAIL() << "no exception, split " << split_input;
    }
    catch (const Exception::IncompatibleInput& e)
    {
      const std::string text = e.what();
      EXPECT_NE(text.find("First file '" + a + "' is DIA/PRM (spectra-based), but file '" + srm +
                          "' is SRM/MRM (chromatogram-only)."),
                std::string::npos)
        << "split " << split_input << ": " << text;
    }
  }
}

// Whatever identifiers the source uses, loading gives compounds and transitions index-string IDs.
// An optional SourceIDMapping records the source identifiers in both directions, and PQP and
// Parquet libraries carry them through their TRAML_ID data.
TEST(GlimraBase, TransitionListsAndTramlIdMappings)
{
  ScratchDir dir;
  GlimraProbe probe;
  // Three transitions in two groups: pepA with tA1 and tA2, then pepB with tB1.
  std::ofstream(dir / "lib.tsv") << "PrecursorMz\tProductMz\tLibraryIntensity\tNormalizedRetentionTime\tPeptideSequence\t"
                                    "TransitionGroupId\tTransitionId\n"
                                    "500\t600\t1\t10\tPEPTIDEK\tpepA\ttA1\n500\t700\t1\t10\tPEPTIDEK\tpepA\ttA2\n"
                                    "600\t650\t1\t20\tELVISK\tpepB\ttB1\n";
  const Param tsv_defaults = TransitionTSVFile().getDefaults();
  GlimraLibraryIDNormalizer::SourceIDMapping mapping;
  const auto tsv = probe.loadTransitionList(FileTypes::TSV, (dir / "lib.tsv").string(), tsv_defaults, &mapping);
  // pepB is the second group, so its ID is "1"; tB1 is the third transition, so it gets "2".
  EXPECT_EQ(tsv.compounds[1].id, "1");
  EXPECT_EQ(mapping.source_to_library_precursor.at("pepB"), "1");
  EXPECT_EQ(mapping.library_to_source_transition.at("2"), "tB1");
  // Normalised even without a mapping.
  EXPECT_EQ(probe.loadTransitionList(FileTypes::TSV, (dir / "lib.tsv").string(), tsv_defaults).transitions[0].transition_name, "0");

  const std::string pqp = (dir / "lib.pqp").string();
  // Written with the mapping, so the PQP stores the source identifiers next to the numeric IDs.
  TransitionPQPFile().convertLightTargetedExperimentToPQP(pqp, tsv, &mapping);
  GlimraLibraryIDNormalizer::SourceIDMapping from_pqp;
  const auto loaded = probe.loadTransitionList(FileTypes::PQP, pqp, Param(), &from_pqp);
  EXPECT_EQ(loaded.transitions.size(), 3u);
  // Library precursor "0" maps back to pepA and transition "1" to tA2, the second TSV row.
  EXPECT_EQ(from_pqp.library_to_source_precursor.at("0"), "pepA");
  EXPECT_EQ(from_pqp.library_to_source_transition.at("1"), "tA2");

  {
    // Empty TRAML_IDs are left out; two precursors sharing one TRAML_ID are refused.
    SqliteDatabase db(pqp, SqliteDatabase::Mode::READ_WRITE);
    // Precursor 1 gets an empty TRAML_ID and transition 2 a NULL one, so both kinds of missing
    // value are covered.
    db.prepare("UPDATE PRECURSOR SET TRAML_ID = '' WHERE ID = 1").run();
    db.prepare("UPDATE TRANSITION SET TRAML_ID = NULL WHERE ID = 2").run();
  }
  GlimraLibraryIDNormalizer::SourceIDMapping partial;
  probe.loadTransitionList(FileTypes::PQP, pqp, Param(), &partial);
  // Neither direction of the mapping may hold an entry for the missing identifiers, including an
  // empty-string key.
  EXPECT_EQ(partial.library_to_source_precursor.count("1"), 0u);
  EXPECT_EQ(partial.source_to_library_precursor.count(""), 0u);
  EXPECT_EQ(partial.library_to_source_transition.count("2"), 0u);
  {
    // Each database is opened inside its own block, so it is closed before the loader opens the
    // file.
    SqliteDatabase db(pqp, SqliteDatabase::Mode::READ_WRITE);
    // Every precursor now shares "pepA", which must be refused when a mapping is built.
    db.prepare("UPDATE PRECURSOR SET TRAML_ID = 'pepA'").run();
  }
  try
  {
    probe.loadTransitionList(FileTypes::PQP, pqp, Param(), &partial);
    FAIL() << "no exception";
  }
  catch (const Exception::ParseError& e)
  {
    EXPECT_NE(std::string(e.what()).find("PQP precursor TRAML_ID 'pepA' maps to multiple PRECURSOR.ID values"), std::string::npos) << e.what();
    // The exception names the library file as its expression.
    EXPECT_EQ(e.getExpression(), pqp);
  }
  // Without a mapping the same file loads (only validated).
  EXPECT_NO_THROW(probe.loadTransitionList(FileTypes::PQP, pqp, Param()));

  const auto traml = sharedData("mzml/traml/ToyExample1.TraML");
  // The TraML part runs only when sharedData returns a non-empty path.
  if (!traml.empty())
  {
    GlimraLibraryIDNormalizer::SourceIDMapping traml_mapping;
    const auto t = probe.loadTransitionList(FileTypes::TRAML, traml.string(), Param(), &traml_mapping);
    EXPECT_EQ(t.transitions.size(), 2u);
    EXPECT_EQ(traml_mapping.library_to_source_transition.at("1"), "ADTHFLLNIYDQLR-M1-T2");
  }
  try
  {
    // Asking for mzML as a library type is refused with a fixed message, whatever the file holds.
    probe.loadTransitionList(FileTypes::MZML, pqp, Param());
    FAIL() << "no exception";
  }
  catch (const Exception::IncompatibleInput& e)
  {
    EXPECT_EQ(std::string(e.what()), "Need to provide valid input file.");
  }

  // A Parquet library keeps the source identifiers of the mapping it was written with.
  const std::string grzpq = (dir / "lib.grzpq").string();
  // Written with the TSV mapping, so the Parquet library carries the original identifiers.
  TransitionParquetFile().convertLightTargetedExperimentToParquet(grzpq, tsv, &mapping);
  GlimraLibraryIDNormalizer::SourceIDMapping from_parquet;
  const auto parquet = probe.loadTransitionList(FileTypes::GRZPQ, grzpq, Param(), &from_parquet);
  EXPECT_EQ(parquet.transitions.size(), 3u);
  EXPECT_EQ(parquet.compounds[1].id, "1");
  EXPECT_EQ(from_parquet.source_to_library_precursor.at("pepB"), "1");
  EXPECT_EQ(from_parquet.library_to_source_transition.at("1"), "tA2");
  // Loading with or without a mapping gives an equal experiment, because the mapping only collects
  // identifiers.
  EXPECT_EQ(probe.loadTransitionList(FileTypes::GRZPQ, grzpq, Param()), parquet);
  // A PQP file read as the Parquet type fails to parse.
  EXPECT_THROW(probe.loadTransitionList(FileTypes::GRZPQ, pqp, Param()), Exception::ParseError);
}

TEST(GlimraBase, ChromatogramAndMobilogramWriters)
{
  ScratchDir dir;
  GlimraProbe probe;
  auto settings = std::make_shared<ExperimentalSettings>();
  Glimra::LightTargetedExperiment transitions;
  transitions.transitions.resize(3);

  // prepareChromOutput sets consumer through the out-parameter, and the caller deletes it.
  Interfaces::IMSDataConsumer* consumer = nullptr;
  // An empty path gives a consumer that writes nothing.
  probe.prepareChromOutput(&consumer, settings, transitions, "", 1, "run");
  EXPECT_NE(dynamic_cast<NoopMSDataWritingConsumer*>(consumer), nullptr);
  delete consumer;

  probe.prepareChromOutput(&consumer, settings, transitions, (dir / "c.sqMass").string(), 1, "run");
  EXPECT_NE(dynamic_cast<MSDataSqlConsumer*>(consumer), nullptr);
  delete consumer;

  const std::string mzml = (dir / "c.mzML").string();
  probe.prepareChromOutput(&consumer, settings, transitions, mzml, 1, "run");
  // An mzML path gives the plain writer with an index and compression switched on.
  auto* writer = dynamic_cast<PlainMSDataWritingConsumer*>(consumer);
  ASSERT_NE(writer, nullptr);
  EXPECT_TRUE(writer->getOptions().getWriteIndex());
  EXPECT_TRUE(writer->getOptions().getCompression());
  MSChromatogram chrom;
  chrom.setNativeID("t0");
  chrom.emplace_back(1.0, 10.0);
  chrom.emplace_back(2.0, 20.0);
  consumer->consumeChromatogram(chrom);
  // The file is read back only after the consumer is deleted.
  delete consumer;
  MSExperiment back;
  MzMLFile().load(mzml, back);
  ASSERT_EQ(back.getNrChromatograms(), 1u);
  EXPECT_NEAR(back.getChromatogram(0)[1].getIntensity(), 20.0, 0.1); // numpress slof is lossy

  // A failure during extraction: the owned writer is destroyed while unwinding and leaves no file.
  for (const std::string name : {"failed.mzML", "failed.sqMass", "failed.xic"})
  {
    const std::string path = (dir / name).string();
    try
    {
      probe.prepareChromOutput(&consumer, settings, transitions, path, 1, "run");
      // Ownership passes to the unique_ptr at once, so the throw below destroys the writer.
      std::unique_ptr<Interfaces::IMSDataConsumer> owned(consumer);
      owned->consumeChromatogram(chrom);
      // Thrown after one chromatogram was consumed, so the writer holds data when it is destroyed.
      throw std::runtime_error("extraction failed");
    }
    catch (const std::runtime_error&)
    {
    }
    EXPECT_FALSE(fs::exists(path)) << name;
  }
  // Scans the folder for any file with "failed" in its name.
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find("failed"), std::string::npos) << entry.path(); // no temporaries

  // Parquet chromatograms: one row per chromatogram, library transitions named by their compound.
  transitions.transitions[0].transition_name = "t0";
  // The peptide_ref links transition t0 to compound p0, so its row gets precursor id "p0". The MS1
  // trace has no transition and gets null.
  transitions.transitions[0].peptide_ref = "p0";
  const std::string xic = (dir / "c.xic").string();
  // Run id 7 and the run name are passed to the Parquet writer.
  probe.prepareChromOutput(&consumer, settings, transitions, xic, 7, "run.mzML");
  ASSERT_NE(dynamic_cast<MSChromatogramParquetConsumer*>(consumer), nullptr);
  MSChromatogram trace; // writers may take the data of what they consume
  trace.setNativeID("t0");
  trace.emplace_back(1.0, 10.0);
  trace.emplace_back(2.0, 20.0);
  consumer->consumeChromatogram(trace);
  MSChromatogram ms1;
  ms1.setNativeID("p0_Precursor_i0");
  consumer->consumeChromatogram(ms1);
  MSSpectrum spectrum;
  // The chromatogram writer refuses spectra.
  EXPECT_THROW(consumer->consumeSpectrum(spectrum), Exception::IllegalArgument);
  // The file appears only after finalize.
  EXPECT_FALSE(fs::exists(xic));
  dynamic_cast<MSChromatogramParquetConsumer*>(consumer)->finalize();
  delete consumer;
  auto check = runPythonCheck("check_grzpq.py", {"trace", xic, "retention_time_array"});
  ASSERT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("\"native_ids\": [\"t0\", \"p0_Precursor_i0\"]"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("\"precursor_ids\": [\"p0\", null]"), std::string::npos) << check.out;
  // The two-point trace and the empty MS1 trace give point counts 2 and 0.
  EXPECT_NE(check.out.find("\"points\": [2, 0]"), std::string::npos) << check.out;

  std::unique_ptr<MobilogramParquetConsumer> mobilograms;
  // An empty path leaves the mobilogram writer null.
  probe.prepareMobilogramOutput(mobilograms, settings, transitions, "", 1, "run");
  EXPECT_EQ(mobilograms, nullptr);
  try
  {
    // Only a Parquet mobilogram path is accepted, so mzML must throw InvalidParameter.
    probe.prepareMobilogramOutput(mobilograms, settings, transitions, (dir / "m.mzML").string(), 1, "run");
    FAIL() << "no exception";
  }
  catch (const Exception::InvalidParameter& e)
  {
    EXPECT_EQ(std::string(e.what()), "Unsupported mobilogram output type: mzML");
  }

  const std::string xim = (dir / "m.xim").string();
  probe.prepareMobilogramOutput(mobilograms, settings, transitions, xim, 7, "run.mzML");
  ASSERT_NE(mobilograms, nullptr);
  mobilograms->consumeMobilogram("t0", 500.0, 600.0, 1234.5, {0.8, 0.9, 1.0}, {1.0, 5.0, 2.0});
  // One mobility value with no intensity is refused.
  EXPECT_THROW(mobilograms->consumeMobilogram("t1", 500.0, 610.0, 1234.5, {0.8}, {}), Exception::IllegalArgument);
  mobilograms.reset();
  EXPECT_FALSE(fs::exists(xim)); // a failed mobilogram abandons the file

  // A fresh writer after the failed one writes the same good mobilogram and is finalized.
  probe.prepareMobilogramOutput(mobilograms, settings, transitions, xim, 7, "run.mzML");
  mobilograms->consumeMobilogram("t0", 500.0, 600.0, 1234.5, {0.8, 0.9, 1.0}, {1.0, 5.0, 2.0});
  mobilograms->finalize();
  // Preparing again with an empty path leaves the pointer null, which releases the finished writer
  // before the file is checked.
  probe.prepareMobilogramOutput(mobilograms, settings, transitions, "", 7, "run.mzML");
  EXPECT_EQ(mobilograms, nullptr);
  check = runPythonCheck("check_grzpq.py", {"trace", xim, "ion_mobility_array"});
  ASSERT_EQ(check.exit_code, 0) << check.out << check.err;
  // The check prints the first two mobility values of the row, and "points" gives the three stored
  // points.
  EXPECT_NE(check.out.find("\"first\": [0.8, 0.9]"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("\"points\": [3]"), std::string::npos) << check.out;
}
