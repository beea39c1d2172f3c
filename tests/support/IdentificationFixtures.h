// Identification, feature and consensus data with every field and every kind of meta value set.
#pragma once

#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/FeatureMap.h>

#include <cmath>
#include <limits>

namespace ZelvorTest
{
  // Sets one meta value of each kind under prefix + name. The text holds quotes, angle brackets,
  // an ampersand and a tab. 0.1 + 0.2 is 0.30000000000000004 in binary, so only a full-precision
  // round trip keeps it. The string list mixes a comma, a backslash, an empty entry and brackets,
  // and the doubles include 1e-300.
  inline void addAllMetaKinds(Zelvor::MetaInfoInterface& meta, const std::string& prefix)
  {
    meta.setMetaValue(prefix + "text", "a \"quoted\" <text> & more\twith tab");
    meta.setMetaValue(prefix + "int", -42);
    meta.setMetaValue(prefix + "double", 0.1 + 0.2);
    meta.setMetaValue(prefix + "strings", std::vector<std::string>{"x, y", "back\\slash", "", "[z]"});
    meta.setMetaValue(prefix + "ints", std::vector<int>{1, -2, 3});
    meta.setMetaValue(prefix + "doubles", std::vector<double>{1.5, 1e-300, -2.25});
    meta.setMetaValue(prefix + "empty list", std::vector<std::string>{});
  }

  // Returns two runs: run_A has every search parameter, hits, groups and meta values, while run_B
  // sets only identifier, engine and score direction.
  inline std::vector<Zelvor::ProteinIdentification> makeProteinRuns()
  {
    using namespace Zelvor;
    ProteinIdentification run;
    run.setIdentifier("run_A");
    run.setSearchEngine("Comet");
    run.setSearchEngineVersion("2023.01");
    run.setDateTime("2024-05-01T10:20:30");
    run.setScoreType("q-value");
    run.setHigherScoreBetter(false);
    run.setSignificanceThreshold(0.01);
    auto& p = run.getSearchParameters();
    p.db = "/data/yeast.fasta";
    p.db_version = "2024_01";
    p.taxonomy = "4932";
    p.charges = "+2, +3";
    p.mass_type = ProteinIdentification::PeakMassType::AVERAGE;
    p.fixed_modifications = {"Carbamidomethyl (C)"};
    p.variable_modifications = {"Oxidation (M)", "Label:13C(6)15N(2) (K)"};
    p.missed_cleavages = 2;
    p.fragment_mass_tolerance = 0.02;
    p.precursor_mass_tolerance = 10.0;
    p.precursor_mass_tolerance_ppm = true;
    p.digestion_enzyme = "Trypsin";
    p.enzyme_term_specificity = "full";
    p.setMetaValue("extra", 3);
    ProteinHit a(0.001, 1, "sp|P1|A_YEAST", "MPEPTIDEKAAAK");
    a.setCoverage(33.5);
    a.setDescription("protein A");
    addAllMetaKinds(a, "prot ");
    // A hit whose accession has a blank and whose sequence is empty. The indistinguishable group
    // below lists it together with the first hit.
    ProteinHit b(0.5, 2, "DECOY_P2 with blank", "");
    b.setMetaValue("target_decoy", "decoy");
    run.setHits({a, b});
    run.insertProteinGroup({0.9, {"sp|P1|A_YEAST"}, {}, {}});
    run.insertIndistinguishableProteins({0.5, {"DECOY_P2 with blank", "sp|P1|A_YEAST"}, {}, {}});
    run.setPrimaryMSRunPath({"/raw/a.mzML"});
    addAllMetaKinds(run, "run ");

    ProteinIdentification second;
    second.setIdentifier("run_B");
    second.setSearchEngine("MSGF+");
    second.setHigherScoreBetter(true);
    return {run, second};
  }

  // Every peptide gets m/z 512.25 and two hits. The second hit carries no evidence or meta values.
  // The scan number truncates the RT, so 100.5 gives scan=100.
  inline Zelvor::PeptideIdentification makePeptide(const std::string& identifier, double rt, const std::string& sequence)
  {
    using namespace Zelvor;
    PeptideIdentification id;
    id.setIdentifier(identifier);
    id.setRT(rt);
    id.setMZ(512.25);
    id.setScoreType("q-value");
    id.setHigherScoreBetter(false);
    id.setSignificanceThreshold(0.05);
    id.setBaseName("a");
    id.setSpectrumReference("controllerType=0 controllerNumber=1 scan=" + std::to_string(int(rt)));
    PeptideHit hit(0.002, 1, 2, AASequence::fromString(sequence));
    hit.addPeptideEvidence(PeptideEvidence("sp|P1|A_YEAST", 1, 7, 'M', 'K'));
    // This evidence has unknown positions, terminal markers and an accession that matches no
    // protein hit.
    hit.addPeptideEvidence(PeptideEvidence("not listed", PeptideEvidence::UNKNOWN_POSITION, PeptideEvidence::UNKNOWN_POSITION,
                                           PeptideEvidence::N_TERMINAL_AA, PeptideEvidence::C_TERMINAL_AA));
    hit.setTargetDecoyType("target");
    addAllMetaKinds(hit, "hit ");
    PeptideHit second(0.3, 2, 3, AASequence::fromString("AAAK"));
    id.setHits({hit, second});
    addAllMetaKinds(id, "id ");
    return id;
  }

  // Holds four ids: two that name existing runs with hits, a bare run_A id, and one whose
  // identifier matches neither run.
  inline Zelvor::PeptideIdentificationList makePeptides()
  {
    Zelvor::PeptideIdentificationList ids;
    ids.push_back(makePeptide("run_A", 100.5, "PEPTM(Oxidation)IDEK"));
    Zelvor::PeptideIdentification bare;
    bare.setIdentifier("run_A"); // no RT, no m/z, no hits
    ids.push_back(bare);
    ids.push_back(makePeptide("run_B", 200.0, "AAAK"));
    ids.push_back(makePeptide("unknown_run", 300.0, "KAAA"));
    return ids;
  }

  inline Zelvor::DataProcessing makeProcessing()
  {
    Zelvor::DataProcessing dp;
    dp.setSoftware(Zelvor::Software("HeavyLightQuant", "1.0"));
    dp.getSoftware().setMetaValue("build", "debug");
    dp.setProcessingActions({Zelvor::DataProcessing::QUANTITATION, Zelvor::DataProcessing::ALIGNMENT});
    dp.setCompletionTime(Zelvor::DateTime(1999, 12, 31, 23, 59, 59));
    dp.setMetaValue("parameter: mode", "test_mode");
    return dp;
  }

  // Feature 1 uses the largest 64-bit unique id (2^64 - 1), negative charge, one filled and one
  // empty hull, and subordinates two levels deep. Feature 2 keeps every default.
  inline Zelvor::FeatureMap makeFeatureMap()
  {
    using namespace Zelvor;
    FeatureMap map;
    map.setUniqueId(123456789012345ULL);
    map.setIdentifier("doc_1");
    map.setProteinIdentifications(makeProteinRuns());
    map.getUnassignedPeptideIdentifications().push_back(makePeptide("run_A", 50.0, "AAAK"));
    // This unassigned id names a run ("elsewhere") that is not among the protein runs.
    map.getUnassignedPeptideIdentifications().push_back(makePeptide("elsewhere", 51.0, "AAAK"));
    map.getDataProcessing().push_back(makeProcessing());
    // A file URI here, whereas the protein run uses a plain path.
    map.setPrimaryMSRunPath({"file:///raw/a.mzML"});
    addAllMetaKinds(map, "map ");
    Feature f;
    f.setUniqueId(18446744073709551615ULL);
    f.setRT(1234.5678901234);
    f.setMZ(445.12345678901);
    f.setIntensity(1e7 / 3.0);
    f.setCharge(-2);
    f.setQuality(0, 0.25);
    f.setQuality(1, 0.75);
    f.setOverallQuality(0.9);
    f.setWidth(3.5);
    ConvexHull2D hull;
    hull.setHullPoints({{1230.0, 445.1}, {1240.0, 445.2}});
    f.setConvexHulls({hull, ConvexHull2D()});
    f.getPeptideIdentifications().push_back(makePeptide("run_A", 1234.0, "PEPTIDEK"));
    addAllMetaKinds(f, "feature ");
    Feature sub;
    sub.setUniqueId(7);
    sub.setRT(1.0);
    sub.setMZ(2.0);
    sub.setMetaValue("level", 2);
    Feature subsub;
    subsub.setUniqueId(8);
    sub.getSubordinates().push_back(subsub);
    f.getSubordinates().push_back(sub);
    map.push_back(f);
    map.push_back(Feature()); // all defaults
    return map;
  }

  // Column headers sit at keys 0 and 5, leaving a gap. The heavy header copies the light one,
  // including filename, size and unique_id 99, and then overrides label and channel_id.
  inline Zelvor::ConsensusMap makeConsensusMap()
  {
    using namespace Zelvor;
    ConsensusMap map;
    map.setUniqueId(42);
    map.setExperimentType("labeled_MS1");
    map.setIdentifier("cm_doc");
    map.setProteinIdentifications(makeProteinRuns());
    map.getUnassignedPeptideIdentifications() = makePeptides();
    map.getDataProcessing().push_back(makeProcessing());
    addAllMetaKinds(map, "map ");
    ConsensusMap::ColumnHeader light;
    light.filename = "/raw/a b.mzML";
    light.label = "no_label";
    light.size = 2;
    light.unique_id = 99;
    light.setMetaValue("channel_id", 0);
    ConsensusMap::ColumnHeader heavy = light;
    heavy.label = "Lys8Arg10";
    heavy.setMetaValue("channel_id", 1);
    addAllMetaKinds(heavy, "header ");
    map.getColumnHeaders()[0] = light;
    map.getColumnHeaders()[5] = heavy;
    ConsensusFeature cf;
    cf.setUniqueId(1001);
    cf.setRT(600.125);
    cf.setMZ(700.5);
    cf.setIntensity(12345.678);
    cf.setCharge(3);
    cf.setQuality(0.5);
    cf.setWidth(2.0);
    // Handle map indices 0 and 5 match the two header keys. Element ids are 11 and 12.
    FeatureHandle h0(0, 11, 600.0, 700.5, 1000.0, 3);
    FeatureHandle h1(5, 12, 600.25, 704.5, 2000.0, 3);
    h1.setWidth(1.5);
    cf.insert(h0);
    cf.insert(h1);
    cf.getPeptideIdentifications().push_back(makePeptide("run_A", 600.0, "PEPTIDEK"));
    cf.getPeptideIdentifications().push_back(makePeptide("unknown_run", 601.0, "PEPTIDEK"));
    addAllMetaKinds(cf, "cf ");
    map.push_back(cf);
    // A second consensus feature that keeps every default.
    map.push_back(ConsensusFeature());
    return map;
  }
} // namespace ZelvorTest
