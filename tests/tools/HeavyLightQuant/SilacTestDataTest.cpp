// The real K+8 SILAC run (SilacTest.mzML) with its pair table: label masses, label recognition and the
// identifications of the run with references repaired from the run's MS2 spectra.
#include "LabeledWorkflowOptions.h"

#include <zelvor/base/Exception.h>
#include <zelvor/format/consensusxml/ConsensusXMLFile.h>
#include <zelvor/format/idxml/IdXMLFile.h>
#include <zelvor/format/mzml/MzMLFile.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/FeatureMap.h>

#include "TestSupport.h"

#include <sstream>

using namespace Zelvor;

namespace
{
  struct PairRow
  {
    std::string modified_sequence;
    std::string label;
    double mass;
    double rt_minutes;
    int charge;
  };

  std::vector<PairRow> readPairTable(const std::filesystem::path& path)
  {
    std::istringstream in(ZelvorTest::readFile(path));
    std::string line;
    std::getline(in, line);
    std::vector<PairRow> rows;
    while (std::getline(in, line))
    {
      std::vector<std::string> cells;
      std::istringstream fields(line);
      std::string cell;
      while (std::getline(fields, cell, '\t')) cells.push_back(cell);
      rows.push_back({cells[1], cells[2], std::stod(cells[3]), std::stod(cells[4]), std::stoi(cells[5])});
    }
    return rows;
  }

  // The table's sequence notation ("M(Oxidation)", "K(Label:13C(6)15N(2))") is the one AASequence reads.
  PeptideIdentification identification(const PairRow& row)
  {
    PeptideIdentification id;
    id.setRT(row.rt_minutes * 60.0);
    id.setIdentifier("search");
    id.setScoreType("Posterior Error Probability");
    id.setHigherScoreBetter(false);
    id.insertHit(PeptideHit(0.001, 1, row.charge, AASequence::fromString(row.modified_sequence)));
    return id;
  }

  // The table's four forms as one search of the run: each with the reference of the MS2 scan that
  // identified its charge state (z=3: scan 23920; z=4: scan 23891) and the table's retention time.
  void writeRunIdentifications(const std::filesystem::path& path, const std::vector<PairRow>& rows, const std::string& scan_prefix = "scan=")
  {
    ProteinIdentification run;
    run.setIdentifier("search");
    run.getSearchParameters().variable_modifications = {"Oxidation (M)", "Label:13C(6)15N(2) (K)"};
    run.setPrimaryMSRunPath({"SilacTest.mzML"});
    ProteinHit protein;
    protein.setAccession("sp|P01027|CO3_MOUSE");
    protein.setMetaValue("target_decoy", "target");
    run.getHits().push_back(protein);
    PeptideIdentificationList ids;
    for (const auto& row : rows)
    {
      PeptideIdentification id = identification(row);
      id.setSpectrumReference("controllerType=0 controllerNumber=1 " + scan_prefix + (row.charge == 3 ? "23920" : "23891"));
      PeptideHit hit = id.getHits().front();
      hit.setMetaValue("target_decoy", "target");
      PeptideEvidence evidence;
      evidence.setProteinAccession("sp|P01027|CO3_MOUSE");
      hit.setPeptideEvidences({evidence});
      id.setHits({hit});
      ids.push_back(id);
    }
    IdXMLFile().store(path.string(), {run}, ids);
  }

  // Heavy over light of the identified features of one charge state of the pair, at the table's light
  // monoisotopic m/z (z=3 1125.914, z=4 844.687).
  std::vector<double> pairRatios(const std::filesystem::path& consensus, int charge)
  {
    const double light_mz = charge == 3 ? 1125.914 : 844.687;
    ConsensusMap map;
    ConsensusXMLFile().load(consensus.string(), map);
    std::vector<double> ratios;
    for (const auto& feature : map)
    {
      if (feature.getPeptideIdentifications().empty() || feature.getCharge() != charge) continue;
      std::map<std::uint64_t, const FeatureHandle*> by_channel;
      for (const auto& handle : feature.getFeatures()) by_channel[handle.getMapIndex() % 2] = &handle;
      if (by_channel.size() != 2 || std::abs(by_channel[0]->getMZ() - light_mz) > 0.005) continue;
      ratios.push_back(by_channel[1]->getIntensity() / by_channel[0]->getIntensity());
    }
    return ratios;
  }

  // Heavy over light by independent XIC sums of the pair's peaks in the run's MS1 spectra. z=3: isotopes 0 to 2
  // within 6 ppm over all nine spectra (0.233 with isotopes 0 to 5; 0.274 with the first two alone, of which
  // the light monoisotopic peak shows once).
  constexpr double Z4_XIC_RATIO = 0.407;
  constexpr double Z3_XIC_RATIO = 0.228;
} // namespace

TEST(HeavyLightQuantSilacTestData, LabelsAndIdentificationsOfTheRun)
{
  ZELVOR_REQUIRE_SHARED_DATA(spectra, "silac/SilacTest.mzML");
  ZELVOR_REQUIRE_SHARED_DATA(table, "silac/SilacTest.identifications.tsv");
  const auto rows = readPairTable(table);
  ASSERT_EQ(rows.size(), 4u);

  ZelvorTest::ScratchDir dir;
  ProteinIdentification run;
  run.setIdentifier("search");
  run.getSearchParameters().variable_modifications = {"Oxidation (M)", "Label:13C(6)15N(2) (K)"};
  run.setPrimaryMSRunPath({"SilacTest.mzML"});
  PeptideIdentificationList z3 = {identification(rows[0]), identification(rows[1])}; // light and heavy, z=3
  IdXMLFile().store((dir / "z3.idXML").string(), {run}, z3);
  PeptideIdentificationList z4 = {identification(rows[2])};
  IdXMLFile().store((dir / "z4.idXML").string(), {run}, z4);

  LabeledQuantWorkflow workflow(ZelvorTest::workflowOptions("[][Lys8]"));
  // Our masses agree with the table's; the heavy form is one Lys8 heavier.
  for (const auto& row : rows)
  {
    EXPECT_NEAR(AASequence::fromString(row.modified_sequence).getMonoWeight(), row.mass, 1e-4) << row.modified_sequence;
    PeptideHit hit(0.001, 1, row.charge, AASequence::fromString(row.modified_sequence));
    workflow.channels().stripLabels(hit);
    EXPECT_EQ(static_cast<int>(hit.getMetaValue("MS1Label:channel")), row.label == "heavy" ? 2 : 1);
    EXPECT_EQ(hit.getMetaValue("MS1Label:removed_labels").toString(), row.label == "heavy" ? "Lys8" : "none");
    EXPECT_EQ(hit.getSequence().toString(), rows[0].modified_sequence);
  }

  std::vector<ProteinIdentification> runs;
  PeptideIdentificationList ids;
  std::set<std::string> fixed, variable;
  MSExperiment ms1;
  ASSERT_EQ(workflow.loadIdentifications((dir / "z3.idXML").string(), spectra.string(), "", 1, 1, runs, ids, fixed, variable, ms1), LabeledQuantStatus::OK);
  EXPECT_EQ(ms1.getSpectra().size(), 9u);
  // Both forms name the MS2 scan at their retention time (it isolated the light form's M+2 at 1126.58).
  ASSERT_EQ(ids.size(), 2u);
  for (const auto& id : ids) EXPECT_NE(id.getSpectrumReference().find("scan=23920"), std::string::npos) << id.getSpectrumReference();
  EXPECT_EQ(runs[0].getIdentifier(), "search_1F1");

  // The MS1 spectra show both channels of the z=3 pair.
  const auto intensityAt = [&ms1](double mz) {
    double best = 0.0;
    for (const auto& spectrum : ms1.getSpectra())
    {
      for (const auto& peak : spectrum)
      {
        if (std::abs(peak.getMZ() - mz) < mz * 10e-6) best = std::max(best, static_cast<double>(peak.getIntensity()));
      }
    }
    return best;
  };
  const double proton = 1.007276466812;
  EXPECT_GT(intensityAt((rows[0].mass + 3 * proton) / 3), 0.0);
  EXPECT_GT(intensityAt((rows[1].mass + 3 * proton) / 3), 0.0);

  // The z=4 retention time lies between MS2 scans: no reference can be repaired.
  runs.clear();
  ids.clear();
  try
  {
    workflow.loadIdentifications((dir / "z4.idXML").string(), spectra.string(), "", 1, 1, runs, ids, fixed, variable, ms1);
    ADD_FAILURE() << "repair should fail";
  }
  catch (const Exception::MissingInformation& e)
  {
    EXPECT_EQ(std::string(e.what()), "Cannot repair spectrum reference: no MS2 spectrum matches identification RT 5923.162692.");
  }
}

TEST(HeavyLightQuantSilacTestData, DetectsTheK8Pair)
{
  ZELVOR_REQUIRE_SHARED_DATA(spectra, "silac/SilacTest.mzML");
  const LabeledQuantWorkflow workflow(
    ZelvorTest::workflowOptions("[][Lys8]", {{"algorithm:rt_min", 0.0}, {"algorithm:peptide_similarity", 0.3}}));
  MSExperiment ms1;
  MzMLFile reader;
  reader.getOptions().setMSLevels({1});
  reader.load(spectra.string(), ms1);
  ConsensusMap multiplets;
  FeatureMap features;
  MSExperiment blacklist, centroided;
  ASSERT_EQ(workflow.detectMultiplets(spectra.string(), ms1, multiplets, features, blacklist, centroided), LabeledQuantStatus::OK);
  EXPECT_TRUE(ms1.getSpectra().empty());
  EXPECT_EQ(blacklist.size(), 9u);
  // The light and heavy forms of the C3 peptide at z=4 (844.687 / 846.691). (At z=3 the light monoisotopic peak
  // shows in one MS1 spectrum only: no elution to detect.)
  std::set<int> charges;
  for (const auto& multiplet : multiplets)
  {
    if (multiplet.size() != 2) continue;
    std::map<std::uint64_t, double> mz;
    for (const auto& handle : multiplet.getFeatures()) mz[handle.getMapIndex()] = handle.getMZ();
    if (std::abs(mz[0] - 1125.914) < 0.01 && std::abs(mz[1] - 1128.585) < 0.01) charges.insert(3);
    if (std::abs(mz[0] - 844.687) < 0.01 && std::abs(mz[1] - 846.691) < 0.01) charges.insert(4);
  }
  EXPECT_EQ(charges, (std::set<int>{4}));
  EXPECT_NEAR(workflow.settings().mzToleranceTh(1000.0), 0.006, 1e-12);

  MSExperiment empty;
  EXPECT_EQ(workflow.detectMultiplets("empty.mzML", empty, multiplets, features, blacklist, centroided), LabeledQuantStatus::INPUT_EMPTY);
}

// With default settings both pairs of the table are quantified. The z=4 pair maps onto its multiplet at the
// monoisotopic m/z 844.687 (the detection also starts it one isotope higher, at 844.939, where no identification
// maps). The z=3 pair is near the intensity floor: no MS1 spectrum shows two isotopes of its heavy channel next to
// each other, nor the light monoisotopic peak with its M+1, so it has no multiplet; the targeted measurement sums
// its traces over the elution. Both ratios agree with independent XIC sums; the QPX PSM table reports the PEP.
TEST(HeavyLightQuantSilacTestData, PairTableIsQuantifiedWithDefaultSettings)
{
  ZELVOR_REQUIRE_SHARED_DATA(spectra, "silac/SilacTest.mzML");
  ZELVOR_REQUIRE_SHARED_DATA(table, "silac/SilacTest.identifications.tsv");
  ZelvorTest::ScratchDir dir;
  writeRunIdentifications(dir / "pairs.idXML", readPairTable(table));
  const auto result = ZelvorTest::run({ZelvorTest::toolBinary("HeavyLightQuant").string(), "-in", spectra.string(), "-ids", (dir / "pairs.idXML").string(),
                                       "-labels", "[][Lys8]", "-out_cxml", (dir / "out.consensusXML").string(), "-out_qpx", (dir / "qpx").string(),
                                       "-no_progress"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.out.find("Mapped identifications onto 1 of"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("to the position of an identification"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("Targeted quantification: 1 feature(s) for 2 identification(s)"), std::string::npos) << result.out;
  for (const auto& [charge, expected] : {std::make_pair(4, Z4_XIC_RATIO), std::make_pair(3, Z3_XIC_RATIO)})
  {
    const auto ratios = pairRatios(dir / "out.consensusXML", charge);
    ASSERT_EQ(ratios.size(), 1u) << "z=" << charge;
    EXPECT_NEAR(ratios.front(), expected, 0.03) << "z=" << charge;
  }
  const auto pep = ZelvorTest::runPythonCheck("check_qpx_pep.py", {(dir / "qpx" / "quantms.psm.parquet").string()});
  if (pep.exit_code != 0) ZELVOR_SKIP_MISSING_CHECKER() << "check_qpx_pep.py: " << pep.err;
  EXPECT_EQ(pep.out, "ok\n");
}

// The run converted to mzXML (its spectra then named "scan=N"): the search's Thermo native IDs find their spectra
// by scan number, and the pair keeps its ratios.
TEST(HeavyLightQuantSilacTestData, ConvertedToMzXmlTheSearchFindsItsSpectraByScanNumber)
{
  ZELVOR_REQUIRE_SHARED_DATA(spectra, "silac/SilacTest.mzML");
  ZELVOR_REQUIRE_SHARED_DATA(table, "silac/SilacTest.identifications.tsv");
  if (!std::filesystem::exists("/usr/bin/msconvert")) ZELVOR_SKIP_MISSING_CHECKER() << "msconvert (libpwiz-tools) absent";
  ZelvorTest::ScratchDir dir;
  const auto converted =
    ZelvorTest::run({"/usr/bin/msconvert", spectra.string(), "--mzXML", "--64", "-o", dir.path().string(), "--outfile", "SilacTest.mzXML"});
  ASSERT_EQ(converted.exit_code, 0) << converted.err;
  writeRunIdentifications(dir / "pairs.idXML", readPairTable(table));
  const auto result = ZelvorTest::run({ZelvorTest::toolBinary("HeavyLightQuant").string(), "-in", (dir / "SilacTest.mzXML").string(), "-ids",
                                       (dir / "pairs.idXML").string(), "-labels", "[][Lys8]", "-out_cxml", (dir / "out.consensusXML").string(),
                                       "-no_progress"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.out.find("matched to the spectra of " + (dir / "SilacTest.mzXML").string() + ": 4 by scan number."), std::string::npos)
    << result.out;
  for (const auto& [charge, expected] : {std::make_pair(4, Z4_XIC_RATIO), std::make_pair(3, Z3_XIC_RATIO)})
  {
    const auto ratios = pairRatios(dir / "out.consensusXML", charge);
    ASSERT_EQ(ratios.size(), 1u) << "z=" << charge;
    EXPECT_NEAR(ratios.front(), expected, 0.03) << "z=" << charge;
  }
}

// The mistakes users make with this run: what the tool answers and with which exit code.
TEST(HeavyLightQuantSilacTestData, UserMistakes)
{
  ZELVOR_REQUIRE_SHARED_DATA(spectra, "silac/SilacTest.mzML");
  ZELVOR_REQUIRE_SHARED_DATA(table, "silac/SilacTest.identifications.tsv");
  ZelvorTest::ScratchDir dir;
  const auto rows = readPairTable(table);
  writeRunIdentifications(dir / "pairs.idXML", rows);
  writeRunIdentifications(dir / "other_run.idXML", rows, "scan=1");
  // The run with its spectra in reversed retention-time order, and a second copy of it.
  MSExperiment run;
  MzMLFile().load(spectra.string(), run);
  std::reverse(run.getSpectra().begin(), run.getSpectra().end());
  MzMLFile().store((dir / "reversed.mzML").string(), run);
  std::filesystem::copy_file(spectra, dir / "SilacTestB.mzML");
  const std::string ids = (dir / "pairs.idXML").string();

  struct Mistake
  {
    std::string what;
    std::vector<std::string> options;
    int exit_code;
    std::string message; // in the output, or empty
  };
  const std::vector<Mistake> mistakes = {
    {"spectra in reversed RT order", {"-in", (dir / "reversed.mzML").string(), "-ids", ids}, 0, "are not in retention-time order; they were sorted"},
    {"two runs, default options", {"-in", spectra.string(), (dir / "SilacTestB.mzML").string(), "-ids", ids, ids}, 0, ""},
    {"identifications of another run", {"-in", spectra.string(), "-ids", (dir / "other_run.idXML").string()}, 11,
     "None of the 4 identification(s) in " + (dir / "other_run.idXML").string() + " names a spectrum of"},
    {"reference channel the labels lack", {"-in", spectra.string(), "-ids", ids, "-ratios:reference_channel", "3"}, 6, "does not have (2 channels)"},
  };
  for (const auto& mistake : mistakes)
  {
    std::vector<std::string> args = {ZelvorTest::toolBinary("HeavyLightQuant").string(), "-labels", "[][Lys8]", "-out_cxml",
                                     (dir / "out.consensusXML").string(), "-no_progress"};
    args.insert(args.end(), mistake.options.begin(), mistake.options.end());
    const auto result = ZelvorTest::run(args);
    EXPECT_EQ(result.exit_code, mistake.exit_code) << mistake.what << "\n" << result.out << result.err;
    EXPECT_EQ(result.err.find("Unexpected internal error"), std::string::npos) << mistake.what << ": " << result.err;
    if (!mistake.message.empty())
    {
      EXPECT_NE((result.out + result.err).find(mistake.message), std::string::npos) << mistake.what << "\n" << result.out << result.err;
    }
    if (mistake.exit_code != 0) continue;
    for (const int charge : {3, 4}) EXPECT_FALSE(pairRatios(dir / "out.consensusXML", charge).empty()) << mistake.what << ", z=" << charge;
  }
}

// The run as timsTOF-like data with one ion mobility per peak (each peak seen at two mobilities, as the
// frames of MobilityCentroider's output are): it is summed over the mobility and quantified as the plain run.
TEST(HeavyLightQuantSilacTestData, PerPeakIonMobilityIsSummed)
{
  ZELVOR_REQUIRE_SHARED_DATA(spectra, "silac/SilacTest.mzML");
  ZELVOR_REQUIRE_SHARED_DATA(table, "silac/SilacTest.identifications.tsv");
  ZelvorTest::ScratchDir dir;
  writeRunIdentifications(dir / "pairs.idXML", readPairTable(table));
  MSExperiment run;
  MzMLFile().load(spectra.string(), run);
  for (auto& spectrum : run.getSpectra())
  {
    if (spectrum.getMSLevel() != 1) continue;
    MSSpectrum frame = spectrum;
    frame.clear(false);
    DataArrays::FloatDataArray mobility;
    mobility.setName("mean inverse reduced ion mobility array");
    mobility.setAccession("MS:1003006");
    for (const auto& peak : spectrum)
    {
      for (const float im : {0.8f, 1.1f})
      {
        frame.push_back(Peak1D(peak.getMZ(), peak.getIntensity() / 2));
        mobility.push_back(im);
      }
    }
    frame.getFloatDataArrays() = {mobility};
    spectrum = frame;
  }
  MzMLFile().store((dir / "mobility.mzML").string(), run);
  const auto result = ZelvorTest::run({ZelvorTest::toolBinary("HeavyLightQuant").string(), "-in", (dir / "mobility.mzML").string(), "-ids",
                                       (dir / "pairs.idXML").string(), "-labels", "[][Lys8]", "-out_cxml", (dir / "out.consensusXML").string(),
                                       "-no_progress"});
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("9 MS1 spectra of"), std::string::npos) << result.out;
  for (const auto& [charge, expected] : {std::make_pair(4, Z4_XIC_RATIO), std::make_pair(3, Z3_XIC_RATIO)})
  {
    const auto ratios = pairRatios(dir / "out.consensusXML", charge);
    ASSERT_EQ(ratios.size(), 1u) << "z=" << charge;
    EXPECT_NEAR(ratios.front(), expected, 0.03) << "z=" << charge;
  }
}

// The real run twice, the second time identified by its z=3 spectrum only: with match between runs its
// unidentified z=4 pair takes the identification of the first run's z=4 pair. Its ratio comes from the detection
// alone (no identification guided it), within 10 % of the independent one.
TEST(HeavyLightQuantSilacTestData, MatchBetweenRunsTransfersTheUnidentifiedPair)
{
  ZELVOR_REQUIRE_SHARED_DATA(spectra, "silac/SilacTest.mzML");
  ZELVOR_REQUIRE_SHARED_DATA(table, "silac/SilacTest.identifications.tsv");
  ZelvorTest::ScratchDir dir;
  std::filesystem::create_symlink(spectra, dir / "first.mzML");
  std::filesystem::create_symlink(spectra, dir / "second.mzML");
  const auto rows = readPairTable(table);
  std::vector<PairRow> z3_only;
  for (const auto& row : rows)
  {
    if (row.charge == 3) z3_only.push_back(row);
  }
  writeRunIdentifications(dir / "first.idXML", rows);
  writeRunIdentifications(dir / "second.idXML", z3_only);
  // The runs share no identified multiplet to align by: '-force' links them unaligned (they are the same run).
  const auto result = ZelvorTest::run({ZelvorTest::toolBinary("HeavyLightQuant").string(), "-in", (dir / "first.mzML").string(),
                                       (dir / "second.mzML").string(), "-ids", (dir / "first.idXML").string(), (dir / "second.idXML").string(),
                                       "-labels", "[][Lys8]", "-match_between_runs", "true", "-force", "-out_cxml",
                                       (dir / "out.consensusXML").string(), "-no_progress"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.out.find("Match between runs: 1 unidentified multiplet(s)"), std::string::npos) << result.out;
  ConsensusMap map;
  ConsensusXMLFile().load((dir / "out.consensusXML").string(), map);
  std::size_t z4_features = 0;
  for (const auto& feature : map)
  {
    if (feature.getCharge() != 4 || feature.getPeptideIdentifications().empty()) continue;
    ++z4_features;
    ASSERT_EQ(feature.size(), 4u); // both channels of both runs
    std::map<std::uint64_t, double> intensity;
    for (const auto& handle : feature.getFeatures()) intensity[handle.getMapIndex()] = handle.getIntensity();
    EXPECT_NEAR(intensity[1] / intensity[0], Z4_XIC_RATIO, 0.03);
    EXPECT_NEAR(intensity[3] / intensity[2], Z4_XIC_RATIO, 0.1 * Z4_XIC_RATIO);
  }
  EXPECT_EQ(z4_features, 1u);
}
