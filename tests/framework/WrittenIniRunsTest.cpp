// What -write_ini shows is what a run uses: every registered tool, run on the parameter file it
// wrote, writes the same outputs, byte for byte, as the same run without it.
#include "CompareCases.h"
#include "IdentificationFixtures.h"
#include "TestSupport.h"

#include <zelvor/chemistry/AASequence.h>
#include <zelvor/format/featurexml/FeatureXMLFile.h>
#include <zelvor/format/idxml/IdXMLFile.h>
#include <zelvor/kernel/PeptideIdentification.h>
#include <zelvor/kernel/ProteinIdentification.h>

#include <algorithm>
#include <functional>
#include <set>

namespace fs = std::filesystem;
using namespace Zelvor;

namespace
{
  // Search hits on targets and on their entrapment twins, by q-value.
  void writeEntrapmentHits(const fs::path& path)
  {
    // The run and every identification use q-values, where lower is better, so each hit's score is
    // read as a q-value.
    ProteinIdentification run;
    run.setIdentifier("search");
    run.setScoreType("q-value");
    run.setHigherScoreBetter(false);
    PeptideIdentificationList identifications;
    const std::vector<std::pair<std::string, std::string>> hits = {
      {"PEPTIDEK", "P1"}, {"GAGAGAK", "ENTRAP_P1"}, {"SAMPLER", "P2"}, {"DCDCDCR", "ENTRAP_P2"}, {"LLLLLLK", "P2"}};
    // The scores rise by 0.002 in list order: 0.001 for PEPTIDEK, 0.003, 0.005, 0.007, and 0.009
    // for LLLLLLK.
    double q = 0.001;
    for (const auto& [sequence, protein] : hits)
    {
      PeptideIdentification id;
      id.setIdentifier("search");
      id.setScoreType("q-value");
      id.setHigherScoreBetter(false);
      PeptideHit hit(q, 1, 2, AASequence::fromString(sequence));
      hit.addPeptideEvidence(PeptideEvidence(protein));
      id.insertHit(hit);
      identifications.push_back(id);
      q += 0.002;
    }
    IdXMLFile().store(path.string(), {run}, identifications);
  }

  struct Row
  {
    std::string tool;
    // The run's arguments, writing its outputs into the given folder.
    std::function<std::vector<std::string>(const fs::path&)> arguments;
    // The expected exit code applies to both the plain run and the run on the written ini.
    int exit_code = 0;
    // The run's output is (also) its report on standard output, compared without the closing time line.
    bool report = false;
  };

  // Tools whose written-ini runs are checked beside their own tests, on the data those build.
  const std::set<std::string> checked_elsewhere = {"SweepPipeline",   "TargetedMapSlicer", "PrecursorEvidenceScreen",
                                                   "ResultRescorer",  "ResultInference",   "ResultTableExport",
                                                   "HeavyLightQuant"};
} // namespace

TEST(WrittenIni, EveryToolRunsTheSameOnItsWrittenIni)
{
  ZELVOR_REQUIRE_SHARED_DATA(yeast, "dda_yeast/SmallCalibratible_Yeast.mzML");
  ZELVOR_REQUIRE_SHARED_DATA(dia_pasef, "timstof/diaPASEF.mzML.gz");
  ZELVOR_REQUIRE_SHARED_DATA(itraq, "tmt/itraq4_msnbase");
  ZELVOR_REQUIRE_SHARED_DATA(uniprot, "uniprot/P04406_GAPDH.xml");
  ZelvorTest::ScratchDir dir;
  const fs::path features = dir / "in.featureXML";
  FeatureXMLFile().store(features.string(), ZelvorTest::makeFeatureMap());
  const fs::path hits = dir / "hits.idXML";
  writeEntrapmentHits(hits);
  // Turns a path into the string form used in the argument lists.
  const auto in = [](const fs::path& path) { return path.string(); };

  // KeyedTableCompare has two rows. The second row writes no files, is expected to exit with 11,
  // and is compared by its report on standard output.
  const std::vector<Row> rows = {
    {"ReporterIonQuant",
     [&](const fs::path& out) {
       return std::vector<std::string>{"-type", "itraq4plex", "-in", in(itraq / "dummyiTRAQ.mzXML"), "-in_id",
                                       in(itraq / "dummyiTRAQ.mzid"), "-out", in(out / "out.consensusXML"),
                                       "-out_mzTab", in(out / "out.mzTab")};
     }},
    {"WindowMetrics",
     [&](const fs::path& out) {
       return std::vector<std::string>{"-in", in(dia_pasef), "-out", in(out / "runs.tsv"), "-out_windows",
                                       in(out / "windows.tsv"), "-out_mzqc", in(out / "run.mzQC")};
     }},
    {"FdpEstimator",
     [&](const fs::path& out) { return std::vector<std::string>{"-in", in(hits), "-out", in(out / "fdp.tsv")}; }},
    {"ExtendedFastaBuilder",
     [&](const fs::path& out) { return std::vector<std::string>{"-in", in(uniprot), "-out", in(out / "db.peff")}; }},
    {"MapTableConverter",
     [&](const fs::path& out) { return std::vector<std::string>{"-in", in(features), "-out", in(out / "map.parquet")}; }},
    {"MobilityCentroider",
     [&](const fs::path& out) { return std::vector<std::string>{"-in", in(dia_pasef), "-out", in(out / "picked.mzML")}; }},
    {"HillTraceDetector",
     [&](const fs::path& out) {
       return std::vector<std::string>{"-in", in(yeast), "-out", in(out / "yeast.featureXML"), "-out_tsv",
                                       in(out / "yeast.tsv")};
     }},
    {"KeyedTableCompare",
     [&](const fs::path& out) {
       return std::vector<std::string>{"-in1", ZelvorTest::compareCase("base"), "-pk", "id", "-out_tsv",
                                       in(out / "base.tsv")};
     }},
    {"KeyedTableCompare",
     [&](const fs::path&) {
       return std::vector<std::string>{"-in1", ZelvorTest::compareCase("base"), "-in2",
                                       ZelvorTest::compareCase("within_ratio"), "-pk", "id"};
     },
     11, true},
  };

  // Every registered tool must have a row here or be in the set checked elsewhere, so a newly
  // registered tool fails this test until it gets a row.
  for (const std::string& tool : ZelvorTest::registeredTools())
    EXPECT_TRUE(checked_elsewhere.count(tool) ||
                std::any_of(rows.begin(), rows.end(), [&](const Row& row) { return row.tool == tool; }))
      << tool << " has no written-ini run";

  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.tool);
    const fs::path ini = dir / (row.tool + ".ini");
    // Writes the tool's parameter file once; that file is then used by the run with the ini.
    const auto written = ZelvorTest::run({ZelvorTest::toolBinary(row.tool).string(), "-write_ini", ini.string()});
    ASSERT_EQ(written.exit_code, 0) << written.err;
    // Index 0 holds the plain run's files and index 1 the files of the run on the written ini,
    // keyed by file name.
    std::map<std::string, std::string> results[2];
    for (int with_ini = 0; with_ini < 2; ++with_ini)
    {
      // Separate folders keep the two runs from overwriting each other's outputs.
      const fs::path out = dir / row.tool / (with_ini ? "ini" : "plain");
      fs::create_directories(out);
      std::vector<std::string> args = {ZelvorTest::toolBinary(row.tool).string()};
      // Both runs get the same explicit arguments, so the only difference between them is the
      // written ini.
      if (with_ini) args.insert(args.end(), {"-ini", ini.string()});
      const auto given = row.arguments(out);
      args.insert(args.end(), given.begin(), given.end());
      args.insert(args.end(), {"-no_progress", "-test"});
      const auto r = ZelvorTest::run(args);
      ASSERT_EQ(r.exit_code, row.exit_code) << (with_ini ? "with its ini\n" : "\n") << r.err;
      results[with_ini] = ZelvorTest::folderContents(out);
      // Cuts the report at the "<tool> took" line. If that line is missing, find gives npos and
      // the whole output is kept.
      if (row.report) results[with_ini]["standard output"] = r.out.substr(0, r.out.find(row.tool + " took"));
    }
    // If the plain run wrote nothing, the comparison below would pass without checking anything.
    ASSERT_FALSE(results[0].empty());
    for (const auto& [file, bytes] : results[0])
      EXPECT_TRUE(results[1].count(file) && results[1].at(file) == bytes)
        << file << ": the run on its written ini writes it otherwise";
    // The file-by-file loop only finds files that are missing or differ in the ini run; comparing
    // the counts also catches extra files.
    EXPECT_EQ(results[0].size(), results[1].size()) << "the run on its written ini writes other files";
  }
}
