// Targeted measurement and quantification of identified peptides without a multiplet.
#include "LabeledSetup.h"

#include <zelvor/analysis/quantitation/labeled/TargetedPeptideMeasurer.h>
#include <zelvor/analysis/quantitation/labeled/TargetedQuantifier.h>
#include "TestSupport.h"

#include <zelvor/analysis/featurefinding/ElutionPeakDetection.h>
#include <zelvor/analysis/featurefinding/GroupArbiterAlgorithm.h>
#include <zelvor/analysis/quantitation/PeakIntegrator.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/chemistry/CoarseIsotopePatternGenerator.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/format/mzml/MzMLFile.h>
#include <zelvor/kernel/FeatureMap.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>

namespace
{
  Zelvor::GroupArbiterAlgorithm resolverOf(const ZelvorTest::LabeledSetup& s)
  {
    Zelvor::GroupArbiterAlgorithm resolver;
    Zelvor::Param p = resolver.getDefaults();
    p.setValue("algorithm:labels", s.channels.labels());
    resolver.setParameters(p);
    return resolver;
  }

  // The record of a light identification (channel 0) at its charge and this retention time.
  Zelvor::TargetedPeptide lightRecord(const ZelvorTest::LabeledSetup& s, const Zelvor::GroupArbiterAlgorithm& resolver, const Zelvor::PeptideHit& hit,
                                      double rt)
  {
    int own = -1;
    Zelvor::TargetedPeptide peptide;
    peptide.channel_mzs = resolver.expectedChannelMZs(hit.getSequence(), hit.getCharge(), own);
    EXPECT_EQ(own, 0);
    peptide.identified_channel = 0;
    peptide.charge = hit.getCharge();
    peptide.rt = rt;
    peptide.on_other_signal.assign(peptide.channel_mzs.size(), false);
    peptide.allowances = s.measurer().lowerIsotopeAllowances(resolver, hit);
    return peptide;
  }

  // The elution peak detector and the integrator as the targeted quantification of a run sets them up.
  struct MeasurementTools
  {
    Zelvor::ElutionPeakDetection detector;
    Zelvor::PeakIntegrator integrator;
    Zelvor::ForbiddenPeakTest none = [](const Zelvor::MSSpectrum&, std::size_t) { return false; };

    MeasurementTools()
    {
      Zelvor::Param detector_parameters = detector.getDefaults();
      detector_parameters.setValue("width_filtering", "off");
      detector.setParameters(detector_parameters);
      Zelvor::Param integrator_parameters = integrator.getDefaults();
      integrator_parameters.setValue("integration_type", "trapezoid");
      integrator.setParameters(integrator_parameters);
    }
  };
} // namespace

// Spectra that all share one retention time have no cycle time: the measurement neither divides by zero nor
// invents an elution peak; fewer than three spectra at the identification's voltage give status 1.
TEST(HeavyLightQuantTargeted, DegenerateWindows)
{
  {
    const ZelvorTest::LabeledSetup s("[][Lys8,Arg10]");
    const auto resolver = resolverOf(s);
    const Zelvor::PeptideHit hit(0.01, 1, 2, Zelvor::AASequence::fromString("PEPTIDEK"));
    int own = -1;
    Zelvor::TargetedPeptide peptide;
    peptide.channel_mzs = resolver.expectedChannelMZs(hit.getSequence(), 2, own);
    peptide.identified_channel = 0;
    peptide.charge = 2;
    peptide.rt = 100.0;
    peptide.on_other_signal.assign(2, false);
    const Zelvor::ForbiddenPeakTest none = [](const Zelvor::MSSpectrum&, std::size_t) { return false; };
    Zelvor::ElutionPeakDetection detector;
    Zelvor::PeakIntegrator integrator;
    const auto spectrumAt = [&](double rt) {
      Zelvor::MSSpectrum s;
      s.setRT(rt);
      s.setMSLevel(1);
      for (int g = 0; g < 3; ++g) s.push_back(Zelvor::Peak1D(peptide.channel_mzs[0] + g * 1.0033548378 / 2, 1e6 / (g + 1)));
      return s;
    };
    Zelvor::MSExperiment same_rt;
    for (int i = 0; i < 5; ++i) same_rt.addSpectrum(spectrumAt(100.0));
    Zelvor::TargetedMeasurement out;
    out.rt = -1;
    using Status = Zelvor::TargetedPeptideMeasurer::Status;
    const Status status = Zelvor::TargetedPeptideMeasurer(s.settings, s.channels).measure(peptide, hit, same_rt, Zelvor::MSExperiment(), none, detector, integrator, out);
    EXPECT_TRUE(status == Status::MEASURED || status == Status::NO_PEAK || status == Status::BAD_PATTERN);
    if (status == Status::MEASURED)
    {
      EXPECT_TRUE(std::isfinite(out.rt));
    }
    Zelvor::MSExperiment two;
    two.addSpectrum(spectrumAt(99.0));
    two.addSpectrum(spectrumAt(100.0));
    EXPECT_EQ(Zelvor::TargetedPeptideMeasurer(s.settings, s.channels).measure(peptide, hit, two, Zelvor::MSExperiment(), none, detector, integrator, out),
              Status::NO_PEAK);
  }
}

// A measurement whose identified channel is not quantifiable (mostly the light channel's isotopes) and whose other
// channel lies on another peptide's multiplet measures nothing: no feature is added, the identification stays
// unassigned and is counted without a clean elution peak.
TEST(HeavyLightQuantTargeted, NothingMeasuredAddsNoFeature)
{
  {
    ZelvorTest::LabeledSetup s("[Dimethyl0][Dimethyl4]");
    s.settings.mz_tolerance = 20;
    const auto resolver = resolverOf(s);
    const Zelvor::PeptideHit heavy(0.01, 1, 2, Zelvor::AASequence::fromString("(Dimethyl:2H(4))PEPTIDER"));
    int own = -1;
    const std::vector<double> mzs = resolver.expectedChannelMZs(heavy.getSequence(), 2, own);
    ASSERT_EQ(own, 1);
    const auto d = Zelvor::CoarseIsotopePatternGenerator(6).run(heavy.getSequence().getFormula());
    const double spacing = 1.0033548378 / 2;
    Zelvor::MSExperiment spectra;
    for (int s = 0; s < 9; ++s)
    {
      const double rt = 96.0 + s;
      const double scale = std::exp(-0.5 * std::pow((rt - 100.0) / 2.0, 2));
      Zelvor::MSSpectrum spectrum;
      spectrum.setRT(rt);
      spectrum.setMSLevel(1);
      const double light = 1e8 * scale, heavy_intensity = 1e5 * scale;
      for (int g = 0; g < 4; ++g) spectrum.push_back(Zelvor::Peak1D(mzs[0] + g * spacing, light * d[g].getIntensity()));
      for (int g = 0; g < 3; ++g)
      {
        spectrum.push_back(Zelvor::Peak1D(mzs[1] + g * spacing, heavy_intensity * d[g].getIntensity() + light * d[4 + g].getIntensity()));
      }
      spectrum.sortByPosition();
      spectra.addSpectrum(spectrum);
    }
    Zelvor::ConsensusMap run_map;
    Zelvor::ConsensusFeature other;
    other.setRT(100.0);
    other.setMZ(mzs[0]);
    other.setCharge(2);
    other.insert(Zelvor::FeatureHandle(0, 0, 100.0, mzs[0], 1e6, 2));
    Zelvor::PeptideIdentification other_id;
    other_id.insertHit(Zelvor::PeptideHit(0.01, 1, 2, Zelvor::AASequence::fromString("SAMPLER")));
    other.getPeptideIdentifications().push_back(other_id);
    run_map.push_back(other);
    Zelvor::PeptideIdentification id;
    id.setRT(100.0);
    id.setHigherScoreBetter(false);
    id.insertHit(heavy);
    run_map.getUnassignedPeptideIdentifications().push_back(id);

    std::ostringstream log;
    Zelvor::Logger::addSink(Zelvor::Logger::Channel::Info, &log);
    Zelvor::TargetedQuantifier(s.settings, s.channels).quantify(run_map, Zelvor::ConsensusMap(), Zelvor::FeatureMap(), resolver, spectra, Zelvor::MSExperiment(), std::nullopt);
    Zelvor::Logger::removeSink(Zelvor::Logger::Channel::Info, &log);
    EXPECT_EQ(run_map.size(), 1u);
    EXPECT_EQ(run_map.getUnassignedPeptideIdentifications().size(), 1u);
    EXPECT_NE(log.str().find("Targeted quantification: 0 feature(s) for 0 identification(s)"), std::string::npos) << log.str();
    EXPECT_NE(log.str().find(" 1 without a clean elution peak of the identified channel"), std::string::npos) << log.str();

    // The measurement itself succeeds, with both channels not quantifiable.
    Zelvor::TargetedPeptide peptide;
    peptide.peptide_key = resolver.peptideKey(heavy, 2);
    peptide.channel_mzs = mzs;
    peptide.identified_channel = 1;
    peptide.charge = 2;
    peptide.rt = 100.0;
    peptide.on_other_signal = {true, false};
    Zelvor::ElutionPeakDetection detector;
    Zelvor::PeakIntegrator integrator;
    Zelvor::TargetedMeasurement out;
    const Zelvor::ForbiddenPeakTest none = [](const Zelvor::MSSpectrum&, std::size_t) { return false; };
    ASSERT_EQ(Zelvor::TargetedPeptideMeasurer(s.settings, s.channels).measure(peptide, heavy, spectra, Zelvor::MSExperiment(), none, detector, integrator, out),
              Zelvor::TargetedPeptideMeasurer::Status::MEASURED);
    ASSERT_EQ(out.values.size(), 2u);
    EXPECT_TRUE(std::isnan(out.values[0]));
    EXPECT_TRUE(std::isnan(out.values[1]));
  }
}

// The z=4 form of the real K+8 run, light identified, measured without a multiplet: the heavy channel is
// there in 8 of 9 MS1 spectra and gets a value; heavy over light agrees with an independent XIC sum (0.407).
TEST(HeavyLightQuantTargeted, RealRunHeavyChannelOfTheLightIdentification)
{
  ZELVOR_REQUIRE_SHARED_DATA(path, "silac/SilacTest.mzML");
  Zelvor::MSExperiment spectra;
  Zelvor::MzMLFile reader;
  reader.getOptions().setMSLevels({1});
  reader.load(path.string(), spectra);
  const ZelvorTest::LabeledSetup s("[][Lys8]");
  const auto resolver = resolverOf(s);
  const Zelvor::PeptideHit light(0.001, 1, 4, Zelvor::AASequence::fromString("RDILSSNNQHGILPLSWNIPELVNM(Oxidation)GQWK"));
  const Zelvor::TargetedPeptide peptide = lightRecord(s, resolver, light, 98.7193782 * 60);
  ASSERT_EQ(peptide.channel_mzs.size(), 2u);
  const MeasurementTools tools;
  Zelvor::TargetedMeasurement out;
  ASSERT_EQ(Zelvor::TargetedPeptideMeasurer(s.settings, s.channels)
              .measure(peptide, light, spectra, Zelvor::MSExperiment(), tools.none, tools.detector, tools.integrator, out),
            Zelvor::TargetedPeptideMeasurer::Status::MEASURED);
  ASSERT_EQ(out.values.size(), 2u);
  ASSERT_GT(out.values[0], 0.0);
  ASSERT_GT(out.values[1], 0.0) << "heavy channel not quantifiable";
  EXPECT_NEAR(out.values[1] / out.values[0], 0.407, 0.06);
}

// Envelopes near the intensity floor: each spectrum shows one isotope of a channel, so no spectrum has the
// identified channel's first two isotopes together. The channels are measured from their traces summed over the
// elution peak; a channel gets a value only with its own envelope (monoisotopic and first isotope, in two
// spectra at least, fitting the theory) co-eluting with the identified one.
TEST(HeavyLightQuantTargeted, SparseEnvelopesAreMeasuredFromSummedTraces)
{
  const ZelvorTest::LabeledSetup s("[][Lys8,Arg10]");
  const auto resolver = resolverOf(s);
  const Zelvor::PeptideHit light(0.01, 1, 2, Zelvor::AASequence::fromString("LGLIEVQAPILSK"));
  const Zelvor::TargetedPeptide peptide = lightRecord(s, resolver, light, 100.0);
  ASSERT_EQ(peptide.channel_mzs.size(), 2u);
  const auto d = Zelvor::CoarseIsotopePatternGenerator(3).run(light.getSequence().getFormula());
  const double spacing = 1.0033548378 / 2;
  const int spectra_count = 12; // retention times 89, 91, ..., 111

  // One channel's signal: Gaussian elution (sigma 4 s); per spectrum index the isotope shown (-1: none).
  struct Signal
  {
    double amplitude;
    double apex;
    std::function<int(int)> shown;
    std::vector<double> pattern = {}; // relative isotope intensities; empty: the theory
    double one_below = 0.0;           // a peak one isotope below the monoisotopic one, as a fraction of it
  };
  const auto runOf = [&](const Signal& light_signal, const Signal& heavy_signal) {
    Zelvor::MSExperiment spectra;
    for (int i = 0; i < spectra_count; ++i)
    {
      Zelvor::MSSpectrum spectrum;
      spectrum.setRT(89.0 + 2.0 * i);
      spectrum.setMSLevel(1);
      for (const auto& [channel, signal] : {std::make_pair(0, &light_signal), std::make_pair(1, &heavy_signal)})
      {
        const int g = signal->shown(i);
        if (g < 0 || signal->amplitude <= 0.0) continue;
        const double elution = std::exp(-0.5 * std::pow((spectrum.getRT() - signal->apex) / 4.0, 2));
        const double relative = signal->pattern.empty() ? d[g].getIntensity() : signal->pattern[g];
        const double intensity = signal->amplitude * elution * relative;
        spectrum.push_back(Zelvor::Peak1D(peptide.channel_mzs[channel] + g * spacing, intensity));
        if (g == 0 && signal->one_below > 0.0) spectrum.push_back(Zelvor::Peak1D(peptide.channel_mzs[channel] - spacing, intensity * signal->one_below));
      }
      spectrum.sortByPosition();
      spectra.addSpectrum(spectrum);
    }
    return spectra;
  };
  const auto cycling = [](int offset) { return [offset](int i) { return (i + offset) % 3; }; };

  using Status = Zelvor::TargetedPeptideMeasurer::Status;
  enum class Heavy
  {
    RATIO_HALF, // heavy over light 0.5
    ABSENT,     // 0
    NO_VALUE    // NaN, or 0 when the measured elution peak leaves it out: never a value
  };
  struct Case
  {
    std::string what;
    Signal light, heavy;
    Status status;
    Heavy heavy_value;
  };
  const std::vector<Case> cases = {
    {"one isotope per spectrum, heavy at half", {1e6, 100.0, cycling(0)}, {5e5, 100.0, cycling(1)}, Status::MEASURED, Heavy::RATIO_HALF},
    {"heavy without signal", {1e6, 100.0, cycling(0)}, {0.0, 100.0, cycling(1)}, Status::MEASURED, Heavy::ABSENT},
    {"heavy in one spectrum only", {1e6, 100.0, cycling(0)}, {5e5, 100.0, [](int i) { return i == 5 ? 0 : -1; }}, Status::MEASURED, Heavy::NO_VALUE},
    {"heavy without its monoisotopic peak", {1e6, 100.0, cycling(0)}, {5e5, 100.0, [](int i) { return 1 + i % 2; }}, Status::MEASURED, Heavy::NO_VALUE},
    {"heavy eluting 8 s later", {1e6, 97.0, cycling(0)}, {5e5, 105.0, cycling(1)}, Status::MEASURED, Heavy::NO_VALUE},
    {"heavy pattern not the peptide's", {1e6, 100.0, cycling(0)}, {5e5, 100.0, cycling(1), {1.0, 0.02, 1.0}}, Status::MEASURED, Heavy::NO_VALUE},
    {"light one isotope too high", {1e6, 100.0, cycling(0), {}, 1.0}, {5e5, 100.0, cycling(1)}, Status::NO_PEAK, Heavy::NO_VALUE},
    {"light pattern not the peptide's", {1e6, 100.0, cycling(0), {1.0, 0.02, 1.0}}, {5e5, 100.0, cycling(1)}, Status::BAD_PATTERN, Heavy::NO_VALUE},
  };

  const MeasurementTools tools;
  for (const auto& c : cases)
  {
    const Zelvor::MSExperiment spectra = runOf(c.light, c.heavy);
    Zelvor::TargetedMeasurement out;
    const Status status = Zelvor::TargetedPeptideMeasurer(s.settings, s.channels)
                            .measure(peptide, light, spectra, Zelvor::MSExperiment(), tools.none, tools.detector, tools.integrator, out);
    ASSERT_EQ(status, c.status) << c.what;
    if (status != Status::MEASURED) continue;
    ASSERT_EQ(out.values.size(), 2u) << c.what;
    EXPECT_GT(out.values[0], 0.0) << c.what;
    EXPECT_NEAR(out.rt, c.light.apex, 2.0) << c.what;
    switch (c.heavy_value)
    {
      case Heavy::RATIO_HALF: EXPECT_NEAR(out.values[1] / out.values[0], 0.5, 0.05) << c.what; break;
      case Heavy::ABSENT: EXPECT_EQ(out.values[1], 0.0) << c.what; break;
      case Heavy::NO_VALUE: EXPECT_FALSE(out.values[1] > 0.0) << c.what << ": " << out.values[1]; break;
    }
  }
}
