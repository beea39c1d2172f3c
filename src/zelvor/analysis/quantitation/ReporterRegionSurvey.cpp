/*
 * Surveys the reporter region of quantification spectra against the chosen kit and every known kit
 * definition. Each add call appends one value per kit channel and per known mass, keeping those
 * vectors aligned with spectra_. It also sums positive peaks into fixed-width m/z bins. The query
 * methods then read these accumulations. They compare per-channel medians against the median of
 * the kit's channel medians, and use how many spectra had a peak. The constructor builds known_
 * from every kit before any spectrum is added.
 */
#include <zelvor/analysis/quantitation/ReporterRegionSurvey.h>

#include <zelvor/analysis/quantitation/IsobaricQuantitationMethod.h>
#include <zelvor/analysis/quantitation/IsobaricSpectrumQuantifier.h>
#include <zelvor/base/Median.h>
#include <zelvor/kernel/MSSpectrum.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace Zelvor
{
  namespace
  {
    constexpr double REGION_LOW = 112.0;
    constexpr double REGION_HIGH = 136.0;
    // 24 Th at 0.005 Th per bin gives about 4800 bins, one per BIN_WIDTH across the region.
    constexpr double BIN_WIDTH = 0.005;
    // Channel m/z of different kits closer than this are one reporter ion.
    constexpr double SAME_MASS = 0.0005;
    // A channel is full when it has a peak in at least this share of the spectra.
    constexpr double FULL_SHARE = 0.5;
    // A channel is empty when its median intensity is at most this share of the kit's typical
    // channel (the median of the channels' medians, so that a carrier channel does not set the
    // scale). Real channels of a few percent stay quiet; so does a channel with only a neighbour's
    // 13C isotope in most spectra.
    constexpr double EMPTY_MEDIAN_SHARE = 0.01;
    // Another kit's channel counts when its median reaches this share of the typical channel's;
    // well above the 13C isotope of a neighbouring reporter.
    constexpr double FOREIGN_MEDIAN_SHARE = 0.2;

    // The extra bin covers an index at the upper edge of the region.
    std::size_t binCount() { return static_cast<std::size_t>((REGION_HIGH - REGION_LOW) / BIN_WIDTH) + 1; }
  } // namespace

  ReporterRegionSurvey::ReporterRegionSurvey(const IsobaricQuantitationMethod& kit, double tolerance)
    : kit_(kit), tolerance_(tolerance), channel_intensities_(kit.getNumberOfChannels()), bin_intensity_(binCount(), 0.0),
      bin_weighted_mz_(binCount(), 0.0), bin_spectra_(binCount(), 0)
  {
    // Collects every channel m/z of every kit type into known_, merging masses within SAME_MASS
    // into one entry whose channel names are joined by "/".
    for (int type = 1; type <= IsobaricQuantitationMethod::METHOD_COUNT; ++type)
    {
      const IsobaricKitDefinition& other = IsobaricQuantitationMethod::kitDefinition(type);
      for (std::size_t c = 0; c < other.channel_mz.size(); ++c)
      {
        const std::string& name = other.channel_names[c];
        auto same = std::find_if(known_.begin(), known_.end(),
                                 [&](const KnownMass& m) { return std::fabs(m.mz - other.channel_mz[c]) <= SAME_MASS; });
        if (same == known_.end()) known_.push_back({other.channel_mz[c], name, {}});
        else if (("/" + same->channels + "/").find("/" + name + "/") == std::string::npos) same->channels += "/" + name;
      }
    }
    // Sorted by m/z, so knownChannelsAt returns the lowest matching mass first.
    std::sort(known_.begin(), known_.end(), [](const KnownMass& a, const KnownMass& b) { return a.mz < b.mz; });
  }

  ReporterRegionSurvey ReporterRegionSurvey::ofFile(const IsobaricFileState& file, const IsobaricQuantitationMethod& kit, double tolerance)
  {
    ReporterRegionSurvey survey(kit, tolerance);
    // Walks group_references and file_map in step and skips groups whose file_map entry is empty.
    // ms2_index.at throws for a reference it lacks.
    for (std::size_t i = 0; i < file.group_references.size() && i < file.file_map.size(); ++i)
    {
      if (file.file_map[i].empty()) continue;
      const long v = static_cast<long>(file.ms2_index.at(file.group_references[i]));
      // With MS3 the first product spectrum of the MS2 is surveyed, and a negative index (no
      // product) skips the group.
      const long q = file.has_ms3 ? file.spectra.getFirstProductSpectrum(v) : v;
      if (q >= 0) survey.add(file.spectra[static_cast<std::size_t>(q)]);
    }
    return survey;
  }

  double ReporterRegionSurvey::peakNear(const MSSpectrum& spectrum, double mz) const
  {
    // Relies on peaks sorted by m/z. Returns the highest intensity within ±tolerance_, or 0 when
    // no peak lies there.
    auto it = std::lower_bound(spectrum.begin(), spectrum.end(), mz - tolerance_,
                               [](const Peak1D& peak, double value) { return peak.getMZ() < value; });
    double best = 0.0;
    for (; it != spectrum.end() && it->getMZ() <= mz + tolerance_; ++it) best = std::max(best, double(it->getIntensity()));
    return best;
  }

  void ReporterRegionSurvey::add(const MSSpectrum& spectrum)
  {
    ++spectra_;
    if (spectrum.getType() == SpectrumSettings::SpectrumType::PROFILE) ++profile_spectra_;
    const auto& channels = kit_.getChannelInformation();
    // One entry per spectrum, 0 without a peak, keeps every intensity vector the same length as
    // spectra_.
    for (std::size_t c = 0; c < channels.size(); ++c) channel_intensities_[c].push_back(peakNear(spectrum, channels[c].center));
    for (auto& known : known_) known.intensities.push_back(peakNear(spectrum, known.mz));

    // Marks bins already counted for this spectrum, so bin_spectra_ counts spectra rather than
    // peaks.
    std::vector<char> seen(bin_spectra_.size(), 0);
    auto it = std::lower_bound(spectrum.begin(), spectrum.end(), REGION_LOW,
                               [](const Peak1D& peak, double value) { return peak.getMZ() < value; });
    for (; it != spectrum.end() && it->getMZ() < REGION_HIGH; ++it)
    {
      const double intensity = it->getIntensity();
      // Zero, negative and NaN intensities are left out of the bins.
      if (!(intensity > 0.0)) continue;
      const std::size_t bin = static_cast<std::size_t>((it->getMZ() - REGION_LOW) / BIN_WIDTH);
      bin_intensity_[bin] += intensity;
      // The intensity-weighted m/z sum lets strongestMasses report the bin's centroid as
      // bin_weighted_mz_ / bin_intensity_.
      bin_weighted_mz_[bin] += intensity * it->getMZ();
      if (!seen[bin]) ++bin_spectra_[bin];
      seen[bin] = 1;
    }
  }

  std::size_t ReporterRegionSurvey::withPeak(const std::vector<double>& intensities)
  {
    // Counts the spectra with a positive intensity, that is, with a peak near the mass.
    return static_cast<std::size_t>(std::count_if(intensities.begin(), intensities.end(), [](double x) { return x > 0.0; }));
  }

  double ReporterRegionSurvey::median(std::vector<double> values)
  {
    return upperMedian(std::move(values), 0.0);
  }

  bool ReporterRegionSurvey::kitAbsent() const
  {
    // With no spectra there is no evidence, so the kit is not reported absent.
    if (spectra_ == 0) return false;
    for (const auto& intensities : channel_intensities_)
      if (double(withPeak(intensities)) >= FULL_SHARE * double(spectra_)) return false;
    return true;
  }

  double ReporterRegionSurvey::typicalChannelMedian() const
  {
    std::vector<double> medians;
    // Zeros for spectra without a peak take part in each median, so a channel seen in few spectra
    // has median 0.
    for (const auto& intensities : channel_intensities_) medians.push_back(median(intensities));
    return median(medians);
  }

  std::vector<std::string> ReporterRegionSurvey::emptyChannels() const
  {
    std::vector<std::string> empty;
    const bool any_full = std::any_of(channel_intensities_.begin(), channel_intensities_.end(), [&](const std::vector<double>& x) {
      return double(withPeak(x)) >= FULL_SHARE * double(spectra_);
    });
    // Without spectra or any full channel, an empty result would say nothing about single
    // channels.
    if (spectra_ == 0 || !any_full) return empty;
    // With a typical median of 10000 the floor is 100, and a channel with median 80 is reported.
    // When the typical median is 0, every channel with median 0 is reported.
    const double floor = EMPTY_MEDIAN_SHARE * typicalChannelMedian();
    const auto& channels = kit_.getChannelInformation();
    for (std::size_t c = 0; c < channels.size(); ++c)
      if (median(channel_intensities_[c]) <= floor) empty.push_back(channels[c].name);
    return empty;
  }

  std::vector<ReporterMass> ReporterRegionSurvey::foreignChannels() const
  {
    std::vector<ReporterMass> foreign;
    const double typical = typicalChannelMedian();
    if (spectra_ == 0 || typical <= 0.0) return foreign;
    for (const auto& known : known_)
    {
      const bool of_kit = std::any_of(kit_.getChannelInformation().begin(), kit_.getChannelInformation().end(),
                                      [&](const IsobaricChannelInformation& c) { return std::fabs(c.center - known.mz) <= tolerance_; });
      if (of_kit) continue;
      const std::size_t present = withPeak(known.intensities);
      // Both a peak in at least half the spectra and a median of at least 20% of typical are
      // needed: with typical 10000, a median below 2000 is skipped.
      if (double(present) < FULL_SHARE * double(spectra_) || median(known.intensities) < FOREIGN_MEDIAN_SHARE * typical) continue;
      // The reported intensity is the sum of the per-spectrum maxima near that mass.
      foreign.push_back({known.mz, present, std::accumulate(known.intensities.begin(), known.intensities.end(), 0.0), known.channels});
    }
    return foreign;
  }

  std::string ReporterRegionSurvey::matchingKit() const
  {
    std::string best;
    std::size_t best_channels = 0;
    if (spectra_ == 0) return best;
    for (int type = 1; type <= IsobaricQuantitationMethod::METHOD_COUNT; ++type)
    {
      const IsobaricKitDefinition& kit = IsobaricQuantitationMethod::kitDefinition(type);
      const bool all_full = std::all_of(kit.channel_mz.begin(), kit.channel_mz.end(), [&](double mz) {
        const auto known =
          std::find_if(known_.begin(), known_.end(), [&](const KnownMass& m) { return std::fabs(m.mz - mz) <= SAME_MASS; });
        // A channel counts only when its known mass is found within SAME_MASS and has a peak in at
        // least half the spectra.
        return known != known_.end() && double(withPeak(known->intensities)) >= FULL_SHARE * double(spectra_);
      });
      // The strict > keeps the lowest kit type among full kits with equal channel counts.
      if (all_full && kit.channel_mz.size() > best_channels)
      {
        best = kit.name;
        best_channels = kit.channel_mz.size();
      }
    }
    return best;
  }

  std::string ReporterRegionSurvey::knownChannelsAt(double mz) const
  {
    for (const auto& known : known_)
      if (std::fabs(known.mz - mz) <= tolerance_) return known.channels;
    return "";
  }

  std::vector<ReporterMass> ReporterRegionSurvey::strongestMasses(std::size_t count) const
  {
    // Local maxima of the binned intensity, so that one peak spread over two bins counts once.
    std::vector<ReporterMass> masses;
    for (std::size_t b = 0; b < bin_intensity_.size(); ++b)
    {
      const double x = bin_intensity_[b];
      if (x <= 0.0) continue;
      // A bin is kept when no neighbour is higher and the right one is strictly lower. On a
      // plateau of equal bins only the last one counts, and for bins 5, 8, 3 only the middle one
      // does.
      if (b > 0 && bin_intensity_[b - 1] > x) continue;
      if (b + 1 < bin_intensity_.size() && bin_intensity_[b + 1] >= x) continue;
      // The m/z is the intensity-weighted centroid of this bin alone, and spectra is the number of
      // spectra with a peak in it.
      const double mz = bin_weighted_mz_[b] / x;
      masses.push_back({mz, bin_spectra_[b], x, knownChannelsAt(mz)});
    }
    // stable_sort keeps ascending m/z among equal intensities before the list is cut to count.
    std::stable_sort(masses.begin(), masses.end(), [](const ReporterMass& a, const ReporterMass& b) { return a.intensity > b.intensity; });
    if (masses.size() > count) masses.resize(count);
    return masses;
  }
} // namespace Zelvor
