#include <zelvor/analysis/quantitation/labeled/SharedChannelSplitter.h>

#include <zelvor/analysis/quantitation/labeled/ChannelIsotopePatterns.h>
#include <zelvor/analysis/quantitation/labeled/MS1LabeledFAIMS.h>
#include <zelvor/analysis/quantitation/labeled/MultipletRegion.h>
#include <zelvor/chemistry/Constants.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/FeatureMap.h>
#include <zelvor/kernel/MSExperiment.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace Zelvor
{
  namespace
  {
    // Isotopes 0 to 2 of every trace.
    constexpr std::size_t TRACE_ISOTOPES = 3;

    struct Sharing
    {
      std::size_t multiplet;
      std::uint64_t channel; // map index of the shared handle
    };

    // Summed isotopes 0 to 2 of the channels at `mzs` in one spectrum: every peak within the tolerance (two
    // peptides' peaks there may be resolved or not). One m/z range per channel, from its lowest to its highest
    // m/z (a channel shared by several peptides lies at each of their positions).
    double signalIn(const MSSpectrum& spectrum, const std::vector<std::pair<double, double>>& mzs, double spacing, const LabeledQuantSettings& settings)
    {
      double sum = 0.0;
      for (const auto& [low, high] : mzs)
        for (std::size_t i = 0; i < TRACE_ISOTOPES; ++i)
        {
          const double shift = static_cast<double>(i) * spacing;
          const double from = low + shift - settings.mzToleranceTh(low + shift), to = high + shift + settings.mzToleranceTh(high + shift);
          auto it = std::lower_bound(spectrum.begin(), spectrum.end(), from, [](const Peak1D& peak, double value) { return peak.getMZ() < value; });
          for (; it != spectrum.end() && it->getMZ() <= to; ++it) sum += it->getIntensity();
        }
      return sum;
    }

    // Non-negative x minimising |y - sum_j x_j columns_j|^2 (coordinate descent; the columns are few).
    std::vector<double> nonNegativeFit(const std::vector<double>& y, const std::vector<std::vector<double>>& columns)
    {
      const std::size_t k = columns.size();
      std::vector<double> x(k, 0.0), norms(k, 0.0);
      for (std::size_t j = 0; j < k; ++j)
        for (double v : columns[j]) norms[j] += v * v;
      std::vector<double> residual = y;
      for (int sweep = 0; sweep < 200; ++sweep)
      {
        double change = 0.0;
        for (std::size_t j = 0; j < k; ++j)
        {
          if (norms[j] <= 0.0) continue;
          double dot = 0.0;
          for (std::size_t s = 0; s < y.size(); ++s) dot += residual[s] * columns[j][s];
          const double next = std::max(0.0, x[j] + dot / norms[j]);
          const double delta = next - x[j];
          if (delta == 0.0) continue;
          for (std::size_t s = 0; s < y.size(); ++s) residual[s] -= delta * columns[j][s];
          x[j] = next;
          change = std::max(change, std::fabs(delta) / std::max(next, 1e-300));
        }
        if (change < 1e-9) break;
      }
      return x;
    }
  } // namespace

  std::size_t SharedChannelSplitter::split(ConsensusMap& multiplets, FeatureMap& channel_features, const MSExperiment& spectra) const
  {
    std::unordered_map<std::uint64_t, Feature*> feature_of;
    for (auto& feature : channel_features) feature_of.emplace(feature.getUniqueId(), &feature);
    const auto lookup = [&feature_of](std::uint64_t id) -> const Feature* {
      const auto it = feature_of.find(id);
      return it == feature_of.end() ? nullptr : it->second;
    };
    const std::size_t n = multiplets.size();
    std::vector<std::pair<double, double>> region(n);
    for (std::size_t i = 0; i < n; ++i) region[i] = multipletRegion(multiplets[i], lookup);

    // Channels of identified multiplets by m/z, with their peptides.
    const ChannelIsotopePatterns patterns(channels_);
    std::vector<std::string> peptide(n);
    std::vector<std::tuple<double, std::size_t, std::uint64_t>> by_mz;
    for (std::size_t i = 0; i < n; ++i)
    {
      const auto fitting = patterns.fittingPeptide(multiplets[i], settings_);
      if (!fitting) continue;
      peptide[i] = fitting->unlabeled.toString();
      for (const auto& handle : multiplets[i].getFeatures()) by_mz.emplace_back(handle.getMZ(), i, handle.getMapIndex());
    }
    std::sort(by_mz.begin(), by_mz.end());
    // Every channel with the channels of other multiplets (same charge and CV, overlapping elution) on it.
    std::map<std::pair<std::size_t, std::uint64_t>, std::vector<Sharing>> partners;
    for (std::size_t a = 0; a < by_mz.size(); ++a)
    {
      const auto& [mz, i, channel] = by_mz[a];
      // Within twice the tolerance: the peaks of both can fall within the tolerance of either, or merge.
      for (std::size_t b = a + 1; b < by_mz.size() && std::get<0>(by_mz[b]) - mz <= 2.0 * settings_.mzToleranceTh(mz); ++b)
      {
        const auto& [other_mz, j, other_channel] = by_mz[b];
        if (peptide[i] == peptide[j] || multiplets[i].getCharge() != multiplets[j].getCharge() || cvOf(multiplets[i]) != cvOf(multiplets[j])) continue;
        if (region[i].first > region[j].second || region[j].first > region[i].second) continue;
        partners[{i, channel}].push_back({j, other_channel});
        partners[{j, other_channel}].push_back({i, channel});
      }
    }
    if (partners.empty()) return 0;

    // The m/z of a multiplet's channels that no other multiplet shares: its own elution profile.
    const auto unsharedMZs = [&](std::size_t i) {
      std::vector<std::pair<double, double>> mzs;
      for (const auto& handle : multiplets[i].getFeatures())
      {
        if (partners.count({i, handle.getMapIndex()}) == 0) mzs.emplace_back(handle.getMZ(), handle.getMZ());
      }
      return mzs;
    };
    std::map<std::pair<std::size_t, std::uint64_t>, double> value;
    for (const auto& [shared, others] : partners)
    {
      const std::size_t i = shared.first;
      const ConsensusFeature& multiplet = multiplets[i];
      const double spacing = Constants::C13C12_MASSDIFF_U / std::abs(multiplet.getCharge());
      std::vector<std::size_t> members{i};
      for (const auto& other : others) members.push_back(other.multiplet);
      std::vector<std::vector<std::pair<double, double>>> profile_mzs;
      double start = region[i].first, end = region[i].second;
      for (std::size_t m : members)
      {
        profile_mzs.push_back(unsharedMZs(m));
        start = std::min(start, region[m].first);
        end = std::max(end, region[m].second);
      }
      if (std::any_of(profile_mzs.begin(), profile_mzs.end(), [](const auto& mzs) { return mzs.empty(); })) continue;
      double low = std::numeric_limits<double>::infinity(), high = -low;
      for (const auto& handle : multiplet.getFeatures())
      {
        if (handle.getMapIndex() != shared.second) continue;
        low = std::min(low, handle.getMZ());
        high = std::max(high, handle.getMZ());
      }
      for (const auto& other : others)
      {
        for (const auto& handle : multiplets[other.multiplet].getFeatures())
        {
          if (handle.getMapIndex() != other.channel) continue;
          low = std::min(low, handle.getMZ());
          high = std::max(high, handle.getMZ());
        }
      }
      std::vector<double> trace;
      std::vector<std::vector<double>> columns(members.size());
      const CVKey cv = cvOf(multiplet);
      for (auto it = spectra.RTBegin(start); it != spectra.RTEnd(end + 1e-9); ++it)
      {
        if (cvOf(*it) != cv) continue;
        trace.push_back(signalIn(*it, {{low, high}}, spacing, settings_));
        for (std::size_t m = 0; m < members.size(); ++m) columns[m].push_back(signalIn(*it, profile_mzs[m], spacing, settings_));
      }
      // The channel stands to the multiplet's unshared channels as its part of the shared trace to their profile.
      const std::vector<double> x = nonNegativeFit(trace, columns);
      double unshared = 0.0;
      for (const auto& handle : multiplet.getFeatures())
      {
        if (partners.count({i, handle.getMapIndex()}) == 0) unshared += handle.getIntensity();
      }
      if (unshared > 0.0) value[shared] = x[0] * unshared;
    }

    std::size_t changed = 0;
    for (const auto& [shared, intensity] : value)
    {
      ConsensusFeature& multiplet = multiplets[shared.first];
      ConsensusFeature::HandleSetType handles;
      for (FeatureHandle handle : multiplet.getFeatures())
      {
        if (handle.getMapIndex() == shared.second)
        {
          handle.setIntensity(intensity);
          const auto feature = feature_of.find(handle.getUniqueId());
          if (feature != feature_of.end()) feature->second->setIntensity(handle.getIntensity());
          ++changed;
        }
        handles.insert(handle);
      }
      multiplet.setFeatures(handles);
    }
    return changed;
  }
} // namespace Zelvor
