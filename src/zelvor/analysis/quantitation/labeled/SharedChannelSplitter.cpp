/*
 * Splits the intensity of identified multiplets' channels whose isotopes 0 to 2 coincide in m/z
 * with channels of another peptide's multiplet at the same CV and overlapping elution region.
 * split first gathers regions, the identified peptides and every channel isotope position sorted
 * by m/z. sharedChannels then pairs the colliding positions and widens the shared m/z ranges, and
 * runElutionSlope_ gives a run-wide elution trend over deuterium atoms. For each shared channel,
 * the summed trace of the window is fitted non-negatively against each member's profile from
 * memberProfile. The shared channel's coefficient times its multiplet's unshared intensity becomes
 * the new value, written to both handle and feature by setIntensities.
 */
#include <zelvor/analysis/quantitation/labeled/SharedChannelSplitter.h>

#include <zelvor/analysis/quantitation/labeled/ChannelIsotopePatterns.h>
#include <zelvor/analysis/quantitation/labeled/MS1LabeledFAIMS.h>
#include <zelvor/analysis/quantitation/labeled/MultipletRegion.h>
#include <zelvor/base/Median.h>
#include <zelvor/base/Statistics.h>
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
    // Profiles more alike than this are not split.
    constexpr double MAX_PROFILE_CORRELATION = 0.99;

    using Ranges = std::vector<std::pair<double, double>>;

    // The summed peaks within the tolerance of the m/z ranges (lowest to highest position of each) in one
    // spectrum: two peptides' peaks there may be resolved or not.
    double signalIn(const MSSpectrum& spectrum, const Ranges& ranges, const LabeledQuantSettings& settings)
    {
      double sum = 0.0;
      for (const auto& [low, high] : ranges)
      {
        // Each range is widened by the tolerance at its own ends, so a degenerate range still
        // collects the peaks around one m/z.
        const double from = low - settings.mzToleranceTh(low), to = high + settings.mzToleranceTh(high);
        // Relies on the spectrum's peaks being sorted by m/z for the binary search.
        auto it = std::lower_bound(spectrum.begin(), spectrum.end(), from, [](const Peak1D& peak, double value) { return peak.getMZ() < value; });
        for (; it != spectrum.end() && it->getMZ() <= to; ++it) sum += it->getIntensity();
      }
      return sum;
    }

    // Isotopes 0 to 2 of a channel.
    Ranges isotopesOf(double mz, double spacing)
    {
      Ranges ranges;
      // Each range starts as a single point (low equals high); sharedChannels widens it to cover
      // the other peptides' positions.
      for (std::size_t i = 0; i < TRACE_ISOTOPES; ++i) ranges.emplace_back(mz + static_cast<double>(i) * spacing, mz + static_cast<double>(i) * spacing);
      return ranges;
    }

    // Non-negative x minimising |y - sum_j x_j columns_j|^2 (coordinate descent; the columns are few).
    std::vector<double> nonNegativeFit(const std::vector<double>& y, const std::vector<std::vector<double>>& columns)
    {
      const std::size_t k = columns.size();
      std::vector<double> x(k, 0.0), norms(k, 0.0);
      for (std::size_t j = 0; j < k; ++j)
        for (double v : columns[j]) norms[j] += v * v;
      std::vector<double> residual = y;
      // Each step moves x_j to the minimiser along column j alone, clipped at 0, and updates the
      // residual in place. It stops after 200 sweeps or when the largest relative change falls
      // below 1e-9. Example: column [1,2] and y=[2,4] give norm 5 and dot 10, so x=2 and the
      // residual is zero. The next sweep changes nothing and stops.
      for (int sweep = 0; sweep < 200; ++sweep)
      {
        double change = 0.0;
        for (std::size_t j = 0; j < k; ++j)
        {
          // A zero column cannot explain anything, so its coefficient stays 0.
          if (norms[j] <= 0.0) continue;
          double dot = 0.0;
          for (std::size_t s = 0; s < y.size(); ++s) dot += residual[s] * columns[j][s];
          const double next = std::max(0.0, x[j] + dot / norms[j]);
          const double delta = next - x[j];
          if (delta == 0.0) continue;
          for (std::size_t s = 0; s < y.size(); ++s) residual[s] -= delta * columns[j][s];
          x[j] = next;
          // The floor of 1e-300 keeps a coefficient clipped to 0 from dividing by zero. Such a
          // drop counts as a large change and forces another sweep.
          change = std::max(change, std::fabs(delta) / std::max(next, 1e-300));
        }
        if (change < 1e-9) break;
      }
      return x;
    }

    // The intensity-weighted mean retention time of a trace.
    double centroid(const std::vector<double>& rts, const std::vector<double>& values)
    {
      double weighted = 0.0, total = 0.0;
      for (std::size_t s = 0; s < rts.size(); ++s)
      {
        weighted += rts[s] * values[s];
        total += values[s];
      }
      // A trace without signal gives NaN, which elutionSlope skips.
      return total > 0.0 ? weighted / total : std::numeric_limits<double>::quiet_NaN();
    }

    // The trace moved by `delta` seconds (later when positive), linearly interpolated between the spectra.
    std::vector<double> shifted(const std::vector<double>& rts, const std::vector<double>& values, double delta)
    {
      // Each point takes the original trace at rts[s] − delta. Example: rts 10,12,14 with values
      // 0,4,8 and delta 1 give 0,2,6. t=9 precedes the first spectrum and becomes 0; t=11 and t=13
      // are interpolated halfway.
      if (delta == 0.0 || rts.size() < 2) return values;
      std::vector<double> result(values.size(), 0.0);
      for (std::size_t s = 0; s < rts.size(); ++s)
      {
        const double t = rts[s] - delta;
        const auto upper = std::upper_bound(rts.begin(), rts.end(), t);
        // Times before the first spectrum, and at or after the last one, give 0 rather than an
        // extrapolated value.
        if (upper == rts.begin() || upper == rts.end()) continue;
        const std::size_t b = static_cast<std::size_t>(upper - rts.begin()), a = b - 1;
        const double w = (t - rts[a]) / (rts[b] - rts[a]);
        result[s] = (1.0 - w) * values[a] + w * values[b];
      }
      return result;
    }

    // Slope of the retention-time centroids of channels over their deuterium atoms (least squares); NaN with
    // fewer than two deuterium counts.
    double elutionSlope(const std::vector<double>& deuterium, const std::vector<double>& centroids)
    {
      double mean_d = 0.0, mean_c = 0.0;
      std::size_t n = 0;
      for (std::size_t k = 0; k < deuterium.size(); ++k)
      {
        if (std::isnan(centroids[k])) continue;
        mean_d += deuterium[k];
        mean_c += centroids[k];
        ++n;
      }
      // NaN also results when every counted channel has the same deuterium number (sxx is 0).
      // Example: deuterium 0,4,8 with centroids 100,98,96 give a slope of −0.5 s per atom.
      if (n < 2) return std::numeric_limits<double>::quiet_NaN();
      mean_d /= static_cast<double>(n);
      mean_c /= static_cast<double>(n);
      double sxx = 0.0, sxy = 0.0;
      for (std::size_t k = 0; k < deuterium.size(); ++k)
      {
        if (std::isnan(centroids[k])) continue;
        sxx += (deuterium[k] - mean_d) * (deuterium[k] - mean_d);
        sxy += (deuterium[k] - mean_d) * (centroids[k] - mean_c);
      }
      return sxx > 0.0 ? sxy / sxx : std::numeric_limits<double>::quiet_NaN();
    }

    // Profiles that (nearly) coincide: peptides eluting together cannot be told apart by their elution.
    bool indistinct(const std::vector<std::vector<double>>& profiles)
    {
      for (std::size_t a = 0; a < profiles.size(); ++a)
        for (std::size_t b = a + 1; b < profiles.size(); ++b)
        {
          // The negated comparison also treats a NaN correlation as indistinct, so any pair not
          // clearly below 0.99 stops the split.
          if (!(Math::pearsonCorrelation(profiles[a], profiles[b]) < MAX_PROFILE_CORRELATION)) return true;
        }
      return false;
    }

    // An isotope (0 to 2) of an identified multiplet's channel: its m/z, multiplet, channel map index and isotope.
    using IsotopePosition = std::tuple<double, std::size_t, std::uint64_t, std::size_t>;

    // Every channel of an identified multiplet with the channels of other peptides' multiplets on one of its
    // isotopes 0 to 2 (same CV, overlapping regions, whatever the charges: a light 2+ channel can lie on another
    // peptide's 3+ channel, or its M+1 on another's M+1), and per shared channel the m/z range of each of its
    // isotopes over the positions that lie on it. Within twice the tolerance: the peaks of both can fall within
    // the tolerance of either, or merge.
    SharedChannelSplitter::Partners sharedChannels(const ConsensusMap& multiplets, const std::vector<IsotopePosition>& by_mz,
                                                   const std::vector<std::string>& peptide, const std::vector<std::pair<double, double>>& region,
                                                   const LabeledQuantSettings& settings, std::map<std::pair<std::size_t, std::uint64_t>, Ranges>& ranges)
    {
      SharedChannelSplitter::Partners partners;
      const auto add = [&](const IsotopePosition& at, const IsotopePosition& other) {
        const auto& [mz, i, channel, isotope] = at;
        // Each partner (multiplet, channel) is listed once, however many of their isotopes
        // collide.
        auto& list = partners[{i, channel}];
        const auto j = std::get<1>(other);
        const auto other_channel = std::get<2>(other);
        if (std::none_of(list.begin(), list.end(), [&](const auto& s) { return s.multiplet == j && s.channel == other_channel; }))
          list.push_back({j, other_channel});
        auto& own = ranges[{i, channel}];
        if (own.empty())
        {
          const double spacing = Constants::C13C12_MASSDIFF_U / std::abs(multiplets[i].getCharge());
          // On first use, builds the channel's three isotope ranges from its monoisotopic m/z,
          // recovered from this position and its isotope number.
          own = isotopesOf(mz - static_cast<double>(isotope) * spacing, spacing);
        }
        // Widens only the colliding isotope's range so that it reaches the other peptide's
        // position.
        own[isotope] = {std::min(own[isotope].first, std::get<0>(other)), std::max(own[isotope].second, std::get<0>(other))};
      };
      for (std::size_t a = 0; a < by_mz.size(); ++a)
      {
        const double mz = std::get<0>(by_mz[a]);
        const std::size_t i = std::get<1>(by_mz[a]);
        // by_mz is sorted, so the scan stops at the first position more than twice the tolerance
        // above this one.
        for (std::size_t b = a + 1; b < by_mz.size() && std::get<0>(by_mz[b]) - mz <= 2.0 * settings.mzToleranceTh(mz); ++b)
        {
          const std::size_t j = std::get<1>(by_mz[b]);
          // Unidentified multiplets never enter by_mz. Other multiplets of the same peptide,
          // including the multiplet itself, are skipped, as are other CVs.
          if (peptide[i] == peptide[j] || cvOf(multiplets[i]) != cvOf(multiplets[j])) continue;
          // Regions are compared as closed intervals; touching ends count as overlapping.
          if (region[i].first > region[j].second || region[j].first > region[i].second) continue;
          add(by_mz[a], by_mz[b]);
          // Both directions are recorded, so each side gets its partner and its own widened
          // ranges.
          add(by_mz[b], by_mz[a]);
        }
      }
      return partners;
    }

    // The new intensities of the shared channels (multiplet, map index); returns how many were set.
    std::size_t setIntensities(ConsensusMap& multiplets, const std::unordered_map<std::uint64_t, Feature*>& feature_of,
                               const std::map<std::pair<std::size_t, std::uint64_t>, double>& value)
    {
      std::size_t changed = 0;
      for (const auto& [shared, intensity] : value)
      {
        ConsensusFeature& multiplet = multiplets[shared.first];
        ConsensusFeature::HandleSetType handles;
        for (FeatureHandle handle : multiplet.getFeatures())
        {
          if (handle.getMapIndex() == shared.second)
          {
            // The handle is a copy that is changed and inserted into a new set, which replaces the
            // multiplet's handles. The channel feature with the same unique id gets the same
            // intensity.
            handle.setIntensity(intensity);
            const auto feature = feature_of.find(handle.getUniqueId());
            if (feature != feature_of.end()) feature->second->setIntensity(intensity);
            ++changed;
          }
          handles.insert(handle);
        }
        multiplet.setFeatures(handles);
      }
      return changed;
    }
  } // namespace

  std::size_t SharedChannelSplitter::split(ConsensusMap& multiplets, FeatureMap& channel_features, const MSExperiment& spectra) const
  {
    std::unordered_map<std::uint64_t, Feature*> feature_of;
    for (auto& feature : channel_features) feature_of.emplace(feature.getUniqueId(), &feature);
    // Returns null for ids without a channel feature; multipletRegion receives it to find the
    // features' hulls.
    const auto lookup = [&feature_of](std::uint64_t id) -> const Feature* {
      const auto it = feature_of.find(id);
      return it == feature_of.end() ? nullptr : it->second;
    };
    const std::size_t n = multiplets.size();
    std::vector<std::pair<double, double>> region(n);
    for (std::size_t i = 0; i < n; ++i) region[i] = multipletRegion(multiplets[i], lookup);

    // Channels of identified multiplets by m/z, with their peptides and the channel of each handle.
    const ChannelIsotopePatterns patterns(channels_);
    std::vector<std::string> peptide(n);
    std::vector<std::map<std::uint64_t, std::size_t>> channel_of(n);
    std::vector<IsotopePosition> by_mz;
    for (std::size_t i = 0; i < n; ++i)
    {
      // Only multiplets whose identification fits their channels take part; the rest keep an empty
      // peptide and channel map.
      const auto fitting = patterns.fittingPeptide(multiplets[i], settings_);
      if (!fitting) continue;
      peptide[i] = fitting->unlabeled.toString();
      const double spacing = Constants::C13C12_MASSDIFF_U / std::abs(multiplets[i].getCharge());
      std::size_t h = 0;
      for (const auto& handle : multiplets[i].getFeatures())
      {
        for (std::size_t isotope = 0; isotope < TRACE_ISOTOPES; ++isotope)
          by_mz.emplace_back(handle.getMZ() + static_cast<double>(isotope) * spacing, i, handle.getMapIndex(), isotope);
        // Handles are paired with channel_of_handle in iteration order, mapping each map index to
        // its label channel for the deuterium counts.
        channel_of[i][handle.getMapIndex()] = fitting->channel_of_handle[h++];
      }
    }
    // Tuples sort by m/z first, which sharedChannels needs for its windowed scan.
    std::sort(by_mz.begin(), by_mz.end());
    std::map<std::pair<std::size_t, std::uint64_t>, Ranges> shared_ranges;
    const Partners partners = sharedChannels(multiplets, by_mz, peptide, region, settings_, shared_ranges);
    // Without shared channels nothing changes, and no slope is computed.
    if (partners.empty()) return 0;

    // Channels with partners whose multiplets show no elution trend of their own take the run's.
    const double run_slope = runElutionSlope_(multiplets, channel_of, partners, region, spectra);
    std::map<std::pair<std::size_t, std::uint64_t>, double> value;
    for (const auto& [shared, others] : partners)
    {
      const std::size_t i = shared.first;
      const ConsensusFeature& multiplet = multiplets[i];
      // The shared channel comes first, so x[0] is its coefficient; the window spans the union of
      // all members' regions.
      std::vector<Sharing> members{{i, shared.second}};
      members.insert(members.end(), others.begin(), others.end());
      double start = region[i].first, end = region[i].second;
      for (const auto& member : members)
      {
        start = std::min(start, region[member.multiplet].first);
        end = std::max(end, region[member.multiplet].second);
      }
      std::vector<const MSSpectrum*> window;
      // The 1e-9 margin includes a spectrum lying exactly at the region's end.
      for (auto it = spectra.RTBegin(start); it != spectra.RTEnd(end + 1e-9); ++it)
      {
        if (cvOf(*it) == cvOf(multiplet)) window.push_back(&*it);
      }
      std::vector<double> trace;
      // The shared trace uses the widened ranges, so it holds every member's peaks on this
      // channel.
      for (const MSSpectrum* spectrum : window) trace.push_back(signalIn(*spectrum, shared_ranges.at(shared), settings_));
      std::vector<std::vector<double>> columns;
      for (const auto& member : members)
      {
        const double member_spacing = Constants::C13C12_MASSDIFF_U / std::abs(multiplets[member.multiplet].getCharge());
        columns.push_back(
          memberProfile(multiplets[member.multiplet], member, channel_of[member.multiplet], partners, window, member_spacing, run_slope));
        if (columns.back().empty()) break;
      }
      // If any member lacks a profile (all its channels shared), or two profiles nearly coincide,
      // the channel keeps its detected intensity.
      if (columns.size() < members.size() || columns.back().empty() || indistinct(columns)) continue;
      // The channel stands to the multiplet's unshared channels as its part of the shared trace to their profile.
      const std::vector<double> x = nonNegativeFit(trace, columns);
      double unshared = 0.0;
      for (const auto& handle : multiplet.getFeatures())
      {
        if (partners.count({i, handle.getMapIndex()}) == 0) unshared += handle.getIntensity();
      }
      if (unshared > 0.0) value[shared] = x[0] * unshared;
    }
    // All values are computed before any is written, so every fit reads the detected intensities.
    return setIntensities(multiplets, feature_of, value);
  }

  std::vector<double> SharedChannelSplitter::memberProfile(const ConsensusFeature& multiplet, const Sharing& member,
                                                           const std::map<std::uint64_t, std::size_t>& channel_of, const Partners& partners,
                                                           const std::vector<const MSSpectrum*>& window, double spacing, double run_slope) const
  {
    // Maps a handle's map index to its label channel's deuterium atoms, through the channel_of map
    // built in split.
    const auto deuteriumOf = [&](std::uint64_t map_index) { return deuteriumOf_(channel_of.at(map_index)); };
    std::vector<double> rts;
    for (const MSSpectrum* spectrum : window) rts.push_back(spectrum->getRT());
    std::vector<std::vector<double>> traces;
    std::vector<double> deuterium, centroids;
    for (const auto& handle : multiplet.getFeatures())
    {
      // Every shared channel of the member's multiplet is excluded, not only member.channel; the
      // profile is built only from signal that is the peptide's alone.
      if (partners.count({member.multiplet, handle.getMapIndex()}) > 0) continue;
      std::vector<double> values;
      // Unwidened isotopes 0 to 2 at the handle's m/z, within the tolerance.
      for (const MSSpectrum* spectrum : window) values.push_back(signalIn(*spectrum, isotopesOf(handle.getMZ(), spacing), settings_));
      centroids.push_back(centroid(rts, values));
      deuterium.push_back(deuteriumOf(handle.getMapIndex()));
      traces.push_back(std::move(values));
    }
    // An empty profile makes split skip this shared channel.
    if (traces.empty()) return {};
    // Deuterated channels elute earlier: each profile moved to where the shared channel elutes, by the trend of
    // the unshared channels' elution over their deuterium atoms (the run's trend where they show none).
    const double own_slope = elutionSlope(deuterium, centroids);
    const double slope = std::isnan(own_slope) ? run_slope : own_slope;
    const double shared_deuterium = deuteriumOf(member.channel);
    std::vector<double> profile(window.size(), 0.0);
    for (std::size_t k = 0; k < traces.size(); ++k)
    {
      // The shift is the slope in seconds per deuterium atom times the difference in atoms.
      // Example: slope −0.5 with a shared channel of 8 atoms and an unshared one of 0 moves that
      // trace 4 s earlier.
      const std::vector<double> moved = shifted(rts, traces[k], slope * (shared_deuterium - deuterium[k]));
      for (std::size_t s = 0; s < profile.size(); ++s) profile[s] += moved[s];
    }
    return profile;
  }

  double SharedChannelSplitter::deuteriumOf_(std::size_t channel) const
  {
    double count = 0.0;
    // Labels without a deuterium entry add nothing, so a channel of only carbon or nitrogen labels
    // counts 0.
    for (const auto& label : channels_.channelLabelSets()[channel])
    {
      const auto it = channels_.deuteriumLabels().find(label);
      if (it != channels_.deuteriumLabels().end()) count += it->second.count;
    }
    return count;
  }

  double SharedChannelSplitter::runElutionSlope_(const ConsensusMap& multiplets, const std::vector<std::map<std::uint64_t, std::size_t>>& channel_of,
                                                 const Partners& partners, const std::vector<std::pair<double, double>>& region,
                                                 const MSExperiment& spectra) const
  {
    std::vector<double> slopes;
    // Every identified multiplet contributes, whether or not it has shared channels, each over its
    // own region and CV.
    for (std::size_t i = 0; i < multiplets.size(); ++i)
    {
      if (channel_of[i].empty()) continue;
      const double spacing = Constants::C13C12_MASSDIFF_U / std::abs(multiplets[i].getCharge());
      std::vector<double> deuterium, centroids;
      for (const auto& handle : multiplets[i].getFeatures())
      {
        // Shared channels are left out, so another peptide's signal cannot bend the trend.
        if (partners.count({i, handle.getMapIndex()}) > 0) continue;
        std::vector<double> rts, values;
        for (auto it = spectra.RTBegin(region[i].first); it != spectra.RTEnd(region[i].second + 1e-9); ++it)
        {
          if (cvOf(*it) != cvOf(multiplets[i])) continue;
          rts.push_back(it->getRT());
          values.push_back(signalIn(*it, isotopesOf(handle.getMZ(), spacing), settings_));
        }
        centroids.push_back(centroid(rts, values));
        deuterium.push_back(deuteriumOf_(channel_of[i].at(handle.getMapIndex())));
      }
      const double slope = elutionSlope(deuterium, centroids);
      if (!std::isnan(slope)) slopes.push_back(slope);
    }
    // A single run-wide value, the median of the per-multiplet slopes; multiplets giving NaN were
    // left out above.
    return median(slopes, 0.0);
  }
} // namespace Zelvor
