// Multiplet detection on generated SILAC runs: pairs and triplets found with their true ratios.
#include <zelvor/analysis/featurefinding/PatternFeatureDetectAlgorithm.h>
#include <zelvor/format/mzml/MzMLFile.h>

#include "TestSupport.h"

#include <fstream>
#include <map>
#include <sstream>

using namespace Zelvor;

namespace
{
  // One peptide of the generated run's truth table: its expected first-channel m/z, its apex and
  // its per-channel ratios.
  struct TruthPeptide
  {
    double light_mz = 0.0; // m/z of channel 1 (or of the first channel present)
    double apex_rt = 0.0;
    // Keyed by 1-based channel number; compared below with map index channel − 1.
    std::map<int, double> ratios;
  };

  // Peptides of run1 keyed by sequence and charge, from the generator's truth table.
  std::map<std::string, TruthPeptide> readTruth(const std::filesystem::path& path)
  {
    std::istringstream in(ZelvorTest::readFile(path));
    std::string line;
    // Skips the header row.
    std::getline(in, line);
    std::map<std::string, TruthPeptide> result;
    while (std::getline(in, line))
    {
      std::vector<std::string> cells;
      std::istringstream fields(line);
      std::string cell;
      while (std::getline(fields, cell, '\t')) cells.push_back(cell);
      // Columns read: run, sequence, charge, channel, m/z, apex RT and ratio. Only run1 rows are
      // kept.
      if (cells[0] != "run1") continue;
      auto& peptide = result[cells[1] + "/" + cells[2]];
      const int channel = std::stoi(cells[3]);
      if (peptide.ratios.empty() || channel == 1) peptide.light_mz = std::stod(cells[4]);
      // Overwritten by each row of the peptide, so the last channel row read sets the apex.
      peptide.apex_rt = std::stod(cells[5]);
      peptide.ratios[channel] = std::stod(cells[6]);
    }
    return result;
  }

  void detectAndCompare(const std::string& plex, const std::string& labels)
  {
    ZelvorTest::ScratchDir dir;
    const auto generated = ZelvorTest::run({ZelvorTest::testBinary("SilacRunGenerator").string(), dir.path().string(), plex, "1"});
    ASSERT_EQ(generated.exit_code, 0) << generated.err;
    MSExperiment run;
    MzMLFile reader;
    // Loads only MS1 spectra, which is all the detection uses.
    reader.getOptions().setMSLevels({1});
    reader.load((dir / "run1.mzML").string(), run);

    PatternFeatureDetectAlgorithm detection;
    Param param = detection.getDefaults();
    param.setValue("algorithm:labels", labels);
    param.setValue("algorithm:charge", "2:4");
    detection.setParameters(param);
    detection.run(run, false);
    const ConsensusMap& multiplets = detection.getConsensusMap();
    // After run, the input experiment is expected to be emptied, and the blacklist holds one entry
    // per centroided spectrum.
    EXPECT_TRUE(run.getSpectra().empty());
    EXPECT_EQ(detection.getCentroidedExperiment().size(), detection.getBlacklist().size());

    const auto truth = readTruth(dir / "truth.tsv");
    std::size_t complete = 0, found = 0;
    for (const auto& [key, peptide] : truth)
    {
      // A peptide counts as complete only if every channel of the plex is present with a ratio of
      // at least 0.1.
      bool all = peptide.ratios.size() == static_cast<std::size_t>(std::stoi(plex));
      // Weak channels (5 %) lack a third isotope above the intensity cutoff: they are found as partial multiplets.
      for (const auto& [channel, ratio] : peptide.ratios) all = all && ratio >= 0.1;
      if (!all) continue;
      ++complete;
      for (const auto& multiplet : multiplets)
      {
        // A candidate must have one feature per truth channel and an RT within 10 s of the apex.
        if (multiplet.size() != peptide.ratios.size() || std::abs(multiplet.getRT() - peptide.apex_rt) > 10.0) continue;
        std::map<std::uint64_t, double> intensity;
        double first_mz = 0.0;
        for (const auto& handle : multiplet.getFeatures())
        {
          intensity[handle.getMapIndex()] = handle.getIntensity();
          if (handle.getMapIndex() == 0) first_mz = handle.getMZ();
        }
        // The map-index-0 feature must match the truth m/z within 10 ppm.
        if (std::abs(first_mz - peptide.light_mz) > 1e-5 * peptide.light_mz) continue;
        ++found;
        for (const auto& [channel, ratio] : peptide.ratios)
        {
          // Ratios are relative to map index 0, so channel 1 always gives 1.
          const double observed = intensity[channel - 1] / intensity[0];
          // Each ratio must be within 10 % of its true value.
          EXPECT_NEAR(observed, ratio, 0.1 * ratio) << key << " channel " << channel;
        }
        break;
      }
    }
    ASSERT_GT(complete, 0u);
    // At least 90 % of complete peptides must be found: 20 complete needs 18.
    EXPECT_GE(found * 10, complete * 9) << found << " of " << complete << " complete multiplets found";
  }
} // namespace

TEST(PatternFeatureDetectAlgorithm, FindsDuplexPairsWithTheirRatios)
{
  detectAndCompare("2", "[][Lys8,Arg10]");
}

TEST(PatternFeatureDetectAlgorithm, FindsTriplexWithChannelsInPlace)
{
  detectAndCompare("3", "[][Lys4,Arg6][Lys8,Arg10]");
}

TEST(PatternFeatureDetectAlgorithm, KnockOutFindsPartialMultiplets)
{
  ZelvorTest::ScratchDir dir;
  ASSERT_EQ(ZelvorTest::run({ZelvorTest::testBinary("SilacRunGenerator").string(), dir.path().string(), "2", "1"}).exit_code, 0);
  MSExperiment run;
  MzMLFile reader;
  reader.getOptions().setMSLevels({1});
  reader.load((dir / "run1.mzML").string(), run);
  PatternFeatureDetectAlgorithm detection;
  Param param = detection.getDefaults();
  // Turns on knock_out, so single-channel multiplets are reported.
  param.setValue("algorithm:knock_out", "true");
  param.setValue("algorithm:charge", "2:4");
  detection.setParameters(param);
  detection.run(run, false);
  // ITFGGPSDSTGSNQNGER (light only, z=2, apex 120 s) and NAPR (heavy at 5 %, apex 40 s) appear as single-channel
  // multiplets.
  std::set<int> singles;
  for (const auto& multiplet : detection.getConsensusMap())
  {
    // Rounds RT/10, so apex 120 s gives 12 and apex 40 s gives 4.
    if (multiplet.size() == 1 && multiplet.getCharge() == 2) singles.insert(static_cast<int>(std::lround(multiplet.getRT() / 10.0)));
  }
  EXPECT_EQ(singles.count(12), 1u);
  EXPECT_EQ(singles.count(4), 1u);
  // Every reserved peak names the feature that owns it.
  std::set<std::string> owners;
  // Owner ids are compared as decimal text of each feature's unique id.
  for (const auto& feature : detection.getFeatureMap()) owners.insert(std::to_string(feature.getUniqueId()));
  std::size_t reserved = 0;
  for (const auto& spectrum : detection.getBlacklist().getSpectra())
  {
    ASSERT_EQ(spectrum.getStringDataArrays().size(), 1u);
    // One string array per blacklist spectrum, with one owner entry per peak.
    ASSERT_EQ(spectrum.getStringDataArrays()[0].size(), spectrum.size());
    for (const auto& owner : spectrum.getStringDataArrays()[0]) EXPECT_EQ(owners.count(owner), 1u);
    reserved += spectrum.size();
  }
  EXPECT_GT(reserved, 0u);
}
