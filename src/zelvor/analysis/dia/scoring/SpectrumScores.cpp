#include <zelvor/analysis/dia/scoring/SpectrumScores.h>

#include <zelvor/analysis/dia/scoring/FeatureScorer.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace Zelvor
{
  namespace
  {
    constexpr double C13_DELTA = 1.0033548378;
    constexpr double PROTON = 1.00727646688;

    double pearson(const std::vector<double>& x, const std::vector<double>& y)
    {
      const std::size_t n = std::min(x.size(), y.size());
      if (n < 2) return 0.0;
      const double mx = std::accumulate(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n), 0.0) / n;
      const double my = std::accumulate(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(n), 0.0) / n;
      double sxy = 0, sxx = 0, syy = 0;
      for (std::size_t i = 0; i < n; ++i)
      {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
        syy += (y[i] - my) * (y[i] - my);
      }
      return sxx > 0 && syy > 0 ? sxy / std::sqrt(sxx * syy) : 0.0;
    }
  } // namespace

  SpectrumScores::IonPeak SpectrumScores::peakAt(const CombinedSpectrum& s, double mz, const SpectrumScoreSettings& settings)
  {
    IonPeak peak;
    const double half = settings.halfWindow(mz);
    double best_mz = 0.0, weighted_mz = 0.0, sum = 0.0, best = 0.0;
    for (auto it = std::lower_bound(s.mz.begin(), s.mz.end(), mz - half); it != s.mz.end() && *it <= mz + half; ++it)
    {
      const double intensity = s.intensity[static_cast<std::size_t>(it - s.mz.begin())];
      if (!(intensity > 0)) continue;
      sum += intensity;
      weighted_mz += intensity * *it;
      if (intensity > best)
      {
        best = intensity;
        best_mz = *it;
      }
    }
    if (!(sum > 0)) return peak;
    const double found = settings.centroided ? best_mz : weighted_mz / sum;
    peak.intensity = settings.centroided ? best : sum;
    peak.mz_error_ppm = (found - mz) / mz * 1e6;
    return peak;
  }

  SpectrumScores::Isotopes SpectrumScores::isotopes(const CombinedSpectrum& s, const std::vector<double>& mz,
                                                    const std::vector<int>& charge, const std::vector<double>& weights,
                                                    const SpectrumScoreSettings& settings)
  {
    Isotopes out;
    if (settings.nr_isotopes <= 0) return out;
    double correlation = 0.0, overlap = 0.0, weight_sum = 0.0;
    for (std::size_t i = 0; i < mz.size(); ++i)
    {
      const int z = i < charge.size() && charge[i] > 0 ? charge[i] : 1;
      const double w = i < weights.size() ? weights[i] : 1.0;
      const double mono = peakAt(s, mz[i], settings).intensity;
      if (!(w > 0)) continue;
      weight_sum += w;
      if (settings.nr_isotopes > 1)
      {
        std::vector<double> observed;
        for (int k = 0; k < settings.nr_isotopes; ++k)
          observed.push_back(peakAt(s, mz[i] + k * C13_DELTA / z, settings).intensity);
        const auto expected =
          FeatureScorer::averagineIsotopes((mz[i] - PROTON) * z, static_cast<std::size_t>(settings.nr_isotopes));
        correlation += w * pearson(observed, expected);
      }
      // A peak one isotope below at some charge, larger than this one: this ion may be its isotope.
      for (int c = 1; c <= std::max(settings.nr_charges, 1); ++c)
      {
        if (peakAt(s, mz[i] - C13_DELTA / c, settings).intensity > mono)
        {
          overlap += w;
          break;
        }
      }
    }
    if (weight_sum > 0)
    {
      out.correlation = correlation / weight_sum;
      out.overlap = overlap / weight_sum;
    }
    return out;
  }
} // namespace Zelvor
