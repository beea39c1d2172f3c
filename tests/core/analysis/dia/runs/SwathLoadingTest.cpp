// SWATH map loading: simulated runs in every read mode, and diaPASEF .d against its mzML.
#include "TestSupport.h"

#include <zelvor/analysis/dia/runs/SwathFile.h>
#include <zelvor/analysis/dia/runs/SwathWindowLoader.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/ThreadBudget.h>
#include <zelvor/format/Base64.h>
#include <zelvor/format/mzml/MzMLFile.h>
#include <zelvor/format/mzml/MzMLRangeReader.h>
#include <zelvor/kernel/ExperimentalSettings.h>
#include <zelvor/kernel/IMSDataConsumer.h>
#include <zelvor/kernel/MSExperiment.h>


#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <tuple>

using namespace Zelvor;
using namespace ZelvorTest;

namespace
{
  // The three output paths of one simulator run, the mzML, the library TSV and the truth TSV, kept
  // together so each test can reach whichever file it checks.
  struct SimulatedRun
  {
    std::string mzml, tsv, truth;
  };

  // Runs the DiaRunSimulator test binary with a fixed seed (11), 8 windows and a 300 gradient;
  // extra flags are appended after these. A nonzero exit is only an EXPECT failure, so the paths
  // are returned even when the run failed and the caller's later checks report what is missing.
  SimulatedRun simulate(const ScratchDir& dir, std::vector<std::string> extra = {})
  {
    SimulatedRun r{(dir / "run.mzML").string(), (dir / "lib.tsv").string(), (dir / "truth.tsv").string()};
    std::vector<std::string> args = {testBinary("DiaRunSimulator").string(), "-out_mzml", r.mzml, "-out_tsv", r.tsv,
                                     "-out_truth", r.truth, "-seed", "11", "-windows", "8", "-gradient", "300"};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto result = run(args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return r;
  }

  // Reduces each map to its m/z and mobility bounds, MS1 flag and spectrum count, so maps read in
  // different modes can be compared with == without comparing their spectrum-access objects.
  std::vector<std::tuple<double, double, double, double, bool, std::size_t>> describe(const std::vector<Glimra::SwathMap>& maps)
  {
    std::vector<std::tuple<double, double, double, double, bool, std::size_t>> out;
    for (const auto& m : maps) out.emplace_back(m.lower, m.upper, m.imLower, m.imUpper, m.ms1, m.sptr->getNrSpectra());
    return out;
  }
} // namespace

TEST(SwathFile, SimulatedRunGivesTheSameMapsInEveryReadMode)
{
  ScratchDir dir;
  const auto run = simulate(dir);
  auto settings = std::make_shared<ExperimentalSettings>();
  SwathFile loader;
  const auto in_memory = loader.loadMzML(run.mzml, dir.path().string(), settings, "normal");
  // One MS1 map plus the 8 windows asked for in simulate gives 9.
  ASSERT_EQ(in_memory.size(), 9u);
  EXPECT_TRUE(in_memory[0].ms1);
  // The windows tile 400 to 1000 evenly: 600 / 8 = 75, so the first window is 400 to 475 and the
  // last ends at 1000.
  EXPECT_DOUBLE_EQ(in_memory[1].lower, 400.0);
  EXPECT_DOUBLE_EQ(in_memory[1].upper, 475.0);
  EXPECT_DOUBLE_EQ(in_memory[8].upper, 1000.0);
  for (const auto& m : in_memory) EXPECT_EQ(m.sptr->getNrSpectra(), 100u);
  // Loading records the file it read into the shared settings object.
  EXPECT_EQ(settings->getLoadedFilePath(), run.mzml);

  const auto on_disc = loader.loadOnDisc(run.mzml, settings);
  const auto cached = loader.loadMzML(run.mzml, dir.path().string(), settings, "cache");
  EXPECT_EQ(describe(on_disc), describe(in_memory));
  EXPECT_EQ(describe(cached), describe(in_memory));
  for (std::size_t m = 0; m < in_memory.size(); ++m)
  {
    // Spectrum 50 lies in the middle of the 100 each map holds.
    const auto a = in_memory[m].sptr->getSpectrumById(50);
    const auto b = on_disc[m].sptr->getSpectrumById(50);
    const auto c = cached[m].sptr->getSpectrumById(50);
    // m/z is checked against the on-disc read and intensity against the cached read, so each mode
    // is compared to the in-memory one on one array.
    EXPECT_EQ(a->getMZArray()->data, b->getMZArray()->data) << m;
    EXPECT_EQ(a->getIntensityArray()->data, c->getIntensityArray()->data) << m;
    EXPECT_DOUBLE_EQ(in_memory[m].sptr->getSpectrumMetaById(50).rt, on_disc[m].sptr->getSpectrumMetaById(50).rt);
  }
  // getSpectraByRT returns indices, each checked to lie within 3 of RT 150.
  const auto near = in_memory[1].sptr->getSpectraByRT(150.0, 3.0);
  ASSERT_FALSE(near.empty());
  for (auto i : near) EXPECT_NEAR(in_memory[1].sptr->getSpectrumMetaById(static_cast<int>(i)).rt, 150.0, 3.0);

  // An empty list of split files is rejected; a missing raw file fails on reading.
  EXPECT_THROW(loader.loadSplit({}, "", settings), Exception::IllegalArgument);
  EXPECT_THROW(loader.loadThermoRaw((dir / "x.raw").string(), "", settings), Exception::FileNotReadable);
}

// Spectra out of RT order and peaks out of m/z order, read alone and with a plugin that
// reverses the peaks after the reader sorted them: every map comes out sorted.
TEST(SwathFile, InMemoryMapsAreSortedByRtAndMz)
{
  // Reverses each spectrum's peaks as it is consumed, undoing any sort the reader already did, so
  // the maps can only come out sorted if the loader sorts after the plugin runs.
  struct ReversePeaks : Interfaces::IMSDataConsumer
  {
    void consumeSpectrum(MSSpectrum& s) override { std::reverse(s.begin(), s.end()); }
    void consumeChromatogram(MSChromatogram&) override {}
    void setExpectedSize(std::size_t, std::size_t) override {}
    void setExperimentalSettings(const ExperimentalSettings&) override {}
  };
  ScratchDir dir;
  MSExperiment experiment;
  // RT 10 appears twice (scans 1 and 3), which makes stable ordering of equal RTs observable.
  for (const double rt : {30.0, 10.0, 20.0, 10.0})
  {
    MSSpectrum s;
    s.setMSLevel(2);
    s.setRT(rt);
    // The native ID is the spectrum's index in the file, taken before it is added.
    s.setNativeID("scan=" + std::to_string(experiment.size()));
    Precursor p;
    // Every spectrum has the same 400 to 425 window (412.5 ± 12.5), so the file yields a single
    // map.
    p.setIsolationWindowTarget(412.5);
    p.setIsolationWindowLowerOffset(12.5);
    p.setIsolationWindowUpperOffset(12.5);
    s.getPrecursors().push_back(p);
    // Peaks go in unsorted; the third peak, 300 + RT, differs per spectrum.
    for (const double mz : {500.0, 200.0, 300.0 + rt}) s.emplace_back(mz, static_cast<float>(mz));
    experiment.addSpectrum(std::move(s));
  }
  const std::string file = (dir / "unsorted.mzML").string();
  MzMLFile().store(file, experiment);

  ReversePeaks reverse;
  // Each file is read once without a plugin and once with the reversing plugin.
  for (Interfaces::IMSDataConsumer* plugin : {static_cast<Interfaces::IMSDataConsumer*>(nullptr),
                                              static_cast<Interfaces::IMSDataConsumer*>(&reverse)})
  {
    const auto maps = SwathFile().loadMzML(file, dir.path().string(), std::make_shared<ExperimentalSettings>(),
                                           "normal", plugin);
    ASSERT_EQ(maps.size(), 1u);
    std::vector<std::string> order;
    // Sorted by RT the expected order is scan=1 (10), scan=3 (10), scan=2 (20), scan=0 (30), the
    // two RT 10 scans in file order.
    for (int i = 0; i < 4; ++i)
    {
      const auto meta = maps[0].sptr->getSpectrumMetaById(i);
      order.push_back(meta.id);
      const auto mz = maps[0].sptr->getSpectrumById(i)->getMZArray()->data;
      EXPECT_TRUE(std::is_sorted(mz.begin(), mz.end())) << meta.id;
    }
    // Equal RTs keep their file order.
    EXPECT_EQ(order, (std::vector<std::string>{"scan=1", "scan=3", "scan=2", "scan=0"})) << (plugin != nullptr);
  }
}

// Held in memory, a run keeps the arrays the reader decodes: they must hold what its spectra read
// one at a time hold (peaks sorted by m/z, ties in file order, ion mobilities moved with them,
// 64-bit intensities at the precision of a peak's), whichever way the file is read.
TEST(SwathFile, InMemoryMapsHoldWhatTheSpectraReadOneAtATimeHold)
{
  ScratchDir dir;
  MSExperiment experiment;
  for (int i = 0; i < 6; ++i)
  {
    MSSpectrum s;
    s.setMSLevel(2);
    s.setRT(10.0 * i);
    s.setNativeID("scan=" + std::to_string(i));
    Precursor p;
    p.setIsolationWindowTarget(412.5);
    p.setIsolationWindowLowerOffset(12.5);
    p.setIsolationWindowUpperOffset(12.5);
    s.getPrecursors().push_back(p);
    // The mobility array carries one value per peak in file order: 0.7, 0.8, 0.9, 1.0.
    DataArrays::FloatDataArray im;
    im.setName("mean inverse reduced ion mobility array");
    // The first spectrum sorted already, the others not.
    const std::vector<double> file_order = i == 0 ? std::vector<double>{200.0, 450.0, 450.0, 700.0}
                                                  : std::vector<double>{700.0, 450.0, 200.0 + i, 450.0};
    // For i > 0 the file order 700, 450, 200+i, 450 sorts to 200+i, 450, 450, 700; the first 450
    // came from file position 1, so its mobility stays 0.8 if ties keep file order, as checked
    // below.
    for (const double mz : file_order)
    {
      s.emplace_back(mz, static_cast<float>(mz + i));
      im.push_back(static_cast<float>(im.size()) / 10.0f + 0.7f);
    }
    s.getFloatDataArrays().push_back(std::move(im));
    experiment.addSpectrum(std::move(s));
  }
  const std::string file = (dir / "run.mzML").string();
  MzMLFile writer;
  // Storing 64-bit intensities makes the binary field long enough to hold four doubles when it is
  // rewritten below.
  writer.getOptions().setIntensity32Bit(false);
  writer.store(file, experiment);
  // The first spectrum's intensities beyond 32-bit precision; the text keeps its length, so the index holds.
  std::string text = readFile(file);
  // The first intensity array (accession MS:1000515) after the first spectrum tag; adding 8 skips
  // the "<binary>" tag itself.
  const std::size_t intensity = text.find("MS:1000515", text.find("<spectrum "));
  const std::size_t begin = text.find("<binary>", intensity) + 8;
  const std::size_t end = text.find("</binary>", begin);
  // Four doubles, one per peak of the first spectrum, with digits a float cannot hold.
  const double precise[] = {1.0000000001, 2.123456789123, 3.333333333333, 4.444444444444};
  std::string encoded;
  Base64::encode(precise, sizeof precise, encoded);
  // Equal Base64 length means every byte offset after the field is unchanged, so the file's index
  // still points at the right spectra.
  ASSERT_EQ(encoded.size(), end - begin);
  text.replace(begin, end - begin, encoded);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;

  // Pairs each data array's description with its values, so whole spectra compare with ==
  // including names and order of arrays.
  auto arrays = [](const Glimra::SpectrumPtr& s) {
    std::vector<std::pair<std::string, std::vector<double>>> out;
    for (const auto& a : s->getDataArrays()) out.emplace_back(a->description, a->data);
    return out;
  };
  // The thread count is saved to restore it after the loop.
  const int before = static_cast<int>(ThreadBudget::threads());
  // Three readings: 8 threads plainly, 8 threads with OnePassReading in scope, and 1 thread with
  // it in scope.
  for (const auto& [threads, one_pass] : {std::pair{8, false}, std::pair{8, true}, std::pair{1, true}})
  {
    ThreadBudget::set(static_cast<unsigned>(threads));
    std::optional<Internal::OnePassReading> reading;
    // The optional holds the OnePassReading object for the rest of this iteration only; without
    // one_pass it stays empty.
    if (one_pass) reading.emplace();
    const auto settings = std::make_shared<ExperimentalSettings>();
    const auto in_memory = SwathFile().loadMzML(file, "", settings, "normal");
    const auto on_disc = SwathFile().loadOnDisc(file, settings);
    ASSERT_EQ(in_memory.size(), 1u);
    ASSERT_EQ(in_memory[0].sptr->getNrSpectra(), 6u);
    for (int i = 0; i < 6; ++i)
    {
      const auto spectrum = in_memory[0].sptr->getSpectrumById(i);
      // The in-memory spectrum must carry exactly the arrays the on-disc reader gives for the same
      // spectrum.
      EXPECT_EQ(arrays(spectrum), arrays(on_disc[0].sptr->getSpectrumById(i))) << threads << one_pass << i;
      EXPECT_EQ(spectrum->getMZArray()->data, (std::vector<double>{200.0 + i, 450.0, 450.0, 700.0}));
      ASSERT_NE(spectrum->getDriftTimeArray(), nullptr);
      EXPECT_FLOAT_EQ(spectrum->getDriftTimeArray()->data[1], 0.8f) << "ties keep their file order";
    }
    const auto first = in_memory[0].sptr->getSpectrumById(0)->getIntensityArray()->data;
    // The in-memory intensity is the precise double rounded to float, so it must equal precise[1]
    // after a round trip through float.
    EXPECT_EQ(first[1], static_cast<double>(static_cast<float>(precise[1])));
  }
  // Restores the thread count saved before the loop.
  ThreadBudget::set(static_cast<unsigned>(before));
}

TEST(SwathFile, IonMobilityRunCarriesWindowBounds)
{
  ScratchDir dir;
  // -im makes the simulator write mobility data and window mobility bounds.
  const auto run = simulate(dir, {"-im"});
  auto settings = std::make_shared<ExperimentalSettings>();
  const auto maps = SwathFile().loadMzML(run.mzml, "", settings, "normal");
  ASSERT_EQ(maps.size(), 9u);
  // The MS1 map has a negative lower mobility bound, as it has no mobility window.
  EXPECT_LT(maps[0].imLower, 0); // MS1 has no window
  for (std::size_t i = 1; i < maps.size(); ++i)
  {
    EXPECT_DOUBLE_EQ(maps[i].imLower, 0.6);
    EXPECT_DOUBLE_EQ(maps[i].imUpper, 1.6);
  }
  const auto spectrum = maps[1].sptr->getSpectrumById(10);
  ASSERT_NE(spectrum->getDriftTimeArray(), nullptr);
  // One mobility value per peak.
  EXPECT_EQ(spectrum->getDriftTimeArray()->data.size(), spectrum->getMZArray()->data.size());
}

// A slanted diaPASEF run: each window a mobility box that rises with its m/z, the same in the .d
// folder and its mzML, and every point of a window inside its box.
TEST(SwathFile, SlantedSimulatedRunGivesTheSameBoxesInBothForms)
{
  ScratchDir dir;
  // -slanted 2 gives each window a mobility box that moves with m/z; -out_d also writes the same
  // run as a .d folder.
  const auto run = simulate(dir, {"-im", "-slanted", "2", "-out_d", (dir / "run.d").string()});
  auto settings = std::make_shared<ExperimentalSettings>();
  const auto from_d = SwathFile().loadBrukerTdf((dir / "run.d").string(), "", settings, "normal");
  const auto from_mzml = SwathFile().loadMzML(run.mzml, "", settings, "normal");
  // Drops MS1 and sorts windows by lower m/z, so maps from the two loaders pair up whatever order
  // each returns them in.
  auto windows = [](const std::vector<Glimra::SwathMap>& maps) {
    std::vector<const Glimra::SwathMap*> w;
    for (const auto& m : maps)
      if (!m.ms1) w.push_back(&m);
    std::sort(w.begin(), w.end(), [](const auto* a, const auto* b) { return a->lower < b->lower; });
    return w;
  };
  const auto a = windows(from_d), b = windows(from_mzml);
  ASSERT_EQ(a.size(), 8u);
  ASSERT_EQ(b.size(), 8u);
  for (std::size_t i = 0; i < a.size(); ++i)
  {
    SCOPED_TRACE(i);
    EXPECT_NEAR(a[i]->lower, b[i]->lower, 1e-6);
    EXPECT_NEAR(a[i]->imLower, b[i]->imLower, 1e-4);
    EXPECT_NEAR(a[i]->imUpper, b[i]->imUpper, 1e-4);
    // Each box spans less than 0.5 in mobility, narrower than the window's full range.
    EXPECT_LT(b[i]->imUpper - b[i]->imLower, 0.5);
    if (i > 0)
    {
      // Upper mobility bounds rise window by window with m/z, which is the slant.
      EXPECT_GT(b[i]->imUpper, b[i - 1]->imUpper);
    }
    for (const auto* map : {a[i], b[i]})
    {
      ASSERT_GT(map->sptr->getNrSpectra(), 0u);
      // The middle spectrum of each map is checked, so its mobilities must fall inside the box up
      // to 1e-4.
      const auto spectrum = map->sptr->getSpectrumById(static_cast<int>(map->sptr->getNrSpectra() / 2));
      ASSERT_NE(spectrum->getDriftTimeArray(), nullptr);
      for (const double im : spectrum->getDriftTimeArray()->data)
      {
        EXPECT_GE(im, map->imLower - 1e-4);
        EXPECT_LE(im, map->imUpper + 1e-4);
      }
    }
  }
}

TEST(SwathFile, DiaPasefFolderAndItsMzMLGiveTheSameWindows)
{
  const auto d = sharedData("timstof/diaPASEF.d");
  const auto mzml = sharedData("timstof/diaPASEF.mzML.gz");
  // sharedData returns an empty path when the data set is absent, and the test is then skipped.
  if (d.empty() || mzml.empty()) ZELVOR_SKIP_MISSING_CHECKER() << "diaPASEF data not found";
  auto settings = std::make_shared<ExperimentalSettings>();
  const auto from_d = SwathFile().loadBrukerTdf(d.string(), "", settings, "normal");
  const auto from_mzml = SwathFile().loadMzML(mzml.string(), "", settings, "normal");
  auto windows = [](const std::vector<Glimra::SwathMap>& maps) {
    std::vector<std::array<double, 4>> w;
    for (const auto& m : maps)
      if (!m.ms1) w.push_back({m.lower, m.upper, m.imLower, m.imUpper});
    // Arrays sort lexicographically, lower m/z first, so windows from both sources pair up.
    std::sort(w.begin(), w.end());
    return w;
  };
  const auto a = windows(from_d), b = windows(from_mzml);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_FALSE(a.empty());
  for (std::size_t i = 0; i < a.size(); ++i)
  {
    // The first two entries are the m/z bounds, held to 1e-6.
    for (int k = 0; k < 2; ++k) EXPECT_NEAR(a[i][static_cast<std::size_t>(k)], b[i][static_cast<std::size_t>(k)], 1e-6) << i;
    // The .d reader's lower 1/K0 bound lies a few TIMS scans below the converter's (scan edge vs. centre).
    for (int k = 2; k < 4; ++k) EXPECT_NEAR(a[i][static_cast<std::size_t>(k)], b[i][static_cast<std::size_t>(k)], 1e-2) << i;
  }
  // The .d reader yields exactly one MS1 map.
  EXPECT_EQ(std::count_if(from_d.begin(), from_d.end(), [](const auto& m) { return m.ms1; }), 1);
}

TEST(SwathWindowLoader, ReadsAndAnnotatesWindows)
{
  ScratchDir dir;
  // A header line, then two windows: 400 to 425 and 425 to 450.
  std::ofstream(dir / "w.txt") << "lower\tupper\n400\t425\n425\t450\n";
  std::vector<double> lo, hi;
  SwathWindowLoader::readSwathWindows((dir / "w.txt").string(), lo, hi);
  EXPECT_EQ(lo, (std::vector<double>{400, 425}));
  EXPECT_EQ(hi, (std::vector<double>{425, 450}));

  // An MS1 map first, then windows centred at 437.5 and 412.5, out of m/z order.
  std::vector<Glimra::SwathMap> maps = {Glimra::SwathMap(0, 0, 0, true), Glimra::SwathMap(426, 449, 437.5, false),
                                        Glimra::SwathMap(401, 424, 412.5, false)};
  SwathWindowLoader::annotateSwathMapsFromFile((dir / "w.txt").string(), maps, true, false);
  EXPECT_DOUBLE_EQ(maps[1].lower, 425); // maps keep their order; windows go by centre
  EXPECT_DOUBLE_EQ(maps[2].upper, 425);
  // The same two windows without MS1: with the third argument false the call throws on the
  // unsorted maps, with the fourth true it does not.
  auto unsorted = std::vector<Glimra::SwathMap>{Glimra::SwathMap(426, 449, 437.5, false), Glimra::SwathMap(401, 424, 412.5, false)};
  EXPECT_THROW(SwathWindowLoader::annotateSwathMapsFromFile((dir / "w.txt").string(), unsorted, false, false),
               Exception::IllegalArgument);
  EXPECT_NO_THROW(SwathWindowLoader::annotateSwathMapsFromFile((dir / "w.txt").string(), unsorted, false, true));
  // An upper bound of 390 below its lower bound of 400 fails parsing.
  std::ofstream(dir / "bad.txt") << "400\t390\n";
  EXPECT_THROW(SwathWindowLoader::readSwathWindows((dir / "bad.txt").string(), lo, hi), Exception::ParseError);
}

TEST(DiaRunSimulator, RunValidatesAndReadsInPymzml)
{
  ScratchDir dir;
  const auto run = simulate(dir, {"-im"});
  const auto schema = sharedData("mzml/schema");
  // When no schema folder is found, an empty string is passed in its place.
  const auto xsd = runPythonCheck("validate_mzml.py", {run.mzml, schema.empty() ? "" : schema.string()});
  EXPECT_EQ(xsd.exit_code, 0) << xsd.out << xsd.err;
  // The 8 is the window count simulate always asks for.
  const auto check = runPythonCheck("check_dia_run.py", {run.mzml, run.tsv, run.truth, "8"});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;

  // Deterministic: the same seed gives the same files.
  ScratchDir again;
  const auto second = simulate(again, {"-im"});
  auto slurp = [](const std::string& p) { std::ifstream in(p, std::ios::binary); return std::string(std::istreambuf_iterator<char>(in), {}); };
  // Both TSVs must match byte for byte; for the mzML only the length is compared.
  EXPECT_EQ(slurp(run.tsv), slurp(second.tsv));
  EXPECT_EQ(slurp(run.truth), slurp(second.truth));
  EXPECT_EQ(slurp(run.mzml).size(), slurp(second.mzml).size());
}

TEST(DiaRunSimulator, DigestsTheGivenFasta)
{
  ScratchDir dir;
  // The sequence contains ...DEHVK followed by LVNELTEFAK at its end; a cut after that K yields
  // LVNELTEFAK, the peptide the truth file must name.
  std::ofstream(dir / "p.fasta") << ">sp|P1|TEST\nMKWVTFISLLLLFSSAYSRGVFRRDTHKSEIAHRFKDLGEEHFKGLVLIAFSQYLQQCPFDEHVKLVNELTEFAK\n";
  // 60 transitions are asked for, and -absent_fraction is set to 0.
  const auto run = simulate(dir, {"-fasta", (dir / "p.fasta").string(), "-transitions", "60", "-absent_fraction", "0"});
  std::ifstream truth(run.truth);
  const std::string text((std::istreambuf_iterator<char>(truth)), {});
  EXPECT_NE(text.find("PEP_LVNELTEFAK_"), std::string::npos) << text;
  EXPECT_NE(text.find("sp|P1|TEST"), std::string::npos);
}
