// Channels measured over their own elution: the isotopes of a lighter channel that fall, unresolved, on a
// heavier channel's peaks (a Dimethyl4 M+4 on the Dimethyl8 peak, 0.0059 Da apart) are taken out.
#include "LabeledSetup.h"

#include <zelvor/analysis/quantitation/labeled/OwnElutionMeasurer.h>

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
  struct Case
  {
    std::string labels, sequence;
    int charge;
    std::vector<double> label_masses; // added to the light peptide, per channel
    std::vector<double> ratios;
    std::size_t measured; // channels measured over their own elution
  };

  // Spectra of channels at `mzs` eluting together (Gaussian, apex 100 s), channel ch with its isotope pattern
  // `patterns[ch]` times `ratios[ch]`, and one multiplet of them whose channel features span 95 to 105 s with four
  // isotope hulls each (the detection's intensity 1 on every handle).
  ConsensusMap eluteTogether(const std::vector<double>& mzs, const std::vector<std::vector<double>>& patterns, const std::vector<double>& ratios, int charge,
                             MSExperiment& spectra, FeatureMap& features)
  {
    const double spacing = 1.0033548378 / charge;
    for (double rt = 80.0; rt <= 120.0; rt += 1.0)
    {
      std::vector<Peak1D> peaks;
      const double elution = 1e6 * std::exp(-0.5 * std::pow((rt - 100.0) / 5.0, 2));
      for (std::size_t ch = 0; ch < mzs.size(); ++ch)
        for (std::size_t i = 0; i < patterns[ch].size(); ++i)
          peaks.emplace_back(mzs[ch] + static_cast<double>(i) * spacing, static_cast<float>(elution * ratios[ch] * patterns[ch][i]));
      std::sort(peaks.begin(), peaks.end(), [](const Peak1D& a, const Peak1D& b) { return a.getMZ() < b.getMZ(); });
      MSSpectrum s;
      s.setMSLevel(1);
      s.setRT(rt);
      for (const auto& p : peaks) s.push_back(p);
      spectra.addSpectrum(s);
    }
    ConsensusMap multiplets;
    ConsensusFeature m;
    for (std::size_t ch = 0; ch < mzs.size(); ++ch)
    {
      m.insert(FeatureHandle(ch, ch + 1, 100.0, mzs[ch], 1.0, charge));
      Feature f;
      f.setUniqueId(ch + 1);
      f.setMZ(mzs[ch]);
      for (std::size_t i = 0; i < 4; ++i)
      {
        ConvexHull2D hull;
        hull.setHullPoints({{95.0, mzs[ch] + i * spacing}, {105.0, mzs[ch] + i * spacing}});
        f.getConvexHulls().push_back(hull);
      }
      features.push_back(f);
    }
    m.setCharge(charge);
    multiplets.push_back(m);
    return multiplets;
  }

  // One multiplet of the case's channels eluting together (Gaussian, apex 100 s), every channel with the
  // peptide's isotope pattern; returns the channel intensities after the measurement (the detection's 1 each
  // where a channel is left alone).
  std::vector<double> measureCase(const Case& c, std::size_t& measured)
  {
    const double light = (AASequence::fromString(c.sequence).getMonoWeight() + c.charge * 1.007276466812) / c.charge;
    std::vector<double> mzs;
    for (double mass : c.label_masses) mzs.push_back(light + mass / c.charge);
    const IsotopeDistribution distribution = AASequence::fromString(c.sequence).getFormula().getIsotopeDistribution(8);
    std::vector<double> pattern;
    for (const auto& peak : distribution.getContainer()) pattern.push_back(peak.getIntensity() / distribution.getContainer().front().getIntensity());
    ZelvorTest::LabeledSetup setup(c.labels);
    MSExperiment spectra;
    FeatureMap features;
    ConsensusMap multiplets = eluteTogether(mzs, std::vector<std::vector<double>>(mzs.size(), pattern), c.ratios, c.charge, spectra, features);
    measured = OwnElutionMeasurer(setup.settings, setup.channels).measure(multiplets, features, spectra);
    std::vector<double> intensities;
    for (const auto& handle : multiplets[0].getFeatures()) intensities.push_back(handle.getIntensity());
    return intensities;
  }
} // namespace

// Dimethyl labels (deuterated, so measured over their own elution) with the Dimethyl4 M+4 on the Dimethyl8 peak;
// SILAC labels without deuterium whose isotopes overlap within the tolerance (Lys6 M+2 on Lys8, 0.0126 Da at
// charge 3) get the same correction; SILAC labels whose isotopes lie apart keep the detection's values.
TEST(OwnElutionMeasurer, LighterChannelsIsotopesOnAHeavierPeakAreTakenOut)
{
  const std::vector<double> dimethyl = {28.0313, 28.0313 + 4.0251, 28.0313 + 8.0444};
  const std::vector<Case> cases = {
    {"[Dimethyl0][Dimethyl4][Dimethyl8]", "INHNGLPQYIIR", 2, dimethyl, {1.0, 10.0, 0.1}, 3},
    {"[Dimethyl0][Dimethyl4][Dimethyl8]", "INHNGLPQYIIR", 2, dimethyl, {1.0, 4.0, 2.0}, 3},
    {"[Dimethyl0][Dimethyl4][Dimethyl8]", "INHNGLPQYIIR", 2, dimethyl, {1.0, 0.25, 0.5}, 3},
    {"[][Lys6][Lys8]", "LLEEVMTPINHDGSTLAYWGK", 3, {0.0, 6.020129, 8.014199}, {1.0, 10.0, 0.1}, 3},
    {"[][Lys6][Lys8]", "LLEEVMTPINHDGSTLAYWGK", 3, {0.0, 6.020129, 8.014199}, {1.0, 0.25, 0.5}, 3},
    {"[][Lys8,Arg10]", "INHNGLPQYIIK", 2, {0.0, 8.014199}, {1.0, 4.0}, 0},
  };
  for (const auto& c : cases)
  {
    const std::string label = c.labels + " " + std::to_string(c.ratios[1]);
    std::size_t measured = 0;
    const std::vector<double> intensities = measureCase(c, measured);
    EXPECT_EQ(measured, c.measured) << label;
    ASSERT_EQ(intensities.size(), c.ratios.size()) << label;
    for (std::size_t ch = 1; ch < c.ratios.size() && c.measured > 0; ++ch)
    {
      EXPECT_NEAR(intensities[ch] / intensities[0] / c.ratios[ch], 1.0, 0.05) << label << " channel " << ch + 1;
    }
    if (c.measured == 0)
    {
      for (double value : intensities) EXPECT_EQ(value, 1.0) << label;
    }
  }
}

namespace
{
  // Channels of INHNGLPQYIIR (charge 2) with the dimethyl labels of the triplex, each with its own pattern from the
  // labelled formula, eluting together; the multiplet carries an identification when `identified`. Returns the
  // measured intensities over the true abundances, per channel, relative to the light channel.
  std::vector<double> measureLabelledTriplex(const std::vector<double>& ratios, bool identified)
  {
    const std::vector<std::string> labelled = {".(Dimethyl)INHNGLPQYIIR", ".(Dimethyl:2H(4))INHNGLPQYIIR", ".(Dimethyl:2H(6)13C(2))INHNGLPQYIIR"};
    const int charge = 2;
    std::vector<double> mzs;
    std::vector<std::vector<double>> patterns;
    for (const auto& text : labelled)
    {
      const AASequence sequence = AASequence::fromString(text);
      mzs.push_back(sequence.getMZ(charge));
      const IsotopeDistribution distribution = sequence.getFormula().getIsotopeDistribution(10);
      patterns.emplace_back();
      for (const auto& peak : distribution.getContainer()) patterns.back().push_back(peak.getIntensity());
    }
    ZelvorTest::LabeledSetup setup("[Dimethyl0][Dimethyl4][Dimethyl8]");
    MSExperiment spectra;
    FeatureMap features;
    ConsensusMap multiplets = eluteTogether(mzs, patterns, ratios, charge, spectra, features);
    ConsensusFeature& m = multiplets[0];
    if (identified)
    {
      PeptideIdentification id;
      id.insertHit(PeptideHit(10.0, 1, charge, AASequence::fromString(labelled[1])));
      m.setPeptideIdentifications({id});
    }
    OwnElutionMeasurer(setup.settings, setup.channels).measure(multiplets, features, spectra);
    std::vector<double> relative;
    for (const auto& handle : multiplets[0].getFeatures()) relative.push_back(handle.getIntensity() / ratios[handle.getMapIndex()]);
    const double light = relative.front();
    for (double& value : relative) value /= light;
    return relative;
  }
} // namespace

// Each channel with its labelled formula's pattern (a Dimethyl8 channel has two natural carbons fewer than a
// Dimethyl4 one): in an identified multiplet the Dimethyl4 M+4 to M+6 on the Dimethyl8 peaks are taken out by the
// Dimethyl4 channel's own pattern, so a Dimethyl8 channel 100 times weaker than the Dimethyl4 one is measured
// within 2 %; the estimate from the light channel's observed isotopes, all an unidentified multiplet has, is not.
TEST(OwnElutionMeasurer, IdentifiedMultipletsTakeOutTheFormulasIsotopes)
{
  for (const std::vector<double>& ratios : {std::vector<double>{1.0, 10.0, 0.1}, std::vector<double>{1.0, 4.0, 2.0}, std::vector<double>{1.0, 0.25, 0.5}})
  {
    const std::vector<double> identified = measureLabelledTriplex(ratios, true);
    ASSERT_EQ(identified.size(), 3u);
    for (std::size_t ch = 1; ch < 3; ++ch) EXPECT_NEAR(identified[ch], 1.0, 0.02) << ratios[1] << " channel " << ch + 1;
  }
  const std::vector<double> estimated = measureLabelledTriplex({1.0, 10.0, 0.1}, false);
  EXPECT_GT(std::fabs(estimated[2] - 1.0), 0.02);
}
