// The synthetic SILAC runs used by these tests, checked against their truth table by pymzml and pyteomics.
#include "TestSupport.h"

TEST(SilacRunGenerator, RunsMatchTruthByIndependentReaders)
{
  for (const std::string plex : {"2", "3"})
  {
    ZelvorTest::ScratchDir dir;
    const auto generated = ZelvorTest::run({ZelvorTest::testBinary("SilacRunGenerator").string(), dir.path().string(), plex, "2"});
    ASSERT_EQ(generated.exit_code, 0) << generated.err;
    const auto check = ZelvorTest::runPythonCheck("check_silac_runs.py", {dir.path().string(), plex});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("ok: "), std::string::npos) << check.out;
  }
}

#include <zelvor/analysis/quantitation/labeled/MS1LabeledFAIMS.h>
#include "LabeledWorkflowOptions.h"

#include <zelvor/analysis/id/IDMapper.h>
#include <zelvor/format/consensusxml/ConsensusXMLFile.h>
#include <zelvor/format/idxml/IdXMLFile.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/FeatureMap.h>

#include <fstream>
#include <map>
#include <set>

// Detection and identification mapping on a generated triplex run: every identification on a multiplet of
// two or more channels sits on the channel its labels name. (A single-channel multiplet cannot tell its
// channel from the data; the labels of its identifications decide that later.)
TEST(HeavyLightQuantGeneratedRun, IdentificationsLandOnTheirChannels)
{
  ZelvorTest::ScratchDir dir;
  ASSERT_EQ(ZelvorTest::run({ZelvorTest::testBinary("SilacRunGenerator").string(), dir.path().string(), "3", "1"}).exit_code, 0);
  Zelvor::LabeledQuantWorkflow workflow(ZelvorTest::workflowOptions("[][Lys4,Arg6][Lys8,Arg10]", {{"algorithm:charge", "2:4"}}));
  ZelvorTest::DetectedRun detected;
  ASSERT_NO_FATAL_FAILURE(ZelvorTest::detectRun1(workflow, dir.path(), detected));
  auto& [runs, ids, fixed, variable, multiplets, features, blacklist, centroided] = detected;
  Zelvor::IDMapper mapper;
  Zelvor::Param p = mapper.getDefaults();
  p.setValue("mz_reference", "peptide");
  mapper.setParameters(p);
  Zelvor::MS1LabeledFAIMS::annotate(
    [&mapper](Zelvor::FeatureMap& group, const Zelvor::PeptideIdentificationList& group_ids, const std::vector<Zelvor::ProteinIdentification>& r) {
      mapper.annotate(group, group_ids, r);
    },
    multiplets, features, ids, runs);
  std::size_t placed = 0;
  for (const auto& multiplet : multiplets)
  {
    if (multiplet.size() < 2) continue;
    for (const auto& id : multiplet.getPeptideIdentifications())
    {
      Zelvor::PeptideHit hit = id.getHits()[0];
      workflow.channels().stripLabels(hit);
      EXPECT_EQ(static_cast<int>(hit.getMetaValue("MS1Label:channel")), static_cast<int>(id.getMetaValue("map_index")) + 1)
        << hit.getMetaValue("MS1Label:labeled_sequence").toString();
      ++placed;
    }
  }
  // The identified complete triplets (three channels each): TAYIAK, QISFVK, LGLIEVQAPILSR.
  EXPECT_GE(placed, 9u);
}

// Two generated duplex runs end to end: the channels that the re-quantification measured reach the ratio step
// (the linked features carry their runs), so the ratios that rest on them are counted.
TEST(HeavyLightQuantGeneratedRun, RequantifiedChannelsAreCountedInTheRatios)
{
  ZelvorTest::ScratchDir dir;
  ASSERT_EQ(ZelvorTest::run({ZelvorTest::testBinary("SilacRunGenerator").string(), dir.path().string(), "2", "2"}).exit_code, 0);
  const auto result = ZelvorTest::run({ZelvorTest::toolBinary("HeavyLightQuant").string(), "-in", (dir / "run1.mzML").string(),
                                       (dir / "run2.mzML").string(), "-ids", (dir / "run1.idXML").string(), (dir / "run2.idXML").string(),
                                       "-labels", "[][Lys8,Arg10]", "-out_cxml", (dir / "out.consensusXML").string(), "-no_progress"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto requantified = result.out.find("Re-quantified ");
  ASSERT_NE(requantified, std::string::npos) << result.out;
  ASSERT_EQ(result.out.find("Re-quantified 0 channel(s)"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("Channel ratios from re-quantified channels: "), std::string::npos) << result.out;
}

namespace
{
  ZelvorTest::ProcessResult quantify(const ZelvorTest::ScratchDir& dir, const std::string& labels, const std::vector<std::string>& options = {})
  {
    std::vector<std::string> args = {ZelvorTest::toolBinary("HeavyLightQuant").string(), "-in", (dir / "run1.mzML").string(),
                                     (dir / "run2.mzML").string(), "-ids", (dir / "run1.idXML").string(), (dir / "run2.idXML").string(),
                                     "-labels", labels, "-out_cxml", (dir / "out.consensusXML").string(), "-no_progress"};
    args.insert(args.end(), options.begin(), options.end());
    return ZelvorTest::run(args);
  }
} // namespace

// 60 peptides, 40 of them identified in the first run only: with match between runs every one of the 40 takes
// its identification in the second run, with its ratio within 30 % (38 of them within 10 %); without it none does.
TEST(HeavyLightQuantGeneratedRun, MatchBetweenRunsTransfersKnownPeptides)
{
  ZelvorTest::ScratchDir dir;
  ASSERT_EQ(ZelvorTest::run({ZelvorTest::testBinary("SilacRunGenerator").string(), dir.path().string(), "2", "2", "7", "0", "--peptides", "60",
                             "--transfers", "40"})
              .exit_code,
            0);
  for (const auto& [mbr, transfers] : {std::make_pair(std::string("true"), 40), std::make_pair(std::string("false"), 0)})
  {
    const auto result = quantify(dir, "[][Lys8,Arg10]", {"-match_between_runs", mbr});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    if (mbr == "true") EXPECT_NE(result.out.find("Match between runs: 40 unidentified multiplet(s)"), std::string::npos) << result.out;
    // Every transfer is a peptide of the table; every ratio within 30 % (|log2| 0.4).
    const auto check = ZelvorTest::runPythonCheck("check_generated_ratios.py",
                                                  {dir.path().string(), (dir / "out.consensusXML").string(), std::to_string(transfers), "0.4"});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("transfers: " + std::to_string(transfers) + " "), std::string::npos) << check.out;
  }
}

// A deuterated channel (Dimethyl4) eluting 1.5 or 3 s before the light one: each channel is measured over its own
// elution, so the ratios stay within 10 % of the truth, as without the shift, also where the instrument merges
// centroids closer than 8 ppm (the light M+4 then lies in the Dimethyl4 peak). Triplex and SILAC sets: at least 98 %
// of the ratios within 10 % (the Dimethyl4 M+4 on the Dimethyl8 peak taken out by the peptide's formula, channels
// that two co-eluting peptides share split by their profiles). In every set each elution of a peptide is reported
// once per run (a second feature would count it twice).
TEST(HeavyLightQuantGeneratedRun, DeuteriumShiftLeavesRatiosTrue)
{
  struct Set
  {
    std::string plex, labels;
    bool dimethyl;
    std::string shift, resolution, max_log2_error, min_within_share; // "inf": no bound on single ratios
  };
  const std::string duplex = "[Dimethyl0][Dimethyl4]", triplex = "[Dimethyl0][Dimethyl4][Dimethyl8]";
  const std::string silac2 = "[][Lys8,Arg10]", silac3 = "[][Lys4,Arg6][Lys8,Arg10]";
  const std::vector<Set> sets = {
    {"2", duplex, true, "0", "0", "0.1375", "1"},     {"2", duplex, true, "1.5", "0", "0.1375", "1"},
    {"2", duplex, true, "1.5", "8", "0.1375", "1"},   {"2", duplex, true, "3", "8", "0.1375", "1"},
    {"3", triplex, true, "0", "0", "inf", "0.98"},    {"3", triplex, true, "0", "8", "inf", "0.98"},
    {"3", triplex, true, "1.5", "0", "inf", "0.98"},  {"3", triplex, true, "1.5", "8", "inf", "0.98"},
    {"3", triplex, true, "3", "0", "inf", "0.98"},    {"3", triplex, true, "3", "8", "inf", "0.98"},
    {"2", silac2, false, "0", "0", "inf", "0.98"},    {"2", silac2, false, "0", "8", "inf", "0.98"},
    {"3", silac3, false, "0", "0", "inf", "0.98"},    {"3", silac3, false, "0", "8", "inf", "0.98"},
  };
  for (const auto& set : sets)
  {
    const std::string label = set.labels + " shift " + set.shift + " resolution " + set.resolution;
    ZelvorTest::ScratchDir dir;
    std::vector<std::string> generate = {ZelvorTest::testBinary("SilacRunGenerator").string(), dir.path().string(), set.plex, "2", "7", "0",
                                         "--peptides", "60", "--deuterium-shift", set.shift, "--resolution", set.resolution};
    if (set.dimethyl) generate.push_back("--dimethyl");
    ASSERT_EQ(ZelvorTest::run(generate).exit_code, 0) << label;
    const auto result = quantify(dir, set.labels);
    ASSERT_EQ(result.exit_code, 0) << label << result.err;
    const auto check = ZelvorTest::runPythonCheck(
      "check_generated_ratios.py", {dir.path().string(), (dir / "out.consensusXML").string(), "0", set.max_log2_error, "-", set.min_within_share});
    EXPECT_EQ(check.exit_code, 0) << label << check.out << check.err;
  }
}

// Labels that the samples or the search do not fit: a warning the user sees, and exit 13 when no ratio is left.
TEST(HeavyLightQuantGeneratedRun, LabelMismatchesAreWarnedAndEmptyResultsFail)
{
  ZelvorTest::ScratchDir dir;
  ASSERT_EQ(ZelvorTest::run({ZelvorTest::testBinary("SilacRunGenerator").string(), dir.path().string(), "2", "2"}).exit_code, 0);
  struct Case
  {
    std::string labels;
    int exit_code;
    std::string warning;
    std::vector<std::string> options;
  };
  for (const auto& c : {Case{"[][Lys8]", 0, "does not name (Arg10)"}, Case{"[][Arg10]", 0, "does not name (Lys8)"},
                        // The search lacks these labels: refused (11), or with '-force' nothing to quantify (13).
                        Case{"[Dimethyl0][Dimethyl4]", 11, "do not contain the modification(s)"},
                        Case{"[Dimethyl0][Dimethyl4]", 13, "does not name (Arg10, Lys8)", {"-force"}}})
  {
    const auto result = quantify(dir, c.labels, c.options);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.labels << result.err;
    EXPECT_NE(result.err.find(c.warning), std::string::npos) << c.labels << result.err;
    if (c.exit_code != 0) EXPECT_FALSE(std::filesystem::exists(dir / "out.consensusXML")) << c.labels;
    std::filesystem::remove(dir / "out.consensusXML");
  }
}

// Triplex labels on duplex runs ('-force' past the search that lacks the medium labels): the medium channel, whose
// peaks hold only isotopes of the light one (Arg6 on its M+6, Lys4 near its M+4), is reported empty with a warning
// per run, and no multiplet carries a value for it.
TEST(HeavyLightQuantGeneratedRun, AChannelWithoutSignalInTheRunIsReportedEmpty)
{
  ZelvorTest::ScratchDir dir;
  ASSERT_EQ(ZelvorTest::run({ZelvorTest::testBinary("SilacRunGenerator").string(), dir.path().string(), "2", "2", "7", "0", "--peptides", "60"}).exit_code, 0);
  const auto result = quantify(dir, "[][Lys4,Arg6][Lys8,Arg10]", {"-force"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  for (const char* run : {"run1.mzML", "run2.mzML"})
  {
    EXPECT_NE(result.err.find("the channel 'Lys4Arg6' (channel 2 of '-labels [][Lys4,Arg6][Lys8,Arg10]') has no signal of its own in " +
                              (dir / run).string()),
              std::string::npos)
      << result.err;
  }
  Zelvor::ConsensusMap map;
  Zelvor::ConsensusXMLFile().load((dir / "out.consensusXML").string(), map);
  ASSERT_FALSE(map.empty());
  std::size_t medium = 0;
  for (const auto& feature : map)
    for (const auto& handle : feature.getFeatures()) medium += map.getColumnHeaders().at(handle.getMapIndex()).label == "Lys4Arg6" ? 1 : 0;
  EXPECT_EQ(medium, 0u);

  // The same runs with the duplex labels: no channel is called empty.
  const auto duplex = quantify(dir, "[][Lys8,Arg10]");
  ASSERT_EQ(duplex.exit_code, 0) << duplex.err;
  EXPECT_EQ(duplex.err.find("has no signal of its own"), std::string::npos) << duplex.err;
}

// Only the identifications of a peptide whose heavy channel has no signal: a feature is quantified, but no
// ratio; the run ends with 13 and writes nothing.
TEST(HeavyLightQuantGeneratedRun, NoRatioIsNoResult)
{
  ZelvorTest::ScratchDir dir;
  ASSERT_EQ(ZelvorTest::run({ZelvorTest::testBinary("SilacRunGenerator").string(), dir.path().string(), "2", "1"}).exit_code, 0);
  std::vector<Zelvor::ProteinIdentification> runs;
  Zelvor::PeptideIdentificationList ids, unpaired;
  Zelvor::IdXMLFile().load((dir / "run1.idXML").string(), runs, ids);
  for (const auto& id : ids)
  {
    if (id.getHits().front().getSequence().toUnmodifiedString() == "ITFGGPSDSTGSNQNGER") unpaired.push_back(id);
  }
  ASSERT_FALSE(unpaired.empty());
  Zelvor::IdXMLFile().store((dir / "unpaired.idXML").string(), runs, unpaired);
  const auto result = ZelvorTest::run({ZelvorTest::toolBinary("HeavyLightQuant").string(), "-in", (dir / "run1.mzML").string(), "-ids",
                                       (dir / "unpaired.idXML").string(), "-out_cxml", (dir / "out.consensusXML").string(), "-no_progress"});
  EXPECT_EQ(result.exit_code, 13) << result.out << result.err;
  EXPECT_NE(result.err.find("No multiplet was quantified by a ratio"), std::string::npos) << result.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "out.consensusXML"));
}

// Identifications that do not fit the run they are given with: a few are named in a warning and the run goes on;
// those of another run with the same scan numbering (most name an MS1 spectrum or a fragment spectrum of another
// precursor) refuse the run with 11 and the counts; a file without PSM is said to be one (4, an empty input).
TEST(HeavyLightQuantGeneratedRun, IdentificationsThatDoNotFitTheRun)
{
  ZelvorTest::ScratchDir dir;
  for (const auto& [folder, seed] : {std::make_pair(std::string("a"), std::string("7")), std::make_pair(std::string("b"), std::string("8"))})
  {
    ASSERT_EQ(ZelvorTest::run({ZelvorTest::testBinary("SilacRunGenerator").string(), (dir / folder).string(), "2", "1", seed, "0", "--peptides", "20"})
                .exit_code,
              0);
  }
  std::vector<Zelvor::ProteinIdentification> runs;
  Zelvor::PeptideIdentificationList ids;
  Zelvor::IdXMLFile().load((dir / "a" / "run1.idXML").string(), runs, ids);
  ASSERT_GT(ids.size(), 10u);
  // Two identifications name the run's first spectrum, an MS1 spectrum.
  Zelvor::PeptideIdentificationList two_on_ms1 = ids;
  for (std::size_t i = 0; i < 2; ++i) two_on_ms1[i].setSpectrumReference("controllerType=0 controllerNumber=1 scan=1");
  Zelvor::IdXMLFile().store((dir / "two_on_ms1.idXML").string(), runs, two_on_ms1);
  Zelvor::IdXMLFile().store((dir / "no_psm.idXML").string(), runs, {});

  struct Case
  {
    std::string what, spectra, identifications;
    int exit_code;
    std::vector<std::string> said;
  };
  const std::string total = std::to_string(ids.size());
  const std::vector<Case> cases = {
    {"a few name an MS1 spectrum", (dir / "a" / "run1.mzML").string(), (dir / "two_on_ms1.idXML").string(), 0,
     {"Warning: 2 of " + total + " identification(s) in", "2 name an MS1 spectrum"}},
    {"identifications of another run", (dir / "b" / "run1.mzML").string(), (dir / "a" / "run1.idXML").string(), 11,
     {"of " + total + " identification(s) in", "name an MS2 spectrum whose precursor m/z is not theirs", "Most identifications do not fit the run"}},
    {"a file without PSM", (dir / "a" / "run1.mzML").string(), (dir / "no_psm.idXML").string(), 4, {"holds no PSM"}},
  };
  for (const auto& c : cases)
  {
    const auto result = ZelvorTest::run({ZelvorTest::toolBinary("HeavyLightQuant").string(), "-in", c.spectra, "-ids", c.identifications, "-labels",
                                         "[][Lys8,Arg10]", "-out_cxml", (dir / "out.consensusXML").string(), "-no_progress"});
    EXPECT_EQ(result.exit_code, c.exit_code) << c.what << "\n" << result.err;
    for (const auto& text : c.said) EXPECT_NE(result.err.find(text), std::string::npos) << c.what << ": " << text << "\n" << result.err;
    EXPECT_EQ(std::filesystem::exists(dir / "out.consensusXML"), c.exit_code == 0) << c.what;
    std::filesystem::remove(dir / "out.consensusXML");
  }
}

// Match between runs on a byte copy of a run whose first 20 peptides are not identified in the copy: each
// transferred peptide takes in the copy exactly the source run's ratios, and no elution is reported twice. Their
// monoisotopic peaks may be missing near the apex (the detection finds their elution in parts, the apex one
// isotope high); the other runs' identifications guide the copy's multiplets as the source's own guide its ones
// (monoisotopic position, the formula's isotopes of lighter channels, shared channels).
TEST(HeavyLightQuantGeneratedRun, MatchBetweenRunsOnAByteCopyGivesTheSourceRatios)
{
  struct Case
  {
    std::string plex, labels;
    std::vector<std::string> options;
  };
  const std::vector<Case> cases = {
    {"2", "[Dimethyl0][Dimethyl4]", {"--dimethyl", "--missing-mono", "20"}},
    {"3", "[Dimethyl0][Dimethyl4][Dimethyl8]", {"--dimethyl"}},
    {"3", "[][Lys4,Arg6][Lys8,Arg10]", {"--missing-mono", "20"}},
  };
  for (const auto& c : cases)
  {
    ZelvorTest::ScratchDir dir;
    std::vector<std::string> generate = {ZelvorTest::testBinary("SilacRunGenerator").string(), dir.path().string(), c.plex, "1", "7", "0", "--peptides",
                                         "60", "--transfers", "20"};
    generate.insert(generate.end(), c.options.begin(), c.options.end());
    ASSERT_EQ(ZelvorTest::run(generate).exit_code, 0) << c.labels;
    std::filesystem::copy_file(dir / "run1.mzML", dir / "copy.mzML");
    std::vector<Zelvor::ProteinIdentification> runs;
    Zelvor::PeptideIdentificationList ids, copy_ids;
    Zelvor::IdXMLFile().load((dir / "run1.idXML").string(), runs, ids);
    // The first 20 peptides of the table are the transfers.
    std::set<std::string> transferred;
    std::ifstream table(dir / "peptides.tsv");
    std::string line;
    std::getline(table, line);
    while (transferred.size() < 20 && std::getline(table, line)) transferred.insert(line.substr(0, line.find('\t')));
    for (const auto& id : ids)
    {
      if (transferred.count(id.getHits().front().getSequence().toUnmodifiedString()) == 0) copy_ids.push_back(id);
    }
    ASSERT_LT(copy_ids.size(), ids.size());
    Zelvor::IdXMLFile().store((dir / "copy.idXML").string(), runs, copy_ids);
    const auto result =
      ZelvorTest::run({ZelvorTest::toolBinary("HeavyLightQuant").string(), "-in", (dir / "run1.mzML").string(), (dir / "copy.mzML").string(), "-ids",
                       (dir / "run1.idXML").string(), (dir / "copy.idXML").string(), "-labels", c.labels, "-match_between_runs", "true", "-out_cxml",
                       (dir / "out.consensusXML").string(), "-no_progress"});
    ASSERT_EQ(result.exit_code, 0) << c.labels << result.err;

    Zelvor::ConsensusMap map;
    Zelvor::ConsensusXMLFile().load((dir / "out.consensusXML").string(), map);
    const std::uint64_t channels = std::stoul(c.plex);
    std::size_t compared = 0;
    for (const auto& feature : map)
    {
      if (feature.getPeptideIdentifications().empty() || feature.getPeptideIdentifications().front().getHits().empty()) continue;
      const std::string sequence = feature.getPeptideIdentifications().front().getHits().front().getSequence().toUnmodifiedString();
      if (transferred.count(sequence) == 0) continue;
      std::map<std::uint64_t, double> column; // source channels, then the copy's
      for (const auto& handle : feature.getFeatures()) column[handle.getMapIndex()] = handle.getIntensity();
      ASSERT_EQ(column.size(), 2 * channels) << c.labels << " " << sequence;
      for (std::uint64_t k = 1; k < channels; ++k)
      {
        const double source = column[k] / column[0];
        EXPECT_NEAR(column[channels + k] / column[channels], source, 1e-6 * source) << c.labels << " " << sequence << " channel " << k + 1;
      }
      ++compared;
    }
    EXPECT_EQ(compared, transferred.size()) << c.labels;
    const auto check = ZelvorTest::runPythonCheck("check_generated_ratios.py", {dir.path().string(), (dir / "out.consensusXML").string()});
    EXPECT_EQ(check.exit_code, 0) << c.labels << check.out << check.err;
  }
}

// Denser runs (200 peptides, 33 of them identified in the first run only, match between runs, centroids merged at
// 8 ppm): each elution is reported once per run. In these sets one elution was found as partial multiplets whose
// channels do not nest, or quantified both by a run's own identification and by a transfer from the other run.
TEST(HeavyLightQuantGeneratedRun, DenserRunsReportEachElutionOnce)
{
  for (const auto& [seed, shift] : {std::make_pair(std::string("7"), std::string("0")), std::make_pair(std::string("6"), std::string("1.5"))})
  {
    ZelvorTest::ScratchDir dir;
    ASSERT_EQ(ZelvorTest::run({ZelvorTest::testBinary("SilacRunGenerator").string(), dir.path().string(), "3", "2", seed, "0", "--peptides", "200",
                               "--transfers", "33", "--deuterium-shift", shift, "--resolution", "8", "--dimethyl"})
                .exit_code,
              0);
    const auto result = quantify(dir, "[Dimethyl0][Dimethyl4][Dimethyl8]", {"-match_between_runs", "true"});
    ASSERT_EQ(result.exit_code, 0) << seed << result.err;
    const auto check = ZelvorTest::runPythonCheck("check_generated_ratios.py", {dir.path().string(), (dir / "out.consensusXML").string()});
    EXPECT_EQ(check.exit_code, 0) << "seed " << seed << " shift " << shift << "\n" << check.out << check.err;
  }
}
