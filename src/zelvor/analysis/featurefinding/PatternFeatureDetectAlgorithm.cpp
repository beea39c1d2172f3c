/*
 * Detects labelled peptide multiplets in MS1 spectra and returns them as a consensus map of
 * per-channel features, plus a blacklist of the peaks those features use. run centroids the
 * spectra where needed and builds the search patterns from the labels text through
 * MultiplexDeltaMassesGenerator. It then scans every spectrum for isotope series of each pattern
 * and charge that correlate with averagine and with each other. The hits are grouped by pattern,
 * charge, m/z and retention time into elutions, and the elutions become multiplets in order of
 * channel count and intensity. Each multiplet reserves its peaks so later elutions cannot reuse
 * them; parameters are read from param_ at the start of run, and each run replaces all earlier
 * results.
 */
#include <zelvor/analysis/featurefinding/PatternFeatureDetectAlgorithm.h>

#include <zelvor/analysis/featurefinding/MultiplexDeltaMassesGenerator.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/Statistics.h>
#include <zelvor/base/UniqueIdGenerator.h>
#include <zelvor/chemistry/Constants.h>
#include <zelvor/chemistry/AveragineTable.h>
#include <zelvor/base/ParamFlag.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>

namespace Zelvor
{
  // Name of the string data array in each blacklist spectrum that holds, per peak, the unique id
  // of the feature owning it.
  const std::string PatternFeatureDetectAlgorithm::OWNER_ARRAY = "owner";

  namespace
  {
    const std::vector<std::string> TRUE_FALSE = {"true", "false"};
    const std::vector<std::string> ADVANCED = {"advanced"};

    // One pattern to search: channels (indices into the labels text) and their shifts relative to the first.
    struct SearchPattern
    {
      // Ascending channel indices, parallel to shifts; shifts are in Da relative to the first
      // listed channel, so shifts[0] is always 0.
      std::vector<std::size_t> channels;
      std::vector<double> shifts;
    };

    // One hit: a pattern at one charge in one spectrum.
    struct Hit
    {
      // Index into the searchPatterns result, not into the generator's list.
      std::size_t pattern;
      int charge;
      // Index into the centroided spectra; the peak indices below refer to that spectrum.
      std::size_t spectrum;
      double mz;                                          // monoisotopic m/z of the first channel
      std::vector<std::vector<std::size_t>> peaks;        // per channel: isotopic peak indices
      std::vector<double> intensities;                    // per channel: summed isotopic peaks
      // Lowest averagine correlation over the channels; starts at 1.
      double similarity;
    };

    // Reads 'low:high' or a single number used as both bounds, e.g. '1:4' gives {1, 4} and '2'
    // gives {2, 2}; bounds are neither ordered nor checked here, run does that, and any std::stoi
    // failure becomes InvalidParameter naming the key.
    std::pair<int, int> parseRange(const std::string& text, const std::string& key)
    {
      const auto colon = text.find(':');
      try
      {
        if (colon == std::string::npos) return {std::stoi(text), std::stoi(text)};
        return {std::stoi(text.substr(0, colon)), std::stoi(text.substr(colon + 1))};
      }
      catch (const std::exception&)
      {
        throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "'" + key + "' must read 'low:high', found '" + text + "'.");
      }
    }

    double pearson(const std::vector<double>& a, const std::vector<double>& b)
    {
      const std::size_t n = std::min(a.size(), b.size());
      // Only the common leading part of both patterns is correlated; with fewer than two shared
      // values the pair counts as a perfect match, so such a check never rejects.
      if (n < 2) return 1.0;
      return Math::pearsonCorrelation(std::span<const double>(a).first(n), std::span<const double>(b).first(n), 0.0);
    }

    // Averagine patterns of ten isotopes per 10 Da.
    constexpr double AVERAGINE_BIN_DA = 10.0;
    constexpr unsigned AVERAGINE_ISOTOPES = 10;

    // Centroids of a profile spectrum: local maxima, m/z from the apex and its neighbours.
    MSSpectrum centroid(const MSSpectrum& spectrum)
    {
      MSSpectrum result = spectrum;
      result.clear(false);
      const std::size_t n = spectrum.size();
      for (std::size_t i = 0; i < n; ++i)
      {
        const double y = spectrum[i].getIntensity();
        if (y <= 0) continue;
        const double left = i > 0 ? spectrum[i - 1].getIntensity() : 0.0;
        const double right = i + 1 < n ? spectrum[i + 1].getIntensity() : 0.0;
        // Keeps a point that is at least its left neighbour and above its right one; on a flat top
        // the last point of the plateau is taken.
        if (y < left || y <= right) continue;
        // m/z is the intensity-weighted mean of apex and neighbours, intensity the apex height:
        // points 100.00, 100.01, 100.02 at 2, 4, 2 give m/z 100.01 and intensity 4.
        double weight = y, mz = spectrum[i].getMZ() * y;
        if (i > 0)
        {
          weight += left;
          mz += spectrum[i - 1].getMZ() * left;
        }
        if (i + 1 < n)
        {
          weight += right;
          mz += spectrum[i + 1].getMZ() * right;
        }
        result.push_back(Peak1D(mz / weight, static_cast<float>(y)));
      }
      result.setType(SpectrumSettings::SpectrumType::CENTROID);
      return result;
    }

    bool looksCentroided(const MSSpectrum& spectrum)
    {
      // Declared types decide first; only untyped spectra are judged from their point spacing.
      if (spectrum.getType() == SpectrumSettings::SpectrumType::CENTROID) return true;
      if (spectrum.getType() == SpectrumSettings::SpectrumType::PROFILE) return false;
      // Profile data sample each peak with several points closer than 0.01 Th.
      std::size_t close = 0;
      for (std::size_t i = 1; i < spectrum.size(); ++i)
      {
        if (spectrum[i].getMZ() - spectrum[i - 1].getMZ() < 0.01) ++close;
      }
      // Centroided when fewer than half the points have a neighbour within 0.01 Th; an empty
      // spectrum counts as profile, a one-point spectrum as centroided.
      return close * 2 < spectrum.size();
    }

    // Multiplet search settings of one run.
    struct HitSearch
    {
      int charge_min, charge_max, iso_min, iso_max;
      double tolerance;
      bool ppm;
      double cutoff, peptide_similarity, averagine_similarity, singlet_similarity;
      // Absolute tolerance in Th at mz: 6 ppm at m/z 500 gives 0.003; in Da mode the tolerance is
      // used as is.
      double tol(double mz) const { return ppm ? mz * tolerance * 1e-6 : tolerance; }
    };

    // Hits of one pattern and charge at one m/z in neighbouring spectra.
    struct Cluster
    {
      std::size_t pattern;
      int charge;
      std::vector<std::size_t> hits;
      // Sum over all hits and channels of the summed isotope intensities; ranks the clusters in
      // clusterHits.
      double intensity = 0.0;
    };

    // The patterns to search: complete first, then (knock-out) the subsets with more channels first; equal shift sets once.
    std::vector<SearchPattern> searchPatterns(const MultiplexDeltaMassesGenerator& generator, std::size_t channel_count, bool knock_out)
    {
      std::vector<SearchPattern> patterns;
      // Shift sets already added, rounded to 0.1 mDa; only shifts enter the key, so subsets of
      // different channels with the same shifts are searched once, under the channels seen first.
      std::set<std::vector<long long>> seen;
      for (std::size_t size = channel_count; size >= 1; --size)
      {
        // Without knock-out only the full channel set is used.
        if (size < channel_count && !knock_out) break;
        for (const auto& pattern : generator.getDeltaMassesList())
        {
          const auto& deltas = pattern.getDeltaMasses();
          // Each bitmask of channel_count bits with `size` bits set is one channel subset, e.g.
          // 0b101 of three channels selects channels 0 and 2.
          for (unsigned mask = 1; mask < (1u << channel_count); ++mask)
          {
            if (static_cast<std::size_t>(__builtin_popcount(mask)) != size) continue;
            SearchPattern search;
            for (std::size_t c = 0; c < channel_count; ++c)
            {
              if (mask & (1u << c)) search.channels.push_back(c);
            }
            std::vector<long long> key;
            for (std::size_t c : search.channels)
            {
              // Shifts are re-based on the first channel of the subset; with knock-out every
              // single-channel subset has the shifts {0}, so exactly one single-channel pattern
              // survives, channel 0 of the first generator pattern.
              search.shifts.push_back(deltas[c].delta_mass - deltas[search.channels.front()].delta_mass);
              key.push_back(std::llround(search.shifts.back() * 1e4));
            }
            if (seen.insert(key).second) patterns.push_back(std::move(search));
          }
        }
      }
      return patterns;
    }

    // The hits of every pattern and charge in spectrum s.
    void searchSpectrum(const MSSpectrum& spectrum, std::size_t s, const std::vector<SearchPattern>& patterns, const HitSearch& search, const AveragineTable& averagine,
                        std::vector<Hit>& hits)
    {
      const int charge_min = search.charge_min, charge_max = search.charge_max, iso_min = search.iso_min, iso_max = search.iso_max;
      const double cutoff = search.cutoff, peptide_similarity = search.peptide_similarity;
      const double averagine_similarity = search.averagine_similarity, singlet_similarity = search.singlet_similarity;
      const auto tol = [&search](double mz) { return search.tol(mz); };
      // Index of the peak nearest to mz within the tolerance whose intensity reaches the cutoff,
      // or -1; lower_bound needs the spectrum sorted by m/z, and at equal distance the later peak
      // wins.
      const auto find = [&](double mz) -> std::ptrdiff_t {
        const double t = tol(mz);
        auto it = std::lower_bound(spectrum.begin(), spectrum.end(), mz - t, [](const Peak1D& peak, double value) { return peak.getMZ() < value; });
        std::ptrdiff_t best = -1;
        double best_distance = t;
        for (; it != spectrum.end() && it->getMZ() <= mz + t; ++it)
        {
          const double d = std::fabs(it->getMZ() - mz);
          if (d <= best_distance && it->getIntensity() >= cutoff)
          {
            best_distance = d;
            best = it - spectrum.begin();
          }
        }
        return best;
      };
      for (std::size_t i = 0; i < spectrum.size(); ++i)
      {
        // Every peak above the cutoff is tried as the first channel's monoisotopic peak at every
        // charge and pattern; charges and patterns do not exclude each other, so one peak can
        // yield several hits.
        if (spectrum[i].getIntensity() < cutoff) continue;
        const double mz = spectrum[i].getMZ();
        for (int charge = charge_max; charge >= charge_min; --charge)
        {
          for (std::size_t pi = 0; pi < patterns.size(); ++pi)
          {
            // The pattern with its first channel's monoisotopic peak at `mono`; empty when it does not fit.
            const auto evaluate = [&](double mono) -> std::optional<Hit> {
              const SearchPattern& pattern = patterns[pi];
              Hit hit{pi, charge, s, mono, {}, {}, 1.0};
              std::size_t isotopes = static_cast<std::size_t>(iso_max);
              for (std::size_t c = 0; c < pattern.channels.size(); ++c)
              {
                std::vector<std::size_t> found;
                // Isotopes must be consecutive: a channel's series ends at its first missing peak
                // and holds at most iso_max peaks.
                for (int k = 0; k < iso_max; ++k)
                {
                  // E.g. shift 8.0142 Da, charge 2, k = 1: the peak is expected at mono + (8.0142
                  // + 1.0034) / 2, about mono + 4.509.
                  const std::ptrdiff_t index =
                    find(mono + (pattern.shifts[c] + k * Constants::C13C12_MASSDIFF_U) / charge);
                  if (index < 0) break;
                  found.push_back(static_cast<std::size_t>(index));
                }
                // One channel with fewer than iso_min isotopes rejects the whole pattern.
                if (static_cast<int>(found.size()) < iso_min) return std::nullopt;
                isotopes = std::min(isotopes, found.size());
                hit.peaks.push_back(std::move(found));
              }
              // Isotope patterns: averagine and between channels, over the isotopes all channels show.
              std::vector<std::vector<double>> observed(pattern.channels.size());
              for (std::size_t c = 0; c < pattern.channels.size(); ++c)
              {
                // All channels are cut to the isotope count the shortest channel reached, so the
                // correlations compare equal lengths.
                hit.peaks[c].resize(isotopes);
                for (std::size_t index : hit.peaks[c]) observed[c].push_back(spectrum[index].getIntensity());
              }
              // Averagine model for the neutral mass of the first channel (mono times charge minus
              // the protons); the other channels are compared with the same model.
              const auto& model = averagine.pattern(mono * charge - charge * Constants::PROTON_MASS_U);
              // Single-channel patterns have no channel correlation, so they face the raised
              // threshold computed in run.
              const double threshold = pattern.channels.size() == 1 ? singlet_similarity : averagine_similarity;
              for (std::size_t c = 0; c < observed.size(); ++c)
              {
                const double a = pearson(observed[c], model);
                hit.similarity = std::min(hit.similarity, a);
                // Each channel must match averagine, and every channel after the first must also
                // match channel 0's isotope pattern.
                if (a < threshold || (c > 0 && pearson(observed[c], observed[0]) < peptide_similarity)) return std::nullopt;
              }
              for (const auto& o : observed)
              {
                double sum = 0.0;
                for (double v : o) sum += v;
                hit.intensities.push_back(sum);
              }
              return hit;
            };
            std::optional<Hit> hit = evaluate(mz);
            if (!hit) continue;
            // Not the monoisotopic peak when the pattern also fits one isotope lower.
            const double one_isotope_lower = mz - Constants::C13C12_MASSDIFF_U / charge;
            // find runs first so the full evaluation is only done when a peak exists at the lower
            // position.
            if (find(one_isotope_lower) >= 0 && evaluate(one_isotope_lower)) continue;
            hits.push_back(std::move(*hit));
          }
        }
      }
    }

    // Elutions: hits of one pattern and charge at one m/z in neighbouring spectra, the larger and more intense first.
    std::vector<Cluster> clusterHits(const std::vector<Hit>& hits, const std::vector<MSSpectrum>& peaks_of, const std::vector<SearchPattern>& patterns,
                                     const HitSearch& search, double max_gap)
    {
      const auto tol = [&search](double mz) { return search.tol(mz); };
      // Hits grouped by pattern and charge; std::map iterates the keys in order, which fixes the
      // order of equally ranked clusters after the stable sort.
      std::map<std::pair<std::size_t, int>, std::vector<std::size_t>> by_pattern;
      for (std::size_t h = 0; h < hits.size(); ++h) by_pattern[{hits[h].pattern, hits[h].charge}].push_back(h);
      std::vector<Cluster> clusters;
      for (auto& [key, members] : by_pattern)
      {
        std::sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) { return hits[a].mz < hits[b].mz; });
        std::size_t start = 0;
        for (std::size_t m = 1; m <= members.size(); ++m)
        {
          // Splits by m/z where neighbouring hits differ by more than the tolerance; the
          // differences chain, so one group may span more than one tolerance overall.
          if (m < members.size() && hits[members[m]].mz - hits[members[m - 1]].mz <= tol(hits[members[m]].mz)) continue;
          std::vector<std::size_t> group(members.begin() + static_cast<std::ptrdiff_t>(start), members.begin() + static_cast<std::ptrdiff_t>(m));
          std::sort(group.begin(), group.end(), [&](std::size_t a, std::size_t b) { return hits[a].spectrum < hits[b].spectrum; });
          Cluster current{key.first, key.second, {}, 0.0};
          for (std::size_t g = 0; g <= group.size(); ++g)
          {
            // A new elution starts where the retention time since the last accepted hit exceeds
            // max_gap.
            const bool split = g == group.size() ||
                               (!current.hits.empty() && peaks_of[hits[group[g]].spectrum].getRT() - peaks_of[hits[current.hits.back()].spectrum].getRT() > max_gap);
            if (split && !current.hits.empty())
            {
              clusters.push_back(current);
              current.hits.clear();
            }
            // Only one hit per spectrum enters a cluster; further hits from the same spectrum, in
            // whatever order the sort left them, are dropped.
            if (g < group.size() && (current.hits.empty() || hits[current.hits.back()].spectrum != hits[group[g]].spectrum))
            {
              current.hits.push_back(group[g]);
            }
          }
          start = m;
        }
      }
      for (auto& cluster : clusters)
      {
        for (std::size_t h : cluster.hits)
        {
          for (double v : hits[h].intensities) cluster.intensity += v;
        }
      }
      // More channels first, then higher intensity, so full multiplets claim their peaks before
      // knock-out subsets and weaker elutions.
      std::stable_sort(clusters.begin(), clusters.end(), [&](const Cluster& a, const Cluster& b) {
        const std::size_t na = patterns[a.pattern].channels.size(), nb = patterns[b.pattern].channels.size();
        return na != nb ? na > nb : a.intensity > b.intensity;
      });
      return clusters;
    }

    // The feature of channel `c` of a multiplet made of the hits `kept` (over [rt_begin, rt_end]); its
    // peaks are reserved for it.
    Feature channelFeature(const Cluster& cluster, const SearchPattern& pattern, std::size_t c, const std::vector<std::size_t>& kept,
                           const std::vector<Hit>& hits, const std::vector<MSSpectrum>& peaks_of, double rt_begin, double rt_end,
                           std::vector<std::map<std::size_t, std::uint64_t>>& reserved)
    {
      Feature feature;
      feature.setUniqueId(UniqueIdGenerator::getUniqueId());
      double intensity = 0.0, rt_sum = 0.0, mz_sum = 0.0, mz_weight = 0.0, similarity = 0.0;
      for (std::size_t h : kept)
      {
        const Hit& hit = hits[h];
        const double v = hit.intensities[c];
        intensity += v;
        // Retention time is weighted by the channel's hit intensity, m/z by the height of its
        // monoisotopic peak in each hit.
        rt_sum += v * peaks_of[hit.spectrum].getRT();
        const Peak1D& mono = peaks_of[hit.spectrum][hit.peaks[c].front()];
        mz_sum += mono.getMZ() * mono.getIntensity();
        mz_weight += mono.getIntensity();
        similarity += hit.similarity;
        // Peaks are reserved per spectrum under this feature's id; run skips later hits that use
        // any reserved peak, and blacklistOf lists them.
        for (std::size_t index : hit.peaks[c]) reserved[hit.spectrum][index] = feature.getUniqueId();
      }
      feature.setIntensity(intensity);
      // Fallbacks when all weights are zero: the start of the elution, then the first kept hit's
      // m/z.
      feature.setRT(intensity > 0 ? rt_sum / intensity : rt_begin);
      feature.setMZ(mz_weight > 0 ? mz_sum / mz_weight : cluster.hits.empty() ? 0.0 : hits[kept.front()].mz);
      feature.setCharge(cluster.charge);
      // Mean over the kept hits of their lowest averagine correlation; run passes at least two
      // kept hits, so the division has a nonzero count.
      feature.setQuality(similarity / static_cast<double>(kept.size()));
      feature.setWidth(rt_end - rt_begin);
      feature.setMetaValue("rt_begin", rt_begin);
      feature.setMetaValue("rt_end", rt_end);
      feature.setMetaValue("channel", static_cast<std::uint64_t>(pattern.channels[c]));
      // One mass trace per isotope: its retention-time and m/z extent.
      const std::size_t isotopes = hits[kept.front()].peaks[c].size();
      for (std::size_t k = 0; k < isotopes; ++k)
      {
        double mz_low = std::numeric_limits<double>::max(), mz_high = std::numeric_limits<double>::lowest();
        for (std::size_t h : kept)
        {
          if (k >= hits[h].peaks[c].size()) continue;
          const double peak_mz = peaks_of[hits[h].spectrum][hits[h].peaks[c][k]].getMZ();
          mz_low = std::min(mz_low, peak_mz);
          mz_high = std::max(mz_high, peak_mz);
        }
        ConvexHull2D trace;
        // Each trace is a rectangle over the whole elution and the m/z spread of that isotope.
        trace.setHullPoints({{rt_begin, mz_low}, {rt_end, mz_low}, {rt_end, mz_high}, {rt_begin, mz_high}});
        feature.getConvexHulls().push_back(trace);
      }
      return feature;
    }

    // One column per channel, named by its labels, sized by the multiplets.
    void setColumnHeaders(ConsensusMap& map, const std::vector<std::vector<std::string>>& samples)
    {
      for (std::size_t c = 0; c < samples.size(); ++c)
      {
        ConsensusMap::ColumnHeader header;
        // Short names are joined without a separator: {Lys8, Arg10} gives "Lys8Arg10", and an
        // empty bracket gives "no_label".
        for (const auto& name : samples[c]) header.label += name;
        header.size = 0;
        header.setMetaValue("channel_id", static_cast<std::uint64_t>(c));
        map.getColumnHeaders()[c] = header;
      }
      for (const auto& multiplet : map)
      {
        // Map indices are the channel indices that run passes to insert, so size counts the
        // multiplets holding each channel.
        for (const auto& handle : multiplet.getFeatures()) ++map.getColumnHeaders()[handle.getMapIndex()].size;
      }
    }

    // The reserved peaks of every spectrum with their owners.
    MSExperiment blacklistOf(const MSExperiment& centroided, const std::vector<std::map<std::size_t, std::uint64_t>>& reserved)
    {
      MSExperiment blacklist;
      const auto& peaks_of = centroided.getSpectra();
      static_cast<ExperimentalSettings&>(blacklist) = static_cast<const ExperimentalSettings&>(centroided);
      // One output spectrum per centroided spectrum, so spectrum indices line up with `reserved`.
      for (std::size_t s = 0; s < peaks_of.size(); ++s)
      {
        MSSpectrum spectrum = peaks_of[s];
        spectrum.clear(false);
        DataArrays::StringDataArray owners;
        owners.setName(PatternFeatureDetectAlgorithm::OWNER_ARRAY);
        // `reserved` is ordered by peak index, so the peaks keep the m/z order of the sorted
        // centroided spectrum, and owners stays parallel to them as decimal ids.
        for (const auto& [index, owner] : reserved[s])
        {
          spectrum.push_back(peaks_of[s][index]);
          owners.push_back(std::to_string(owner));
        }
        spectrum.getStringDataArrays().push_back(std::move(owners));
        blacklist.addSpectrum(std::move(spectrum));
      }
      return blacklist;
    }
  } // namespace

  PatternFeatureDetectAlgorithm::PatternFeatureDetectAlgorithm() : DefaultParamHandler("PatternFeatureDetectAlgorithm")
  {
    Param& p = defaults_;
    // Adds a string parameter limited to the given choices.
    const auto choice = [&p](const std::string& key, const std::string& value, const std::vector<std::string>& choices, const std::string& description,
                             const std::vector<std::string>& tags = {}) {
      p.setValue(key, value, description, tags);
      p.setValidStrings(key, choices);
    };
    p.setValue("algorithm:labels", "[][Lys8,Arg10]", "Labels used for labelling the samples, one bracket per channel.");
    p.setValue("algorithm:charge", "1:4", "Charge states searched, as lowest:highest.");
    p.setValue("algorithm:isotopes_per_peptide", "3:6", "Number of isotopic peaks a peptide pattern must show, as lowest:highest.", ADVANCED);
    p.setValue("algorithm:rt_typical", 40.0, "Typical elution width of a peptide (s); longer elution is still reported.");
    p.setMinFloat("algorithm:rt_typical", 0.0);
    p.setValue("algorithm:rt_band", 0.0,
               "Retention-time window (s) of neighbouring spectra whose peaks may complete a pattern; 0: every peak of a pattern must be in one spectrum.",
               ADVANCED);
    p.setMinFloat("algorithm:rt_band", 0.0);
    p.setValue("algorithm:rt_min", 2.0, "Shortest elution (s) of a reported multiplet.");
    p.setMinFloat("algorithm:rt_min", 0.0);
    p.setValue("algorithm:mz_tolerance", 6.0, "m/z tolerance of the peaks of a pattern.");
    p.setMinFloat("algorithm:mz_tolerance", 0.0);
    choice("algorithm:mz_unit", "ppm", {"Da", "ppm"}, "Unit of the 'mz_tolerance' parameter.");
    p.setValue("algorithm:intensity_cutoff", 1000.0, "Peaks below this intensity are ignored.");
    p.setMinFloat("algorithm:intensity_cutoff", 0.0);
    p.setValue("algorithm:peptide_similarity", 0.5, "Lowest correlation between the isotope patterns of the channels of one multiplet.");
    p.setMinFloat("algorithm:peptide_similarity", -1.0);
    p.setMaxFloat("algorithm:peptide_similarity", 1.0);
    p.setValue("algorithm:averagine_similarity", 0.4, "Lowest correlation between a measured isotope pattern and the averagine pattern of its mass.");
    p.setMinFloat("algorithm:averagine_similarity", -1.0);
    p.setMaxFloat("algorithm:averagine_similarity", 1.0);
    p.setValue("algorithm:averagine_similarity_scaling", 0.95,
               "For single-channel patterns (no channel similarity to check) the averagine threshold p is raised to p + x(1 - p) with this factor x.",
               ADVANCED);
    p.setMinFloat("algorithm:averagine_similarity_scaling", 0.0);
    p.setMaxFloat("algorithm:averagine_similarity_scaling", 1.0);
    // 0 allows one labelled residue per peptide, following the pattern rules of
    // MultiplexDeltaMassesGenerator.
    p.setValue("algorithm:max_nr_labelled_aas", 0, "Maximum number of labelled amino acids per peptide, minus one.");
    p.setMinInt("algorithm:max_nr_labelled_aas", 0);
    choice("algorithm:spectrum_type", "automatic", {"profile", "centroid", "automatic"},
           "Whether the MS1 spectra are profile or centroided; 'automatic' reads it from the file.", ADVANCED);
    // run ignores this flag for more than four channels.
    choice("algorithm:knock_out", "false", TRUE_FALSE, "Detect multiplets with missing channels as well (up to four channels).", ADVANCED);
    p.setValue("algorithm:deuterium_enrichment_silac", 0.98,
               "Isotopic enrichment of the deuterium of metabolic (SILAC) labels such as Lys4 or Leu3: the fraction of the labelled positions that carry 2H.",
               ADVANCED);
    p.setMinFloat("algorithm:deuterium_enrichment_silac", 0.0);
    p.setMaxFloat("algorithm:deuterium_enrichment_silac", 1.0);
    p.setValue("algorithm:deuterium_enrichment_chemical", 0.98, "Isotopic enrichment of the deuterium of chemical labels such as Dimethyl4 or ICPL4.", ADVANCED);
    p.setMinFloat("algorithm:deuterium_enrichment_chemical", 0.0);
    p.setMaxFloat("algorithm:deuterium_enrichment_chemical", 1.0);
    p.setSectionDescription("algorithm", "Algorithm parameters");
    // The database's default shifts become the "labels" section; run reads them back as per-label
    // overrides.
    p.insert("labels:", MultiplexDeltaMassesGenerator::defaultLabelMassShifts());
    p.setSectionDescription("labels", "Isotopic labels that can be specified in section 'algorithm:labels'.");
    defaultsToParam_();
  }

  void PatternFeatureDetectAlgorithm::run(MSExperiment& spectra, bool progress)
  {
    // All results are reset so that a second run starts from nothing.
    consensus_map_ = ConsensusMap();
    feature_map_ = FeatureMap();
    blacklist_ = MSExperiment();
    centroided_ = MSExperiment();

    const Param& p = param_;
    const std::string labels = p.getValue("algorithm:labels").toString();
    std::map<std::string, double> masses;
    const Param mass_section = p.copy("labels:", true);
    // Each entry of the labels section overrides the shift of the label with that name.
    for (auto it = mass_section.begin(); it != mass_section.end(); ++it) masses[it.getName()] = static_cast<double>(it->value);
    // Throws InvalidParameter for malformed labels text or unknown label names.
    const MultiplexDeltaMassesGenerator generator(labels, static_cast<int>(p.getValue("algorithm:max_nr_labelled_aas")), masses);
    const std::size_t channel_count = generator.getSamplesLabelsList().size();
    const auto [charge_min, charge_max] = parseRange(p.getValue("algorithm:charge").toString(), "charge");
    // Plain variables: lambdas below capture them.
    const auto isotope_range = parseRange(p.getValue("algorithm:isotopes_per_peptide").toString(), "isotopes_per_peptide");
    const auto iso_min = isotope_range.first;
    const auto iso_max = isotope_range.second;
    // Charge and isotope bounds must be at least 1 and ordered, so "4:1" is rejected.
    if (charge_min < 1 || charge_max < charge_min || iso_min < 1 || iso_max < iso_min)
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "'charge' and 'isotopes_per_peptide' need 1 <= low <= high.");
    }
    const double rt_band = static_cast<double>(p.getValue("algorithm:rt_band"));
    const double rt_min = static_cast<double>(p.getValue("algorithm:rt_min"));
    const double tolerance = static_cast<double>(p.getValue("algorithm:mz_tolerance"));
    const bool ppm = p.getValue("algorithm:mz_unit").toString() == "ppm";
    const double cutoff = static_cast<double>(p.getValue("algorithm:intensity_cutoff"));
    const double peptide_similarity = static_cast<double>(p.getValue("algorithm:peptide_similarity"));
    const double averagine_similarity = static_cast<double>(p.getValue("algorithm:averagine_similarity"));
    const double scaling = static_cast<double>(p.getValue("algorithm:averagine_similarity_scaling"));
    // Raised threshold for single-channel patterns: with the defaults, 0.4 + 0.95 * (1 - 0.4) =
    // 0.97.
    const double singlet_similarity = averagine_similarity + scaling * (1.0 - averagine_similarity);
    const std::string spectrum_type = p.getValue("algorithm:spectrum_type").toString();
    // Limiting knock-out to four channels keeps the subset masks at most 15 per generator pattern.
    const bool knock_out = getFlag(p, "algorithm:knock_out") && channel_count <= 4;

    const std::vector<SearchPattern> patterns = searchPatterns(generator, channel_count, knock_out);

    // Centroided spectra.
    for (auto& spectrum : spectra.getSpectra())
    {
      // "centroid" keeps every spectrum as it is, "profile" centroids every one, and "automatic"
      // decides per spectrum.
      const bool centroided = spectrum_type == "centroid" || (spectrum_type == "automatic" && looksCentroided(spectrum));
      MSSpectrum picked = centroided ? spectrum : centroid(spectrum);
      // Sorted by m/z because find in searchSpectrum uses lower_bound.
      picked.sortByPosition();
      centroided_.addSpectrum(std::move(picked));
    }
    static_cast<ExperimentalSettings&>(centroided_) = static_cast<const ExperimentalSettings&>(spectra);
    // From here on, all steps read only centroided_.
    spectra.clear(true);
    const auto& peaks_of = centroided_.getSpectra();

    // Typical cycle time, for the largest gap within one elution.
    std::vector<double> steps;
    for (std::size_t s = 1; s < peaks_of.size(); ++s) steps.push_back(peaks_of[s].getRT() - peaks_of[s - 1].getRT());
    std::sort(steps.begin(), steps.end());
    // Median spacing between spectra, at least 1e-6 s; 1 s when there are fewer than two spectra.
    const double cycle = steps.empty() ? 1.0 : std::max(steps[steps.size() / 2], 1e-6);
    // E.g. cycle 1.2 s and rt_band 0 give 4.2 s: an elution bridges up to two spectra without a
    // hit.
    const double max_gap = std::max(rt_band, 3.5 * cycle);

    // Per spectrum, pattern and charge: hits.
    double max_mz = 0.0;
    for (const auto& spectrum : peaks_of)
      if (!spectrum.empty()) max_mz = std::max(max_mz, spectrum.back().getMZ());
    // Covers masses up to the largest m/z times the highest charge, which is above any neutral
    // mass searched.
    const AveragineTable averagine(max_mz * charge_max, AVERAGINE_BIN_DA, AVERAGINE_ISOTOPES);
    std::vector<Hit> hits;
    const HitSearch search{charge_min, charge_max, iso_min, iso_max, tolerance, ppm, cutoff, peptide_similarity, averagine_similarity, singlet_similarity};
    if (progress) startProgress(0, static_cast<std::int64_t>(peaks_of.size()), "searching peak patterns");
    for (std::size_t s = 0; s < peaks_of.size(); ++s)
    {
      if (progress) setProgress(static_cast<std::int64_t>(s));
      searchSpectrum(peaks_of[s], s, patterns, search, averagine, hits);
    }
    if (progress) endProgress();

    const std::vector<Cluster> clusters = clusterHits(hits, peaks_of, patterns, search, max_gap);

    // Multiplets, reserving their peaks.
    std::vector<std::map<std::size_t, std::uint64_t>> reserved(peaks_of.size());
    for (const auto& cluster : clusters)
    {
      const SearchPattern& pattern = patterns[cluster.pattern];
      std::vector<std::size_t> kept;
      for (std::size_t h : cluster.hits)
      {
        bool free = true;
        for (const auto& channel_peaks : hits[h].peaks)
        {
          // A hit is kept only if none of its peaks is reserved by an earlier multiplet; this
          // cluster's reservations are made only after this loop, so its own hits never exclude
          // each other.
          for (std::size_t index : channel_peaks) free = free && reserved[hits[h].spectrum].count(index) == 0;
        }
        if (free) kept.push_back(h);
      }
      // Needs at least two hits and an elution of at least rt_min, e.g. hits at 100.0 s and 101.5
      // s fall short of the default 2 s.
      if (kept.size() < 2) continue;
      // kept follows spectrum order, so its ends give the elution's bounds.
      const double rt_begin = peaks_of[hits[kept.front()].spectrum].getRT();
      const double rt_end = peaks_of[hits[kept.back()].spectrum].getRT();
      if (rt_end - rt_begin < rt_min) continue;

      ConsensusFeature multiplet;
      for (std::size_t c = 0; c < pattern.channels.size(); ++c)
      {
        Feature feature = channelFeature(cluster, pattern, c, kept, hits, peaks_of, rt_begin, rt_end, reserved);
        // The channel index is the map index that setColumnHeaders counts per column; feature_map_
        // also receives each channel feature.
        multiplet.insert(pattern.channels[c], feature);
        feature_map_.push_back(feature);
      }
      multiplet.computeConsensus();
      multiplet.setCharge(cluster.charge);
      multiplet.setUniqueId(UniqueIdGenerator::getUniqueId());
      consensus_map_.push_back(std::move(multiplet));
    }

    // Blacklist: the reserved peaks of every spectrum with their owners.
    blacklist_ = blacklistOf(centroided_, reserved);

    // Headers are set after all multiplets exist so that their sizes can be counted.
    setColumnHeaders(consensus_map_, generator.getSamplesLabelsList());
    consensus_map_.setExperimentType("labeled_MS1");
    consensus_map_.sortByPosition();
    consensus_map_.updateRanges();
    feature_map_.updateRanges();
  }
} // namespace Zelvor
