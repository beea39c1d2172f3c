// Synthetic LC-MS1 run for the hill-based feature detection benchmark: peptides with averagine
// isotope patterns eluting as Gaussians over a gradient, centroided with ppm-scale m/z error,
// among random noise centroids, one MS1 spectrum every `cycle` seconds.
//   hill_trace_data <out.mzML> <truth.tsv> [spectra=2400] [peptides=15000] [noise per spectrum=2000]
// The truth table lists every peptide: monoisotopic m/z, charge, apex retention time (minutes).
#include <zelvor/chemistry/CoarseIsotopePatternGenerator.h>
#include <zelvor/chemistry/Constants.h>
#include <zelvor/format/mzml/MzMLFile.h>
#include <zelvor/kernel/MSExperiment.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>

using namespace Zelvor;

int main(int argc, char** argv)
{
  if (argc < 3)
  {
    std::cerr << "usage: hill_trace_data <out.mzML> <truth.tsv> [spectra] [peptides] [noise]\n";
    return 1;
  }
  const int spectra = argc > 3 ? std::stoi(argv[3]) : 2400;
  const int peptide_count = argc > 4 ? std::stoi(argv[4]) : 15000;
  const int noise = argc > 5 ? std::stoi(argv[5]) : 2000;
  // One MS1 spectrum every 1.5 s, so the default 2,400 spectra span a 3,600 s gradient.
  const double cycle = 1.5;
  const double gradient = spectra * cycle;

  // A single generator serves every draw, peptides first and spectra after, so the output depends
  // on the order of the draws as well as on the seed.
  std::mt19937_64 rng(20261214);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::normal_distribution<double> ppm_error(0.0, 1.5);

  struct Peptide
  {
    double mz;
    int charge;
    double apex;
    double sigma;
    double height;
    std::vector<double> pattern;
  };
  const CoarseIsotopePatternGenerator generator(6);
  std::vector<Peptide> peptides;
  std::ofstream truth(argv[2]);
  truth << "mz\tcharge\trtApex\n";
  for (int i = 0; i < peptide_count; ++i)
  {
    Peptide p;
    const double mass = 700.0 + 2800.0 * uniform(rng);
    const double u = uniform(rng);
    // Charges 1, 2, 3 and 4 occur with shares of 15, 60, 20 and 5 percent.
    p.charge = u < 0.15 ? 1 : u < 0.75 ? 2 : u < 0.95 ? 3 : 4;
    p.mz = mass / p.charge + Constants::PROTON_MASS_U;
    // A peptide whose m/z falls out of range is redrawn under the same index, so exactly
    // peptide_count peptides are kept and written to the truth table. For example, mass 700 at
    // charge 4 gives about 176 and is rejected.
    if (p.mz < 360.0 || p.mz > 1450.0)
    {
      --i;
      continue;
    }
    // The apex lies between 2 and 98 percent of the gradient, which is 72 to 3,528 s by default.
    // Sigma runs from 3 to 7 s and height from 1e4 to 1e7.
    p.apex = gradient * (0.02 + 0.96 * uniform(rng));
    p.sigma = 3.0 + 4.0 * uniform(rng);
    p.height = std::pow(10.0, 4.0 + 3.0 * uniform(rng));
    const auto distribution = generator.estimateFromPeptideWeight(mass);
    // The pattern is scaled so that its first peak is 1 and the others are relative to it.
    for (const auto& peak : distribution) p.pattern.push_back(peak.getIntensity() / distribution[0].getIntensity());
    peptides.push_back(p);
    // The truth table gets the apex in minutes, while retention times inside the run stay in
    // seconds.
    truth << std::to_string(p.mz) << '\t' << p.charge << '\t' << std::to_string(p.apex / 60.0) << '\n';
  }

  MSExperiment run;
  for (int scan = 0; scan < spectra; ++scan)
  {
    const double rt = scan * cycle;
    // The map keeps the peaks sorted by m/z for the spectrum and sums the intensities of any
    // exactly equal m/z keys.
    std::map<double, double> peaks;
    for (const auto& p : peptides)
    {
      const double d = (rt - p.apex) / p.sigma;
      // Beyond 4 sigma from its apex, a peptide adds nothing to this scan.
      if (std::fabs(d) > 4.0) continue;
      const double elution = p.height * std::exp(-0.5 * d * d);
      for (std::size_t k = 0; k < p.pattern.size(); ++k)
      {
        // Each peak gets up to plus or minus 5 percent intensity jitter, and peaks below 500 are
        // dropped.
        const double intensity = elution * p.pattern[k] * (1.0 + 0.1 * (uniform(rng) - 0.5));
        if (intensity < 500.0) continue;
        const double mz = p.mz + k * Constants::C13C12_MASSDIFF_U / p.charge;
        // The m/z error has a sigma of 1.5 ppm, so at m/z 1000 one sigma shifts the peak by
        // 0.0015.
        peaks[mz * (1.0 + ppm_error(rng) * 1e-6)] += intensity;
      }
    }
    // Noise peaks fall at m/z 350 to 1500 with intensities 500 to 5,500.
    for (int n = 0; n < noise; ++n) peaks[350.0 + 1150.0 * uniform(rng)] += 500.0 + 5000.0 * uniform(rng);
    MSSpectrum s;
    s.setMSLevel(1);
    s.setRT(rt);
    s.setType(SpectrumSettings::SpectrumType::CENTROID);
    // Scan numbers in native ids start at 1.
    s.setNativeID("controllerType=0 controllerNumber=1 scan=" + std::to_string(scan + 1));
    for (const auto& [mz, intensity] : peaks) s.push_back(Peak1D(mz, static_cast<float>(intensity)));
    run.addSpectrum(std::move(s));
  }
  MzMLFile().store(argv[1], run);
  std::cout << "wrote " << spectra << " MS1 spectra with " << peptides.size() << " peptides to " << argv[1] << "\n";
  return 0;
}
