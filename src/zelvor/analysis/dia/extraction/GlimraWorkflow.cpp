#include <zelvor/analysis/dia/extraction/GlimraWorkflow.h>

#include <zelvor/analysis/dia/extraction/ApexSpectrumScoring.h>
#include <zelvor/analysis/dia/extraction/AssayMobilograms.h>
#include <zelvor/analysis/dia/extraction/ExtractionAssays.h>
#include <zelvor/analysis/dia/extraction/TraceInterpolation.h>
#include <zelvor/analysis/dia/extraction/GlimraHelper.h>

#include <zelvor/analysis/dia/scoring/FeatureScorer.h>
#include <zelvor/analysis/dia/extraction/MRMMapping.h>
#include <zelvor/analysis/dia/extraction/SecondLook.h>
#include <zelvor/analysis/dia/scoring/PeakGroupPicker.h>
#include <zelvor/analysis/dia/extraction/ExtractionSchedule.h>
#include <zelvor/analysis/dia/runs/SpectrumAccessInMemory.h>
#include <zelvor/analysis/dia/runs/SpectrumAccessZelvorInMemory.h>
#include <zelvor/base/FreedMemory.h>
#include <zelvor/base/ParallelFor.h>
#include <zelvor/base/ThreadBudget.h>
#include <zelvor/chemistry/Constants.h>
#include <zelvor/format/parquet/MobilogramParquetConsumer.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/Param.h>
#include <zelvor/base/StringUtils.h>
#include <zelvor/kernel/CompoundIndex.h>
#include <zelvor/kernel/IMSDataConsumer.h>
#include <zelvor/kernel/MSChromatogram.h>
#include <zelvor/kernel/MSExperiment.h>
#include <zelvor/kernel/TransformationDescription.h>

#include <algorithm>
#include <array>
#include <tuple>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace Zelvor
{
  namespace
  {
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double C13_DELTA = Constants::C13C12_MASSDIFF_U;
    using ExtractionAssays::Assay;

    double halfWidth(const ChromExtractParams& p, double mz)
    {
      return p.ppm ? mz * p.mz_extraction_window / 2.0 * 1e-6 : p.mz_extraction_window / 2.0;
    }
    // Whether a point at `rt` lies in [low, high], as the extraction bounds its targets.
    bool inRange(double rt, double low, double high) { return !(rt < low || rt > high); }

    // Whether the times ascend (none NaN), as they do in a trace of spectra in RT order.
    bool ascending(const std::vector<double>& rt)
    {
      if (!rt.empty() && std::isnan(rt.front())) return false;
      for (std::size_t i = 1; i < rt.size(); ++i)
        if (!(rt[i] >= rt[i - 1])) return false;
      return true;
    }

    // The points of `trace` within [low, high] into `out`.
    void within(const ChromatogramExtractor::Trace& trace, double low, double high, ChromatogramExtractor::Trace& out)
    {
      out.rt.clear();
      out.intensity.clear();
      if (ascending(trace.rt))
      {
        // One stretch: from the first point not below `low` to the last not above `high`.
        const auto begin = std::lower_bound(trace.rt.begin(), trace.rt.end(), low);
        const auto end = std::max(begin, std::upper_bound(begin, trace.rt.end(), high));
        out.rt.assign(begin, end);
        out.intensity.assign(trace.intensity.begin() + (begin - trace.rt.begin()),
                             trace.intensity.begin() + (end - trace.rt.begin()));
        return;
      }
      for (std::size_t i = 0; i < trace.rt.size(); ++i)
      {
        if (!inRange(trace.rt[i], low, high)) continue;
        out.rt.push_back(trace.rt[i]);
        out.intensity.push_back(trace.intensity[i]);
      }
    }

    // The parts of the extracted traces (padded by the extra window and the second look's flanks)
    // within the primary RT window of their assays (centred on `centres`) into `primary`: assay k
    // owns the traces from first_target[k] to the next assay's first.
    void primaryWindow(const std::vector<ChromatogramExtractor::Trace>& extracted, std::size_t target_count,
                       const std::vector<std::size_t>& first_target, const std::vector<double>& centres,
                       const std::vector<double>& windows, std::vector<ChromatogramExtractor::Trace>& primary)
    {
      primary.resize(target_count);
      for (std::size_t k = 0; k < first_target.size(); ++k)
      {
        const double half = windows[k] / 2.0;
        const std::size_t end = k + 1 < first_target.size() ? first_target[k + 1] : target_count;
        for (std::size_t t = first_target[k]; t < end; ++t)
          within(extracted[t], centres[k] - half, centres[k] + half, primary[t]);
      }
    }

    struct Mobilogram
    {
      std::size_t transition;
      double rt;
      ChromatogramExtractor::Trace trace;
    };

    // What one unit of work gives: its assays' peak groups and the traces to write. Assay k's
    // traces end before chromatograms_end[k] and mobilograms_end[k].
    struct UnitResult
    {
      std::vector<GlimraWorkflow::ScoredAssay> scored;
      GRZFeatureBatch records; // the scored assays as records, when the sink takes those
      std::vector<MSChromatogram> chromatograms;
      std::vector<Mobilogram> mobilograms;
      std::vector<std::size_t> chromatograms_end, mobilograms_end;
    };

    // What every unit of a run reads.
    struct RunContext
    {
      const Glimra::LightTargetedExperiment& library;
      const std::vector<Assay>& assays;
      const TransformationDescription& trafo;
      const TransformationDescription& inverse;
      const ChromExtractParams& ms2;
      const ChromExtractParams& ms1;
      const ChromatogramExtractor::MzCorrection& correction;
      const PeakGroupPicker& picker;
      const ScoreSettings& settings;
      int ms1_isotopes;
      bool use_ms1, use_ms1_im, pasef, chromatograms, mobilograms;
      bool im_scores; // ion-mobility scores of every peak group
      const IonMobilityCorrection& ion_mobility; // of the library's values

      // The compound's ion mobility as the run sees it.
      double mobilityOf(const Glimra::LightCompound& c) const { return ion_mobility(c.drift_time); }
    };

    // The extraction targets of one assay's transitions over [low, high] (low > high: the whole run).
    void appendTargets(const RunContext& run, const Assay& assay, double low, double high,
                       std::vector<ChromatogramExtractor::Target>& targets)
    {
      const auto& c = run.library.compounds[assay.compound];
      const double im = run.pasef && run.ms2.im_extraction_window >= 0 ? run.mobilityOf(c) : -1.0;
      for (std::size_t t : assay.transitions) targets.push_back({run.library.transitions[t].product_mz, low, high, im});
    }

    // With MS1, the extraction targets of one assay's precursor isotopes over [ms1_low, ms1_high].
    void appendPrecursorTargets(const RunContext& run, const Assay& assay, double ms1_low, double ms1_high,
                                std::vector<ChromatogramExtractor::Target>& ms1_targets)
    {
      if (!run.use_ms1) return;
      const auto& c = run.library.compounds[assay.compound];
      const double prec = run.library.transitions[assay.transitions.front()].precursor_mz;
      const int z = std::max(1, c.charge);
      const double ms1_im = run.use_ms1_im && run.pasef && run.ms1.im_extraction_window >= 0 ? run.mobilityOf(c) : -1.0;
      for (int iso = 0; iso < run.ms1_isotopes; ++iso)
        ms1_targets.push_back({prec + iso * C13_DELTA / z, ms1_low, ms1_high, ms1_im});
    }

    // One assay's traces on their common time axis, ready for picking and scoring.
    struct AssayInput
    {
      FeatureScorer::AssayTraces at;
      ApexSpectrumScoring::Ions ions;
      std::vector<double> identifying_mz;
      std::vector<const ChromatogramExtractor::Trace*> identifying; // the identifying transitions' traces
    };

    // `fragments` holds the traces of the assay's transitions in its order, `ms1` those of its
    // precursor's isotopes (null without MS1). `in` is set as new; its traces keep their capacity.
    void assayInput(const RunContext& run, const Assay& assay, const ChromatogramExtractor::Trace* fragments,
                    const ChromatogramExtractor::Trace* ms1, double expected, AssayInput& in)
    {
      std::vector<double> rt = std::move(in.at.rt);
      std::vector<std::vector<double>> traces = std::move(in.at.fragments), isotopes = std::move(in.at.ms1_isotopes);
      in = AssayInput();
      const auto& c = run.library.compounds[assay.compound];
      FeatureScorer::AssayTraces& at = in.at;
      at.rt = std::move(rt);
      at.rt.assign(fragments[0].rt.begin(), fragments[0].rt.end());
      at.fragments = std::move(traces);
      at.fragments.resize(assay.detecting);
      at.charge = std::max(1, c.charge);
      at.precursor_mz = run.library.transitions[assay.transitions.front()].precursor_mz;
      at.library_rt = c.rt;
      at.expected_rt = expected;
      for (std::size_t j = 0; j < assay.transitions.size(); ++j)
      {
        const auto& tr = run.library.transitions[assay.transitions[j]];
        const double corrected = run.correction.isIdentity() ? tr.product_mz : run.correction.apply(tr.product_mz);
        if (j < assay.detecting)
        {
          at.fragments[j].assign(fragments[j].intensity.begin(), fragments[j].intensity.end());
          at.library_intensities.push_back(tr.library_intensity);
          at.fragment_mz.push_back(corrected);
          in.ions.fragment_charges.push_back(tr.fragment_charge);
        }
        else
        {
          in.identifying_mz.push_back(corrected);
          in.identifying.push_back(&fragments[j]);
        }
      }
      at.ms1_isotopes = std::move(isotopes);
      at.ms1_isotopes.resize(ms1 ? static_cast<std::size_t>(run.ms1_isotopes) : 0);
      for (std::size_t iso = 0; iso < at.ms1_isotopes.size(); ++iso)
        interpolateTrace(ms1[iso].rt, ms1[iso].intensity, at.rt, at.ms1_isotopes[iso]);
      in.ions.further_mz = in.identifying_mz;
      in.ions.precursor_mz = run.correction.isIdentity() ? at.precursor_mz : run.correction.apply(at.precursor_mz);
      if (run.pasef && run.ms2.im_extraction_window >= 0)
        in.ions.ms2_mobility = {run.mobilityOf(c), run.ms2.im_extraction_window / 2.0};
      if (run.use_ms1_im && run.pasef && run.ms1.im_extraction_window >= 0)
        in.ions.ms1_mobility = {run.mobilityOf(c), run.ms1.im_extraction_window / 2.0};
    }

    // What the units of one worker reuse, one unit after the other: the traces, one assay's input
    // and the apex spectra.
    struct UnitBuffers
    {
      std::vector<ChromatogramExtractor::Trace> extracted, primary, ms1_traces, ms1_flanks, wide, wide_ms1;
      AssayInput in;
      ApexSpectrumScoring::Spectra spectra;
    };

    // Scores `groups` of one assay into `result`; the first peak group's mobilograms go to
    // `mobilograms` when given and asked for. `spectra` holds the apex spectra.
    void scoreGroups(const RunContext& run, Glimra::ISpectrumAccess& access, Glimra::ISpectrumAccess* ms1_access,
                     const Assay& assay, AssayInput& in, const std::vector<PeakGroupPicker::PeakGroup>& groups,
                     GlimraWorkflow::ScoredAssay& result, std::vector<Mobilogram>* mobilograms,
                     ApexSpectrumScoring::Spectra& spectra)
    {
      const auto& c = run.library.compounds[assay.compound];
      FeatureScorer::AssayTraces& at = in.at;
      for (const auto& group : groups)
      {
        ApexSpectrumScoring::fill(at, in.ions, group.apex_rt, run.settings.spectrum, access,
                                  run.use_ms1 ? ms1_access : nullptr, spectra);
        const CombinedSpectrum& apex_spectrum = spectra.fragments;
        if (run.im_scores)
        {
          std::vector<double> halves;
          for (const double mz : at.fragment_mz) halves.push_back(halfWidth(run.ms2, mz));
          AssayMobilograms::fill(at, {run.mobilityOf(c), run.ms2.im_extraction_window, halves, in.ions.precursor_mz,
                                      halfWidth(run.ms1, in.ions.precursor_mz)},
                                 group, access, run.use_ms1 ? ms1_access : nullptr);
        }
        result.features.push_back(FeatureScorer::score(at, group, run.inverse.apply(group.apex_rt), run.settings));
        for (std::size_t j = 0; j < in.identifying_mz.size(); ++j)
        {
          const double ppm =
            SpectrumScores::peakAt(apex_spectrum, in.identifying_mz[j], run.settings.spectrum).mz_error_ppm;
          const auto& trace = *in.identifying[j];
          result.features.back().transitions.push_back(FeatureScorer::scoreTransition(
            at, group, interpolateTrace(trace.rt, trace.intensity, at.rt), ppm, run.settings));
        }
        const double c_im = run.mobilityOf(c);
        if (run.pasef && c_im >= 0) result.features.back().exp_im = c_im;
        if (mobilograms && run.mobilograms && result.features.size() == 1)
        {
          const bool windowed = c_im >= 0 && run.ms2.im_extraction_window > 0;
          const double im_low = windowed ? c_im - run.ms2.im_extraction_window / 2.0 : 1.0;
          const double im_high = windowed ? c_im + run.ms2.im_extraction_window / 2.0 : 0.0;
          for (std::size_t j = 0; j < assay.transitions.size(); ++j)
          {
            const double mz = j < assay.detecting ? at.fragment_mz[j] : in.identifying_mz[j - assay.detecting];
            auto trace = ChromatogramExtractor::mobilogram(access, group.apex_rt, mz, halfWidth(run.ms2, mz), im_low,
                                                           im_high, 50);
            if (!trace.rt.empty()) mobilograms->push_back({assay.transitions[j], group.apex_rt, std::move(trace)});
          }
        }
      }
    }

    // A unit's traces: per assay its targets' from first[k] on as extracted (over the second look's
    // window too, where it may look; exactly over it where wide_only[k]) and its precursor
    // isotopes' in the first window from first_ms1[k] on.
    struct FirstWindow
    {
      const std::vector<ChromatogramExtractor::Trace>& extracted;
      const std::vector<ChromatogramExtractor::Trace>& ms1_traces;
      const std::vector<std::size_t>& first;
      const std::vector<std::size_t>& first_ms1;
      const std::vector<char>& wide_only;
    };

    // A trace over the left flank, the first window and the right flank, joined.
    void join(const ChromatogramExtractor::Trace* left, const ChromatogramExtractor::Trace& middle,
              const ChromatogramExtractor::Trace* right, ChromatogramExtractor::Trace& out)
    {
      for (const auto* part : {left, &middle, right})
      {
        if (!part) continue;
        out.rt.insert(out.rt.end(), part->rt.begin(), part->rt.end());
        out.intensity.insert(out.intensity.end(), part->intensity.begin(), part->intensity.end());
      }
    }

    constexpr std::size_t NO_FLANK = static_cast<std::size_t>(-1);

    // The precursor targets of the flanks on either side of the first windows of the unit's
    // assays `looked` (positions in `window_assays`): per assay and side (left, right) where its
    // flank's targets start (NO_FLANK: an empty flank). The first window holds the spectra in
    // [centre - half, centre + half].
    struct Flanks
    {
      std::vector<ChromatogramExtractor::Target> ms1_targets;
      std::vector<std::array<std::size_t, 2>> first_ms1;
    };

    Flanks flanksOf(const RunContext& run, const std::size_t* window_assays, const std::vector<std::size_t>& looked,
                    const std::vector<double>& centres, const std::vector<double>& windows)
    {
      constexpr double INF = std::numeric_limits<double>::infinity();
      Flanks f;
      f.first_ms1.resize(looked.size());
      for (std::size_t i = 0; i < looked.size(); ++i)
      {
        const std::size_t k = looked[i];
        const auto [low, high] = SecondLook::range(centres[k], windows[k]);
        const double half = windows[k] / 2.0;
        const std::array<std::pair<double, double>, 2> sides = {
          std::pair(low, std::nextafter(centres[k] - half, -INF)),
          std::pair(std::nextafter(centres[k] + half, INF), high)};
        for (std::size_t side = 0; side < 2; ++side)
        {
          const auto [from, to] = sides[side];
          f.first_ms1[i][side] = from <= to ? f.ms1_targets.size() : NO_FLANK;
          if (from <= to) appendPrecursorTargets(run, run.assays[window_assays[k]], from, to, f.ms1_targets);
        }
      }
      return f;
    }

    // `count` traces over the wider window into `wide`: the first window's from `middle` on,
    // joined with the flanks' (`first`: where they start in `flanks`).
    void widened(const std::vector<ChromatogramExtractor::Trace>& flanks, const std::array<std::size_t, 2>& first,
                 const ChromatogramExtractor::Trace* middle, std::size_t count,
                 std::vector<ChromatogramExtractor::Trace>& wide)
    {
      wide.resize(count);
      for (std::size_t j = 0; j < count; ++j)
      {
        wide[j].rt.clear();
        wide[j].intensity.clear();
        join(first[0] == NO_FLANK ? nullptr : &flanks[first[0] + j], middle[j],
             first[1] == NO_FLANK ? nullptr : &flanks[first[1] + j], wide[j]);
      }
    }

    // The `count` traces of the unit's assay k over the second look's window [range.first,
    // range.second]: as extracted where that was their range, else cut into `wide`.
    const ChromatogramExtractor::Trace* wideTraces(const FirstWindow& first, std::size_t k, std::size_t count,
                                                   std::pair<double, double> range,
                                                   std::vector<ChromatogramExtractor::Trace>& wide)
    {
      if (first.wide_only[k]) return &first.extracted[first.first[k]];
      wide.resize(count);
      for (std::size_t j = 0; j < count; ++j) within(first.extracted[first.first[k] + j], range.first, range.second, wide[j]);
      return wide.data();
    }

    // The second look (SecondLook.h) of the unit's assays `looked` (positions in `window_assays`):
    // their traces over the wider window (extracted with the first window's, in the same pass
    // over the window's spectra), and the convincing peak groups there outside the first window,
    // scored into `scored`. The precursor's flanks are extracted in one more pass over the MS1
    // spectra, only for the assays with such peak groups, unless the picker reads the precursor
    // traces.
    void secondLook(const RunContext& run, Glimra::ISpectrumAccess& access, Glimra::ISpectrumAccess* ms1_access,
                    const std::size_t* window_assays, const std::vector<std::size_t>& looked,
                    const std::vector<double>& expected, const std::vector<double>& centres,
                    const std::vector<double>& windows, const FirstWindow& first,
                    std::vector<GlimraWorkflow::ScoredAssay>& scored, UnitBuffers& buffers)
    {
      if (looked.empty()) return;
      const bool ms1_for_picking = run.use_ms1 && run.picker.settings().use_precursors;
      const std::size_t isotopes = run.use_ms1 ? static_cast<std::size_t>(run.ms1_isotopes) : 0;
      Flanks flanks;
      if (ms1_for_picking) flanks = flanksOf(run, window_assays, looked, centres, windows);
      if (ms1_for_picking)
        ChromatogramExtractor::extract(*ms1_access, flanks.ms1_targets, run.ms1, run.correction, buffers.ms1_flanks);
      AssayInput& in = buffers.in;
      // The assays with candidates (positions in `looked`) and their candidates, to be scored.
      std::vector<std::pair<std::size_t, std::vector<PeakGroupPicker::PeakGroup>>> found;
      for (std::size_t i = 0; i < looked.size(); ++i)
      {
        const std::size_t k = looked[i];
        const Assay& assay = run.assays[window_assays[k]];
        const auto* wide =
          wideTraces(first, k, assay.transitions.size(), SecondLook::range(centres[k], windows[k]), buffers.wide);
        if (ms1_for_picking)
          widened(buffers.ms1_flanks, flanks.first_ms1[i], &first.ms1_traces[first.first_ms1[k]], isotopes,
                  buffers.wide_ms1);
        assayInput(run, assay, wide, ms1_for_picking ? buffers.wide_ms1.data() : nullptr, expected[k], in);
        auto groups =
          SecondLook::candidates(in.at, run.picker.pick(in.at.rt, in.at.fragments, in.at.ms1_isotopes), centres[k],
                                 windows[k]);
        if (groups.empty()) continue;
        if (run.use_ms1 && !ms1_for_picking) found.emplace_back(i, std::move(groups));
        else scoreGroups(run, access, ms1_access, assay, in, groups, scored[k], nullptr, buffers.spectra);
      }
      if (found.empty()) return;
      std::vector<std::size_t> with_candidates;
      for (const auto& [i, groups] : found) with_candidates.push_back(looked[i]);
      const Flanks precursor = flanksOf(run, window_assays, with_candidates, centres, windows);
      ChromatogramExtractor::extract(*ms1_access, precursor.ms1_targets, run.ms1, run.correction, buffers.ms1_flanks);
      for (std::size_t n = 0; n < found.size(); ++n)
      {
        const auto& [i, groups] = found[n];
        const std::size_t k = looked[i];
        const Assay& assay = run.assays[window_assays[k]];
        const auto* wide =
          wideTraces(first, k, assay.transitions.size(), SecondLook::range(centres[k], windows[k]), buffers.wide);
        widened(buffers.ms1_flanks, precursor.first_ms1[n], &first.ms1_traces[first.first_ms1[k]], isotopes,
                buffers.wide_ms1);
        assayInput(run, assay, wide, buffers.wide_ms1.data(), expected[k], in);
        scoreGroups(run, access, ms1_access, assay, in, groups, scored[k], nullptr, buffers.spectra);
      }
    }

    // Extracts the traces of `count` assays of one window in one pass over its spectra and
    // scores their peak groups; the assays without a convincing one get a second look. Nearly
    // every assay without its peptide gets one, so the pass extracts the second look's wider
    // window of every assay that may get it (SecondLook::wanted), rather than its flanks in one
    // more pass; each point of a trace is the same whichever window asks for it.
    UnitResult scoreUnit(const RunContext& run, Glimra::ISpectrumAccess& access, Glimra::ISpectrumAccess* ms1_access,
                         const std::size_t* window_assays, std::size_t count, UnitBuffers& buffers)
    {
      UnitResult out;
      std::vector<ChromatogramExtractor::Target> targets, ms1_targets;
      std::vector<std::size_t> first_target(count), first_ms1(count);
      std::vector<char> wide_only(count, 0); // extracted over the second look's window exactly
      std::vector<double> expected(count), centres(count), windows(count); // centres: of the RT windows
      std::vector<std::pair<double, double>> written(count); // the RT range of the chromatograms written out
      const bool whole = run.ms2.rt_extraction_window < 0;
      for (std::size_t k = 0; k < count; ++k)
      {
        const Assay& assay = run.assays[window_assays[k]];
        expected[k] = run.trafo.apply(run.library.compounds[assay.compound].rt);
        windows[k] = run.ms2.rtWindowAt(expected[k]);
        centres[k] = run.ms2.rtWindowCentreAt(expected[k]);
        // The extra window pads only the chromatograms written out; picking and scoring see the
        // primary window (primaryWindow below), and so do the precursor traces.
        const double half = windows[k] / 2.0;
        const double written_half = half + (run.chromatograms ? run.ms2.extra_rt_extraction_window / 2.0 : 0.0);
        written[k] = {centres[k] - written_half, centres[k] + written_half};
        auto [low, high] = written[k];
        if (!whole && assay.detecting >= 2)
        {
          const auto wide = SecondLook::range(centres[k], windows[k]);
          low = std::min(low, wide.first);
          high = std::max(high, wide.second);
          wide_only[k] = low == wide.first && high == wide.second;
        }
        first_target[k] = targets.size();
        first_ms1[k] = ms1_targets.size();
        appendTargets(run, assay, whole ? 0.0 : low, whole ? -1.0 : high, targets);
        appendPrecursorTargets(run, assay, whole ? 0.0 : centres[k] - half, whole ? -1.0 : centres[k] + half,
                               ms1_targets);
      }
      const auto& extracted = buffers.extracted;
      ChromatogramExtractor::extract(access, targets, run.ms2, run.correction, buffers.extracted);
      if (!whole) primaryWindow(extracted, targets.size(), first_target, centres, windows, buffers.primary);
      const auto& traces = whole ? extracted : buffers.primary;
      const auto& ms1_traces = buffers.ms1_traces;
      if (run.use_ms1) ChromatogramExtractor::extract(*ms1_access, ms1_targets, run.ms1, run.correction, buffers.ms1_traces);

      std::vector<GlimraWorkflow::ScoredAssay>& scored = out.scored;
      std::vector<std::size_t> looked;
      for (std::size_t k = 0; k < count; ++k)
      {
        const Assay& assay = run.assays[window_assays[k]];
        if (run.chromatograms)
        {
          for (std::size_t j = 0; j < assay.transitions.size(); ++j)
          {
            const auto& tr = run.library.transitions[assay.transitions[j]];
            MSChromatogram chrom;
            chrom.setNativeID(tr.transition_name);
            chrom.getPrecursor().setMZ(tr.precursor_mz);
            chrom.getProduct().setMZ(tr.product_mz);
            const auto& trace = extracted[first_target[k] + j];
            for (std::size_t i = 0; i < trace.rt.size(); ++i)
              if (whole || inRange(trace.rt[i], written[k].first, written[k].second))
                chrom.push_back(ChromatogramPeak(trace.rt[i], trace.intensity[i]));
            out.chromatograms.push_back(std::move(chrom));
          }
        }
        AssayInput& in = buffers.in;
        assayInput(run, assay, &traces[first_target[k]], run.use_ms1 ? &ms1_traces[first_ms1[k]] : nullptr, expected[k],
                   in);
        GlimraWorkflow::ScoredAssay result;
        result.compound = assay.compound;
        result.transitions = assay.transitions;
        const auto groups = run.picker.pick(in.at.rt, in.at.fragments, in.at.ms1_isotopes);
        if (SecondLook::wanted(in.at, groups, windows[k])) looked.push_back(k);
        scoreGroups(run, access, ms1_access, assay, in, groups, result, &out.mobilograms, buffers.spectra);
        scored.push_back(std::move(result));
        out.chromatograms_end.push_back(out.chromatograms.size());
        out.mobilograms_end.push_back(out.mobilograms.size());
      }
      secondLook(run, access, ms1_access, window_assays, looked, expected, centres, windows,
                 {extracted, ms1_traces, first_target, first_ms1, wide_only}, scored, buffers);
      return out;
    }

    // The results of a window's units as one, its assays in library order (by compound, the
    // order assignWindows gives), each with its chromatograms and mobilograms.
    UnitResult inLibraryOrder(std::vector<UnitResult>&& parts)
    {
      struct Place
      {
        std::size_t compound, part, k;
      };
      std::vector<Place> places;
      for (std::size_t p = 0; p < parts.size(); ++p)
        for (std::size_t k = 0; k < parts[p].scored.size(); ++k) places.push_back({parts[p].scored[k].compound, p, k});
      std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) { return a.compound < b.compound; });
      UnitResult out;
      out.scored.reserve(places.size());
      for (const Place& place : places)
      {
        UnitResult& part = parts[place.part];
        out.scored.push_back(std::move(part.scored[place.k]));
        const auto from = [&](const std::vector<std::size_t>& ends) { return place.k ? ends[place.k - 1] : 0; };
        std::move(part.chromatograms.begin() + static_cast<std::ptrdiff_t>(from(part.chromatograms_end)),
                  part.chromatograms.begin() + static_cast<std::ptrdiff_t>(part.chromatograms_end[place.k]),
                  std::back_inserter(out.chromatograms));
        std::move(part.mobilograms.begin() + static_cast<std::ptrdiff_t>(from(part.mobilograms_end)),
                  part.mobilograms.begin() + static_cast<std::ptrdiff_t>(part.mobilograms_end[place.k]),
                  std::back_inserter(out.mobilograms));
      }
      return out;
    }

    // Bytes of the peak arrays of a window held in memory.
    std::uint64_t spectraBytes(Glimra::ISpectrumAccess& access)
    {
      std::uint64_t bytes = 0;
      for (std::size_t i = 0; i < access.getNrSpectra(); ++i)
      {
        for (const auto& array : access.getSpectrumById(static_cast<int>(i))->binary_data_arrays)
          bytes += 64 + array->data.size() * sizeof(double);
      }
      return bytes;
    }

    // Automatic: as many windows as fit a share of the free memory, sized by the first one with
    // assays, which is read into `in_memory` for that (0: no window has assays).
    std::size_t automaticWindowLimit(const std::vector<Glimra::SwathMap>& maps, const std::vector<std::size_t>& ms2_maps,
                                     const std::vector<std::size_t>& sizes,
                                     std::vector<Glimra::SpectrumAccessPtr>& in_memory)
    {
      const auto first = std::find_if(sizes.begin(), sizes.end(), [](std::size_t n) { return n > 0; });
      if (first == sizes.end()) return 0;
      const std::size_t w = static_cast<std::size_t>(first - sizes.begin());
      in_memory[w] = Glimra::SpectrumAccessZelvorInMemory::inMemory(maps[ms2_maps[w]].sptr);
      return ExtractionSchedule::windowsFittingMemory(spectraBytes(*in_memory[w]));
    }

    // Where a run's results go: the traces to their consumers (null: none written), the scored
    // assays to exactly one of the sinks.
    struct ResultSinks
    {
      Interfaces::IMSDataConsumer* chromatograms;
      MobilogramParquetConsumer* mobilograms;
      const GlimraWorkflow::AssaySink* assay_sink;
      const GlimraWorkflow::RecordSink* record_sink;
    };

    // The streamed extraction of the MS2 windows: workers take the tasks of the schedule (reading
    // a window into memory, or extracting and scoring a unit); a window's results go to the writer
    // when it and every window before it are done, in window order, and a writer thread hands them
    // to the sinks one window at a time. A failure stops every worker; the assays below the lowest
    // failing unit that had not run are then run on the calling thread, so the failure reported is
    // that of the lowest failing assay (windows in order, a window's assays in the order of its
    // units), whatever the thread count (a writer's failure comes first).
    class WindowStream
    {
    public:
      // Where a worker was when it failed; a window's reading comes before its first assay.
      struct FailurePoint
      {
        std::size_t window = 0;
        std::size_t assay = 0;
        bool reading = false;
        bool operator<(const FailurePoint& other) const
        {
          return std::tie(window, assay, other.reading) < std::tie(other.window, other.assay, reading);
        }
      };

      // `in_memory` holds the windows already read into memory (per MS2 window) and receives the
      // ones the schedule reads; `ms1_source` is the MS1 map in memory (null without MS1).
      WindowStream(const RunContext& run, const std::vector<Glimra::SwathMap>& maps,
                   const std::vector<std::size_t>& ms2_maps, const std::vector<std::vector<std::size_t>>& per_window,
                   const std::vector<std::size_t>& sizes, std::vector<Glimra::SpectrumAccessPtr>& in_memory,
                   const Glimra::SpectrumAccessPtr& ms1_source, ExtractionSchedule& schedule,
                   const ProgressLogger& progress, const ResultSinks& sinks)
        : run_(run), maps_(maps), ms2_maps_(ms2_maps), per_window_(per_window), sizes_(sizes), in_memory_(in_memory),
          ms1_source_(ms1_source), schedule_(schedule), progress_(progress), sinks_(sinks),
          window_results_(ms2_maps.size()), window_done_(ms2_maps.size(), 0), ran_(ms2_maps.size())
      {
      }

      // Runs the workers on `threads` threads and the writer beside them; rethrows the writer's
      // failure, else the lowest worker's.
      void run(unsigned threads)
      {
        std::thread writer([this]() { write_(); });
        parallelFor(threads, [this](std::size_t) { work_(); }, {threads});
        {
          std::lock_guard<std::mutex> lock(mutex_);
          extraction_over_ = true;
          if (failure_) to_write_.clear(); // the writer stops after the window it is writing
        }
        results_ready_.notify_all();
        writer.join();
        if (write_failure_) std::rethrow_exception(write_failure_);
        if (failure_)
        {
          runUnrunBelowFailure_();
          std::rethrow_exception(failure_);
        }
      }

    private:
      // Hands one window's results to the sinks.
      void emit_(std::vector<UnitResult>& results)
      {
        std::vector<GlimraWorkflow::ScoredAssay> batch;
        for (auto& unit : results)
        {
          if (sinks_.chromatograms)
            for (auto& chrom : unit.chromatograms) sinks_.chromatograms->consumeChromatogram(chrom);
          if (sinks_.mobilograms)
          {
            for (const auto& m : unit.mobilograms)
            {
              const auto& tr = run_.library.transitions[m.transition];
              sinks_.mobilograms->consumeMobilogram(tr.transition_name, tr.precursor_mz, tr.product_mz, m.rt,
                                                    m.trace.rt, m.trace.intensity);
            }
          }
          if (sinks_.record_sink)
          {
            if (!unit.records.empty()) (*sinks_.record_sink)(std::move(unit.records));
          }
          else
          {
            batch.insert(batch.end(), std::make_move_iterator(unit.scored.begin()),
                         std::make_move_iterator(unit.scored.end()));
          }
        }
        results.clear();
        if (sinks_.assay_sink) (*sinks_.assay_sink)(std::move(batch));
      }

      // Called under the lock when a window is done: it and the done windows after it, up to the
      // first one not done, go to the writer.
      void handOn_()
      {
        while (next_to_write_ < window_done_.size() && (window_done_[next_to_write_] || sizes_[next_to_write_] == 0))
        {
          auto& parts = window_results_[next_to_write_];
          if (!parts.empty())
          {
            std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            std::vector<UnitResult> results;
            for (auto& part : parts) results.push_back(std::move(part.second));
            parts = {};
            to_write_.emplace_back(next_to_write_, std::move(results));
          }
          ++next_to_write_;
        }
        results_ready_.notify_one();
      }

      // The writer thread.
      void write_()
      {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;)
        {
          results_ready_.wait(lock, [&] { return !to_write_.empty() || extraction_over_; });
          if (to_write_.empty()) return;
          auto [window, results] = std::move(to_write_.front());
          to_write_.pop_front();
          lock.unlock();
          try
          {
            emit_(results);
          }
          catch (...)
          {
            lock.lock();
            write_failure_ = std::current_exception();
            stop_ = true;
            work_changed_.notify_all();
            return;
          }
          lock.lock();
          schedule_.written(window);
          work_changed_.notify_all();
        }
      }

      // Reads window `w` into memory, on this thread: the other workers are busy with the windows
      // before it. Called and returns under `lock`.
      void convert_(std::unique_lock<std::mutex>& lock, std::size_t w)
      {
        Glimra::SpectrumAccessPtr converted = in_memory_[w];
        lock.unlock();
        if (!converted)
          converted = Glimra::SpectrumAccessZelvorInMemory::inMemory(maps_[ms2_maps_[w]].sptr, 1u);
        lock.lock();
        in_memory_[w] = std::move(converted);
        schedule_.converted(w);
        work_changed_.notify_all();
      }

      // Extracts and scores `unit`; after a window's last unit, puts the window's results in
      // library order and hands them on. Called and returns under `lock`.
      void extract_(std::unique_lock<std::mutex>& lock, const ExtractionSchedule::Unit& unit, UnitBuffers& buffers)
      {
        const auto& source = in_memory_[unit.window] ? in_memory_[unit.window] : maps_[ms2_maps_[unit.window]].sptr;
        auto access = source->lightClone();
        lock.unlock();
        const auto ms1_access = run_.use_ms1 ? ms1_source_->lightClone() : nullptr;
        UnitResult result = scoreUnit(run_, *access, ms1_access.get(), per_window_[unit.window].data() + unit.begin,
                                      unit.end - unit.begin, buffers);
        access.reset();
        lock.lock();
        assays_done_ += static_cast<std::int64_t>(unit.end - unit.begin);
        ran_[unit.window].emplace_back(unit.begin, unit.end);
        progress_.setProgress(assays_done_);
        window_results_[unit.window].emplace_back(unit.begin, std::move(result));
        const bool window_complete = schedule_.unitDone(unit);
        work_changed_.notify_all();
        if (!window_complete) return;
        Glimra::SpectrumAccessPtr finished = std::move(in_memory_[unit.window]);
        auto parts = std::move(window_results_[unit.window]);
        window_results_[unit.window] = {};
        lock.unlock();
        // The window's spectra are freed outside the lock; a window read for the extraction alone
        // (not the run's own) leaves its pages to the system, not to the next window.
        if (finished)
        {
          const bool last_holder = finished.use_count() == 1;
          finished.reset();
          if (last_holder) FreedMemory::returnToSystem();
        }
        std::vector<UnitResult> units;
        for (auto& part : parts) units.push_back(std::move(part.second));
        UnitResult window = inLibraryOrder(std::move(units));
        // Records and their score columns are made here, on the extraction's threads, rather than
        // by the writer.
        if (sinks_.record_sink)
          window.records = GRZFeatureBatch(GlimraWorkflow::toRecords(std::move(window.scored), run_.library));
        lock.lock();
        window_results_[unit.window].emplace_back(0, std::move(window));
        window_done_[unit.window] = 1;
        handOn_();
        work_changed_.notify_all();
      }

      // One worker: tasks until the schedule is finished or a failure stops the run. `at` is the
      // task under way: (window, first assay), a window's reading before its first assay.
      void workOn_(FailurePoint& at)
      {
        UnitBuffers buffers;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;)
        {
          if (stop_) return;
          const auto task = schedule_.next();
          if (task.kind == ExtractionSchedule::Task::Finished) return;
          if (task.kind == ExtractionSchedule::Task::Wait)
          {
            work_changed_.wait(lock);
            continue;
          }
          if (task.kind == ExtractionSchedule::Task::Convert)
          {
            at = {task.window, 0, true};
            convert_(lock, task.window);
            continue;
          }
          at = {task.unit.window, task.unit.begin, false};
          extract_(lock, task.unit, buffers);
        }
      }

      void work_()
      {
        FailurePoint at;
        try
        {
          workOn_(at);
        }
        catch (...)
        {
          std::lock_guard<std::mutex> lock(mutex_);
          if (!failure_ || at < failed_at_)
          {
            failure_ = std::current_exception();
            failed_at_ = at;
          }
          stop_ = true;
          work_changed_.notify_all();
        }
      }

      // After a failure: the assays below it that no worker ran, in order, on this thread (their
      // results are dropped). The first of them to fail replaces the failure.
      void runUnrunBelowFailure_()
      {
        for (std::size_t w = 0; w <= failed_at_.window && w < per_window_.size(); ++w)
        {
          const std::size_t end = w < failed_at_.window ? sizes_[w] : failed_at_.assay;
          std::sort(ran_[w].begin(), ran_[w].end());
          std::size_t from = 0;
          for (std::size_t r = 0; r <= ran_[w].size() && from < end; ++r)
          {
            const std::size_t to = std::min(end, r < ran_[w].size() ? ran_[w][r].first : end);
            if (to > from) runAside_(w, from, to);
            if (r < ran_[w].size()) from = std::max(from, ran_[w][r].second);
          }
        }
      }

      void runAside_(std::size_t window, std::size_t begin, std::size_t end)
      {
        const auto access = maps_[ms2_maps_[window]].sptr->lightClone();
        const auto ms1_access = run_.use_ms1 ? ms1_source_->lightClone() : nullptr;
        UnitBuffers buffers;
        scoreUnit(run_, *access, ms1_access.get(), per_window_[window].data() + begin, end - begin, buffers);
      }

      const RunContext& run_;
      const std::vector<Glimra::SwathMap>& maps_;
      const std::vector<std::size_t>& ms2_maps_;
      const std::vector<std::vector<std::size_t>>& per_window_;
      const std::vector<std::size_t>& sizes_;
      std::vector<Glimra::SpectrumAccessPtr>& in_memory_;
      const Glimra::SpectrumAccessPtr& ms1_source_;
      ExtractionSchedule& schedule_;
      const ProgressLogger& progress_;
      const ResultSinks sinks_;

      std::mutex mutex_;
      std::condition_variable work_changed_, results_ready_;
      std::vector<std::vector<std::pair<std::size_t, UnitResult>>> window_results_;
      std::vector<char> window_done_;
      std::deque<std::pair<std::size_t, std::vector<UnitResult>>> to_write_;
      std::size_t next_to_write_ = 0;
      bool extraction_over_ = false, stop_ = false;
      std::exception_ptr failure_, write_failure_;
      FailurePoint failed_at_;                                   // of failure_
      std::vector<std::vector<std::pair<std::size_t, std::size_t>>> ran_; // per window, assays [begin, end) extracted
      std::int64_t assays_done_ = 0;
    };
  } // namespace

  GlimraWorkflow::GlimraWorkflow(const Options& options)
    : enable_ms1_(options.enable_ms1), use_ms1_im_(options.use_ms1_im),
      matching_window_only_(options.matching_window_only), pasef_(options.pasef),
      chromatogram_only_(options.chromatogram_only), keep_low_quality_(options.keep_low_quality),
      threads_(options.outer_loop_threads)
  {
  }

  PeakGroupPicker::Settings GlimraWorkflow::pickerSettings_(const Param& scoring) const
  {
    PeakGroupPicker::Settings settings = PeakGroupPicker::fromParam(scoring);
    if (keep_low_quality_) settings.minimal_quality = -std::numeric_limits<double>::infinity();
    return settings;
  }

  std::vector<GlimraWorkflow::ScoredAssay> GlimraWorkflow::performExtraction(const Input& input)
  {
    std::vector<ScoredAssay> all;
    const AssaySink collect = [&all](std::vector<ScoredAssay>&& batch) {
      all.insert(all.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    };
    extractStreaming_(input, ExtractionBatching(), &collect, nullptr);
    return all;
  }

  void GlimraWorkflow::performExtraction(const Input& input, const ExtractionBatching& batching, const RecordSink& sink)
  {
    extractStreaming_(input, batching, nullptr, &sink);
  }

  void GlimraWorkflow::extractStreaming_(const Input& input, const ExtractionBatching& batching,
                                         const AssaySink* assay_sink, const RecordSink* record_sink)
  {
    const auto& maps = input.maps;
    const auto& trafo = input.trafo;
    const auto& ms2 = input.ms2;
    const auto& ms1 = input.ms1;
    const Param& scoring = input.scoring;
    const auto& library = input.library;
    Interfaces::IMSDataConsumer* const chromatograms = input.chromatograms;
    const int ms1_isotopes = input.ms1_isotopes;
    const auto& correction = input.correction;
    const std::vector<std::size_t>* const only_compounds = input.only_compounds;
    MobilogramParquetConsumer* const mobilograms = input.mobilograms;
    if (chromatogram_only_)
    {
      auto assays = extractFromChromatograms_(maps, trafo, ms2, scoring, library, only_compounds);
      if (assay_sink) (*assay_sink)(std::move(assays));
      else (*record_sink)(GRZFeatureBatch(toRecords(std::move(assays), library)));
      return;
    }
    const ScoreSettings settings = ScoreSettings::fromParam(scoring);
    const std::vector<Assay> assays = ExtractionAssays::buildAssays(library, settings.uis);
    std::vector<char> wanted(assays.size(), only_compounds ? 0 : 1);
    if (only_compounds)
      for (std::size_t c : *only_compounds) wanted[c] = 1;
    std::vector<std::size_t> ms2_maps;
    const Glimra::SwathMap* ms1_map = nullptr;
    for (std::size_t m = 0; m < maps.size(); ++m)
    {
      if (maps[m].ms1) ms1_map = &maps[m];
      else ms2_maps.push_back(m);
    }
    auto per_window = ExtractionAssays::assignWindows(maps, ms2_maps, assays, wanted, library, input.ion_mobility, ms2, pasef_);
    ExtractionAssays::byExpectedRt(per_window, assays, library, trafo, ms2);

    TransformationDescription inverse = trafo;
    inverse.invert();
    const PeakGroupPicker picker(pickerSettings_(scoring));
    const bool use_ms1 = enable_ms1_ && ms1_map != nullptr && ms1_isotopes > 0;
    // Ion-mobility scores on diaPASEF data when the scoring asks for them.
    const bool im_scores = pasef_ && settings.ion_mobility;
    const RunContext run{library,     assays,      trafo,   inverse, ms2, ms1, correction, picker, settings,
                         ms1_isotopes, use_ms1,    use_ms1_im_, pasef_, chromatograms != nullptr,
                         mobilograms != nullptr, im_scores, input.ion_mobility};
    const unsigned threads = threads_ > 0 ? static_cast<unsigned>(threads_) : ThreadBudget::threads();

    // Maps held in memory are already in the extraction's own form. Others (cached or on disc):
    // the MS1 map, which every window reads, is read into that form once; MS2 windows that
    // several units read are too, one at a time by one worker while the others extract
    // (ExtractionSchedule.h), so that memory holds about one window per thread.
    std::vector<Glimra::SpectrumAccessPtr> in_memory(ms2_maps.size());
    const Glimra::SpectrumAccessPtr ms1_source =
      use_ms1 ? Glimra::SpectrumAccessZelvorInMemory::inMemory(ms1_map->sptr) : nullptr;

    std::vector<std::size_t> sizes;
    for (const auto& window : per_window) sizes.push_back(window.size());
    const std::size_t window_limit = batching.load_into_memory && batching.max_concurrent_windows <= 0
                                       ? automaticWindowLimit(maps, ms2_maps, sizes, in_memory)
                                       : 0;
    ExtractionSchedule schedule(sizes, batching, threads, window_limit);

    std::int64_t total_assays = 0;
    for (const std::size_t n : sizes) total_assays += static_cast<std::int64_t>(n);
    startProgress(0, total_assays, "extracting and scoring");
    WindowStream stream(run, maps, ms2_maps, per_window, sizes, in_memory, ms1_source, schedule, *this,
                        {chromatograms, mobilograms, assay_sink, record_sink});
    stream.run(threads);
    endProgress();
  }

} // namespace Zelvor
