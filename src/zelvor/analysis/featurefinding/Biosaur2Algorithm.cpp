/*
 * Detects peptide features in the MS1 spectra of ms_data_ by tracing m/z signals over scans. It
 * first links the centroids of consecutive MS1 spectra into hills and splits the hills at
 * intensity valleys. It then tries every hill as a monoisotopic peak at every charge, collects
 * co-eluting isotope hills, and trims each pattern by a valley rule and a cosine fit to the
 * averagine pattern. From these candidates it greedily picks features whose hills are not already
 * taken. run calls detectHills, splitHills, detectFeatures and convertToFeatureMap in this order
 * and returns the intermediate hills and features. The writers export those as TSV with RT divided
 * by 60. updateMembers_ copies the parameters to members and rejects empty m/z or charge ranges.
 */
#include <zelvor/analysis/featurefinding/Biosaur2Algorithm.h>

#include <zelvor/analysis/centroiding/ValleySplitter.h>
#include <zelvor/base/AtomicFileWriter.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/StringUtils.h>
#include <zelvor/chemistry/AveragineTable.h>
#include <zelvor/chemistry/Constants.h>
#include <zelvor/kernel/FeatureMap.h>
#include <zelvor/base/ParamFlag.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <numeric>
#include <ostream>

namespace Zelvor
{
  namespace
  {
    // This bounds a pattern to the monoisotopic hill plus 9 isotopes, and also sets the length of
    // the averagine patterns.
    constexpr std::size_t MAX_ISOTOPES = 10;
    // Weight of |log(intensity ratio)| against the m/z distance (in tolerances) when linking.
    constexpr double INTENSITY_JUMP_WEIGHT = 0.1;
    // Passed to the AveragineTable constructor along with its mass range and isotope count.
    constexpr double AVERAGINE_BIN_DA = 25.0;

    struct Centroid
    {
      double mz;
      double intensity;
    };

    // The peaks of an MS1 spectrum within the m/z and intensity limits, in m/z order. Frames with
    // an ion-mobility value per peak are merged over ion mobility: points within `merge_ppm` of the
    // first point of a run become one centroid (intensity-weighted m/z, summed intensity).
    std::vector<Centroid> centroidsOf(const MSSpectrum& spectrum, double min_mz, double max_mz, double min_intensity,
                                      double merge_ppm)
    {
      std::vector<Centroid> points;
      points.reserve(spectrum.size());
      for (const auto& peak : spectrum)
      {
        const double mz = peak.getMZ();
        const double intensity = peak.getIntensity();
        // !(intensity > 0) rejects zero, negative and NaN intensities alike.
        if (mz < min_mz || mz > max_mz || !(intensity > 0)) continue;
        points.push_back({mz, intensity});
      }
      // The merge below and the linking in detectHills both need the points in m/z order.
      std::stable_sort(points.begin(), points.end(), [](const Centroid& a, const Centroid& b) { return a.mz < b.mz; });
      if (spectrum.containsIMData() && !points.empty())
      {
        std::vector<Centroid> merged;
        std::size_t i = 0;
        while (i < points.size())
        {
          // The window is anchored at the first point of a group, not slid; e.g. with 8 ppm at m/z
          // 500 the limit is about 500.004, so 500.000 and 500.003 merge while 500.006 starts a
          // new group.
          const double limit = points[i].mz * (1.0 + merge_ppm * 1e-6);
          double sum = 0.0, sum_mz = 0.0;
          while (i < points.size() && points[i].mz <= limit)
          {
            sum += points[i].intensity;
            sum_mz += points[i].intensity * points[i].mz;
            ++i;
          }
          // sum is positive, because only points with positive intensity were kept.
          merged.push_back({sum_mz / sum, sum});
        }
        points.swap(merged);
      }
      // The intensity floor is applied after merging, so faint ion-mobility points can add up to a
      // centroid that passes.
      points.erase(std::remove_if(points.begin(), points.end(), [&](const Centroid& c) { return c.intensity < min_intensity; }),
                   points.end());
      return points;
    }

    void finishHill(Biosaur2Algorithm::Hill& hill)
    {
      double sum = 0.0, sum_mz = 0.0;
      std::size_t apex = 0;
      for (std::size_t k = 0; k < hill.intensities.size(); ++k)
      {
        sum += hill.intensities[k];
        sum_mz += hill.intensities[k] * hill.mz_values[k];
        // The strict ">" makes the first of equal maxima the apex.
        if (hill.intensities[k] > hill.intensities[apex]) apex = k;
      }
      // The first m/z is the fallback only when all intensities sum to 0.
      hill.mz = sum > 0 ? sum_mz / sum : hill.mz_values.front();
      hill.intensity_sum = sum;
      hill.intensity_apex = hill.intensities[apex];
      hill.rt_apex = hill.rt_values[apex];
      hill.scan_apex = hill.scan_indices[apex];
      hill.rt_start = hill.rt_values.front();
      hill.rt_end = hill.rt_values.back();
    }

    // Cosine similarity of two hills' intensities over their common scans; 0 when they share fewer
    // than two scans (one common point would always correlate), unless one hill has only one.
    double profileCorrelation(const Biosaur2Algorithm::Hill& a, const Biosaur2Algorithm::Hill& b)
    {
      const std::size_t first = std::max(a.firstScan(), b.firstScan());
      const std::size_t last = std::min(a.lastScan(), b.lastScan());
      // Hills that do not overlap in scans do not correlate.
      if (first > last) return 0.0;
      // A single shared scan counts when one hill has only one point; then two positive values
      // give 1.
      if (first == last && a.length() > 1 && b.length() > 1) return 0.0;
      double dot = 0.0, na = 0.0, nb = 0.0;
      for (std::size_t scan = first; scan <= last; ++scan)
      {
        // Indexing by scan - firstScan() relies on a hill having one point in every scan from its
        // first to its last. detectHills produces this, because a hill is continued only from the
        // spectrum just before.
        const double x = a.intensities[scan - a.firstScan()];
        const double y = b.intensities[scan - b.firstScan()];
        dot += x * y;
        na += x * x;
        nb += y * y;
      }
      return na > 0 && nb > 0 ? dot / std::sqrt(na * nb) : 0.0;
    }

    double cosine(const std::vector<double>& a, const std::vector<double>& b, std::size_t n)
    {
      // Missing entries count as 0, so unequal lengths are allowed; e.g. [100, 50] against [0.6,
      // 0.3, 0.1] with n = 2 gives 75 / sqrt(12500 × 0.45) = 1.0.
      double dot = 0.0, na = 0.0, nb = 0.0;
      for (std::size_t i = 0; i < n; ++i)
      {
        const double x = i < a.size() ? a[i] : 0.0;
        const double y = i < b.size() ? b[i] : 0.0;
        dot += x * y;
        na += x * x;
        nb += y * y;
      }
      return na > 0 && nb > 0 ? dot / std::sqrt(na * nb) : 0.0;
    }

    using Hill = Biosaur2Algorithm::Hill;
    using PeptideFeature = Biosaur2Algorithm::PeptideFeature;
    using IsotopeCandidate = Biosaur2Algorithm::IsotopeCandidate;

    // Hills in m/z order (splitHills returns them so; kept true for any caller).
    struct HillsByMz
    {
      std::vector<std::size_t> order;
      std::vector<double> mz;
      // order maps a position in m/z order to a hill index, and mz holds the sorted m/z values for
      // lower_bound. The stable sort keeps the input order for equal m/z.
      explicit HillsByMz(const std::vector<Hill>& hills) : order(hills.size()), mz(hills.size())
      {
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return hills[a].mz < hills[b].mz; });
        for (std::size_t i = 0; i < order.size(); ++i) mz[i] = hills[order[i]].mz;
      }
    };

    struct PatternLimits
    {
      // These defaults are all overwritten from the parameters in detectFeatures.
      double isotope_ppm = 8.0;
      double min_correlation = 0.7;
      double isotope_valley_factor = 5.0;
      double min_averagine_score = 0.7;
      std::size_t min_isotopes = 2;
      double proton = Constants::PROTON_MASS_U;
    };

    // The isotope hills of a monoisotopic hill at one charge, and their intensities at its apex
    // (the monoisotopic one first). The series ends at the first isotope without a hill.
    void findIsotopes(std::size_t mono, int charge, const std::vector<Hill>& hills, const HillsByMz& index, const PatternLimits& limits,
                      PeptideFeature& feature, std::vector<double>& observed)
    {
      const Hill& mono_hill = hills[mono];
      observed.assign(1, mono_hill.intensity_apex);
      for (std::size_t k = 1; k < MAX_ISOTOPES; ++k)
      {
        // e.g. a monoisotopic hill at 500.0 with charge 2 looks for k = 1 near 500.0 + 1.00335 / 2
        // ≈ 500.502, with a tolerance of about 0.004 at 8 ppm.
        const double target = mono_hill.mz + static_cast<double>(k) * Constants::C13C12_MASSDIFF_U / charge;
        const double tol = target * limits.isotope_ppm * 1e-6;
        auto it = std::lower_bound(index.mz.begin(), index.mz.end(), target - tol);
        IsotopeCandidate best;
        double best_at_apex = 0.0;
        bool found = false;
        for (std::size_t pos = static_cast<std::size_t>(it - index.mz.begin()); pos < index.mz.size() && index.mz[pos] <= target + tol; ++pos)
        {
          const std::size_t candidate = index.order[pos];
          if (candidate == mono) continue;
          // An isotope co-elutes: it is present at the monoisotopic hill's apex.
          const Hill& isotope_hill = hills[candidate];
          // A candidate must have a point in the monoisotopic hill's apex scan; the index into its
          // intensities below depends on this check.
          if (isotope_hill.firstScan() > mono_hill.scan_apex || isotope_hill.lastScan() < mono_hill.scan_apex) continue;
          const double correlation = profileCorrelation(mono_hill, isotope_hill);
          // The second test drops zero correlation even when min_correlation is set to 0.
          if (correlation < limits.min_correlation || correlation <= 0) continue;
          // Of the co-eluting hills the strongest at the apex: short noise hills correlate
          // well on their few points but are weak.
          const double at_apex = isotope_hill.intensities[mono_hill.scan_apex - isotope_hill.firstScan()];
          if (!found || at_apex > best_at_apex)
          {
            best = {candidate, static_cast<int>(k), (isotope_hill.mz - target) / target * 1e6, correlation};
            best_at_apex = at_apex;
            found = true;
          }
        }
        // The series stops at the first missing isotope; e.g. hills for isotopes 1 and 3 without
        // one for 2 leave only isotope 1.
        if (!found) break;
        feature.isotopes.push_back(best);
        observed.push_back(best_at_apex);
      }
    }

    // The pattern of a monoisotopic hill at one charge: false when it is too short.
    bool patternOf(std::size_t mono, int charge, const std::vector<Hill>& hills, const HillsByMz& index, const AveragineTable& averagine,
                   const PatternLimits& limits, PeptideFeature& feature)
    {
      const Hill& mono_hill = hills[mono];
      feature.charge = charge;
      feature.mono_hill_idx = mono;
      std::vector<double> observed;
      findIsotopes(mono, charge, hills, index, limits, feature, observed);
      // The pattern ends before an isotope that rises from a valley by more than the valley factor.
      for (std::size_t k = 2; k < observed.size(); ++k)
      {
        const auto valley = std::min_element(observed.begin(), observed.begin() + static_cast<long>(k));
        if (*valley * limits.isotope_valley_factor < observed[k])
        {
          const std::size_t keep = static_cast<std::size_t>(valley - observed.begin()) + 1;
          observed.resize(keep);
          feature.isotopes.resize(keep - 1);
          break;
        }
      }
      // The longest start of the pattern that fits the averagine pattern of the mass.
      const double mass = (mono_hill.mz - limits.proton) * charge;
      const auto& expected = averagine.pattern(mass);
      feature.score = 1.0;
      // Isotopes are dropped from the end until the fit reaches the minimum. A lone monoisotopic
      // hill keeps score 1.0. A pattern cut down to one point keeps the last score computed, which
      // was below the minimum.
      while (observed.size() > 1)
      {
        feature.score = cosine(observed, expected, observed.size());
        if (feature.score >= limits.min_averagine_score) break;
        observed.pop_back();
        feature.isotopes.pop_back();
      }
      // The count includes the monoisotopic hill.
      if (observed.size() < limits.min_isotopes) return false;
      feature.n_isotopes = observed.size();
      feature.mz = mono_hill.mz;
      feature.mass_calib = mass;
      return true;
    }

    // A pattern of charge z is a pattern of a multiple of z read at every other isotope when that
    // multiple explains at least as many hills (the ones in between included).
    void dropSubmultipleCharges(std::vector<PeptideFeature>& candidates, std::size_t first, int max_charge)
    {
      // Indexed by charge and filled only from this monoisotopic hill's candidates, from `first`
      // on. A charge without a candidate stays 0, which never reaches n_isotopes, which is at
      // least min_isotopes and so at least 1.
      std::vector<std::size_t> isotopes_of_charge(static_cast<std::size_t>(max_charge) + 1, 0);
      for (std::size_t c = first; c < candidates.size(); ++c)
      {
        isotopes_of_charge[static_cast<std::size_t>(candidates[c].charge)] = candidates[c].n_isotopes;
      }
      candidates.erase(std::remove_if(candidates.begin() + static_cast<long>(first), candidates.end(),
                                      [&](const PeptideFeature& f) {
                                        // e.g. charge 2 with 3 hills is dropped when charge 4 or 6
                                        // of the same monoisotopic hill explains 3 or more.
                                        for (int multiple = 2 * f.charge; multiple <= max_charge; multiple += f.charge)
                                        {
                                          if (isotopes_of_charge[static_cast<std::size_t>(multiple)] >= f.n_isotopes) return true;
                                        }
                                        return false;
                                      }),
                       candidates.end());
    }

    // Larger patterns first, then better fits; each hill belongs to one feature at most. An isotope
    // hill much more intense at its apex than the feature explains carries a second species: it
    // stays free for other features.
    std::vector<PeptideFeature> selectFeatures(std::vector<PeptideFeature>& candidates, const std::vector<Hill>& hills,
                                               const AveragineTable& averagine, int isotopes_for_intensity)
    {
      std::vector<std::size_t> order(candidates.size());
      std::iota(order.begin(), order.end(), std::size_t{0});
      // Candidates are ranked by more isotopes, then higher averagine score, then a stronger
      // monoisotopic apex.
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const auto& x = candidates[a];
        const auto& y = candidates[b];
        if (x.n_isotopes != y.n_isotopes) return x.n_isotopes > y.n_isotopes;
        if (x.score != y.score) return x.score > y.score;
        return hills[x.mono_hill_idx].intensity_apex > hills[y.mono_hill_idx].intensity_apex;
      });
      constexpr double SECOND_SPECIES_FACTOR = 2.0;
      std::vector<char> taken(hills.size(), 0);
      std::vector<PeptideFeature> features;
      for (std::size_t index : order)
      {
        PeptideFeature& feature = candidates[index];
        // A candidate is skipped as a whole if its monoisotopic hill or any of its isotope hills
        // is already taken; it is not shortened.
        if (taken[feature.mono_hill_idx]) continue;
        bool free = true;
        for (const auto& isotope : feature.isotopes) free = free && !taken[isotope.hill_idx];
        if (!free) continue;
        const Hill& mono = hills[feature.mono_hill_idx];
        const auto& expected = averagine.pattern(feature.mass_calib);
        taken[feature.mono_hill_idx] = 1;
        for (const auto& isotope : feature.isotopes)
        {
          const Hill& hill = hills[isotope.hill_idx];
          const std::size_t k = static_cast<std::size_t>(isotope.isotope_number);
          const bool covered = hill.scan_apex >= mono.firstScan() && hill.scan_apex <= mono.lastScan();
          // e.g. the monoisotopic hill at 1000 in the isotope's apex scan with expected[k] /
          // expected[0] = 0.5 explains 500. An isotope apex of 900 is taken, while 1200 (more than
          // 2 × 500) stays free.
          const double explained = covered && k < expected.size() && expected[0] > 0
                                     ? mono.intensities[hill.scan_apex - mono.firstScan()] * expected[k] / expected[0]
                                     : 0.0;
          if (hill.intensity_apex <= SECOND_SPECIES_FACTOR * explained) taken[isotope.hill_idx] = 1;
        }
        feature.rt_start = mono.rt_start;
        feature.rt_end = mono.rt_end;
        feature.rt_apex = mono.rt_apex;
        feature.n_scans = mono.length();
        feature.scan_apex = mono.scan_apex;
        feature.intensity_apex = mono.intensity_apex;
        feature.intensity_sum = mono.intensity_sum;
        // A negative value, which can only be -1, adds all isotopes. A positive n is capped at the
        // isotope count.
        const std::size_t extra = isotopes_for_intensity < 0
                                    ? feature.isotopes.size()
                                    : std::min(feature.isotopes.size(), static_cast<std::size_t>(isotopes_for_intensity));
        for (std::size_t k = 0; k < extra; ++k)
        {
          feature.intensity_apex += hills[feature.isotopes[k].hill_idx].intensity_apex;
          feature.intensity_sum += hills[feature.isotopes[k].hill_idx].intensity_sum;
        }
        // The candidate is moved out; candidates is not read again afterwards.
        features.push_back(std::move(feature));
      }
      return features;
    }

    void writeNumber(std::ostream& out, double value)
    {
      char buffer[32];
      // to_chars writes the shortest text that reads back as the same double, and it does not
      // depend on the locale.
      const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
      out.write(buffer, result.ptr - buffer);
    }

    template <typename T>
    void writeList(std::ostream& out, const std::vector<T>& values)
    {
      out << '[';
      for (std::size_t i = 0; i < values.size(); ++i)
      {
        if (i) out << ", ";
        // Floating-point values go through writeNumber, and all others through the stream.
        if constexpr (std::is_floating_point_v<T>) writeNumber(out, values[i]);
        else out << values[i];
      }
      out << ']';
    }
  } // namespace

  // Declares every parameter with its default and bounds. The values reach the members only
  // through updateMembers_.
  Biosaur2Algorithm::Biosaur2Algorithm() : DefaultParamHandler("Biosaur2Algorithm")
  {
    defaults_.setValue("min_intensity", 1.0, "Minimum intensity of a centroid used for hills.");
    defaults_.setMinFloat("min_intensity", 0.0);
    defaults_.setValue("min_mz", 350.0, "Lowest m/z of centroids used for hills.");
    defaults_.setMinFloat("min_mz", 0.0);
    defaults_.setValue("max_mz", 1500.0, "Highest m/z of centroids used for hills.");
    defaults_.setMinFloat("max_mz", 0.0);
    defaults_.setValue("hill_mass_tolerance", 8.0, "m/z tolerance (ppm) for linking centroids of consecutive spectra into hills.");
    defaults_.setMinFloat("hill_mass_tolerance", 0.0);
    defaults_.setValue("isotope_mass_tolerance", 8.0, "m/z tolerance (ppm) for isotope hills.");
    defaults_.setMinFloat("isotope_mass_tolerance", 0.0);
    defaults_.setValue("hill_valley_factor", 1.3,
                       "A hill is split at a local minimum whose intensity times this factor is below the maxima on "
                       "both sides.");
    defaults_.setMinFloat("hill_valley_factor", 1.0);
    defaults_.setValue("isotope_valley_factor", 5.0,
                       "An isotope pattern ends at a local minimum whose intensity times this factor is below a later "
                       "isotope's intensity.");
    defaults_.setMinFloat("isotope_valley_factor", 1.0);
    defaults_.setValue("min_hill_length", 2, "Minimum number of spectra of a hill.");
    defaults_.setMinInt("min_hill_length", 1);
    defaults_.setValue("min_charge", 1, "Lowest charge of a feature.");
    defaults_.setMinInt("min_charge", 1);
    defaults_.setValue("max_charge", 6, "Highest charge of a feature.");
    defaults_.setMinInt("max_charge", 1);
    defaults_.setValue("isotopes_for_intensity", 0,
                       "Isotopes added to the monoisotopic hill's intensity: 0 = monoisotopic only, -1 = all, n = the "
                       "first n isotopes.");
    defaults_.setMinInt("isotopes_for_intensity", -1);
    defaults_.setValue("negative_mode", "false", "Negative ion mode (neutral masses from deprotonated ions).");
    defaults_.setValidStrings("negative_mode", {"true", "false"});
    defaults_.setValue("min_isotope_correlation", 0.7,
                       "Minimum cosine similarity of an isotope hill's intensity profile with the monoisotopic hill's.");
    defaults_.setMinFloat("min_isotope_correlation", 0.0);
    defaults_.setMaxFloat("min_isotope_correlation", 1.0);
    defaults_.setValue("min_averagine_score", 0.7,
                       "Minimum cosine similarity of the isotope intensities with the averagine pattern of the mass.");
    defaults_.setMinFloat("min_averagine_score", 0.0);
    defaults_.setMaxFloat("min_averagine_score", 1.0);
    defaults_.setValue("min_isotopes", 2, "Minimum number of hills of a feature, the monoisotopic one included.");
    defaults_.setMinInt("min_isotopes", 1);
    defaultsToParam_();
  }

  void Biosaur2Algorithm::updateMembers_()
  {
    min_intensity_ = static_cast<double>(param_.getValue("min_intensity"));
    min_mz_ = static_cast<double>(param_.getValue("min_mz"));
    max_mz_ = static_cast<double>(param_.getValue("max_mz"));
    hill_ppm_ = static_cast<double>(param_.getValue("hill_mass_tolerance"));
    isotope_ppm_ = static_cast<double>(param_.getValue("isotope_mass_tolerance"));
    hill_valley_factor_ = static_cast<double>(param_.getValue("hill_valley_factor"));
    isotope_valley_factor_ = static_cast<double>(param_.getValue("isotope_valley_factor"));
    min_hill_length_ = static_cast<std::size_t>(static_cast<int>(param_.getValue("min_hill_length")));
    min_charge_ = static_cast<int>(param_.getValue("min_charge"));
    max_charge_ = static_cast<int>(param_.getValue("max_charge"));
    isotopes_for_intensity_ = static_cast<int>(param_.getValue("isotopes_for_intensity"));
    negative_mode_ = getFlag(param_, "negative_mode");
    min_correlation_ = static_cast<double>(param_.getValue("min_isotope_correlation"));
    min_averagine_score_ = static_cast<double>(param_.getValue("min_averagine_score"));
    min_isotopes_ = static_cast<std::size_t>(static_cast<int>(param_.getValue("min_isotopes")));
    // Equal bounds are rejected too, because no m/z range is left.
    if (min_mz_ >= max_mz_)
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "'min_mz' (" + StringUtils::toStr(min_mz_) + ") must be below 'max_mz' (" +
                                          StringUtils::toStr(max_mz_) + "): no m/z lies between them.");
    }
    if (min_charge_ > max_charge_)
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "'min_charge' (" + std::to_string(min_charge_) + ") is above 'max_charge' (" +
                                          std::to_string(max_charge_) + "): no charge lies between them.");
    }
  }

  std::vector<Biosaur2Algorithm::Hill> Biosaur2Algorithm::detectHills(const MSExperiment& experiment) const
  {
    struct Active
    {
      double mz;
      double intensity; // of the hill's last point
      std::uint32_t hill;
    };
    struct Link
    {
      double distance;
      std::uint32_t centroid;
      std::uint32_t active;
    };
    // Points are kept flat (most hills are single noise points); Hill objects are made only for
    // hills long enough to be kept.
    struct Point
    {
      double mz;
      double intensity;
      std::uint32_t scan;
      std::uint32_t hill;
    };
    std::vector<Point> points;
    std::vector<std::uint32_t> hill_length;
    std::vector<double> hill_weight, hill_weighted_mz;
    std::vector<double> scan_rt;
    std::vector<Active> active, next_active;
    std::vector<Link> links;
    std::vector<char> centroid_taken, active_taken;
    std::vector<std::uint32_t> hill_of;
    const double ppm = hill_ppm_ * 1e-6;
    for (const auto& spectrum : experiment.getSpectra())
    {
      // Only MS1 spectra count, so scan numbers run consecutively over the MS1 spectra, and a hill
      // can continue across MS2 spectra.
      if (spectrum.getMSLevel() != 1) continue;
      // The hill tolerance also serves as the ion-mobility merge window.
      const auto centroids = centroidsOf(spectrum, min_mz_, max_mz_, min_intensity_, hill_ppm_);
      const std::uint32_t scan = static_cast<std::uint32_t>(scan_rt.size());
      scan_rt.push_back(spectrum.getRT());

      // Candidate links between the centroids and the hills of the previous spectrum, both in m/z order.
      links.clear();
      std::size_t first = 0;
      for (std::size_t c = 0; c < centroids.size(); ++c)
      {
        const double tol = centroids[c].mz * ppm;
        while (first < active.size() && active[first].mz < centroids[c].mz - tol) ++first;
        for (std::size_t a = first; a < active.size() && active[a].mz <= centroids[c].mz + tol; ++a)
        {
          // Nearest in m/z (relative to the tolerance), with a small preference for a similar
          // intensity: a strong hill is not taken over by a faint stray point just as near.
          const double jump = std::fabs(std::log(centroids[c].intensity / active[a].intensity));
          const double cost = std::fabs(active[a].mz - centroids[c].mz) / tol + INTENSITY_JUMP_WEIGHT * jump;
          links.push_back({cost, static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(a)});
        }
      }
      // The full ordering gives a deterministic greedy assignment when costs are equal.
      std::sort(links.begin(), links.end(), [](const Link& x, const Link& y) {
        if (x.distance != y.distance) return x.distance < y.distance;
        if (x.centroid != y.centroid) return x.centroid < y.centroid;
        return x.active < y.active;
      });
      centroid_taken.assign(centroids.size(), 0);
      active_taken.assign(active.size(), 0);
      hill_of.assign(centroids.size(), 0);
      for (const Link& link : links)
      {
        // The cheapest links are taken first, so each centroid and each hill is linked at most
        // once.
        if (centroid_taken[link.centroid] || active_taken[link.active]) continue;
        centroid_taken[link.centroid] = 1;
        active_taken[link.active] = 1;
        hill_of[link.centroid] = active[link.active].hill;
      }
      next_active.clear();
      for (std::size_t c = 0; c < centroids.size(); ++c)
      {
        if (!centroid_taken[c])
        {
          // An unlinked centroid starts a new hill, numbered by the count so far.
          hill_of[c] = static_cast<std::uint32_t>(hill_length.size());
          hill_length.push_back(0);
          hill_weight.push_back(0.0);
          hill_weighted_mz.push_back(0.0);
        }
        const std::uint32_t h = hill_of[c];
        ++hill_length[h];
        hill_weight[h] += centroids[c].intensity;
        hill_weighted_mz[h] += centroids[c].intensity * centroids[c].mz;
        points.push_back({centroids[c].mz, centroids[c].intensity, scan, h});
        // The hill is continued from its intensity-weighted mean m/z: steadier than its last
        // point, so that a stray point close to that one does not take the hill over.
        next_active.push_back({hill_weighted_mz[h] / hill_weight[h], centroids[c].intensity, h});
      }
      // Mean m/z can reorder hills that lie within the tolerance of each other.
      std::sort(next_active.begin(), next_active.end(), [](const Active& a, const Active& b) {
        return a.mz != b.mz ? a.mz < b.mz : a.hill < b.hill;
      });
      // Hills not continued in this spectrum leave the active list, so a hill never bridges a scan
      // in which it is missing.
      active.swap(next_active);
    }

    // Hills in order of their first point, each with its points in scan order.
    std::vector<std::int64_t> kept(hill_length.size(), -1);
    std::vector<Hill> hills;
    for (const Point& point : points)
    {
      // Hills shorter than min_hill_length_ are skipped before any Hill is built.
      if (hill_length[point.hill] < min_hill_length_) continue;
      if (kept[point.hill] < 0)
      {
        kept[point.hill] = static_cast<std::int64_t>(hills.size());
        hills.emplace_back();
        Hill& hill = hills.back();
        hill.scan_indices.reserve(hill_length[point.hill]);
        hill.mz_values.reserve(hill_length[point.hill]);
        hill.intensities.reserve(hill_length[point.hill]);
        hill.rt_values.reserve(hill_length[point.hill]);
      }
      Hill& hill = hills[static_cast<std::size_t>(kept[point.hill])];
      hill.scan_indices.push_back(point.scan);
      hill.mz_values.push_back(point.mz);
      hill.intensities.push_back(point.intensity);
      hill.rt_values.push_back(scan_rt[point.scan]);
    }
    for (auto& hill : hills) finishHill(hill);
    // hill_idx is the position in the returned vector.
    for (std::size_t i = 0; i < hills.size(); ++i) hills[i].hill_idx = i;
    return hills;
  }

  std::vector<Biosaur2Algorithm::Hill> Biosaur2Algorithm::splitHills(std::vector<Hill> hills) const
  {
    std::vector<Hill> parts;
    for (auto& hill : hills)
    {
      // Hills shorter than min_hill_length_ are dropped.
      if (hill.length() < min_hill_length_) continue;
      // Short hills are split on their raw profile, longer ones on a 3-point moving average.
      const int smoothing = hill.length() >= 6 ? 1 : 0;
      const auto bounds = ValleySplitter::split(hill.intensities, hill_valley_factor_, smoothing, min_hill_length_);
      // Two bounds mark a single piece, so the hill is kept whole without rebuilding it.
      if (bounds.size() == 2)
      {
        parts.push_back(std::move(hill));
        continue;
      }
      for (std::size_t b = 0; b + 1 < bounds.size(); ++b)
      {
        const long lo = static_cast<long>(bounds[b]), hi = static_cast<long>(bounds[b + 1]);
        // Each consecutive pair of bounds is a half-open range, and pieces shorter than
        // min_hill_length_ are dropped.
        if (static_cast<std::size_t>(hi - lo) < min_hill_length_) continue;
        Hill part;
        part.scan_indices.assign(hill.scan_indices.begin() + lo, hill.scan_indices.begin() + hi);
        part.mz_values.assign(hill.mz_values.begin() + lo, hill.mz_values.begin() + hi);
        part.intensities.assign(hill.intensities.begin() + lo, hill.intensities.begin() + hi);
        part.rt_values.assign(hill.rt_values.begin() + lo, hill.rt_values.begin() + hi);
        // Sums and apex values are recomputed for each piece; hill_idx is set after the sort
        // below.
        finishHill(part);
        parts.push_back(std::move(part));
      }
    }
    // In m/z order (ties keep the order of detection).
    std::vector<std::size_t> order(parts.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return parts[a].mz < parts[b].mz; });
    std::vector<Hill> result;
    result.reserve(parts.size());
    for (std::size_t i : order)
    {
      result.push_back(std::move(parts[i]));
      // Renumbering means mono_hill_idx and the isotopes' hill_idx in detectFeatures index this
      // returned vector.
      result.back().hill_idx = result.size() - 1;
    }
    return result;
  }

  std::vector<Biosaur2Algorithm::PeptideFeature> Biosaur2Algorithm::detectFeatures(const std::vector<Hill>& hills) const
  {
    const HillsByMz index(hills);
    // Covers neutral masses up to the highest m/z times the highest charge, e.g. 1500 × 6 + 100 =
    // 9100 Da with the defaults.
    const AveragineTable averagine(max_mz_ * max_charge_ + 100.0, AVERAGINE_BIN_DA, MAX_ISOTOPES);
    PatternLimits limits;
    limits.isotope_ppm = isotope_ppm_;
    limits.min_correlation = min_correlation_;
    limits.isotope_valley_factor = isotope_valley_factor_;
    limits.min_averagine_score = min_averagine_score_;
    limits.min_isotopes = min_isotopes_;
    // The sign flip turns the mass formula in patternOf into the one for deprotonated ions.
    limits.proton = negative_mode_ ? -Constants::PROTON_MASS_U : Constants::PROTON_MASS_U;

    std::vector<PeptideFeature> candidates;
    // Every hill is tried as monoisotopic at every charge in range. Sub-multiple charges are
    // dropped only among one hill's own candidates.
    for (std::size_t mono = 0; mono < hills.size(); ++mono)
    {
      const std::size_t first_candidate = candidates.size();
      for (int charge = min_charge_; charge <= max_charge_; ++charge)
      {
        PeptideFeature feature;
        if (patternOf(mono, charge, hills, index, averagine, limits, feature)) candidates.push_back(std::move(feature));
      }
      dropSubmultipleCharges(candidates, first_candidate, max_charge_);
    }
    std::vector<PeptideFeature> features = selectFeatures(candidates, hills, averagine, isotopes_for_intensity_);
    // Output order: RT apex, then m/z, then charge.
    std::stable_sort(features.begin(), features.end(), [](const PeptideFeature& a, const PeptideFeature& b) {
      if (a.rt_apex != b.rt_apex) return a.rt_apex < b.rt_apex;
      if (a.mz != b.mz) return a.mz < b.mz;
      return a.charge < b.charge;
    });
    return features;
  }

  void Biosaur2Algorithm::convertToFeatureMap(const std::vector<PeptideFeature>& features, const std::vector<Hill>& hills,
                                              FeatureMap& feature_map) const
  {
    feature_map.clear(false);
    feature_map.reserve(features.size());
    // Each hill becomes a rectangle spanning its RT range and its smallest and largest m/z.
    auto hullOf = [&](const Hill& hill) {
      const auto [min_mz, max_mz] = std::minmax_element(hill.mz_values.begin(), hill.mz_values.end());
      ConvexHull2D hull;
      hull.addPoint({hill.rt_start, *min_mz});
      hull.addPoint({hill.rt_end, *min_mz});
      hull.addPoint({hill.rt_end, *max_mz});
      hull.addPoint({hill.rt_start, *max_mz});
      return hull;
    };
    for (const auto& peptide : features)
    {
      Feature feature;
      feature.setRT(peptide.rt_apex);
      feature.setMZ(peptide.mz);
      // This apex intensity may include isotope apexes, depending on isotopes_for_intensity.
      feature.setIntensity(peptide.intensity_apex);
      feature.setCharge(peptide.charge);
      feature.setOverallQuality(peptide.score);
      feature.getConvexHulls().push_back(hullOf(hills[peptide.mono_hill_idx]));
      for (const auto& isotope : peptide.isotopes) feature.getConvexHulls().push_back(hullOf(hills[isotope.hill_idx]));
      feature.setMetaValue("rt_start", DataValue(peptide.rt_start));
      feature.setMetaValue("rt_end", DataValue(peptide.rt_end));
      feature.setMetaValue("mass", DataValue(peptide.mass_calib));
      feature.setMetaValue("intensity_sum", DataValue(peptide.intensity_sum));
      feature.setMetaValue("n_isotopes", DataValue(static_cast<int>(peptide.n_isotopes)));
      feature.setMetaValue("n_scans", DataValue(static_cast<int>(peptide.n_scans)));
      feature.setUniqueId();
      feature_map.push_back(std::move(feature));
    }
    feature_map.ensureUniqueId();
    feature_map.updateRanges();
  }

  void Biosaur2Algorithm::run(FeatureMap& feature_map, std::vector<Hill>& hills, std::vector<PeptideFeature>& features)
  {
    // Three steps are reported: after hill detection, after splitting, and at the end.
    startProgress(0, 3, "hill-based feature detection");
    auto raw_hills = detectHills(ms_data_);
    setProgress(1);
    hills = splitHills(std::move(raw_hills));
    setProgress(2);
    features = detectFeatures(hills);
    convertToFeatureMap(features, hills, feature_map);
    endProgress();
  }

  std::string Biosaur2Algorithm::defaultHillsPath(const std::string& out)
  {
    // Only a dot within the last path component counts; e.g. "out/run.featureXML" gives
    // "out/run.hills.tsv", while "out.d/run" gives "out.d/run.hills.tsv".
    const std::size_t name_start = out.find_last_of("/\\") == std::string::npos ? 0 : out.find_last_of("/\\") + 1;
    const std::size_t dot = out.rfind('.');
    const std::string stem = dot != std::string::npos && dot >= name_start ? out.substr(0, dot) : out;
    return stem + ".hills.tsv";
  }

  void Biosaur2Algorithm::writeHills(const std::vector<Hill>& hills, const std::string& path) const
  {
    // The rows go to the writer's stream, and commit is called only after the last row.
    AtomicFileWriter file(path);
    std::ostream& out = file.stream();
    out << "rtApex\tintensityApex\tintensitySum\tnScans\tmz\trtStart\trtEnd\tFAIMS\tim\thill_idx\thills_scan_lists\t"
           "hills_intensity_list\thills_mz_array\n";
    for (const auto& hill : hills)
    {
      // RT columns are divided by 60. The FAIMS and im columns are always written as 0.
      writeNumber(out, hill.rt_apex / 60.0);
      out << '\t';
      writeNumber(out, hill.intensity_apex);
      out << '\t';
      writeNumber(out, hill.intensity_sum);
      out << '\t' << hill.length() << '\t';
      writeNumber(out, hill.mz);
      out << '\t';
      writeNumber(out, hill.rt_start / 60.0);
      out << '\t';
      writeNumber(out, hill.rt_end / 60.0);
      out << "\t0\t0\t" << hill.hill_idx << '\t';
      writeList(out, hill.scan_indices);
      out << '\t';
      writeList(out, hill.intensities);
      out << '\t';
      writeList(out, hill.mz_values);
      out << '\n';
    }
    file.commit();
  }

  void Biosaur2Algorithm::writeTSV(const std::vector<PeptideFeature>& features, const std::string& path) const
  {
    AtomicFileWriter file(path);
    std::ostream& out = file.stream();
    out << "massCalib\trtApex\tintensityApex\tintensitySum\tcharge\tnIsotopes\tnScans\tmz\trtStart\trtEnd\tFAIMS\tim\t"
           "mono_hill_idx\tscanApex\tisoerror\tscore\n";
    for (const auto& feature : features)
    {
      writeNumber(out, feature.mass_calib);
      out << '\t';
      writeNumber(out, feature.rt_apex / 60.0);
      out << '\t';
      writeNumber(out, feature.intensity_apex);
      out << '\t';
      writeNumber(out, feature.intensity_sum);
      out << '\t' << feature.charge << '\t' << feature.n_isotopes << '\t' << feature.n_scans << '\t';
      writeNumber(out, feature.mz);
      out << '\t';
      writeNumber(out, feature.rt_start / 60.0);
      out << '\t';
      writeNumber(out, feature.rt_end / 60.0);
      out << "\t0\t0\t" << feature.mono_hill_idx << '\t' << feature.scan_apex << '\t';
      // isoerror is the ppm deviation of the first isotope hill from its expected m/z, and 0 for a
      // feature without isotopes.
      writeNumber(out, feature.isotopes.empty() ? 0.0 : feature.isotopes.front().mass_diff_ppm);
      out << '\t';
      writeNumber(out, feature.score);
      out << '\n';
    }
    file.commit();
  }
} // namespace Zelvor
