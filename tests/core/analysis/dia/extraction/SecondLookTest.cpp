// The second look for far-off library RTs through the whole extraction: a target whose peak lies
// outside its RT window but within three times it is found, and its decoy, whose ions show the
// same far-off peak, is treated the same way; an assay with a convincing peak group in its
// window gets no second look.
#include <zelvor/analysis/dia/extraction/GlimraWorkflow.h>
#include <zelvor/analysis/dia/runs/SpectrumAccessInMemory.h>
#include <zelvor/analysis/dia/scoring/ScoringDefaults.h>
#include <zelvor/base/Param.h>
#include <zelvor/kernel/LightTargetedExperiment.h>
#include <zelvor/kernel/MSExperiment.h>
#include <zelvor/kernel/MSSpectrum.h>
#include <zelvor/kernel/TransformationDescription.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

using namespace Zelvor;

namespace
{
  constexpr double WINDOW = 100.0; // s, full width of the first RT window
  const std::vector<double> LIBRARY_INTENSITIES = {100.0, 80.0, 60.0, 40.0};

  struct Compound
  {
    std::string id;
    bool decoy;
    double library_rt;
    std::vector<double> fragment_mz;
    std::vector<double> peak_rts; // where the run shows the assay's ions
  };

  Glimra::LightTargetedExperiment libraryOf(const std::vector<Compound>& compounds)
  {
    Glimra::LightTargetedExperiment library;
    for (const auto& c : compounds)
    {
      Glimra::LightCompound compound;
      compound.id = c.id;
      compound.rt = c.library_rt;
      compound.charge = 2;
      compound.precursor_mz = 500.0;
      compound.decoy = c.decoy;
      library.compounds.push_back(compound);
      for (std::size_t j = 0; j < c.fragment_mz.size(); ++j)
      {
        Glimra::LightTransition t;
        t.transition_name = c.id + "_" + std::to_string(j);
        t.peptide_ref = c.id;
        t.product_mz = c.fragment_mz[j];
        t.precursor_mz = 500.0;
        t.library_intensity = LIBRARY_INTENSITIES[j];
        t.decoy = c.decoy;
        library.transitions.push_back(t);
      }
    }
    return library;
  }

  // One isolation window (450-550), a spectrum every 2 s over 0-600 s: every compound's fragments
  // as Gaussian peaks (sd 6 s) in the library's proportions at its peak RTs.
  std::shared_ptr<Glimra::SpectrumAccessInMemory> runOf(const std::vector<Compound>& compounds)
  {
    auto experiment = std::make_shared<MSExperiment>();
    for (double rt = 0.0; rt <= 600.0; rt += 2.0)
    {
      MSSpectrum s;
      s.setRT(rt);
      s.setMSLevel(2);
      std::map<double, double> peaks;
      for (const auto& c : compounds)
        for (const double apex : c.peak_rts)
          for (std::size_t j = 0; j < c.fragment_mz.size(); ++j)
            peaks[c.fragment_mz[j]] += 1000.0 * LIBRARY_INTENSITIES[j] * std::exp(-0.5 * std::pow((rt - apex) / 6.0, 2));
      for (const auto& [mz, intensity] : peaks) s.push_back(Peak1D(mz, intensity));
      experiment->addSpectrum(s);
    }
    return std::make_shared<Glimra::SpectrumAccessInMemory>(experiment);
  }

  // Apex RTs of the peak groups of every compound.
  std::map<std::string, std::vector<double>> apexesOf(const std::vector<Compound>& compounds)
  {
    Glimra::SwathMap map(450.0, 550.0, 500.0, false);
    map.sptr = runOf(compounds);
    ChromExtractParams ms2;
    ms2.rt_extraction_window = WINDOW;
    GlimraWorkflow workflow({.outer_loop_threads = 1});
    const auto library = libraryOf(compounds);
    std::map<std::string, std::vector<double>> apexes;
    const std::vector<Glimra::SwathMap> maps{map};
    for (const auto& assay : workflow.performExtraction({.maps = maps,
                                                         .trafo = TransformationDescription(),
                                                         .ms2 = ms2,
                                                         .ms1 = ChromExtractParams(),
                                                         .scoring = scoringDefaults(),
                                                         .library = library}))
    {
      auto& list = apexes[library.compounds[assay.compound].id];
      for (const auto& feature : assay.features) list.push_back(feature.exp_rt);
    }
    return apexes;
  }

  bool hasApexNear(const std::vector<double>& apexes, double rt)
  {
    for (const double a : apexes)
      if (std::abs(a - rt) <= 4.0) return true;
    return false;
  }
} // namespace

TEST(SecondLook, FarOffTargetAndItsDecoyAlike)
{
  // Library RT 100 (window 50-150); the ions elute at 230, outside the window, within the
  // second look's 100 +- 150. The decoy has its own ions, eluting at 230 as well.
  const std::vector<Compound> compounds = {
    {"target", false, 100.0, {310.1, 420.2, 530.3, 640.4}, {230.0}},
    {"decoy", true, 100.0, {315.1, 425.2, 535.3, 645.4}, {230.0}},
    // A convincing peak group in its window: no second look, so its ions at 230 stay unseen.
    {"in_window", false, 100.0, {330.1, 440.2, 550.3, 660.4}, {110.0, 230.0}},
    // Beyond the second look's reach.
    {"too_far", false, 100.0, {350.1, 460.2, 570.3, 680.4}, {400.0}},
  };
  const auto apexes = apexesOf(compounds);
  ASSERT_TRUE(apexes.count("target"));
  EXPECT_TRUE(hasApexNear(apexes.at("target"), 230.0));
  ASSERT_TRUE(apexes.count("decoy"));
  EXPECT_EQ(apexes.at("decoy"), apexes.at("target"));
  ASSERT_TRUE(apexes.count("in_window"));
  EXPECT_TRUE(hasApexNear(apexes.at("in_window"), 110.0));
  EXPECT_FALSE(hasApexNear(apexes.at("in_window"), 230.0));
  const auto too_far = apexes.find("too_far");
  EXPECT_TRUE(too_far == apexes.end() || !hasApexNear(too_far->second, 400.0));
}
