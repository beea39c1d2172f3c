#include <zelvor/analysis/dia/extraction/ApexSpectra.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

namespace Zelvor
{
  namespace
  {
    // Peaks pooled from the spectra, sorted by m/z.
    CombinedSpectrum pooled(std::vector<std::pair<double, double>>& peaks)
    {
      if (!std::is_sorted(peaks.begin(), peaks.end())) std::sort(peaks.begin(), peaks.end());
      CombinedSpectrum out;
      out.mz.reserve(peaks.size());
      out.intensity.reserve(peaks.size());
      for (const auto& [mz, intensity] : peaks)
      {
        out.mz.push_back(mz);
        out.intensity.push_back(intensity);
      }
      return out;
    }

    CombinedSpectrum resampled(const std::vector<std::pair<double, double>>& peaks, double spacing)
    {
      std::map<long long, double> grid;
      for (const auto& [mz, intensity] : peaks)
      {
        const double position = mz / spacing;
        const auto lower = static_cast<long long>(std::floor(position));
        const double upper_share = position - static_cast<double>(lower);
        grid[lower] += intensity * (1.0 - upper_share);
        if (upper_share > 0) grid[lower + 1] += intensity * upper_share;
      }
      CombinedSpectrum out;
      for (const auto& [index, intensity] : grid)
      {
        out.mz.push_back(static_cast<double>(index) * spacing);
        out.intensity.push_back(intensity);
      }
      return out;
    }
  } // namespace

  std::vector<std::size_t> ApexSpectra::nearest(Glimra::ISpectrumAccess& access, double rt, std::size_t count)
  {
    std::vector<std::size_t> found;
    for (double delta = 1.0; found.size() < count && delta < 1e6; delta *= 4.0)
    {
      found = access.getSpectraByRT(rt, delta);
      if (found.size() >= access.getNrSpectra()) break;
    }
    std::stable_sort(found.begin(), found.end(), [&](std::size_t a, std::size_t b) {
      return std::abs(access.getSpectrumRTById(static_cast<int>(a)) - rt) <
             std::abs(access.getSpectrumRTById(static_cast<int>(b)) - rt);
    });
    if (found.size() > count) found.resize(count);
    std::sort(found.begin(), found.end());
    return found;
  }

  CombinedSpectrum ApexSpectra::combine(Glimra::ISpectrumAccess& access, double rt, const SpectrumScoreSettings& settings,
                                        const MobilityWindow& mobility, double mz_low, double mz_high)
  {
    std::vector<std::pair<double, double>> peaks;
    const double im_half = mobility.half_width + settings.im_extra_drift;
    for (const std::size_t index : nearest(access, rt, static_cast<std::size_t>(std::max(settings.add_up_spectra, 1))))
    {
      const auto spectrum = access.getSpectrumById(static_cast<int>(index));
      const auto mz = spectrum->getMZArray();
      const auto intensity = spectrum->getIntensityArray();
      if (!mz || !intensity) continue;
      const auto im = mobility.centre >= 0 ? spectrum->getDriftTimeArray() : nullptr;
      const auto& m = mz->data;
      const std::size_t end = std::min(m.size(), intensity->data.size());
      const auto first = static_cast<std::size_t>(std::lower_bound(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(end), mz_low) - m.begin());
      for (std::size_t i = first; i < end && m[i] <= mz_high; ++i)
      {
        if (im && i < im->data.size() && std::abs(im->data[i] - mobility.centre) > im_half) continue;
        peaks.emplace_back(mz->data[i], intensity->data[i]);
      }
    }
    if (settings.resample && settings.spacing > 0) return resampled(peaks, settings.spacing);
    return pooled(peaks);
  }
} // namespace Zelvor
