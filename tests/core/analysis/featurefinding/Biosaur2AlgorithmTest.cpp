// Hill-based feature detection on generated LC-MS1 runs with known peptides: the features sit at
// the monoisotopic m/z with the right charge and elution, and the TSV tables read back.
#include <zelvor/analysis/featurefinding/Biosaur2Algorithm.h>

#include <zelvor/base/Exception.h>
#include <zelvor/chemistry/CoarseIsotopePatternGenerator.h>
#include <zelvor/chemistry/Constants.h>
#include <zelvor/kernel/FeatureMap.h>

#include "TestSupport.h"

#include <cmath>
#include <map>
#include <sstream>

using namespace Zelvor;

namespace
{
  struct Peptide
  {
    double mono_mz;
    int charge;
    double rt_apex; // seconds
    double height;
  };

  // 40 MS1 spectra, one every 2 s, with Gaussian elution (sigma 6 s) of averagine isotope
  // patterns, a few noise peaks, and an MS2 spectrum after each MS1 that carries a strong
  // pattern of its own (never to be used).
  MSExperiment makeRun(const std::vector<Peptide>& peptides)
  {
    MSExperiment run;
    const CoarseIsotopePatternGenerator generator(6);
    for (int scan = 0; scan < 40; ++scan)
    {
      MSSpectrum s;
      s.setMSLevel(1);
      s.setRT(2.0 * scan);
      std::map<double, double> peaks; // signals at one m/z add up
      for (const Peptide& p : peptides)
      {
        const double mass = (p.mono_mz - Constants::PROTON_MASS_U) * p.charge;
        const auto pattern = generator.estimateFromPeptideWeight(mass);
        const double d = (s.getRT() - p.rt_apex) / 6.0;
        const double elution = std::exp(-0.5 * d * d);
        for (std::size_t k = 0; k < pattern.size(); ++k)
        {
          const double intensity = p.height * elution * pattern[k].getIntensity() / pattern[0].getIntensity();
          if (intensity < 50.0) continue;
          const double jitter = p.mono_mz * 1e-6 * ((scan % 3) - 1);
          peaks[p.mono_mz + k * Constants::C13C12_MASSDIFF_U / p.charge + jitter] += intensity;
        }
      }
      for (const auto& [mz, intensity] : peaks) s.push_back(Peak1D(mz, static_cast<float>(intensity)));
      for (int n = 0; n < 5; ++n) s.push_back(Peak1D(400.0 + 97.3 * n + 0.37 * scan, 300.0f));
      s.sortByPosition();
      run.addSpectrum(s);

      MSSpectrum ms2;
      ms2.setMSLevel(2);
      ms2.setRT(2.0 * scan + 1.0);
      for (int k = 0; k < 4; ++k) ms2.push_back(Peak1D(1000.0 + k * Constants::C13C12_MASSDIFF_U, 1e7f));
      run.addSpectrum(ms2);
    }
    return run;
  }

  const std::vector<Peptide> peptides = {
    {600.3012, 2, 30.0, 1e6}, {450.7534, 1, 40.0, 5e5}, {733.0521, 3, 50.0, 8e5}, {820.4107, 1, 14.0, 2e5}};
} // namespace

TEST(Biosaur2Algorithm, FindsEachPeptideAtItsMonoisotopicMzAndCharge)
{
  Biosaur2Algorithm algorithm;
  algorithm.setMSData(makeRun(peptides));
  FeatureMap map;
  std::vector<Biosaur2Algorithm::Hill> hills;
  std::vector<Biosaur2Algorithm::PeptideFeature> features;
  algorithm.run(map, hills, features);

  ASSERT_EQ(features.size(), peptides.size());
  ASSERT_EQ(map.size(), features.size());
  for (const Peptide& p : peptides)
  {
    const Biosaur2Algorithm::PeptideFeature* found = nullptr;
    for (const auto& f : features)
    {
      if (f.charge == p.charge && std::fabs(f.mz - p.mono_mz) / p.mono_mz < 3e-6 && std::fabs(f.rt_apex - p.rt_apex) <= 2.0) found = &f;
    }
    ASSERT_NE(found, nullptr) << p.mono_mz << " charge " << p.charge;
    EXPECT_GE(found->n_isotopes, 3u);
    EXPECT_LE(found->rt_start, p.rt_apex - 10.0);
    EXPECT_GE(found->rt_end, p.rt_apex + 10.0);
    EXPECT_NEAR(found->intensity_apex, p.height, p.height * 0.01);
    EXPECT_NEAR(found->mass_calib, (p.mono_mz - Constants::PROTON_MASS_U) * p.charge, 0.01);
    EXPECT_GT(found->score, 0.95);
  }
  // The feature map mirrors the peptide features, with one hull per isotope hill.
  for (std::size_t i = 0; i < features.size(); ++i)
  {
    EXPECT_EQ(map[i].getMZ(), features[i].mz);
    EXPECT_EQ(map[i].getRT(), features[i].rt_apex);
    EXPECT_EQ(map[i].getCharge(), features[i].charge);
    EXPECT_EQ(map[i].getConvexHulls().size(), features[i].n_isotopes);
  }
  // No hill comes from the MS2 spectra, and noise drifting by 0.37 per spectrum makes no hill.
  for (const auto& hill : hills)
  {
    EXPECT_GE(hill.length(), 2u);
    EXPECT_FALSE(std::fabs(hill.mz - 1000.0) < 4.0) << hill.mz;
  }
}

TEST(Biosaur2Algorithm, HillsAreSplitAtValleysAndLimitedByTheirSettings)
{
  // One m/z eluting twice (apexes 20 s and 60 s): two hills, hence two features.
  Biosaur2Algorithm algorithm;
  algorithm.setMSData(makeRun({{550.2, 2, 20.0, 1e6}, {550.2, 2, 60.0, 1e6}}));
  FeatureMap map;
  std::vector<Biosaur2Algorithm::Hill> hills;
  std::vector<Biosaur2Algorithm::PeptideFeature> features;
  algorithm.run(map, hills, features);
  ASSERT_EQ(features.size(), 2u);
  EXPECT_NEAR(features[0].rt_apex, 20.0, 2.0);
  EXPECT_NEAR(features[1].rt_apex, 60.0, 2.0);

  // Charges outside the range and m/z outside the window are not reported.
  Param p = algorithm.getParameters();
  p.setValue("max_charge", 2);
  p.setValue("max_mz", 700.0);
  algorithm.setParameters(p);
  algorithm.setMSData(makeRun(peptides));
  algorithm.run(map, hills, features);
  for (const auto& f : features)
  {
    EXPECT_LE(f.charge, 2);
    EXPECT_LE(f.mz, 700.0);
  }
  EXPECT_EQ(features.size(), 2u); // 600.3 (2+) and 450.8 (1+)

  p.setValue("min_charge", 0);
  EXPECT_THROW(algorithm.setParameters(p), Exception::InvalidParameter);
}

TEST(Biosaur2Algorithm, TablesHaveOneRowPerHillAndFeature)
{
  Biosaur2Algorithm algorithm;
  algorithm.setMSData(makeRun(peptides));
  FeatureMap map;
  std::vector<Biosaur2Algorithm::Hill> hills;
  std::vector<Biosaur2Algorithm::PeptideFeature> features;
  algorithm.run(map, hills, features);

  ZelvorTest::ScratchDir dir;
  algorithm.writeHills(hills, (dir / "hills.tsv").string());
  algorithm.writeTSV(features, (dir / "features.tsv").string());
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  const auto hill_lines = lines(ZelvorTest::readFile(dir / "hills.tsv"));
  const auto feature_lines = lines(ZelvorTest::readFile(dir / "features.tsv"));
  ASSERT_EQ(hill_lines.size(), hills.size() + 1);
  ASSERT_EQ(feature_lines.size(), features.size() + 1);
  EXPECT_EQ(hill_lines[0].rfind("rtApex\tintensityApex\tintensitySum\tnScans\tmz\trtStart\trtEnd\t", 0), 0u);
  EXPECT_EQ(feature_lines[0].rfind("massCalib\trtApex\tintensityApex\tintensitySum\tcharge\tnIsotopes\tnScans\tmz\t", 0), 0u);
  // Retention times in minutes: the first feature's apex.
  std::istringstream row(feature_lines[1]);
  std::string mass, rt;
  std::getline(row, mass, '\t');
  std::getline(row, rt, '\t');
  EXPECT_NEAR(std::stod(rt), features[0].rt_apex / 60.0, 1e-12);

  EXPECT_THROW(algorithm.writeTSV(features, (dir / "missing" / "x.tsv").string()), Exception::UnableToCreateFile);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(Biosaur2Algorithm, DefaultHillsPath)
{
  EXPECT_EQ(Biosaur2Algorithm::defaultHillsPath("a.d/run"), "a.d/run.hills.tsv");
  EXPECT_EQ(Biosaur2Algorithm::defaultHillsPath("run.featureXML"), "run.hills.tsv");
  EXPECT_EQ(Biosaur2Algorithm::defaultHillsPath("./run"), "./run.hills.tsv");
}
