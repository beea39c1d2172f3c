// Every setting a tool shows is read by its run: each registered tool runs with its defaults on a
// small input, and the framework lists the keys no code read (ZELVOR_UNREAD_PARAMETERS_FILE).
// A key may stay unread only when it is read on another road, named in the table.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>

using namespace ZelvorTest;

namespace
{
  // Keys (or key prefixes, ending in ":") read only on a road that the runs below do not take,
  // with that road.
  const std::map<std::string, std::string>& otherRoads()
  {
    // A plain name must equal a key exactly, while a name ending in ":" covers every key below
    // that section; the text beside each name is not used by the checks.
    static const std::map<std::string, std::string> roads = {
      {"ini", "read from the command line before the parameter file is merged"},
      {"log", "opened before the run, from the command line and parameter file"},
      {"write_ini", "write commands, handled before a run"},
      {"write_ctd", "write commands, handled before a run"},
      {"write_cwl", "write commands, handled before a run"},
      {"write_nested_cwl", "write commands, handled before a run"},
      {"write_json", "write commands, handled before a run"},
      {"write_nested_json", "write commands, handled before a run"},
      {"helphelp", "usage text, handled before a run"},
      {"help", "usage text, handled before a run"},
      {"force", "a common option, read by the tools whose checks it overrides"},
      // ReporterIonQuant: a run reads the section of the labelling its -type names (tmt11plex here).
      {"itraq4plex:", "a ReporterIonQuant run with -type itraq4plex"},
      {"itraq8plex:", "a ReporterIonQuant run with -type itraq8plex"},
      {"tmt1plex:", "a ReporterIonQuant run with -type tmt1plex"},
      {"tmt2plex:", "a ReporterIonQuant run with -type tmt2plex"},
      {"tmt6plex:", "a ReporterIonQuant run with -type tmt6plex"},
      {"tmt10plex:", "a ReporterIonQuant run with -type tmt10plex"},
      {"tmt16plex:", "a ReporterIonQuant run with -type tmt16plex"},
      {"tmt18plex:", "a ReporterIonQuant run with -type tmt18plex"},
    };
    return roads;
  }

  // For example "tmt6plex:" matches any key that starts with it, such as "tmt6plex:a", while
  // "help" matches only "help" itself.
  bool readOnAnotherRoad(const std::string& key)
  {
    for (const auto& [name, road] : otherRoads())
    {
      // name.back() needs a non-empty name; every name in the table has at least three characters.
      if (key == name || (name.back() == ':' && key.rfind(name, 0) == 0)) return true;
    }
    return false;
  }

  // Inputs shared by every road in the test process: a plain run with its library and an
  // ion-mobility run with its library, all written into one scratch folder by DiaRunSimulator.
  struct DiaInputs
  {
    ScratchDir dir;
    // grz stays empty until resultFile has run the pipeline once.
    fs::path run, library, im_run, im_library, grz;

    DiaInputs()
    {
      run = dir / "run.mzML";
      library = dir / "library.tsv";
      im_run = dir / "im_run.mzML";
      im_library = dir / "im_library.tsv";
      // Both simulations pass the same truth.tsv path; no road reads that file.
      simulate(run, library, {});
      simulate(im_run, im_library, {"-im"});
    }

    void simulate(const fs::path& mzml, const fs::path& tsv, const std::vector<std::string>& extra)
    {
      std::vector<std::string> args{testBinary("DiaRunSimulator").string(), "-out_mzml", mzml.string(), "-out_tsv",
                                    tsv.string(), "-out_truth", (dir / "truth.tsv").string(), "-windows", "8",
                                    "-gradient", "600", "-transitions", "1200", "-seed", "3"};
      args.insert(args.end(), extra.begin(), extra.end());
      const auto r = ZelvorTest::run(args);
      // A failed simulation only records an expectation failure; the test goes on, and the roads
      // that need these files then fail their own runs.
      EXPECT_EQ(r.exit_code, 0) << r.err;
    }
  };

  // As a function-local static, the inputs are simulated on first use, only if some road needs
  // them, and the scratch folder lives until the process ends.
  DiaInputs& diaInputs()
  {
    static DiaInputs inputs;
    return inputs;
  }

  // A result file of SweepPipeline, for the tools that read one (made once).
  fs::path resultFile()
  {
    DiaInputs& d = diaInputs();
    // The empty path marks the pipeline as not yet run; after the first call every later one
    // returns the stored path without running again, even if that first run failed.
    if (d.grz.empty())
    {
      const fs::path out = d.dir / "pipeline";
      const auto r = ZelvorTest::run({toolBinary("SweepPipeline").string(), "-in", d.run.string(), "-tr",
                                      d.library.string(), "-out_dir", out.string(), "-workflow:keep_intermediate_files",
                                      "true", "-threads", "2", "-no_progress"});
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      // The result is looked for inside the intermediates folder that the run above asked to keep.
      d.grz = out / "SweepPipeline_intermediates" / "workflow.grz";
    }
    return d.grz;
  }

  // A fresh copy of the result file, for the tools that update it in place.
  fs::path resultCopy(const fs::path& dir)
  {
    const fs::path copy = dir / "copy.grz";
    // overwrite_existing lets the function be called twice into the same folder, though each road
    // starts with a fresh one.
    fs::copy_file(resultFile(), copy, fs::copy_options::overwrite_existing);
    return copy;
  }

  using ArgumentsFor = std::function<std::vector<std::string>(const fs::path& out)>;

  // One way through a tool: its name, and the arguments of a run on a small input (options given
  // for inputs and outputs, and for what chooses the road).
  struct Road
  {
    std::string name;
    // Called with the road's fresh output folder; it may make inputs there first, and the test
    // then puts the binary before the arguments and -threads 2 -no_progress after them.
    ArgumentsFor arguments;
    int exit_code = 0; // what the run ends with on this input
  };

  // extra is appended after the fixed input, library and output options, so a road's own options
  // follow them.
  std::vector<std::string> pipelineRun(const fs::path& out, std::vector<std::string> extra)
  {
    std::vector<std::string> args{"-in", diaInputs().run.string(), "-tr", diaInputs().library.string(), "-out_dir",
                                  out.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // Two generated SILAC runs with their identifications and protein database (made once).
  const fs::path& silacRuns()
  {
    static ScratchDir dir;
    // Both statics are set up on the first call: the lambda runs the generator once, made exists
    // only to force that single call, and later calls just return the folder.
    static const bool made = [] {
      const auto r = ZelvorTest::run({testBinary("SilacRunGenerator").string(), dir.path().string(), "2", "2"});
      EXPECT_EQ(r.exit_code, 0) << r.err;
      return true;
    }();
    (void)made;
    return dir.path();
  }

  // The published SPS-MS3 TMT snippet with its search converted to mzIdentML (idconvert).
  std::vector<std::string> tmtRun(const fs::path& out, std::vector<std::string> extra)
  {
    const fs::path data = sharedData("tmt/ms3_tmt11_mouse");
    // copy_file without overwrite options throws on an existing target, which is fine here only
    // because each road's folder is fresh.
    fs::copy_file(data / "comet_reference/MS3_TMT11_Mouse_snip.pep.xml", out / "MS3_TMT11_Mouse_snip.pep.xml");
    // The converter writes into the road's folder, where -in_id below expects the .mzid next to
    // the copied pepXML.
    const auto converted =
      run({"/usr/bin/idconvert", (out / "MS3_TMT11_Mouse_snip.pep.xml").string(), "-o", out.string()});
    EXPECT_EQ(converted.exit_code, 0) << converted.err;
    // Because -type is tmt11plex, the other labelling sections are listed in otherRoads as read on
    // another road.
    std::vector<std::string> args{"-type", "tmt11plex", "-in", (data / "MS3_TMT11_Mouse_snip.mzML").string(),
                                  "-in_id", (out / "MS3_TMT11_Mouse_snip.mzid").string(), "-out", (out / "q.consensusXML").string(),
                                  "-out_mzTab", (out / "q.mzTab").string(), "-out_qpx", (out / "qpx").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // Two identifications with q-values, one of an entrapment protein, and their database.
  std::vector<std::string> entrapmentIdentifications(const fs::path& out)
  {
    writeFile(out / "ids.idXML", R"(<?xml version="1.0" encoding="UTF-8"?>
<IdXML version="1.5">
  <SearchParameters id="SP_0" db="" db_version="" taxonomy="" mass_type="monoisotopic" charges="" enzyme="trypsin" missed_cleavages="0" precursor_peak_tolerance="0" precursor_peak_tolerance_ppm="false" peak_mass_tolerance="0" peak_mass_tolerance_ppm="false"/>
  <IdentificationRun id="PI_0" identifier="run" date="" search_engine="S" search_engine_version="" search_parameters_ref="SP_0">
    <ProteinIdentification score_type="q-value" higher_score_better="false" significance_threshold="0"/>
    <PeptideIdentification score_type="q-value" higher_score_better="false" significance_threshold="0" RT="10" MZ="500" spectrum_reference="scan=1">
      <PeptideHit score="0.001" rank="1" sequence="PEPTIDEK" charge="2" protein_refs="acc:PROT_A"/>
    </PeptideIdentification>
    <PeptideIdentification score_type="q-value" higher_score_better="false" significance_threshold="0" RT="20" MZ="510" spectrum_reference="scan=2">
      <PeptideHit score="0.005" rank="1" sequence="PEPTLDEK" charge="2" protein_refs="acc:ENTRAP_PROT_A"/>
    </PeptideIdentification>
  </IdentificationRun>
</IdXML>
)");
    // The FASTA holds both proteins, so each hit's sequence occurs in the database: PEPTIDEK in
    // the first entry and PEPTLDEK in the second.
    writeFile(out / "db.fasta", ">PROT_A\nMKPEPTIDEKAAR\n>ENTRAP_PROT_A\nMKPEPTLDEKAAR\n");
    // This maker takes no extra options, so it already fits ArgumentsFor and sits in the table
    // without a lambda.
    return {"-in", (out / "ids.idXML").string(), "-database", (out / "db.fasta").string(), "-out",
            (out / "fdp.tsv").string()};
  }

  std::vector<std::string> silacQuantification(const fs::path& out, std::vector<std::string> extra)
  {
    // The SILAC runs are shared by all roads and tools, while this road's outputs go into its own
    // folder.
    const fs::path& runs = silacRuns();
    std::vector<std::string> args{"-in", (runs / "run1.mzML").string(), (runs / "run2.mzML").string(), "-ids",
                                  (runs / "run1.idXML").string(), (runs / "run2.idXML").string(), "-fasta",
                                  (runs / "proteins.fasta").string(), "-out_cxml", (out / "q.consensusXML").string(),
                                  "-out", (out / "q.mzTab").string(), "-out_qpx", (out / "qpx").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // The roads of each tool; a key counts as read when some road read it.
  const std::map<std::string, std::vector<Road>>& toolRoads()
  {
    // The table is built on first use, and its lambdas run only when a road is taken, so the
    // shared inputs are made only when a road needs them.
    static const std::map<std::string, std::vector<Road>> roads = {
      {"SweepPipeline",
       {{"defaults", [](const fs::path& out) { return pipelineRun(out, {}); }},
        {"Parquet working archive, cached runs",
         [](const fs::path& out) {
           // Each road after the defaults adds the options that take the tool another way, so keys
           // read only on that way get a chance to be read.
           return pipelineRun(out, {"-workflow:working_format", "parquet", "-TargetedDataExtraction:readOptions",
                                    "cache", "-Export:parquet:run", "true"});
         }},
        {"ion-mobility run",
         [](const fs::path& out) {
           return std::vector<std::string>{"-in", diaInputs().im_run.string(), "-tr", diaInputs().im_library.string(),
                                           "-out_dir", out.string()};
         }},
        {"calibrant prefilter",
         [](const fs::path& out) {
           return pipelineRun(out, {"-TargetedDataExtraction:Calibration:auto_irt:prefilter:enabled", "true"});
         }},
        {"B-spline RT model",
         [](const fs::path& out) {
           return pipelineRun(out, {"-TargetedDataExtraction:Calibration:RTNormalization:alignmentMethod", "b_spline"});
         }},
        {"LOWESS RT model",
         [](const fs::path& out) {
           return pipelineRun(out, {"-TargetedDataExtraction:Calibration:RTNormalization:alignmentMethod", "lowess"});
         }},
        {"predicted library (FASTA input; the prediction models are missing here, exit 14)",
         [](const fs::path& out) {
           const fs::path fasta = out / "proteins.fasta";
           // A one-protein FASTA written into the road's folder takes the place of the library as
           // -tr.
           writeFile(fasta, ">sp|P1|ONE\nMKTAYIAKQRQISFVKSHFSRQLEERLGLIEVQAPILSRVGDGTQDNLSGAEK\n");
           std::vector<std::string> args{"-in", diaInputs().run.string(), "-tr", fasta.string(), "-out_dir",
                                         out.string()};
           return args;
         },
         14}}},
      {"TargetedMapSlicer",
       {{"defaults",
         [](const fs::path& out) {
           return std::vector<std::string>{"-in", diaInputs().run.string(), "-tr", diaInputs().library.string(),
                                           "-out", (out / "maps.xipm").string()};
         }},
        {"ion-mobility run",
         [](const fs::path& out) {
           return std::vector<std::string>{"-in", diaInputs().im_run.string(), "-tr", diaInputs().im_library.string(),
                                           "-out", (out / "maps.xipm").string()};
         }},
        {"B-spline RT model",
         [](const fs::path& out) {
           return std::vector<std::string>{"-in", diaInputs().run.string(), "-tr", diaInputs().library.string(),
                                           "-out", (out / "maps.xipm").string(),
                                           "-Calibration:RTNormalization:alignmentMethod", "b_spline"};
         }},
        {"calibrant prefilter",
         [](const fs::path& out) {
           return std::vector<std::string>{"-in", diaInputs().run.string(), "-tr", diaInputs().library.string(),
                                           "-out", (out / "maps.xipm").string(),
                                           "-Calibration:auto_irt:prefilter:enabled", "true"};
         }},
        {"LOWESS RT model",
         [](const fs::path& out) {
           return std::vector<std::string>{"-in", diaInputs().run.string(), "-tr", diaInputs().library.string(),
                                           "-out", (out / "maps.xipm").string(),
                                           "-Calibration:RTNormalization:alignmentMethod", "lowess"};
         }}}},
      {"PrecursorEvidenceScreen",
       {{"defaults",
         [](const fs::path& out) {
           return std::vector<std::string>{"-in", diaInputs().run.string(), "-tr", diaInputs().library.string(),
                                           "-out", (out / "screened.tsv").string()};
         }}}},
      {"ResultRescorer",
       {{"defaults", [](const fs::path& out) { return std::vector<std::string>{"-in", resultCopy(out).string()}; }}}},
      {"ResultInference",
       {{"defaults", [](const fs::path& out) { return std::vector<std::string>{"-in", resultCopy(out).string()}; }}}},
      {"ResultTableExport",
       {{"defaults",
         [](const fs::path& out) {
           return std::vector<std::string>{"-in", resultFile().string(), "-out_dir", (out / "tables").string()};
         }},
        {"feature-score tables",
         [](const fs::path& out) {
           // The second road asks for the parquet feature-score tables, so the keys only that
           // export reads are checked too.
           return std::vector<std::string>{"-in", resultFile().string(), "-out_dir", (out / "tables").string(),
                                           "-parquet:run", "true"};
         }}}},
      {"ReporterIonQuant",
       {{"defaults", [](const fs::path& out) { return tmtRun(out, {}); }},
        {"picked protein FDR", [](const fs::path& out) { return tmtRun(out, {"-picked_fdr", "true"}); }},
        {"Bayesian protein inference (the search has no decoys to make probabilities of: exit 8)",
         [](const fs::path& out) { return tmtRun(out, {"-inference_method", "bayesian"}); }, 8}}},
      {"HeavyLightQuant", {{"defaults", [](const fs::path& out) { return silacQuantification(out, {}); }}}},
      {"FdpEstimator", {{"defaults", entrapmentIdentifications}}},
      {"WindowMetrics",
       {{"defaults",
         [](const fs::path& out) {
           // WindowMetrics and MobilityCentroider both read the same shared .d folder.
           return std::vector<std::string>{"-in", sharedData("timstof/diaPASEF.d").string(), "-out",
                                           (out / "runs.tsv").string(), "-out_windows", (out / "windows.tsv").string(),
                                           "-out_mzqc", (out / "runs.mzQC").string()};
         }}}},
      {"ExtendedFastaBuilder",
       {{"defaults",
         [](const fs::path& out) {
           return std::vector<std::string>{"-in", sharedData("uniprot/P04406_GAPDH.xml").string(), "-out",
                                           (out / "db.peff").string()};
         }}}},
      {"MobilityCentroider",
       {{"defaults",
         [](const fs::path& out) {
           return std::vector<std::string>{"-in", sharedData("timstof/diaPASEF.d").string(), "-out",
                                           (out / "picked.mzML").string()};
         }}}},
      {"HillTraceDetector",
       {{"defaults",
         [](const fs::path& out) {
           return std::vector<std::string>{"-in", sharedData("dda_yeast/SmallCalibratible_Yeast.mzML").string(),
                                           "-out", (out / "features.featureXML").string()};
         }}}},
      {"MapTableConverter",
       {{"defaults",
         [](const fs::path& out) {
           // MapTableConverter needs a featureXML first, so HillTraceDetector is run into the
           // road's folder to make one.
           const auto made = run({toolBinary("HillTraceDetector").string(), "-in",
                                  sharedData("dda_yeast/SmallCalibratible_Yeast.mzML").string(), "-out",
                                  (out / "features.featureXML").string(), "-no_progress"});
           EXPECT_EQ(made.exit_code, 0) << made.err;
           return std::vector<std::string>{"-in", (out / "features.featureXML").string(), "-out",
                                           (out / "tables").string()};
         }}}},
      {"KeyedTableCompare",
       {{"defaults",
         [](const fs::path& out) {
           // Only the argument list of silacQuantification is reused: HeavyLightQuant is run here
           // to make its parquet output, and both inputs of the comparison are that one table.
           const auto quantified = silacQuantification(out, {});
           std::vector<std::string> args{toolBinary("HeavyLightQuant").string()};
           args.insert(args.end(), quantified.begin(), quantified.end());
           args.push_back("-no_progress");
           const auto r = run(args);
           EXPECT_EQ(r.exit_code, 0) << r.err;
           // The table is looked for inside the qpx folder passed as -out_qpx.
           const std::string table = (out / "qpx" / "quantms.psm.parquet").string();
           return std::vector<std::string>{"-in1", table, "-in2", table};
         }}}},
    };
    return roads;
  }

  // Empty lines are dropped and the set removes duplicate keys; a file that cannot be opened gives
  // an empty set, though the test checks that the file exists first.
  std::set<std::string> readLines(const fs::path& path)
  {
    std::set<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
      if (!line.empty()) lines.insert(line);
    return lines;
  }

  class SettingsRead : public ::testing::TestWithParam<std::string>
  {
  };
} // namespace

TEST_P(SettingsRead, EveryShownKeyIsReadByARun)
{
  const std::string tool = GetParam();
  // Every registered tool must have an entry in toolRoads, so a newly registered tool fails here
  // until its roads are added.
  ASSERT_TRUE(toolRoads().count(tool)) << tool << " is registered but has no run in this test's table";
  // Holds the keys left unread by every road so far; a key drops out as soon as any road reads it.
  std::set<std::string> unread_on_every_road;
  // Marks that no road has run yet, so the first road's list is taken whole instead of being
  // intersected with an empty set.
  bool first = true;
  for (const Road& road : toolRoads().at(tool))
  {
    ScratchDir out;
    std::vector<std::string> args = road.arguments(out.path());
    args.insert(args.begin(), toolBinary(tool).string());
    args.insert(args.end(), {"-threads", "2", "-no_progress"});
    const fs::path unread_file = out / "unread.txt";
    // The framework writes the keys no code read to the file named by
    // ZELVOR_UNREAD_PARAMETERS_FILE; the path lies in the road's own folder, so runs never share
    // it.
    const auto r = run(args, {{"ZELVOR_UNREAD_PARAMETERS_FILE", unread_file.string()}});
    // A road must end with its expected code before its list is used, and a mismatch stops this
    // tool's test.
    ASSERT_EQ(r.exit_code, road.exit_code) << road.name << "\n" << r.out << r.err;
    ASSERT_TRUE(fs::exists(unread_file)) << "the framework wrote no list of unread keys";
    std::set<std::string> unread = readLines(unread_file);
    // For example, if the first road leaves {a, b} unread and the second {b, c}, only b stays
    // unread on every road.
    if (!first)
    {
      std::set<std::string> both;
      for (const auto& key : unread)
        if (unread_on_every_road.count(key)) both.insert(key);
      unread.swap(both);
    }
    unread_on_every_road.swap(unread);
    first = false;
  }
  std::string listed;
  // Keys that otherRoads covers are left out, and every other key still unread is reported on its
  // own line.
  for (const auto& key : unread_on_every_road)
    if (!readOnAnotherRoad(key)) listed += "\n  " + key;
  EXPECT_TRUE(listed.empty()) << tool << " shows keys that no run read:" << listed;
}

// This instantiation has no name generator, so gtest numbers its cases instead of naming them
// after the tool.
INSTANTIATE_TEST_SUITE_P(Registry, SettingsRead, ::testing::ValuesIn(registeredTools()));
