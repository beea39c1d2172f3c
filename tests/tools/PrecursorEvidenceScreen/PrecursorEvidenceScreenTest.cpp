// PrecursorEvidenceScreen run as a process on simulated DIA runs against the simulator's truth
// table: present precursors kept, absent ones dropped, "any" and "all" over runs, PQP output with
// the input file's identifiers replacing an existing file, exits 10/11 and unsupported GRZPQ
// without output.
#include <zelvor/format/transitiontsv/TransitionTSVFile.h>
#include <zelvor/format/grzpq/TransitionParquetFile.h>
#include <zelvor/format/pqp/TransitionPQPFile.h>
#include <zelvor/kernel/LightTargetedExperiment.h>

#include "SplitRun.h"
#include "TestSupport.h"

#include <fstream>
#include <map>
#include <set>
#include <sstream>

using namespace Zelvor;
namespace fs = std::filesystem;

namespace
{
  using Key = std::pair<std::string, int>; // sequence, charge

  // Library precursors of one simulated run, keyed by sequence and charge and split by the truth
  // table's presence flag; a precursor lands in exactly one of the two sets.
  struct Truth
  {
    std::set<Key> present, absent;
  };

  // Reads a tab-separated truth table. A file that cannot be opened makes the first getline fail,
  // so both sets come back empty, and the size checks in the tests then fail instead of passing
  // vacuously.
  Truth readTruth(const fs::path& path)
  {
    Truth t;
    std::ifstream in(path);
    std::string line;
    // Discards the header row so that only data rows are split.
    std::getline(in, line);
    while (std::getline(in, line))
    {
      std::vector<std::string> f;
      std::stringstream ss(line);
      for (std::string cell; std::getline(ss, cell, '\t');) f.push_back(cell);
      // The size check guards the reads of f[11] and f[12]. Only the exact text "1" counts as set:
      // "1" in column 12 files the row as present, and any other text files it as absent. The key
      // is column 1 together with column 3 parsed by std::stoi, which throws on a non-numeric
      // charge.
      if (f.size() < 14 || f[11] != "1") continue; // library precursors only
      (f[12] == "1" ? t.present : t.absent).insert({f[1], std::stoi(f[3])});
    }
    return t;
  }

  // Run A with the default absent share, run B (same library) with more precursors absent.
  struct SimulatedRuns
  {
    ZelvorTest::ScratchDir dir;
    fs::path a, b, tsv;
    Truth truth_a, truth_b;
    // Both simulations use seed 11 and write -out_tsv to the same library path, so the library.tsv
    // left behind comes from run B. The tests use that one file for both runs. Only the absent
    // fraction (0.2 versus 0.5) and the truth file differ.
    SimulatedRuns()
    {
      a = dir / "a.mzML";
      b = dir / "b.mzML";
      tsv = dir / "library.tsv";
      // Each tuple holds the mzML path, the absent fraction as command-line text and the truth
      // file name inside the scratch directory.
      for (const auto& [run, absent, truth] : {std::tuple{a, "0.2", "truth_a.tsv"}, std::tuple{b, "0.5", "truth_b.tsv"}})
      {
        const auto r = ZelvorTest::run({ZelvorTest::testBinary("DiaRunSimulator").string(), "-out_mzml", run.string(),
                                        "-out_tsv", tsv.string(), "-out_truth", (dir / truth).string(), "-seed", "11",
                                        "-absent_fraction", absent, "-windows", "8", "-gradient", "600",
                                        "-transitions", "900"});
        // A failed simulation is only recorded and construction goes on. The missing truth file
        // then yields empty sets, which trips checks such as ASSERT_GT on the absent count.
        EXPECT_EQ(r.exit_code, 0) << r.err;
      }
      truth_a = readTruth(dir / "truth_a.tsv");
      truth_b = readTruth(dir / "truth_b.tsv");
    }
  };

  // The function-local static builds both simulated runs once, on the first call, and every test
  // in this binary shares them through a const reference.
  const SimulatedRuns& runs()
  {
    static SimulatedRuns data;
    return data;
  }

  // Takes the arguments by value, so prepending the tool binary and appending -no_progress never
  // touches the caller's vector.
  ZelvorTest::ProcessResult runTool(std::vector<std::string> args)
  {
    args.insert(args.begin(), ZelvorTest::toolBinary("PrecursorEvidenceScreen").string());
    args.push_back("-no_progress");
    return ZelvorTest::run(args);
  }

  std::string describe(const ZelvorTest::ProcessResult& r) { return r.out + "\n" + r.err; }

  // Collects (sequence, charge) for each compound of a TSV transition list; a precursor listed
  // twice counts once.
  std::set<Key> keptTsv(const fs::path& path)
  {
    Glimra::LightTargetedExperiment list;
    TransitionTSVFile().convertTSVToTargetedExperiment(path.string(), FileTypes::TSV, list);
    std::set<Key> kept;
    for (const auto& c : list.compounds) kept.insert({c.sequence, c.charge});
    return kept;
  }

  // Counts how many keys of `of` appear in `kept`. For example, of = {a, b, c} and kept = {a, c,
  // d} gives 2.
  std::size_t countIn(const std::set<Key>& kept, const std::set<Key>& of)
  {
    std::size_t n = 0;
    for (const auto& k : of) n += kept.count(k);
    return n;
  }
} // namespace

TEST(PrecursorEvidenceScreen, KeepsPresentAndDropsAbsentPrecursors)
{
  const auto& d = runs();
  // Without enough absent precursors, the one-in-ten check below would pass trivially.
  ASSERT_GT(d.truth_a.absent.size(), 10u);
  ZelvorTest::ScratchDir dir;
  const fs::path out = dir / "kept.tsv";
  const auto r = runTool({"-in", d.a.string(), "-tr", d.tsv.string(), "-out", out.string()});
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_NE(r.out.find("Filtering run 1/1: " + d.a.string()), std::string::npos) << r.out;
  const auto kept = keptTsv(out);
  EXPECT_EQ(countIn(kept, d.truth_a.present), d.truth_a.present.size());
  // At most a tenth of the absent precursors may survive. For example, with 40 absent, 4 kept
  // passes and 5 fails.
  EXPECT_LE(countIn(kept, d.truth_a.absent) * 10, d.truth_a.absent.size()) << "most absent precursors are dropped";
  // Every kept precursor must be in the truth table, present or absent, so nothing outside the
  // library's precursors appears.
  EXPECT_EQ(kept.size(), countIn(kept, d.truth_a.present) + countIn(kept, d.truth_a.absent));
}

TEST(PrecursorEvidenceScreen, AnyAndAllAggregation)
{
  const auto& d = runs();
  // Run B must have fewer present precursors, or the 'all' check below would have nothing to tell
  // apart.
  ASSERT_LT(d.truth_b.present.size(), d.truth_a.present.size());
  ZelvorTest::ScratchDir dir;
  const fs::path any = dir / "any.tsv", all = dir / "all.tsv";
  // Two -in files without -split_file_input are two runs. No -aggregation_method is given here,
  // and the test treats this output as the 'any' result.
  auto r = runTool({"-in", d.a.string(), d.b.string(), "-tr", d.tsv.string(), "-out", any.string()});
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  r = runTool({"-in", d.a.string(), d.b.string(), "-tr", d.tsv.string(), "-out", all.string(), "-aggregation_method",
               "all"});
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  const auto kept_any = keptTsv(any), kept_all = keptTsv(all);
  // Present in B implies present in A (same draws, higher absent share).
  EXPECT_EQ(countIn(kept_any, d.truth_a.present), d.truth_a.present.size());
  EXPECT_EQ(countIn(kept_all, d.truth_b.present), d.truth_b.present.size());
  // only_a holds the precursors present in A but absent in B; 'any' keeps them and 'all' should
  // drop them.
  std::set<Key> only_a;
  for (const auto& k : d.truth_a.present)
    if (!d.truth_b.present.count(k)) only_a.insert(k);
  ASSERT_FALSE(only_a.empty());
  EXPECT_LE(countIn(kept_all, only_a) * 10, only_a.size()) << "'all' drops precursors seen in one run only";
  // Run A split into two files of its own windows is one run: any and all agree.
  const auto parts = ZelvorTest::splitRunByWindow(d.a, dir.path(), 2);
  const fs::path split_any = dir / "split_any.tsv", split_all = dir / "split_all.tsv";
  for (const auto& [out, method] : {std::pair{split_any, "any"}, std::pair{split_all, "all"}})
  {
    r = runTool({"-in", parts[0].string(), parts[1].string(), "-tr", d.tsv.string(), "-out", out.string(),
                 "-split_file_input", "-aggregation_method", method});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_NE(r.out.find("Filtering run 1/1"), std::string::npos) << r.out;
  }
  // A single run has nothing to aggregate over, so the two outputs must be byte-identical.
  EXPECT_EQ(ZelvorTest::readFile(split_any), ZelvorTest::readFile(split_all));
}

TEST(PrecursorEvidenceScreen, PqpOutputCarriesInputIdsAndReplacesExistingFile)
{
  const auto& d = runs();
  ZelvorTest::ScratchDir dir;
  const fs::path out = dir / "kept.pqp";
  // An existing library holding every precursor must not survive in the output.
  {
    Glimra::LightTargetedExperiment full;
    TransitionTSVFile().convertTSVToTargetedExperiment(d.tsv.string(), FileTypes::TSV, full);
    TransitionPQPFile().convertLightTargetedExperimentToPQP(out.string(), full);
  }
  const auto r = runTool({"-in", d.a.string(), "-tr", d.tsv.string(), "-out", out.string()});
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  // Maps each precursor id in the output PQP to its source id. The prefix check at 200 shows that
  // the source ids come from the input library.
  const auto ids = TransitionPQPFile::getPQPCurrentIDToTraMLIDMap(out.string(), "PRECURSOR");
  Glimra::LightTargetedExperiment kept;
  TransitionPQPFile().convertPQPToTargetedExperiment(out.string(), kept);
  EXPECT_EQ(ids.size(), kept.compounds.size());
  EXPECT_LT(kept.compounds.size(), d.truth_a.present.size() + d.truth_a.absent.size());
  for (const auto& [id, source] : ids)
  {
    EXPECT_TRUE(source.rfind("PEP_", 0) == 0 || source.rfind("iRT_", 0) == 0) << source;
  }
}

TEST(PrecursorEvidenceScreen, GrzpqOutputCarriesInputIdsAndReadsBack)
{
  const auto& d = runs();
  ZelvorTest::ScratchDir dir;
  const fs::path out = dir / "kept.grzpq", again = dir / "again.tsv";
  auto r = runTool({"-in", d.a.string(), "-tr", d.tsv.string(), "-out", out.string()});
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  Glimra::LightTargetedExperiment kept;
  GlimraLibraryIDNormalizer::SourceIDMapping mapping;
  // The mapping is filled alongside the read; at() throws for a compound without a source entry,
  // which fails the test.
  TransitionParquetFile().convertParquetToTargetedExperiment(out.string(), kept, &mapping);
  std::set<Key> keys;
  for (const auto& c : kept.compounds)
  {
    keys.insert({c.sequence, c.charge});
    const auto source = mapping.library_to_source_precursor.at(c.id);
    EXPECT_TRUE(source.rfind("PEP_", 0) == 0 || source.rfind("iRT_", 0) == 0) << source;
  }
  // The immediately invoked lambda screens the same inputs into TSV, so the GRZPQ archive and the
  // TSV must keep the same precursor set.
  EXPECT_EQ(keys, keptTsv([&] {
              const fs::path tsv = dir / "kept.tsv";
              EXPECT_EQ(runTool({"-in", d.a.string(), "-tr", d.tsv.string(), "-out", tsv.string()}).exit_code, 0);
              return tsv;
            }()));
  // The archive is a transition list the tool reads again: screening it keeps it whole.
  r = runTool({"-in", d.a.string(), "-tr", out.string(), "-out", again.string()});
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_EQ(keptTsv(again), keys);
}

TEST(PrecursorEvidenceScreen, FailuresWriteNoOutput)
{
  const auto& d = runs();
  ZelvorTest::ScratchDir dir;
  struct Case
  {
    std::string out;
    std::vector<std::string> extra;
    int code;
    std::string message;
  };
  // An unreachable minimum of supported precursors gives exit 11, and an output name without an
  // extension gives exit 10.
  const std::vector<Case> cases = {
    {"kept.tsv", {"-Algorithm:min_supported_precursors", "100000"}, 11, "fewer than Algorithm:min_supported_precursors=100000."},
    {"kept_no_extension", {}, 10, "Error: Could not determine transition output file type."},
  };
  for (const auto& c : cases)
  {
    std::vector<std::string> args = {"-in", d.a.string(), "-tr", d.tsv.string(), "-out", (dir / c.out).string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto r = runTool(args);
    EXPECT_EQ(r.exit_code, c.code) << describe(r);
    EXPECT_NE(describe(r).find(c.message), std::string::npos) << describe(r);
  }
  // Neither failing case may leave any entry in the scratch directory, not even a partial output.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0);
}

TEST(PrecursorEvidenceScreen, RescalesLibraryIonMobilityOnPasefData)
{
  ZelvorTest::ScratchDir dir;
  const fs::path mzml = dir / "im.mzML", tsv = dir / "im.tsv", scaled = dir / "scaled.tsv", out = dir / "kept.tsv";
  const auto sim = ZelvorTest::run({ZelvorTest::testBinary("DiaRunSimulator").string(), "-out_mzml", mzml.string(),
                                    "-out_tsv", tsv.string(), "-out_truth", (dir / "truth.tsv").string(), "-seed", "3",
                                    "-windows", "4", "-gradient", "300", "-transitions", "400", "-im"});
  ASSERT_EQ(sim.exit_code, 0) << sim.err;
  // The library's ion mobilities on another scale (divided by 1.25).
  Glimra::LightTargetedExperiment list;
  TransitionTSVFile().convertTSVToTargetedExperiment(tsv.string(), FileTypes::TSV, list);
  std::map<std::string, double> truth_im;
  for (auto& c : list.compounds)
  {
    // Records each compound's drift time under a "SEQUENCE/charge" key before scaling, for the
    // comparison at 286.
    truth_im[c.sequence + "/" + std::to_string(c.charge)] = c.drift_time;
    c.drift_time /= 1.25;
  }
  // Scales the transitions' precursor ion mobility as well, so compound and transition values stay
  // on the same scale.
  for (auto& t : list.transitions) t.precursor_im /= 1.25;
  TransitionTSVFile().convertLightTargetedExperimentToTSV(scaled.string(), list);

  const auto r = runTool({"-in", mzml.string(), "-tr", scaled.string(), "-out", out.string()});
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_NE(r.out.find("Auto-detected ion mobility/PASEF windows for run 1."), std::string::npos) << r.out;
  Glimra::LightTargetedExperiment kept;
  TransitionTSVFile().convertTSVToTargetedExperiment(out.string(), FileTypes::TSV, kept);
  ASSERT_FALSE(kept.compounds.empty());
  for (const auto& c : kept.compounds)
  {
    // The kept value must be back within 0.03 of the simulated one. For example, truth 1.00 is
    // stored as 0.80 and must come out between 0.97 and 1.03. A key missing from truth_im reads as
    // 0 through operator[], which fails the check rather than throwing.
    EXPECT_NEAR(c.drift_time, truth_im[c.sequence + "/" + std::to_string(c.charge)], 0.03) << c.id;
  }
  for (const auto& t : kept.transitions) EXPECT_GT(t.precursor_im, 0.5) << t.transition_name;
}

// An output that is the library or a run, by any name, is refused (exit 6) and both stay as
// they were.
TEST(PrecursorEvidenceScreenTool, OutputOverAnInputIsRefused)
{
  const auto& d = runs();
  ZelvorTest::ScratchDir dir;
  // Works on copies, so a refused run cannot alter the shared simulated files even if the refusal
  // failed.
  const fs::path library = dir / "library.tsv", run = dir / "a.mzML";
  fs::copy_file(d.tsv, library);
  fs::copy_file(d.a, run);
  // The symlink checks that a different path to the library is recognised as the same file.
  fs::create_symlink(library, dir / "library_link.tsv");
  const std::string library_text = ZelvorTest::readFile(library);
  const std::string run_text = ZelvorTest::readFile(run);
  struct Case
  {
    std::string name, out, input_option;
  };
  for (const auto& c : {Case{"-out = -tr", library.string(), "tr"},
                        Case{"-out a link to -tr", (dir / "library_link.tsv").string(), "tr"},
                        Case{"-out = -in", run.string(), "in"}})
  {
    const auto r = runTool({"-in", run.string(), "-tr", library.string(), "-out", c.out});
    EXPECT_EQ(r.exit_code, 6) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find("(parameter '-out') is the input"), std::string::npos) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find("(parameter '-" + c.input_option + "')"), std::string::npos) << c.name << ": " << r.err;
    // Byte comparison of both inputs after each refusal.
    EXPECT_EQ(ZelvorTest::readFile(library), library_text) << c.name;
    EXPECT_EQ(ZelvorTest::readFile(run), run_text) << c.name;
  }
}

// A full disk (here a file-size limit) ends with exit 5 naming the output and the cause, and
// leaves nothing behind, for each output format.
TEST(PrecursorEvidenceScreenTool, FullDiskIsAnOutputThatCannotBeWritten)
{
  const auto& d = runs();
  // Each format gets a fresh scratch directory, so leftovers of one format cannot hide another's.
  for (const std::string name : {"out.tsv", "out.pqp", "out.grzpq"})
  {
    ZelvorTest::ScratchDir dir;
    // Limits files to 4096 bytes so that writing the output fails partway.
    const auto r = ZelvorTest::runWithFileSizeLimit(
      4096, {ZelvorTest::toolBinary("PrecursorEvidenceScreen").string(), "-in", d.a.string(), "-tr", d.tsv.string(),
             "-out", (dir / name).string(), "-no_progress"});
    EXPECT_EQ(r.exit_code, 5) << name << ": " << r.err;
    EXPECT_NE(r.err.find("Error: Unable to write file (" + (dir / name).string()), std::string::npos)
      << name << ": " << r.err;
    // Nothing at all may remain in the directory after the failed write.
    EXPECT_TRUE(ZelvorTest::treeEntries(dir.path()).empty()) << name;
  }
}
