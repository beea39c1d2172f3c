/*
 * Scales each channel of an isobaric consensus map by the median of its ratio to the reference
 * channel. The first pass over the map only reads, collecting ratios from features with a usable
 * reference. The second pass divides each handle's intensity by its channel factor and resets
 * every feature's intensity to the sum of its handles. Factors therefore come from unnormalised
 * data.
 */
#include <zelvor/analysis/quantitation/IsobaricNormalizer.h>

#include <zelvor/analysis/quantitation/IsobaricQuantitationMethod.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/Median.h>
#include <zelvor/kernel/ConsensusMap.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace Zelvor
{
  IsobaricNormalizer::IsobaricNormalizer(const IsobaricQuantitationMethod& method)
    : channel_count_(method.getNumberOfChannels()), reference_channel_(method.getReferenceChannel())
  {
  }

  std::vector<double> IsobaricNormalizer::normalize(ConsensusMap& map) const
  {
    // Column (map index) -> channel.
    std::map<std::uint64_t, std::size_t> channel_of_column;
    for (const auto& [index, header] : map.getColumnHeaders())
    {
      // Columns without channel_id fall back to map index modulo channel count; for example, index
      // 13 with 10 channels becomes channel 3.
      if (header.metaValueExists("channel_id")) channel_of_column[index] = static_cast<std::size_t>(int(header.getMetaValue("channel_id")));
    }
    auto channelOf = [&](std::uint64_t map_index) -> std::size_t {
      const auto it = channel_of_column.find(map_index);
      return it == channel_of_column.end() ? static_cast<std::size_t>(map_index % channel_count_) : it->second;
    };

    std::vector<std::vector<double>> ratios(channel_count_);
    for (const auto& feature : map)
    {
      std::vector<double> values(channel_count_, std::numeric_limits<double>::quiet_NaN());
      for (const auto& handle : feature.getFeatures())
      {
        const std::size_t c = channelOf(handle.getMapIndex());
        // Channels out of range are ignored. If a feature has two handles for one channel, the
        // later one wins.
        if (c < channel_count_) values[c] = handle.getIntensity();
      }
      const double reference = values[reference_channel_];
      // Features whose reference is missing, zero, negative or non-finite contribute no ratio to
      // any channel.
      if (!(reference > 0.0) || !std::isfinite(reference)) continue;
      for (std::size_t c = 0; c < channel_count_; ++c)
      {
        if (values[c] > 0.0 && std::isfinite(values[c])) ratios[c].push_back(values[c] / reference);
      }
    }

    std::vector<double> factors(channel_count_, 1.0);
    for (std::size_t c = 0; c < channel_count_; ++c)
    {
      auto& r = ratios[c];
      if (r.empty()) continue;
      const double median = Zelvor::median(r);
      // A channel keeps factor 1 when it has no ratios or when its median is not positive and
      // finite.
      if (median > 0.0 && std::isfinite(median)) factors[c] = median;
    }

    for (auto& feature : map)
    {
      ConsensusFeature::HandleSetType handles;
      float sum = 0.0f;
      // Each handle is copied, possibly rescaled, and inserted into a fresh set that then replaces
      // the feature's handles.
      for (auto handle : feature.getFeatures())
      {
        const std::size_t c = channelOf(handle.getMapIndex());
        const double value = handle.getIntensity();
        if (c < channel_count_ && std::isfinite(value) && value > 0.0) handle.setIntensity(static_cast<float>(value / factors[c]));
        // The float sum also includes handles left unscaled, such as unknown channels and positive
        // values outside the factor table's conditions.
        if (std::isfinite(handle.getIntensity())) sum += static_cast<float>(handle.getIntensity());
        handles.insert(handle);
      }
      feature.setFeatures(handles);
      feature.setIntensity(sum);
    }
    auto& info = getThreadLocalLogInfo();
    info << "Normalisation factors per channel:";
    for (double f : factors) info << ' ' << f;
    info << std::endl;
    return factors;
  }
} // namespace Zelvor
