#include <zelvor/analysis/dia/scoring/FeatureScorer.h>

#include <zelvor/analysis/dia/scoring/ElutionModelFit.h>
#include <zelvor/analysis/dia/scoring/MutualInformation.h>
#include <zelvor/analysis/dia/scoring/PeakShapeMetrics.h>
#include <zelvor/base/Median.h>
#include <zelvor/base/Statistics.h>
#include <zelvor/chemistry/AveragineTable.h>
#include <zelvor/chemistry/Constants.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <tuple>

namespace Zelvor
{
  namespace
  {
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

    double area(const std::vector<double>& trace, std::size_t from, std::size_t to)
    {
      double s = 0.0;
      for (std::size_t i = from; i <= to && i < trace.size(); ++i) s += trace[i];
      return s;
    }

    // Area for quantification: points below the cutoff add nothing.
    double quantifiedArea(const std::vector<double>& trace, std::size_t from, std::size_t to, double cutoff)
    {
      double s = 0.0;
      for (std::size_t i = from; i <= to && i < trace.size(); ++i)
        if (trace[i] >= cutoff) s += trace[i];
      return s;
    }

    std::vector<double> summedTraces(const std::vector<std::vector<double>>& traces, std::size_t size)
    {
      std::vector<double> sum(size, 0.0);
      for (const auto& t : traces)
        for (std::size_t i = 0; i < t.size() && i < size; ++i) sum[i] += t[i];
      return sum;
    }

    std::vector<double> scaledToSum(const std::vector<double>& v)
    {
      const double s = std::accumulate(v.begin(), v.end(), 0.0);
      std::vector<double> out(v.size(), 0.0);
      if (s > 0)
        for (std::size_t i = 0; i < v.size(); ++i) out[i] = v[i] / s;
      return out;
    }

    // Whether a trace changes over [from, to]: a flat one (no signal) has no shape and no apex.
    bool varies(const std::vector<double>& trace, std::size_t from, std::size_t to)
    {
      if (from >= trace.size()) return false;
      const double first = trace[from];
      for (std::size_t i = from + 1; i <= to && i < trace.size(); ++i)
        if (trace[i] != first) return true;
      return false;
    }

    // v[from, from + n) standardised (mean 0, sd 1; all 0 when flat) into `out`.
    void standardize(const std::vector<double>& v, std::size_t from, std::size_t n, double* out)
    {
      double m = 0.0;
      for (std::size_t i = 0; i < n; ++i) m += v[from + i];
      m /= n;
      double sd = 0.0;
      for (std::size_t i = 0; i < n; ++i) sd += (v[from + i] - m) * (v[from + i] - m);
      sd = std::sqrt(sd / n);
      for (std::size_t i = 0; i < n; ++i) out[i] = sd > 0 ? (v[from + i] - m) / sd : 0.0;
    }

    // The best normalised cross-correlation of two standardised series of n points at lags
    // -max_lag..max_lag, and its lag (the smallest |lag| among equal values).
    std::pair<double, int> bestLag(const double* x, const double* y, std::size_t n, int max_lag)
    {
      double best = -std::numeric_limits<double>::infinity();
      int best_lag = 0;
      for (int lag = -max_lag; lag <= max_lag; ++lag)
      {
        double s = 0.0;
        for (std::size_t i = 0; i < n; ++i)
        {
          const long j = static_cast<long>(i) + lag;
          if (j < 0 || j >= static_cast<long>(n)) continue;
          s += x[i] * y[static_cast<std::size_t>(j)];
        }
        s /= n;
        if (s > best + 1e-12 || (std::abs(s - best) <= 1e-12 && std::abs(lag) < std::abs(best_lag)))
        {
          best = s;
          best_lag = lag;
        }
      }
      return {best, best_lag};
    }

    // Best cross-correlation value and |lag| of two traces over [from, to]; a trace without
    // signal there co-elutes with nothing, so the pair gets the worst values (no shape, largest
    // lag) instead of the perfect lag 0 a flat correlation would give.
    std::pair<double, double> pairCoelution(const std::vector<double>& a, const std::vector<double>& b,
                                            std::size_t from, std::size_t to, int max_lag)
    {
      if (!varies(a, from, to) || !varies(b, from, to)) return {0.0, static_cast<double>(max_lag)};
      const auto [value, lag] = FeatureScorer::crossCorrelation(a, b, from, to, max_lag);
      return {value, std::abs(static_cast<double>(lag))};
    }

    // Mean + sd of |lag| and mean of the best values over all pairs, optionally weighted. Each
    // trace is standardised once for all its pairs.
    void pairScores(const std::vector<std::vector<double>>& traces, const std::vector<double>& weights,
                    std::size_t from, std::size_t to, int max_lag, double& coelution, double& shape,
                    double& coelution_w, double& shape_w, std::vector<double>* per_trace_coelution = nullptr,
                    std::vector<double>* per_trace_shape = nullptr)
    {
      const std::size_t n = traces.size(), points = to - from + 1;
      thread_local std::vector<double> lags, values, w, standardized;
      thread_local std::vector<char> flat;
      lags.clear();
      values.clear();
      w.clear();
      flat.assign(n, 0);
      standardized.resize(n * points);
      for (std::size_t i = 0; i < n; ++i)
      {
        flat[i] = !varies(traces[i], from, to);
        if (!flat[i]) standardize(traces[i], from, points, standardized.data() + i * points);
      }
      if (per_trace_coelution) per_trace_coelution->assign(n, 0.0);
      if (per_trace_shape) per_trace_shape->assign(n, 0.0);
      for (std::size_t i = 0; i < n; ++i)
      {
        for (std::size_t j = i + 1; j < n; ++j)
        {
          double value = 0.0, lag = static_cast<double>(max_lag);
          if (!flat[i] && !flat[j])
          {
            const auto best = bestLag(standardized.data() + i * points, standardized.data() + j * points, points, max_lag);
            value = best.first;
            lag = std::abs(static_cast<double>(best.second));
          }
          lags.push_back(lag);
          values.push_back(value);
          w.push_back(weights.size() == n ? weights[i] * weights[j] : 1.0);
          if (per_trace_coelution)
          {
            (*per_trace_coelution)[i] += lag / std::max<double>(1, n - 1);
            (*per_trace_coelution)[j] += lag / std::max<double>(1, n - 1);
          }
          if (per_trace_shape)
          {
            (*per_trace_shape)[i] += value / std::max<double>(1, n - 1);
            (*per_trace_shape)[j] += value / std::max<double>(1, n - 1);
          }
        }
      }
      if (lags.empty())
      {
        coelution = shape = coelution_w = shape_w = 0.0;
        return;
      }
      const double m = std::accumulate(lags.begin(), lags.end(), 0.0) / lags.size();
      double var = 0.0;
      for (double l : lags) var += (l - m) * (l - m);
      coelution = m + std::sqrt(var / lags.size());
      shape = std::accumulate(values.begin(), values.end(), 0.0) / values.size();
      const double ws = std::accumulate(w.begin(), w.end(), 0.0);
      coelution_w = shape_w = 0.0;
      for (std::size_t k = 0; k < lags.size(); ++k)
      {
        coelution_w += (ws > 0 ? w[k] / ws : 1.0 / lags.size()) * lags[k];
        shape_w += (ws > 0 ? w[k] / ws : 1.0 / lags.size()) * values[k];
      }
    }

    // Mobilogram smoothed by a (1, 2, 1) kernel: few sampled points per ion, binned with jitter,
    // otherwise make the same peak look different from fragment to fragment.
    std::vector<double> smoothedMobilogram(const std::vector<double>& t)
    {
      std::vector<double> out(t.size(), 0.0);
      for (std::size_t i = 0; i < t.size(); ++i)
      {
        double sum = 2.0 * t[i], weight = 2.0;
        if (i > 0) sum += t[i - 1], weight += 1.0;
        if (i + 1 < t.size()) sum += t[i + 1], weight += 1.0;
        out[i] = sum / weight;
      }
      return out;
    }

    // The ion-mobility scores (see the header) into the feature; nothing without mobilograms.
    void scoreIonMobility(const FeatureScorer::AssayTraces& a, GRZFeatureRecord& f)
    {
      const auto& axis = a.im_axis;
      if (axis.size() < 3 || a.library_im < 0 || a.fragment_mobilograms.size() != a.fragments.size()) return;
      // A precursor without a peak is the farthest the range allows from the library value.
      const double farthest = std::max(std::abs(axis.front() - a.library_im), std::abs(axis.back() - a.library_im));
      const auto distance = [&](double im) { return std::isnan(im) ? farthest : std::abs(im - a.library_im); };

      // A fragment has signal when its mobilogram peaks at least 3 times above its median bin
      // (a flat or binned background is none).
      const auto has_signal = [](const std::vector<double>& t) {
        return !t.empty() && *std::max_element(t.begin(), t.end()) > std::max(3.0 * upperMedian(t, 0.0), 0.0);
      };
      std::vector<std::vector<double>> traces;
      for (const auto& m : a.fragment_mobilograms) traces.push_back(smoothedMobilogram(m));
      // The fragments' mobility: the median of their peaks, which one interfered fragment cannot
      // move. Fewer than half of the fragments (or one) place no peak group: a few ions (a decoy's
      // fragment that meets its target's ion, noise peaks) agree with any library value by chance.
      const std::size_t needed = std::max<std::size_t>(2, (traces.size() + 1) / 2);
      std::vector<double> peaks;
      for (const auto& m : traces)
        if (has_signal(m)) peaks.push_back(FeatureScorer::mobilogramPeak(axis, m));
      const double fragment_im = peaks.size() < needed ? NaN : median(peaks);
      // Fragment pairs in the mobility dimension; a fragment without signal there counts as the
      // worst pair (no shape, largest lag), not as a perfect flat match.
      const int max_lag = std::max(1, static_cast<int>(axis.size() / 4));
      std::vector<double> lags, values;
      for (std::size_t i = 0; i < traces.size(); ++i)
        for (std::size_t j = i + 1; j < traces.size(); ++j)
        {
          if (has_signal(traces[i]) && has_signal(traces[j]))
          {
            const auto [value, lag] = FeatureScorer::crossCorrelation(traces[i], traces[j], 0, axis.size() - 1, max_lag);
            lags.push_back(std::abs(lag));
            values.push_back(value);
          }
          else
          {
            lags.push_back(max_lag);
            values.push_back(0.0);
          }
        }
      double coelution = max_lag, shape = 0.0;
      if (!lags.empty())
      {
        const double mean = std::accumulate(lags.begin(), lags.end(), 0.0) / static_cast<double>(lags.size());
        double var = 0.0;
        for (double l : lags) var += (l - mean) * (l - mean);
        coelution = mean + std::sqrt(var / static_cast<double>(lags.size()));
        shape = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
      }
      f.ms2_scores["im_xcorr_coelution"_score] = coelution;
      f.ms2_scores["im_xcorr_shape"_score] = shape;
      // How much each fragment's mobilogram rises near the library value (an eighth of the range)
      // above its mean over the range, as a log ratio averaged over the fragments: defined for weak
      // peak groups too, where the median places nothing; noise spread over the range gives ~0.
      const double near = (axis.back() - axis.front()) / 8.0;
      double rise = 0.0;
      for (const auto& m : traces)
      {
        const double mean = std::accumulate(m.begin(), m.end(), 0.0) / static_cast<double>(m.size());
        double top = 0.0;
        for (std::size_t k = 0; k < axis.size(); ++k)
          if (std::abs(axis[k] - a.library_im) <= near) top = std::max(top, m[k]);
        if (mean > 0) rise += std::log(std::max(top / mean, 1.0));
      }
      if (!traces.empty()) f.ms2_scores["im_library_rise"_score] = rise / static_cast<double>(traces.size());
      // The distances only where the fragments place the peak group; otherwise they are missing
      // (no evidence either way), not the farthest value: a weak true peak group whose ions the
      // mobility dimension loses would rank below the decoys that meet a present peptide's ions
      // at its mobility (a decoy keeps its target's library value).
      if (std::isnan(fragment_im)) return;
      f.ms2_scores["im_delta"_score] = distance(fragment_im);
      // The precursor against the library only (agreement of precursor and fragments with each
      // other is what a false target co-isolated with a real peptide borrows from it): a decoy
      // keeps its target's precursor m/z and mobility, so it meets the target's precursor right
      // at its own library value.
      if (f.has_ms1 && a.ms1_mobilogram.size() == axis.size())
        f.ms1_scores["im_ms1_delta"_score] =
          distance(FeatureScorer::mobilogramPeak(axis, smoothedMobilogram(a.ms1_mobilogram)));
    }
  } // namespace

  double FeatureScorer::mobilogramPeak(const std::vector<double>& axis, const std::vector<double>& intensity)
  {
    const std::size_t n = std::min(axis.size(), intensity.size());
    if (n == 0) return NaN;
    const auto top = static_cast<std::size_t>(std::max_element(intensity.begin(), intensity.begin() + n) - intensity.begin());
    if (!(intensity[top] > 0)) return NaN;
    if (top == 0 || top + 1 == n) return axis[top];
    const double l = intensity[top - 1], c = intensity[top], r = intensity[top + 1];
    const double curvature = l - 2.0 * c + r;
    const double shift = curvature < 0 ? std::clamp(0.5 * (l - r) / curvature, -0.5, 0.5) : 0.0;
    return axis[top] + shift * (axis[top + 1] - axis[top - 1]) / 2.0;
  }

  std::pair<double, int> FeatureScorer::crossCorrelation(const std::vector<double>& a, const std::vector<double>& b,
                                                         std::size_t from, std::size_t to, int max_lag)
  {
    const std::size_t n = to - from + 1;
    thread_local std::vector<double> x, y;
    x.resize(n);
    y.resize(n);
    standardize(a, from, n, x.data());
    standardize(b, from, n, y.data());
    return bestLag(x.data(), y.data(), n, max_lag);
  }

  double FeatureScorer::pearson(const std::vector<double>& x, const std::vector<double>& y)
  {
    return pearson(x.data(), y.data(), std::min(x.size(), y.size()));
  }

  double FeatureScorer::pearson(const double* x, const double* y, std::size_t n)
  {
    if (n < 2) return NaN;
    // 0 for a constant trace and wherever the value is undefined, so that no score becomes NaN.
    const double r = Math::pearsonCorrelation(std::span<const double>(x, n), std::span<const double>(y, n), NaN);
    return std::isnan(r) ? 0.0 : r;
  }

  std::vector<double> FeatureScorer::averagineIsotopes(double mass, std::size_t count)
  {
    return AveragineTable::shared().isotopes(mass, count);
  }

  namespace
  {
    // Scores that are costly to compute or need settings: computed only when kept.
    void addOptionalScores(const FeatureScorer::AssayTraces& a, const PeakGroupPicker::PeakGroup& g,
                           const ScoreSettings& settings, double total_signal, GRZFeatureRecord& f)
    {
      auto& s = f.ms2_scores;
      const std::size_t from = g.left, to = g.right;
      if (settings.total_xic) s["total_xic"_score] = std::log(std::max(total_signal, 1.0));
      if (std::isfinite(g.quality)) s["peak_quality"_score] = g.quality;
      const std::vector<double> weights = scaledToSum(a.library_intensities);
      if (settings.mi && !settings.single_transition)
      {
        const auto mi = MutualInformation::overPairs(a.fragments, weights, from, to);
        s["mi_score"_score] = mi.mean;
        s["mi_score_weighted"_score] = mi.weighted;
      }
      if ((settings.total_mi || settings.compute_total_mi) && !settings.single_transition && !a.rt.empty())
      {
        f.ms2_total_mi = MutualInformation::overPairs(a.fragments, weights, 0, a.rt.size() - 1).mean;
        if (settings.total_mi) s["total_mi_score"_score] = f.ms2_total_mi;
      }
      if (!settings.peak_shape_metrics && !settings.elution_model) return;
      const std::vector<double> summed = summedTraces(a.fragments, a.rt.size());
      if (settings.peak_shape_metrics) PeakShapeMetrics::add(a.rt, summed, g, s);
      if (settings.elution_model)
      {
        s["elution_model_fit_score"_score] =
          ElutionModelFit::fit(a.rt, summed, from, to, settings.elution_model_max_iteration).r_squared;
      }
    }

    // The precursor's scores (f.has_ms1 set); nothing without precursor traces.
    void addMs1Scores(const FeatureScorer::AssayTraces& a, const PeakGroupPicker::PeakGroup& g,
                      const ScoreSettings& settings, int max_lag, GRZFeatureRecord& f)
    {
      if (a.ms1_isotopes.empty()) return;
      const std::size_t from = g.left, to = g.right;
      f.has_ms1 = true;
      const auto& mono = a.ms1_isotopes.front();
      f.ms1_area_intensity = quantifiedArea(mono, from, to, settings.quantification_cutoff);
      f.ms1_apex_intensity = g.apex < mono.size() ? mono[g.apex] : 0.0;
      const std::vector<double> fragment_sum = summedTraces(a.fragments, a.rt.size());
      const auto [value, lag] = pairCoelution(mono, fragment_sum, from, to, max_lag);
      f.ms1_scores["ms1_xcorr_coelution"_score] = lag;
      f.ms1_scores["ms1_xcorr_shape"_score] = value;
      if (settings.ms1_mi) f.ms1_scores["ms1_mi_score"_score] = MutualInformation::between(mono, fragment_sum, from, to);
      f.ms1_scores["ms1_ppm_diff"_score] = std::isnan(a.ms1_apex_ppm) ? 0.0 : std::abs(a.ms1_apex_ppm);
      if (!a.ms1_spectrum_scores.empty())
      {
        f.ms1_scores.insert(a.ms1_spectrum_scores.begin(), a.ms1_spectrum_scores.end());
        return;
      }
      // Without the apex spectrum (chromatogram input): the isotope traces' areas.
      std::vector<double> iso_areas;
      for (const auto& iso : a.ms1_isotopes) iso_areas.push_back(area(iso, from, to));
      const double neutral = (a.precursor_mz - Constants::PROTON_MASS_U) * a.charge;
      f.ms1_scores["ms1_isotope_correlation"_score] =
        iso_areas.size() > 1 ? FeatureScorer::pearson(iso_areas, FeatureScorer::averagineIsotopes(neutral, iso_areas.size())) : 0.0;
    }
  } // namespace

  GRZFeatureRecord FeatureScorer::score(const AssayTraces& a, const PeakGroupPicker::PeakGroup& g, double norm_rt,
                                        const ScoreSettings& settings)
  {
    GRZFeatureRecord f;
    const std::size_t from = g.left, to = g.right, nf = a.fragments.size();
    // Room for every score a peak group gets (35 MS2 ones with the ion-mobility scores).
    f.ms2_scores.reserve(36);
    if (!a.ms1_isotopes.empty()) f.ms1_scores.reserve(8);
    f.transitions.reserve(nf);
    const int max_lag = static_cast<int>(std::max<std::size_t>(1, (to - from + 1) / 2));
    const double cutoff = settings.quantification_cutoff;
    f.exp_rt = g.apex_rt;
    f.norm_rt = norm_rt;
    f.delta_rt = g.apex_rt - a.expected_rt;
    f.left_width = g.left_rt;
    f.right_width = g.right_rt;

    std::vector<double> areas(nf), written(nf), apexes(nf), sn(nf);
    double total_signal = 0.0, quantified = 0.0;
    for (std::size_t i = 0; i < nf; ++i)
    {
      const auto& t = a.fragments[i];
      // The picker's integration (its borders, trace and background) where it gave one.
      areas[i] = i < g.areas.size() ? g.areas[i] : area(t, from, to);
      written[i] = i < g.quantified_areas.size() ? g.quantified_areas[i] : quantifiedArea(t, from, to, cutoff);
      apexes[i] = g.apex < t.size() ? t[g.apex] : 0.0;
      total_signal += area(t, 0, t.size() ? t.size() - 1 : 0);
      quantified += written[i];
      const double noise = std::max(upperMedian(t, 0.0), 1.0);
      sn[i] = apexes[i] / noise;
    }
    const double sum_area = std::accumulate(areas.begin(), areas.end(), 0.0);
    f.ms2_area_intensity = quantified;
    f.ms2_total_area_intensity = quantified;
    double apex_sum = 0.0;
    for (const double v : apexes) apex_sum += v >= cutoff ? v : 0.0;
    f.ms2_apex_intensity = apex_sum;

    const std::vector<double> lib = scaledToSum(a.library_intensities);
    std::vector<double> co_t, sh_t;
    double co, sh, co_w, sh_w;
    pairScores(a.fragments, lib, from, to, max_lag, co, sh, co_w, sh_w, &co_t, &sh_t);
    auto& s = f.ms2_scores;
    s["xcorr_coelution"_score] = co;
    s["xcorr_coelution_weighted"_score] = co_w;
    s["xcorr_shape"_score] = sh;
    s["xcorr_shape_weighted"_score] = sh_w;

    const std::vector<double> obs = scaledToSum(areas);
    s["library_corr"_score] = nf > 1 ? pearson(obs, lib) : 0.0;
    double rmsd = 0.0, manhattan = 0.0, dot = 0.0, nx = 0.0, ny = 0.0;
    for (std::size_t i = 0; i < nf; ++i)
    {
      rmsd += (obs[i] - lib[i]) * (obs[i] - lib[i]);
      const double x = std::sqrt(obs[i]), y = std::sqrt(lib[i]);
      manhattan += std::abs(x - y);
      dot += x * y;
      nx += x * x;
      ny += y * y;
    }
    s["library_rmsd"_score] = nf ? std::sqrt(rmsd / nf) : 0.0;
    s["library_manhattan"_score] = manhattan;
    s["library_dotprod"_score] = nx > 0 && ny > 0 ? dot / std::sqrt(nx * ny) : 0.0;
    const double rt_factor = settings.rt_normalization_factor > 0 ? settings.rt_normalization_factor : 1.0;
    s["norm_rt_score"_score] = std::abs(norm_rt - a.library_rt) / rt_factor;
    s["rt_deviation"_score] = std::abs(g.apex_rt - a.expected_rt);
    s["intensity_score"_score] = total_signal > 0 ? sum_area / total_signal : 0.0;
    // The mean of the fragments' log S/N, not the log of their mean: one fragment with a spike
    // over an empty trace cannot make it high.
    double log_sn = 0.0;
    for (const double v : sn) log_sn += std::log(std::max(v, 1.0));
    s["log_sn_score"_score] = nf ? log_sn / static_cast<double>(nf) : 0.0;

    double dev = 0.0, dev_w = 0.0, weight = 0.0;
    int found = 0;
    for (std::size_t i = 0; i < nf && i < a.apex_mz_error_ppm.size(); ++i)
    {
      if (std::isnan(a.apex_mz_error_ppm[i])) continue;
      ++found;
      dev += std::abs(a.apex_mz_error_ppm[i]);
      dev_w += std::abs(a.apex_mz_error_ppm[i]) * a.apex_peak_intensity[i];
      weight += a.apex_peak_intensity[i];
    }
    s["massdev_score"_score] = found ? dev / found : 0.0;
    s["massdev_score_weighted"_score] = weight > 0 ? dev_w / weight : 0.0;
    s["nr_peaks"_score] = found;
    s.insert(a.spectrum_scores.begin(), a.spectrum_scores.end());
    addOptionalScores(a, g, settings, total_signal, f);

    for (std::size_t i = 0; i < nf; ++i)
    {
      GRZTransitionRecord t;
      t.scores.reserve(5);
      t.area_intensity = written[i];
      t.total_area_intensity = t.area_intensity;
      t.apex_intensity = apexes[i] >= cutoff ? apexes[i] : 0.0;
      t.scores["log_intensity"_score] = std::log(std::max(areas[i], 1.0));
      t.scores["xcorr_coelution"_score] = nf > 1 ? co_t[i] : 0.0;
      t.scores["xcorr_shape"_score] = nf > 1 ? sh_t[i] : 0.0;
      t.scores["log_sn_score"_score] = std::log(std::max(sn[i], 1.0));
      t.scores["massdev_score"_score] = i < a.apex_mz_error_ppm.size() && !std::isnan(a.apex_mz_error_ppm[i])
                                    ? std::abs(a.apex_mz_error_ppm[i])
                                    : 0.0;
      f.transitions.push_back(std::move(t));
    }
    addMs1Scores(a, g, settings, max_lag, f);
    scoreIonMobility(a, f);
    settings.removeUnkept(f);
    return f;
  }

  GRZTransitionRecord FeatureScorer::scoreTransition(const AssayTraces& a, const PeakGroupPicker::PeakGroup& g,
                                                     const std::vector<double>& trace, double apex_mz_error_ppm,
                                                     const ScoreSettings& settings)
  {
    GRZTransitionRecord t;
    const std::size_t from = g.left, to = std::min(g.right, trace.empty() ? 0 : trace.size() - 1);
    const double area_all = trace.empty() ? 0.0 : area(trace, from, to);
    t.area_intensity = trace.empty() ? 0.0 : quantifiedArea(trace, from, to, settings.quantification_cutoff);
    t.total_area_intensity = t.area_intensity;
    const double apex = g.apex < trace.size() ? trace[g.apex] : 0.0;
    t.apex_intensity = apex >= settings.quantification_cutoff ? apex : 0.0;
    const double noise = std::max(upperMedian(trace, 0.0), 1.0);
    t.scores["log_intensity"_score] = std::log(std::max(area_all, 1.0));
    t.scores["log_sn_score"_score] = std::log(std::max(apex / noise, 1.0));
    if (apex / noise < settings.uis_threshold_sn || area_all < settings.uis_threshold_peak_area)
      t.transition_id = NOT_REPORTED;
    const std::vector<double> summed = summedTraces(a.fragments, trace.size());
    double coelution = 0.0, shape = 0.0;
    if (!a.fragments.empty() && to > from)
    {
      const int max_lag = static_cast<int>(std::max<std::size_t>(1, (to - from + 1) / 2));
      std::tie(shape, coelution) = pairCoelution(trace, summed, from, to, max_lag);
    }
    t.scores["xcorr_coelution"_score] = coelution;
    t.scores["xcorr_shape"_score] = shape;
    t.scores["massdev_score"_score] = std::isnan(apex_mz_error_ppm) ? 0.0 : std::abs(apex_mz_error_ppm);
    settings.removeUnkept(t.scores);
    return t;
  }
} // namespace Zelvor
