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
    int charge = 2;
  };

  double spacingOf(const Peptide& peptide) { return 1.0033548378 / peptide.charge; }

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
            peaks.emplace_back(sequence.getMZ(peptide.charge) + static_cast<double>(i) * spacingOf(peptide),
                               static_cast<float>(elution * isotope(sequence, i)));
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
        const double mz = AASequence::fromString(peptide.channels[ch]).getMZ(peptide.charge);
        const double spacing = spacingOf(peptide);
        double intensity = 0.0;
        for (const auto& spectrum : spectra)
        {
          if (std::fabs(spectrum.getRT() - peptide.apex) > 12.0) continue;
          for (std::size_t i = 0; i < 3; ++i)
            for (const auto& peak : spectrum)
              if (std::fabs(peak.getMZ() - mz - i * spacing) <= 6e-6 * mz) intensity += peak.getIntensity();
        }
        multiplet.insert(FeatureHandle(ch, ++id, peptide.apex, mz, intensity, peptide.charge));
        Feature feature;
        feature.setUniqueId(id);
        feature.setMZ(mz);
        ConvexHull2D hull;
        hull.setHullPoints({{peptide.apex - 12.0, mz}, {peptide.apex + 12.0, mz + 2 * spacing}});
        feature.getConvexHulls().push_back(hull);
        features.push_back(feature);
      }
      multiplet.setCharge(peptide.charge);
      multiplet.setRT(peptide.apex);
      PeptideIdentification identification;
      identification.insertHit(PeptideHit(10.0, 1, peptide.charge, AASequence::fromString(peptide.channels.front())));
      multiplet.setPeptideIdentifications({identification});
      multiplets.push_back(multiplet);
    }
    return multiplets;
  }
} // namespace

// The shared channel is split by the profiles of both multiplets' other channels: each ratio within 3 % of the
// truth, where the shared signal alone puts them far off; peptides eluting together cannot be split by their
// profiles and stay as they are, and peptides 30 s apart share nothing. Charges need not agree: the light 2+
// channel of LEASLGEEQK lies 1.2 ppm from the Arg6 3+ channel of MIHIGGSSVTFSQER, ten times stronger. Nor need the
// isotopes: the light monoisotopic peak of IHTAVEAGALK lies 4.8 ppm from the Dimethyl8 M+2 of AWSIQMNNK.
TEST(SharedChannelSplitter, CoElutingPeptidesOnOneChannelAreSplitByTheirProfiles)
{
  struct Case
  {
    std::string labels;
    std::vector<Peptide> peptides;
    std::size_t split; // channels split
  };
  const auto silac = [](double second_apex) {
    return std::vector<Peptide>{{{"QLEGSWSK", "QLEGSWSK(Label:13C(6)15N(2))"}, {1.0, 0.25}, 83.0},
                                {{"HANWSLSK", "HANWSLSK(Label:13C(6)15N(2))"}, {1.0, 1.0}, second_apex}};
  };
  const std::vector<Case> cases = {
    {"[][Lys8,Arg10]", silac(92.0), 2},
    {"[][Lys8,Arg10]", silac(83.0), 0},
    {"[][Lys8,Arg10]", silac(113.0), 0},
    {"[][Lys4,Arg6][Lys8,Arg10]",
     {{{"LEASLGEEQK", "LEASLGEEQK(Label:2H(4))", "LEASLGEEQK(Label:13C(6)15N(2))"}, {1.0, 0.25, 0.5}, 95.0, 2},
      {{"MIHIGGSSVTFSQER", "MIHIGGSSVTFSQER(Label:13C(6))", "MIHIGGSSVTFSQER(Label:13C(6)15N(4))"}, {1.0, 10.0, 0.1}, 83.0, 3}},
     2},
    {"[Dimethyl0][Dimethyl4][Dimethyl8]",
     {{{".(Dimethyl)AWSIQMNNK(Dimethyl)", ".(Dimethyl:2H(4))AWSIQMNNK(Dimethyl:2H(4))", ".(Dimethyl:2H(6)13C(2))AWSIQMNNK(Dimethyl:2H(6)13C(2))"},
       {1.0, 1.0, 1.0},
       109.0},
      {{".(Dimethyl)IHTAVEAGALK(Dimethyl)", ".(Dimethyl:2H(4))IHTAVEAGALK(Dimethyl:2H(4))", ".(Dimethyl:2H(6)13C(2))IHTAVEAGALK(Dimethyl:2H(6)13C(2))"},
       {1.0, 4.0, 2.0},
       122.0}},
     2},
  };
  for (const auto& c : cases)
  {
    const std::string what = c.labels + " " + std::to_string(c.peptides[1].apex);
    ZelvorTest::LabeledSetup setup(c.labels);
    FeatureMap features;
    MSExperiment spectra;
    ConsensusMap multiplets = multipletsOf(c.peptides, features, spectra);
    EXPECT_EQ(SharedChannelSplitter(setup.settings, setup.channels).split(multiplets, features, spectra), c.split) << what;
    if (c.split == 0) continue;
    for (std::size_t p = 0; p < c.peptides.size(); ++p)
    {
      std::vector<double> value;
      for (const auto& handle : multiplets[p].getFeatures()) value.push_back(handle.getIntensity());
      // The summed isotopes 0 to 2 of each labelled channel stand in the abundance ratio times their shares.
      std::vector<double> share(value.size(), 0.0);
      for (std::size_t ch = 0; ch < value.size(); ++ch)
        for (std::size_t i = 0; i < 3; ++i) share[ch] += isotope(AASequence::fromString(c.peptides[p].channels[ch]), i);
      for (std::size_t ch = 1; ch < value.size(); ++ch)
      {
        EXPECT_NEAR(value[ch] / value[0] / (c.peptides[p].ratios[ch] * share[ch] / share[0]), 1.0, 0.03)
          << what << " " << c.peptides[p].channels[0] << " channel " << ch + 1;
      }
    }
  }
}
