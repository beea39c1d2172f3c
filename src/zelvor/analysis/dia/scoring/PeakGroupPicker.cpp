#include <zelvor/analysis/dia/scoring/PeakGroupPicker.h>

#include <zelvor/base/Param.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace Zelvor
{
  namespace
  {
    // Coefficients of the Savitzky-Golay smoothing filter for the centre of a frame of
    // 2 * half + 1 points: c_j = sum_k x_k j^k with (A^T A) x = e_0, A_{jk} = j^k.
    std::vector<double> sgolayCoefficients(int half, int order)
    {
      order = std::min(order, 2 * half);
      const int n = order + 1;
      std::vector<double> m(static_cast<std::size_t>(n * (n + 1)), 0.0); // augmented matrix
      for (int r = 0; r < n; ++r)
      {
        for (int c = 0; c < n; ++c)
        {
          double s = 0.0;
          for (int j = -half; j <= half; ++j) s += std::pow(j, r + c);
          m[static_cast<std::size_t>(r * (n + 1) + c)] = s;
        }
        m[static_cast<std::size_t>(r * (n + 1) + n)] = r == 0 ? 1.0 : 0.0;
      }
      for (int col = 0; col < n; ++col) // Gauss-Jordan with partial pivoting
      {
        int pivot = col;
        for (int r = col + 1; r < n; ++r)
        {
          if (std::abs(m[static_cast<std::size_t>(r * (n + 1) + col)]) >
              std::abs(m[static_cast<std::size_t>(pivot * (n + 1) + col)]))
            pivot = r;
        }
        for (int c = 0; c <= n; ++c)
          std::swap(m[static_cast<std::size_t>(col * (n + 1) + c)], m[static_cast<std::size_t>(pivot * (n + 1) + c)]);
        const double p = m[static_cast<std::size_t>(col * (n + 1) + col)];
        for (int c = 0; c <= n; ++c) m[static_cast<std::size_t>(col * (n + 1) + c)] /= p;
        for (int r = 0; r < n; ++r)
        {
          if (r == col) continue;
          const double f = m[static_cast<std::size_t>(r * (n + 1) + col)];
          for (int c = 0; c <= n; ++c)
            m[static_cast<std::size_t>(r * (n + 1) + c)] -= f * m[static_cast<std::size_t>(col * (n + 1) + c)];
        }
      }
      std::vector<double> coefficients(static_cast<std::size_t>(2 * half + 1), 0.0);
      for (int j = -half; j <= half; ++j)
      {
        double c = 0.0;
        for (int k = 0; k < n; ++k) c += m[static_cast<std::size_t>(k * (n + 1) + n)] * std::pow(j, k);
        coefficients[static_cast<std::size_t>(j + half)] = c;
      }
      return coefficients;
    }

    bool yes(const Param& p, const std::string& key, bool fallback)
    {
      return p.exists(key) ? p.getValue(key).toString() == "true" : fallback;
    }
    double number(const Param& p, const std::string& key, double fallback)
    {
      return p.exists(key) ? static_cast<double>(p.getValue(key)) : fallback;
    }
  } // namespace

  PeakGroupPicker::PeakGroupPicker(const Settings& settings) : settings_(settings)
  {
    const int half_full = std::max(1, settings_.sgolay_frame_length / 2);
    sgolay_.resize(static_cast<std::size_t>(half_full + 1));
    for (int half = 1; half <= half_full; ++half)
    {
      sgolay_[static_cast<std::size_t>(half)] = sgolayCoefficients(half, settings_.sgolay_polynomial_order);
    }
  }

  PeakGroupPicker::Settings PeakGroupPicker::fromParam(const Param& scoring)
  {
    Settings s;
    const std::string ppc = "TransitionGroupPicker:PeakPickerChromatogram:";
    s.use_gauss = yes(scoring, ppc + "use_gauss", s.use_gauss);
    s.sgolay_frame_length = static_cast<int>(number(scoring, ppc + "sgolay_frame_length", s.sgolay_frame_length));
    s.sgolay_polynomial_order =
      static_cast<int>(number(scoring, ppc + "sgolay_polynomial_order", s.sgolay_polynomial_order));
    s.gauss_width = number(scoring, ppc + "gauss_width", s.gauss_width);
    s.signal_to_noise = number(scoring, ppc + "signal_to_noise", s.signal_to_noise);
    s.remove_overlapping = yes(scoring, ppc + "remove_overlapping_peaks", s.remove_overlapping);
    s.min_peak_width = number(scoring, "TransitionGroupPicker:min_peak_width", s.min_peak_width);
    s.max_groups = static_cast<int>(number(scoring, "stop_report_after_feature", s.max_groups));
    return s;
  }

  std::vector<double> PeakGroupPicker::smooth(const std::vector<double>& rt, const std::vector<double>& values) const
  {
    const std::size_t n = values.size();
    std::vector<double> out(n, 0.0);
    if (n < 3) return values;
    if (settings_.use_gauss)
    {
      const double sigma = settings_.gauss_width / 2.3548;
      for (std::size_t i = 0; i < n; ++i)
      {
        double sum = 0.0, weights = 0.0;
        for (std::size_t j = 0; j < n; ++j)
        {
          const double d = rt[j] - rt[i];
          if (std::abs(d) > 3.0 * sigma) continue;
          const double w = std::exp(-0.5 * d * d / (sigma * sigma));
          sum += w * values[j];
          weights += w;
        }
        out[i] = weights > 0 ? sum / weights : values[i];
      }
      return out;
    }
    const int half_full = static_cast<int>(sgolay_.size()) - 1;
    for (std::size_t i = 0; i < n; ++i)
    {
      const int half = static_cast<int>(std::min<std::size_t>({static_cast<std::size_t>(half_full), i, n - 1 - i}));
      if (half == 0)
      {
        out[i] = values[i];
        continue;
      }
      const auto& c = sgolay_[static_cast<std::size_t>(half)];
      double s = 0.0;
      for (int j = -half; j <= half; ++j) s += c[static_cast<std::size_t>(j + half)] * values[i + j];
      out[i] = std::max(0.0, s);
    }
    return out;
  }

  std::vector<PeakGroupPicker::PeakGroup> PeakGroupPicker::pick(const std::vector<double>& rt,
                                                                const std::vector<std::vector<double>>& traces) const
  {
    std::vector<PeakGroup> groups;
    const std::size_t n = rt.size();
    if (n < 3 || traces.empty()) return groups;
    std::vector<double> sum(n, 0.0);
    for (const auto& trace : traces)
    {
      const std::vector<double> smoothed = smooth(rt, trace);
      for (std::size_t i = 0; i < n && i < smoothed.size(); ++i) sum[i] += smoothed[i];
    }
    std::vector<double> sorted = sum;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(n / 2), sorted.end());
    const double noise = std::max(sorted[n / 2], 1e-12);

    for (std::size_t i = 1; i + 1 < n; ++i)
    {
      if (!(sum[i] > sum[i - 1] && sum[i] >= sum[i + 1]) || sum[i] <= 0.0) continue;
      if (sum[i] / noise < settings_.signal_to_noise) continue;
      PeakGroup g;
      g.apex = i;
      g.apex_intensity = sum[i];
      const double floor = settings_.border_fraction * sum[i];
      std::size_t l = i;
      while (l > 0 && sum[l - 1] <= sum[l] && sum[l] > floor) --l;
      std::size_t r = i;
      while (r + 1 < n && sum[r + 1] <= sum[r] && sum[r] > floor) ++r;
      g.left = l;
      g.right = r;
      g.apex_rt = rt[i];
      g.left_rt = rt[l];
      g.right_rt = rt[r];
      if (settings_.min_peak_width > 0.0 && g.right_rt - g.left_rt < settings_.min_peak_width) continue;
      groups.push_back(g);
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const PeakGroup& a, const PeakGroup& b) { return a.apex_intensity > b.apex_intensity; });
    if (settings_.remove_overlapping)
    {
      std::vector<PeakGroup> kept;
      for (const auto& g : groups)
      {
        const bool overlaps = std::any_of(kept.begin(), kept.end(), [&](const PeakGroup& k) {
          return g.apex >= k.left && g.apex <= k.right;
        });
        if (!overlaps) kept.push_back(g);
      }
      groups.swap(kept);
    }
    if (settings_.max_groups > 0 && groups.size() > static_cast<std::size_t>(settings_.max_groups))
    {
      groups.resize(static_cast<std::size_t>(settings_.max_groups));
    }
    return groups;
  }
} // namespace Zelvor
