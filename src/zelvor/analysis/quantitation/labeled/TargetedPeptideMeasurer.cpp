/*
 * Measures one identified peptide in every label channel from the MS1 spectra around its
 * identification. measure builds a Traces object and feeds it each spectrum of the peptide's CV
 * within rt_typical of the identification. In each spectrum, the expected isotopes of other
 * channels are subtracted from every peak, and peaks reserved in the blacklist spectrum are masked
 * or recorded with their owner. An elution peak is then found from the first two isotopes and
 * measured per spectrum (collectClean, patternFits, measureChannels). When fewer than three clean
 * spectra exist and sparse signals are allowed, the peak is found again from three isotopes and
 * measured from summed traces (collectSummed, measureSummed).
 */
#include <zelvor/analysis/quantitation/labeled/TargetedPeptideMeasurer.h>
#include <zelvor/analysis/quantitation/labeled/MS1LabeledFAIMS.h>
#include <zelvor/analysis/quantitation/labeled/MS1LabelKeys.h>
#include <zelvor/analysis/quantitation/labeled/SummedElution.h>

#include <zelvor/analysis/featurefinding/ElutionPeakDetection.h>
#include <zelvor/analysis/featurefinding/GroupArbiterAlgorithm.h>
#include <zelvor/analysis/quantitation/PeakIntegrator.h>
#include <zelvor/base/Statistics.h>
#include <zelvor/chemistry/CoarseIsotopePatternGenerator.h>
#include <zelvor/chemistry/Constants.h>
#include <zelvor/kernel/MassTrace.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace Zelvor
{
  namespace
  {
    // Isotopes traced per channel: M, M+1 and M+2.
    constexpr std::size_t ISOTOPES = 3;
    // A peak whose expected foreign part reaches this fraction of its intensity counts as shared.
    // Example: intensity 1000 with foreign part 250 is 25%, so it is shared.
    constexpr double SUBTRACTION_LIMIT = 0.2;
    // Tolerance for finding the same peak in the reserved spectrum, so only an exact m/z match
    // counts.
    constexpr double BLACKLIST_MATCH = 1e-9;
    // Minimum number of spectra for the trace, for clean spectra and for the identified channel's
    // summed envelope.
    constexpr std::size_t MIN_SPECTRA = 3;
    // Lower-isotope allowance for channels that have no entry in the peptide's allowances.
    constexpr double DEFAULT_ALLOWANCE = 0.3;

    // A reserved peak that a trace took intensity from, with the owner the blacklist records for
    // it. The measure steps report the owners of the peaks used inside the final elution peak.
    struct UsedReservedPeak
    {
      std::size_t spectrum, channel, isotope;
      std::uint64_t owner;
    };
  } // namespace

  // The traces of one targeted peptide around its identification and the steps of its measurement.
  struct TargetedPeptideMeasurer::Traces
  {
    const LabeledQuantSettings& settings;
    const ChannelMeasurer& measurer;
    const TargetedPeptide& peptide;
    const std::vector<double>& mzs;
    std::size_t channels = 0;
    // Index of the identified channel.
    std::size_t own = 0;
    // m/z step between isotopes at the peptide's charge.
    double spacing = 0.0;
    double rt_tolerance = 0.0;
    int max_isotope = 0;
    // Per channel, whether the m/z one isotope below it coincides with another channel's isotope.
    // If so, lower stays zero for that channel.
    std::vector<bool> shared_lower;
    std::vector<double> d; // theoretical isotope distribution
    // Channel indices by ascending m/z, so lower channels' monoisotopic intensities are known
    // before foreign() uses them for higher channels.
    std::vector<std::size_t> order;

    // Per channel and isotope, one value per spectrum after subtracting other channels' expected
    // isotopes. The value is 0 where the peak is absent or masked.
    std::vector<IsotopeTraces> traces;
    // The identified channel's unsubtracted intensities, zero where masked; collectClean falls
    // back to these.
    IsotopeTraces raw;
    // Per channel and spectrum, whether any isotope peak was masked. A masked channel with no
    // signal is reported as NaN rather than 0.
    std::vector<std::vector<bool>> flags;
    // Per spectrum, whether the identified channel's M or M+1 carries a large foreign part.
    std::vector<bool> contaminated;
    // Per channel and spectrum, the intensity one isotope below the channel, used to check that
    // the channel's first peak is monoisotopic.
    std::vector<std::vector<double>> lower;
    std::vector<double> rts;
    std::vector<UsedReservedPeak> used;

    // The elution peak [j, m] and the clean spectra of the identified channel in it.
    std::size_t j = 0, m = 0;
    IsotopeTraces clean;
    // a counts the clean spectra; b counts those of them that are not contaminated.
    std::size_t a = 0, b = 0;
    // Set when the clean spectra had to come from raw. measureChannels then reports the identified
    // channel as NaN.
    bool used_raw = false;
    // Every channel's traces summed over [j, m], for sparse signals.
    std::vector<SummedElution> summed;

    // Members are initialized in declaration order. channels must stay declared before the vectors
    // sized from it, or they are sized with an unset value.
    Traces(const LabeledQuantSettings& s, const ChannelMeasurer& channel_measurer, const TargetedPeptide& p, const PeptideHit& hit)
      : settings(s), measurer(channel_measurer), peptide(p), mzs(p.channel_mzs), channels(p.channel_mzs.size()), own(p.identified_channel),
        spacing(Constants::C13C12_MASSDIFF_U / std::abs(p.charge)), rt_tolerance(s.id_rt_tolerance), max_isotope(s.max_isotope_index),
        shared_lower(channels), order(channels), traces(channels, IsotopeTraces(ISOTOPES)), raw(ISOTOPES), flags(channels), lower(channels)
    {
      for (std::size_t l = 0; l < channels; ++l)
      {
        // A channel's lower peak is ignored when the measurer finds another channel's isotope
        // there, or when it lies on an isotope of a lower channel.
        shared_lower[l] = measurer.isotopeOfOtherChannel(mzs[l] - spacing, peptide.charge, mzs, l) || onLowerChannelIsotope(l);
      }
      const IsotopeDistribution distribution =
        CoarseIsotopePatternGenerator(static_cast<unsigned>(std::max(max_isotope + 1, 3))).run(hit.getSequence().getFormula());
      for (std::size_t i = 0; i < distribution.size(); ++i) d.push_back(distribution[i].getIntensity());
      std::iota(order.begin(), order.end(), 0);
      // The stable sort keeps channel index order for equal m/z.
      std::stable_sort(order.begin(), order.end(), [this](std::size_t x, std::size_t y) { return mzs[x] < mzs[y]; });
    }

    double tol(double p) const { return settings.mzToleranceTh(p); }

    // Whether one isotope below channel l lies on any isotope of a lower channel (e.g. the light M+7 below a
    // K+8 channel at charge 4): a peak there says nothing about channel l's own pattern.
    bool onLowerChannelIsotope(std::size_t l) const
    {
      const double below = mzs[l] - spacing;
      for (std::size_t i = 0; i < channels; ++i)
      {
        if (i == l || !(mzs[i] < mzs[l])) continue;
        // offset counts isotope steps from channel i to the m/z below l; a near-integer k ≥ 0
        // within twice the tolerance is a hit. Example: spacing 0.25, mzs[i] 500 and below 501.76
        // give offset 7.04 and k 7. The deviation is 0.01 Th, which is a hit when tol is at least
        // 0.005.
        const double offset = (below - mzs[i]) / spacing;
        const double k = std::round(offset);
        if (k >= 0.0 && std::fabs(offset - k) * spacing <= 2.0 * tol(below)) return true;
      }
      return false;
    }
    // Channels beyond the end of on_other_signal count as not lying on another signal.
    bool onOther(std::size_t c) const { return c < peptide.on_other_signal.size() && peptide.on_other_signal[c]; }
    double allowanceOf(std::size_t c) const { return c < peptide.allowances.size() ? peptide.allowances[c] : DEFAULT_ALLOWANCE; }

    void addSpectrum(const MSSpectrum& spectrum, const MSExperiment& blacklist, const ForbiddenPeakTest& forbidden)
    {
      const std::size_t s = rts.size();
      // When no blacklist spectrum matches this RT and CV, reserved is null and no peak is treated
      // as reserved.
      const MSSpectrum* reserved = spectrumAtSameRTAndCV(blacklist, spectrum, peptide.cv);
      rts.push_back(spectrum.getRT());

      // Monoisotopic intensities with lower channels' contributions removed. They are filled in
      // m/z order by the loop below, so foreign() sees only channels already done.
      std::vector<double> mono(channels, 0.0);
      // Expected part of other channels' isotopes in peak k.
      const auto foreign = [&](std::size_t c, std::size_t k) {
        double sum = 0.0;
        const double mz = spectrum[k].getMZ();
        for (std::size_t i = 0; i < channels; ++i)
        {
          if (i == c || !(mono[i] > 0.0)) continue;
          const double step = (mz - mzs[i]) / spacing;
          const long dd = std::lround(step);
          if (dd < 1 || dd > max_isotope || static_cast<std::size_t>(dd) >= d.size() || !(d[0] > 0.0)) continue;
          const double position = mzs[i] + static_cast<double>(dd) * spacing;
          const long nearest = spectrum.findNearest(position, 2.0 * tol(position));
          // A contribution counts only when k is the nearest peak to the predicted isotope
          // position, so it is charged to a single peak.
          if (nearest != static_cast<long>(k)) continue;
          sum += mono[i] * d[static_cast<std::size_t>(dd)] / d[0];
        }
        return sum;
      };
      for (std::size_t c : order)
      {
        const long k = spectrum.findNearest(mzs[c], settings.mzToleranceTh(mzs[c]));
        // Clamped at zero, so over-subtraction never gives a negative intensity.
        if (k >= 0) mono[c] = std::max(spectrum[static_cast<std::size_t>(k)].getIntensity() - foreign(c, static_cast<std::size_t>(k)), 0.0);
      }

      contaminated.push_back(false);
      for (std::size_t c = 0; c < channels; ++c)
      {
        flags[c].push_back(false);
        for (std::size_t g = 0; g < ISOTOPES; ++g)
        {
          const double p = mzs[c] + static_cast<double>(g) * spacing;
          const long k = spectrum.findNearest(p, tol(p));
          double value = 0.0, raw_value = 0.0;
          bool masked = false;
          long copy = -1;
          if (k >= 0)
          {
            const double intensity = spectrum[static_cast<std::size_t>(k)].getIntensity();
            if (reserved != nullptr) copy = reserved->findNearest(spectrum[static_cast<std::size_t>(k)].getMZ(), BLACKLIST_MATCH);
            // Masked when a non-identified channel lies on another peptide's signal, or when the
            // peak's exact copy in the reserved spectrum fails the forbidden test.
            if ((c != own && onOther(c)) || (copy >= 0 && forbidden(*reserved, static_cast<std::size_t>(copy))))
            {
              masked = true;
            }
            else
            {
              const double f = foreign(c, static_cast<std::size_t>(k));
              value = std::max(intensity - f, 0.0);
              raw_value = intensity;
              // For another channel, a shared peak is dropped entirely and masked. For the
              // identified channel it keeps its subtracted value, and a shared M or M+1 marks the
              // spectrum contaminated.
              if (f > 0.0 && f >= SUBTRACTION_LIMIT * intensity)
              {
                if (c != own)
                {
                  value = 0.0;
                  raw_value = 0.0;
                  masked = true;
                }
                else if (g < 2)
                {
                  contaminated[s] = true;
                }
              }
            }
          }
          traces[c][g].push_back(value);
          // raw is kept only for the identified channel, with unsubtracted intensity except where
          // masked.
          if (c == own) raw[g].push_back(masked ? 0.0 : raw_value);
          if (masked) flags[c][s] = true;
          // Each unmasked reserved peak is recorded, even when subtraction left its value at zero.
          // The measure steps later filter these by value.
          if (!masked && copy >= 0) used.push_back({s, c, g, GroupArbiterAlgorithm::blacklistOwner(*reserved, static_cast<std::size_t>(copy))});
        }
      }
      for (std::size_t c = 0; c < channels; ++c)
      {
        double below = 0.0;
        // Where the lower position is shared, below stays 0, so the monoisotopic checks never
        // reject on it.
        if (!shared_lower[c])
        {
          const double p = mzs[c] - spacing;
          // Twice the tolerance here, matching the check in onLowerChannelIsotope.
          const long k = spectrum.findNearest(p, 2.0 * settings.mzToleranceTh(p));
          if (k >= 0) below = spectrum[static_cast<std::size_t>(k)].getIntensity();
        }
        lower[c].push_back(below);
      }
    }

    // Elution peak of all channels' first isotopes around the identification (the first two; all three for
    // sparse signals, whose spectra may show a channel's M+2 alone).
    bool findElutionPeak(const ElutionPeakDetection& detector, std::size_t isotopes)
    {
      const std::size_t n = rts.size();
      std::vector<Peak2D> points;
      for (std::size_t s = 0; s < n; ++s)
      {
        double sum = 0.0;
        for (std::size_t c = 0; c < channels; ++c)
        {
          for (std::size_t g = 0; g < isotopes; ++g) sum += traces[c][g][s];
        }
        // One point per spectrum, with the summed intensity of all channels' first isotopes; the
        // m/z is the identified channel's.
        points.push_back({rts[s], mzs[own], sum});
      }
      MassTrace trace(points);
      const int width = detector.windowSize(trace);
      detector.smoothData(trace, width);
      std::vector<std::size_t> maxima, minima;
      detector.findLocalExtrema(trace, static_cast<std::size_t>(width / 2), maxima, minima);
      // Appending the last spectrum as a minimum closes the final segment. A duplicate end is
      // skipped by the start > e test.
      minima.push_back(n - 1);
      const auto& smoothed = trace.getSmoothedIntensities();
      std::size_t start = 0, best_j = 0, best_m = 0;
      double best_distance = std::numeric_limits<double>::infinity();
      bool found = false;
      // Each segment between consecutive minima gives one candidate. Its smoothed maximum is
      // extended left and right while smoothed intensity stays positive, but not past the segment.
      for (std::size_t e : minima)
      {
        if (start > e) continue;
        std::size_t m = start;
        for (std::size_t s = start; s <= e; ++s)
        {
          if (smoothed[s] > smoothed[m]) m = s;
        }
        if (smoothed[m] > 0.0)
        {
          std::size_t j = m, k = m;
          while (j > start && smoothed[j - 1] > 0.0) --j;
          while (k < e && smoothed[k + 1] > 0.0) ++k;
          // Zero when the identification lies within [rts[j], rts[k]], otherwise the gap to the
          // nearer end. Example: a peak at 30.0–30.5 and an identification at 30.7 give 0.2.
          const double distance = std::max({0.0, rts[j] - peptide.rt, peptide.rt - rts[k]});
          // The strict comparison keeps the earlier segment on equal distance.
          if (distance <= rt_tolerance && distance < best_distance)
          {
            best_distance = distance;
            best_j = j;
            // best_m holds the peak's last spectrum (k), so the member m is the end of the peak,
            // not its maximum.
            best_m = k;
            found = true;
          }
        }
        start = e + 1;
      }
      // On failure, j and m keep the values of any earlier call.
      if (!found) return false;
      j = best_j;
      m = best_m;
      return true;
    }

    // Clean spectra of the identified channel; false with fewer than the minimum.
    bool collectClean()
    {
      const std::size_t n = rts.size();
      clean.assign(ISOTOPES, std::vector<double>(n, 0.0));
      a = b = 0;
      const auto collect = [&](const IsotopeTraces& source) {
        clean.assign(ISOTOPES, std::vector<double>(n, 0.0));
        a = b = 0;
        for (std::size_t s = j; s <= m; ++s)
        {
          // A spectrum is clean when M and M+1 are both positive and the peak one isotope below is
          // at most allowance × M. Example: M 1000 with allowance 0.3 admits a lower peak up to
          // 300.
          if (!(source[0][s] > 0.0 && source[1][s] > 0.0) || lower[own][s] > source[0][s] * allowanceOf(own)) continue;
          for (std::size_t g = 0; g < ISOTOPES; ++g) clean[g][s] = source[g][s];
          ++a;
          if (!contaminated[s]) ++b;
        }
      };
      // Subtracted traces are tried first. With fewer than MIN_SPECTRA clean spectra, the raw
      // intensities are tried and used_raw is set.
      collect(traces[own]);
      used_raw = false;
      if (a < MIN_SPECTRA)
      {
        collect(raw);
        used_raw = true;
        if (a < MIN_SPECTRA) return false;
      }
      return true;
    }

    // Isotope pattern of the clean spectra against the theory.
    bool patternFits() const
    {
      std::vector<double> observed(ISOTOPES, 0.0);
      for (std::size_t g = 0; g < ISOTOPES; ++g)
      {
        for (std::size_t s = j; s <= m; ++s) observed[g] += clean[g][s];
      }
      return fitsTheory(observed);
    }

    bool fitsTheory(const std::vector<double>& observed) const
    {
      std::vector<double> theory(ISOTOPES, 0.0);
      for (std::size_t g = 0; g < ISOTOPES && g < d.size(); ++g) theory[g] = d[g];
      // Pearson correlation of the three observed isotopes against d[0..2]; theory entries beyond
      // the end of d stay 0.
      return Math::pearsonCorrelation(theory, observed) >= settings.averagine_similarity;
    }

    // Sparse signal (near the intensity floor, single spectra show one or two isotopes of a channel and
    // never the identified channel's first two together): every channel is measured from its traces summed
    // over the elution peak. False when the identified channel's sum does not start an isotope envelope.
    bool collectSummed()
    {
      summed.clear();
      // Sums over the current [j, m]. measure finds that peak from three isotopes just before this
      // call.
      for (std::size_t c = 0; c < channels; ++c) summed.push_back(sumElution(traces[c], rts, j, m));
      return envelopeSeen(own, MIN_SPECTRA);
    }

    // The channel's summed envelope starts at its monoisotopic peak: its first two isotopes are seen, in at
    // least min_spectra spectra, and the summed peaks one isotope lower stay within the allowance.
    bool envelopeSeen(std::size_t c, std::size_t min_spectra) const
    {
      const SummedElution& e = summed[c];
      // The spectra count covers spectra with any isotope of the channel, not necessarily M and
      // M+1 together.
      if (e.spectra < min_spectra || !(e.isotopes[0] > 0.0 && e.isotopes[1] > 0.0)) return false;
      double below = 0.0;
      for (std::size_t s = j; s <= m; ++s) below += lower[c][s];
      // below sums the lower peaks over the whole peak; the envelope fails when it exceeds
      // allowance × summed M.
      return !(below > e.isotopes[0] * allowanceOf(c));
    }

    // Every channel from its summed traces: the identified one as an area (summed intensities times the mean
    // spacing of the spectra), the others in proportion to their sums. Another channel needs its own envelope
    // (two spectra at least) fitting the theory and co-eluting: its intensity-weighted mean retention time
    // within the identified channel's spread (at least one spectrum spacing) of the identified one's.
    TargetedMeasurement measureSummed() const
    {
      const double nan = std::numeric_limits<double>::quiet_NaN();
      const SummedElution& identified = summed[own];
      // collectSummed required at least three spectra with signal inside [j, m], so m − j is at
      // least 2 here.
      const double spacing_rt = (rts[m] - rts[j]) / static_cast<double>(m - j);
      // Area estimate. Example: total 6000 over spectra 0.05 apart gives 300.
      const double identified_value = identified.total * spacing_rt;
      bool contaminated_peak = false;
      // A contaminated spectrum counts only where the identified channel has M or M+1 signal in
      // it.
      for (std::size_t s = j; s <= m; ++s) contaminated_peak = contaminated_peak || (contaminated[s] && traces[own][0][s] + traces[own][1][s] > 0.0);

      TargetedMeasurement result;
      result.rt = identified.rt;
      result.rt_start = rts[j];
      result.rt_end = rts[m];
      result.values.assign(channels, 0.0);
      result.values[own] = contaminated_peak ? nan : identified_value;
      // The window is at least one spectrum spacing, so a narrow identified spread does not
      // exclude a co-eluting channel.
      const double coelution = std::max(identified.rt_spread, spacing_rt);
      for (std::size_t l = 0; l < channels; ++l)
      {
        if (l == own) continue;
        const SummedElution& e = summed[l];
        if (onOther(l))
        {
          result.values[l] = nan;
        }
        else if (e.total > 0.0)
        {
          const bool own_envelope = envelopeSeen(l, 2) && fitsTheory(e.isotopes) && std::fabs(e.rt - identified.rt) <= coelution;
          // Proportional share. Example: area 300, identified total 6000 and other total 1500 give
          // 75.
          result.values[l] = own_envelope ? identified_value * e.total / identified.total : nan;
        }
        else
        {
          // Without any signal, a channel is 0 (absent) unless any spectrum of the peak masked it,
          // which makes it NaN.
          bool masked = false;
          for (std::size_t s = j; s <= m; ++s) masked = masked || flags[l][s];
          result.values[l] = masked ? nan : 0.0;
        }
      }
      for (const auto& peak : used)
      {
        // An owner is kept only for a peak inside the elution peak with positive trace value, in
        // the identified channel or in a channel measured above zero; owner 0 is skipped.
        if (peak.spectrum < j || peak.spectrum > m || peak.owner == 0 || !(traces[peak.channel][peak.isotope][peak.spectrum] > 0.0)) continue;
        if (peak.channel == own || result.values[peak.channel] > 0.0) result.owners.push_back(peak.owner);
      }
      return result;
    }

    TargetedMeasurement measureChannels(const PeakIntegrator& integrator) const
    {
      double weighted = 0.0, total = 0.0;
      for (std::size_t s = j; s <= m; ++s)
      {
        // The RT is the M-weighted mean over the clean spectra, or the peak start when there is no
        // clean M.
        weighted += clean[0][s] * rts[s];
        total += clean[0][s];
      }
      TargetedMeasurement result;
      result.rt = total > 0.0 ? weighted / total : rts[j];

      double identified_value = 0.0;
      for (std::size_t g = 0; g < ISOTOPES; ++g)
      {
        MSChromatogram chromatogram;
        for (std::size_t s = j; s <= m; ++s)
        {
          if (clean[g][s] > 0.0) chromatogram.push_back(ChromatogramPeak(rts[s], clean[g][s]));
        }
        // Each isotope's clean points are integrated between their own first and last RT. A single
        // point adds its intensity instead of an area.
        if (chromatogram.size() >= 2)
        {
          identified_value += integrator.integratePeak(chromatogram, chromatogram.front().getRT(), chromatogram.back().getRT()).area;
        }
        else if (chromatogram.size() == 1)
        {
          identified_value += chromatogram.front().getIntensity();
        }
      }
      const double nan = std::numeric_limits<double>::quiet_NaN();
      result.values.assign(channels, 0.0);
      // NaN when the raw fallback was needed or fewer than MIN_SPECTRA clean spectra were free of
      // contamination; the other channels are still measured against identified_value.
      result.values[own] = used_raw || b < MIN_SPECTRA ? nan : identified_value;

      // The profile uses the same source as the clean spectra, so it matches what collectClean
      // accepted.
      const IsotopeTraces& own_source = used_raw ? raw : traces[own];
      std::vector<double> own_profile;
      for (std::size_t s = j; s <= m; ++s) own_profile.push_back(own_source[0][s] + own_source[1][s] + own_source[2][s]);
      const double peptide_similarity = settings.peptide_similarity;
      for (std::size_t l = 0; l < channels; ++l)
      {
        if (l == own) continue;
        if (onOther(l))
        {
          result.values[l] = nan;
          continue;
        }
        const PairedMeasurement q = measurePairedIntensity(traces[l], clean, lower[l], j, m, identified_value, allowanceOf(l));
        std::vector<double> profile;
        for (std::size_t s = j; s <= m; ++s) profile.push_back(traces[l][0][s] + traces[l][1][s] + traces[l][2][s]);
        // A positive paired value is kept only with at least two pattern spectra and a profile
        // correlating with the identified channel's by at least peptide_similarity; otherwise it
        // is NaN.
        if (q.value > 0.0)
        {
          const double r = Math::pearsonCorrelation(profile, own_profile);
          result.values[l] = q.pattern_spectra >= 2 && r >= peptide_similarity ? q.value : nan;
          continue;
        }
        bool seen = false;
        // profile is indexed from j, hence s − j. Any masked spectrum or any signal makes an
        // unmeasured channel NaN, and only a channel dark throughout is 0.
        for (std::size_t s = j; s <= m && !seen; ++s) seen = flags[l][s] || profile[s - j] > 0.0;
        result.values[l] = seen ? nan : 0.0;
      }

      result.rt_start = rts[j];
      result.rt_end = rts[m];
      for (const auto& peak : used)
      {
        if (peak.spectrum < j || peak.spectrum > m || peak.owner == 0) continue;
        // The peak must be clean for the identified channel in that spectrum and carry trace
        // signal in its own channel.
        if (!(clean[peak.isotope][peak.spectrum] > 0.0) || !(traces[peak.channel][peak.isotope][peak.spectrum] > 0.0)) continue;
        if (peak.channel != own && !(result.values[peak.channel] > 0.0)) continue;
        result.owners.push_back(peak.owner);
      }
      return result;
    }
  };

  TargetedPeptideMeasurer::Status TargetedPeptideMeasurer::measure(const TargetedPeptide& peptide, const PeptideHit& hit, const MSExperiment& spectra,
                                                                   const MSExperiment& blacklist, const ForbiddenPeakTest& forbidden,
                                                                   const ElutionPeakDetection& detector, const PeakIntegrator& integrator,
                                                                   TargetedMeasurement& out, SparseSignals sparse) const
  {
    Traces traces(settings_, measurer_, peptide, hit);
    // Only spectra within rt_typical either side of the identification and with an equal CV (both
    // absent counts as equal) are traced.
    for (auto it = spectra.RTBegin(peptide.rt - settings_.rt_typical); it != spectra.RTEnd(peptide.rt + settings_.rt_typical); ++it)
    {
      if (cvOf(*it) == peptide.cv) traces.addSpectrum(*it, blacklist, forbidden);
    }
    // Fewer than MIN_SPECTRA traced spectra, or no peak within id_rt_tolerance of the
    // identification, gives NO_PEAK.
    if (traces.rts.size() < MIN_SPECTRA || !traces.findElutionPeak(detector, 2)) return Status::NO_PEAK;
    if (traces.collectClean())
    {
      if (!traces.patternFits()) return Status::BAD_PATTERN;
      out = traces.measureChannels(integrator);
      return Status::MEASURED;
    }
    // The sparse path runs only when allowed. Finding the peak from three isotopes overwrites j
    // and m, and any failure there gives NO_PEAK.
    if (sparse == SparseSignals::NOT_MEASURED || !traces.findElutionPeak(detector, ISOTOPES) || !traces.collectSummed()) return Status::NO_PEAK;
    // For the sparse path, the pattern is checked on the summed isotopes of the identified
    // channel.
    if (!traces.fitsTheory(traces.summed[traces.own].isotopes)) return Status::BAD_PATTERN;
    out = traces.measureSummed();
    return Status::MEASURED;
  }
} // namespace Zelvor
