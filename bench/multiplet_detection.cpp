// Multiplet detection on a generated SILAC duplex run: one MS1 spectrum per second, peptides with Gaussian
// elution (sigma 6 s), five isotopic peaks per channel from averagine-like formulas, random ratios and 200
// noise peaks per spectrum. Reports detection time and peak memory for several run lengths (to show how
// the time scales) and the share of true pairs found.
//
// Usage: multiplet_detection [MINUTES ...]   (default: 10 30 60; 20,000 peptides per hour)
#include <zelvor/analysis/featurefinding/PatternFeatureDetectAlgorithm.h>
#include <zelvor/base/StopWatch.h>
#include <zelvor/base/SysInfo.h>
#include <zelvor/chemistry/EmpiricalFormula.h>
#include <zelvor/chemistry/IsotopeDistribution.h>
#include <zelvor/kernel/MSExperiment.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace Zelvor;

namespace
{
  struct Peptide
  {
    double mass, apex, intensity, ratio;
    int charge;
    std::vector<double> pattern;
  };

  // Fills peptides and returns the run. The generator is reseeded with 11 on each call, so every
  // run length starts from the same draws.
  MSExperiment generate(double minutes, std::vector<Peptide>& peptides)
  {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const double seconds = minutes * 60.0;
    // 20,000 peptides per hour, truncated: 10 minutes give 3,333 peptides.
    const auto count = static_cast<std::size_t>(20000.0 * minutes / 60.0);
    for (std::size_t i = 0; i < count; ++i)
    {
      Peptide p;
      p.mass = 800.0 + 2200.0 * uniform(random);
      // Apexes lie between 30 s after the start and 30 s before the end. Intensity runs from about
      // 3.2e4 to 3.2e6, ratio from 1/8 to 8, and charge is 2 or 3.
      p.apex = 30.0 + (seconds - 60.0) * uniform(random);
      p.intensity = std::pow(10.0, 4.5 + 2.0 * uniform(random));
      p.ratio = std::pow(2.0, -3.0 + 6.0 * uniform(random));
      p.charge = 2 + static_cast<int>(uniform(random) * 2.0);
      // Atom counts scale with mass over this unit mass and are rounded to whole numbers. This
      // gives each peptide its own formula for the isotope distribution.
      const double units = p.mass / 111.1254;
      const EmpiricalFormula formula("C" + std::to_string(std::lround(4.9384 * units)) + "H" + std::to_string(std::lround(7.7583 * units)) + "N" +
                                     std::to_string(std::lround(1.3577 * units)) + "O" + std::to_string(std::lround(1.4773 * units)));
      const IsotopeDistribution distribution = formula.getIsotopeDistribution(5);
      for (const auto& peak : distribution.getContainer()) p.pattern.push_back(peak.getIntensity());
      peptides.push_back(p);
    }
    // Sorting by apex lets each spectrum visit only a sliding window of peptides.
    std::sort(peptides.begin(), peptides.end(), [](const Peptide& a, const Peptide& b) { return a.apex < b.apex; });
    MSExperiment run;
    std::size_t first = 0;
    for (double rt = 0.0; rt < seconds; rt += 1.0)
    {
      MSSpectrum spectrum;
      spectrum.setMSLevel(1);
      spectrum.setRT(rt);
      spectrum.setType(SpectrumSettings::SpectrumType::CENTROID);
      while (first < peptides.size() && peptides[first].apex < rt - 30.0) ++first;
      // first only moves forward, because rt only grows, so a peptide whose apex is more than 30 s
      // behind is skipped for good. This loop stops at the first apex at or beyond rt + 30 s. At
      // 30 s, which is five sigma, the elution factor is only about 3.7e-6.
      for (std::size_t i = first; i < peptides.size() && peptides[i].apex < rt + 30.0; ++i)
      {
        const Peptide& p = peptides[i];
        const double elution = std::exp(-0.5 * std::pow((rt - p.apex) / 6.0, 2));
        for (int channel = 0; channel < 2; ++channel)
        {
          const double shift = channel == 0 ? 0.0 : 8.0141988132;
          // The second channel is shifted in mass and scaled by the peptide's ratio.
          const double scale = channel == 0 ? 1.0 : p.ratio;
          for (std::size_t k = 0; k < p.pattern.size(); ++k)
          {
            // Intensity is taken relative to the first isotope, and peaks below 500 are dropped.
            const double intensity = p.intensity * scale * elution * p.pattern[k] / p.pattern[0];
            if (intensity < 500.0) continue;
            spectrum.push_back(Peak1D((p.mass + shift + k * 1.00335483507 + p.charge * 1.007276466812) / p.charge, static_cast<float>(intensity)));
          }
        }
      }
      // Adds 200 noise peaks at m/z 300 to 1,800 with intensities 1,000 to 4,000.
      for (int n = 0; n < 200; ++n) spectrum.push_back(Peak1D(300.0 + 1500.0 * uniform(random), static_cast<float>(1000.0 + 3000.0 * uniform(random))));
      // Peaks were appended peptide by peptide in apex order and then noise, so they must be
      // sorted by m/z here.
      spectrum.sortByPosition();
      run.addSpectrum(std::move(spectrum));
    }
    return run;
  }
} // namespace

int main(int argc, char** argv)
{
  std::vector<double> lengths;
  for (int i = 1; i < argc; ++i) lengths.push_back(std::atof(argv[i]));
  // A non-numeric argument becomes 0 minutes, which gives an empty run.
  if (lengths.empty()) lengths = {10.0, 30.0, 60.0};
  std::printf("minutes\tpeptides\tpeaks\tdetect_s\tmultiplets\tpairs_found_pct\tpeak_memory_MB\n");
  for (double minutes : lengths)
  {
    std::vector<Peptide> peptides;
    MSExperiment run = generate(minutes, peptides);
    std::size_t peaks = 0;
    for (const auto& s : run.getSpectra()) peaks += s.size();
    PatternFeatureDetectAlgorithm detection;
    Param param = detection.getDefaults();
    param.setValue("algorithm:labels", "[][Lys8]");
    // Charges 2 to 3 cover every charge that generate draws.
    param.setValue("algorithm:charge", "2:3");
    detection.setParameters(param);
    const auto start = std::chrono::steady_clock::now();
    detection.run(run, false);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A true pair is found when a two-channel multiplet of its charge lies at its light m/z near its apex.
    const auto& multiplets = detection.getConsensusMap();
    std::vector<std::pair<double, const ConsensusFeature*>> by_mz;
    for (const auto& m : multiplets)
    {
      // Only two-feature multiplets are kept, keyed on the m/z of the first feature in their
      // container.
      if (m.size() == 2) by_mz.emplace_back(m.getFeatures().begin()->getMZ(), &m);
    }
    // Sorted by m/z so that lower_bound can find the candidates.
    std::sort(by_mz.begin(), by_mz.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::size_t found = 0, detectable = 0;
    for (const auto& p : peptides)
    {
      // A peptide counts as detectable only when its weaker channel's third isotope reaches 3,000
      // at the apex. For example, intensity 1e5, ratio 0.5 and a relative third isotope of 0.3
      // give 15,000, so that peptide counts.
      if (p.intensity * std::min(1.0, p.ratio) * p.pattern[2] / p.pattern[0] < 3000.0) continue; // third isotope above the cutoff
      ++detectable;
      // The same m/z as the first channel's first isotope written by generate.
      const double mz = (p.mass + p.charge * 1.007276466812) / p.charge;
      // Candidates lie within 10 ppm: at m/z 1000 the window runs from 999.99 to 1000.01.
      auto it = std::lower_bound(by_mz.begin(), by_mz.end(), mz - 1e-5 * mz, [](const auto& a, double v) { return a.first < v; });
      for (; it != by_mz.end() && it->first <= mz + 1e-5 * mz; ++it)
      {
        // A match needs RT within 10 s of the apex and the same charge. The break counts each
        // peptide at most once.
        if (std::abs(it->second->getRT() - p.apex) < 10.0 && it->second->getCharge() == p.charge)
        {
          ++found;
          break;
        }
      }
    }
    std::uint64_t peak_kb = 0;
    SysInfo::getProcessPeakMemoryConsumption(peak_kb);
    // With no detectable peptides the share prints as 0 instead of dividing by zero.
    std::printf("%.0f\t%zu\t%zu\t%.2f\t%zu\t%.1f\t%.0f\n", minutes, peptides.size(), peaks, elapsed, multiplets.size(),
                detectable ? 100.0 * found / detectable : 0.0, peak_kb / 1024.0);
    // Flushes so that each row appears as soon as its run length finishes.
    std::fflush(stdout);
  }
  return 0;
}
