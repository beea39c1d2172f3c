// Two co-eluting peptides whose masses differ by almost exactly the Lys8 shift: the heavy channel of QLEGSWSK lies
// 2.2 ppm from the light channel of HANWSLSK, so each multiplet's channel there holds the other's signal too.
#include "LabeledSetup.h"

#include <zelvor/analysis/quantitation/labeled/SharedChannelSplitter.h>

#include <zelvor/chemistry/AASequence.h>
#include <zelvor/chemistry/EmpiricalFormula.h>
#include <zelvor/chemistry/IsotopeDistribution.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/FeatureMap.h>
#include <zelvor/kernel/MSExperiment.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace Zelvor;

namespace
{
  struct Peptide
  {
    std::vector<std::string> channels; // labelled sequences
    std::vector<double> ratios;
    double apex;
  };

  constexpr int CHARGE = 2;
  constexpr double SPACING = 1.0033548378 / CHARGE;

  double isotope(const AASequence& sequence, std::size_t i) { return sequence.getFormula().getIsotopeDistribution(8).getContainer()[i].getIntensity(); }

  // The run of both peptides; every multiplet gets its identification and, per channel, the intensity of the peaks
  // within 6 ppm of isotopes 0 to 2 over its region (the other peptide's included where they coincide).
  ConsensusMap multipletsOf(const std::vector<Peptide>& peptides, FeatureMap& features, MSExperiment& spectra)
  {
    for (double rt = 60.0; rt <= 120.0; rt += 1.0)
    {
      std::vector<Peak1D> peaks;
      for (const auto& peptide : peptides)
        for (std::size_t ch = 0; ch < peptide.channels.size(); ++ch)
        {
          const AASequence sequence = AASequence::fromString(peptide.channels[ch]);
          const double elution = 1e6 * peptide.ratios[ch] * std::exp(-0.5 * std::pow((rt - peptide.apex) / 6.0, 2));
          for (std::size_t i = 0; i < 6; ++i)
            peaks.emplace_back(sequence.getMZ(CHARGE) + static_cast<double>(i) * SPACING, static_cast<float>(elution * isotope(sequence, i)));
        }
      std::sort(peaks.begin(), peaks.end(), [](const Peak1D& a, const Peak1D& b) { return a.getMZ() < b.getMZ(); });
      MSSpectrum spectrum;
      spectrum.setMSLevel(1);
      spectrum.setRT(rt);
      for (const auto& peak : peaks) spectrum.push_back(peak);
      spectra.addSpectrum(spectrum);
    }
    ConsensusMap multiplets;
    std::uint64_t id = 0;
    for (const auto& peptide : peptides)
    {
      ConsensusFeature multiplet;
      for (std::size_t ch = 0; ch < peptide.channels.size(); ++ch)
      {
        const double mz = AASequence::fromString(peptide.channels[ch]).getMZ(CHARGE);
        double intensity = 0.0;
        for (const auto& spectrum : spectra)
        {
          if (std::fabs(spectrum.getRT() - peptide.apex) > 12.0) continue;
          for (std::size_t i = 0; i < 3; ++i)
            for (const auto& peak : spectrum)
              if (std::fabs(peak.getMZ() - mz - i * SPACING) <= 6e-6 * mz) intensity += peak.getIntensity();
        }
        multiplet.insert(FeatureHandle(ch, ++id, peptide.apex, mz, intensity, CHARGE));
        Feature feature;
        feature.setUniqueId(id);
        feature.setMZ(mz);
        ConvexHull2D hull;
        hull.setHullPoints({{peptide.apex - 12.0, mz}, {peptide.apex + 12.0, mz + 2 * SPACING}});
        feature.getConvexHulls().push_back(hull);
        features.push_back(feature);
      }
      multiplet.setCharge(CHARGE);
      multiplet.setRT(peptide.apex);
      PeptideIdentification identification;
      identification.insertHit(PeptideHit(10.0, 1, CHARGE, AASequence::fromString(peptide.channels.front())));
      multiplet.setPeptideIdentifications({identification});
      multiplets.push_back(multiplet);
    }
    return multiplets;
  }
} // namespace

// The shared channel is split by the profiles of both multiplets' other channels: each ratio within 3 % of the
// truth, where the shared signal alone puts them far off; peptides eluting together cannot be split by their
// profiles and stay as they are, and peptides 30 s apart share nothing.
TEST(SharedChannelSplitter, CoElutingPeptidesOnOneChannelAreSplitByTheirProfiles)
{
  struct Case
  {
    double second_apex;
    std::size_t split; // channels split
  };
  for (const auto& c : {Case{92.0, 2}, Case{83.0, 0}, Case{113.0, 0}})
  {
    const std::vector<Peptide> peptides = {{{"QLEGSWSK", "QLEGSWSK(Label:13C(6)15N(2))"}, {1.0, 0.25}, 83.0},
                                           {{"HANWSLSK", "HANWSLSK(Label:13C(6)15N(2))"}, {1.0, 1.0}, c.second_apex}};
    ZelvorTest::LabeledSetup setup("[][Lys8,Arg10]");
    FeatureMap features;
    MSExperiment spectra;
    ConsensusMap multiplets = multipletsOf(peptides, features, spectra);
    EXPECT_EQ(SharedChannelSplitter(setup.settings, setup.channels).split(multiplets, features, spectra), c.split) << c.second_apex;
    if (c.split == 0) continue;
    for (std::size_t p = 0; p < peptides.size(); ++p)
    {
      std::vector<double> value;
      for (const auto& handle : multiplets[p].getFeatures()) value.push_back(handle.getIntensity());
      // The summed isotopes 0 to 2 of each labelled channel stand in the abundance ratio times their shares.
      double share[2] = {0.0, 0.0};
      for (std::size_t ch = 0; ch < 2; ++ch)
        for (std::size_t i = 0; i < 3; ++i) share[ch] += isotope(AASequence::fromString(peptides[p].channels[ch]), i);
      EXPECT_NEAR(value[1] / value[0] / (peptides[p].ratios[1] * share[1] / share[0]), 1.0, 0.03) << peptides[p].channels[0] << " " << c.second_apex;
    }
  }
}
