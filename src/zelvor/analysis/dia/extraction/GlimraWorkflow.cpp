#include <zelvor/analysis/dia/extraction/GlimraWorkflow.h>

#include <zelvor/analysis/dia/extraction/AssayMobilograms.h>
#include <zelvor/analysis/dia/scoring/FeatureScorer.h>
#include <zelvor/analysis/dia/extraction/MRMMapping.h>
#include <zelvor/analysis/dia/scoring/PeakGroupPicker.h>
#include <zelvor/analysis/dia/runs/SpectrumAccessInMemory.h>
#include <zelvor/format/parquet/MobilogramParquetConsumer.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/Param.h>
#include <zelvor/base/StringUtils.h>
#include <zelvor/kernel/IMSDataConsumer.h>
#include <zelvor/kernel/MSChromatogram.h>
#include <zelvor/kernel/MSExperiment.h>
#include <zelvor/kernel/TransformationDescription.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <unordered_map>

#include <omp.h>

namespace Zelvor
{
  namespace
  {
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double C13_DELTA = 1.0033548378;

    struct Assay
    {
      std::size_t compound = 0;
      std::vector<std::size_t> transitions; // detecting ones first, then the identifying-only ones
      std::size_t detecting = 0;
    };

    std::vector<double> interpolate(const std::vector<double>& x, const std::vector<double>& y,
                                    const std::vector<double>& at)
    {
      std::vector<double> out(at.size(), 0.0);
      if (x.empty()) return out;
      for (std::size_t i = 0; i < at.size(); ++i)
      {
        auto it = std::lower_bound(x.begin(), x.end(), at[i]);
        if (it == x.begin()) out[i] = y.front();
        else if (it == x.end()) out[i] = y.back();
        else
        {
          const std::size_t k = static_cast<std::size_t>(it - x.begin());
          const double f = (at[i] - x[k - 1]) / std::max(x[k] - x[k - 1], 1e-12);
          out[i] = y[k - 1] + f * (y[k] - y[k - 1]);
        }
      }
      return out;
    }

    // ppm error and intensity of the most intense peak within the window around mz.
    std::pair<double, double> apexPeak(Glimra::ISpectrumAccess& access, double rt, double mz, double half_width)
    {
      const auto peak = ChromatogramExtractor::apexPeak(access, rt, mz, half_width);
      if (std::isnan(peak.mz)) return {NaN, 0.0};
      return {(peak.mz - mz) / mz * 1e6, peak.intensity};
    }

    double halfWidth(const ChromExtractParams& p, double mz)
    {
      return p.ppm ? mz * p.mz_extraction_window / 2.0 * 1e-6 : p.mz_extraction_window / 2.0;
    }
  } // namespace

  GlimraWorkflow::GlimraWorkflow(bool enable_ms1, bool use_ms1_im, bool matching_window_only, bool pasef,
                                 bool chromatogram_only, int outer_loop_threads)
    : enable_ms1_(enable_ms1), use_ms1_im_(use_ms1_im), matching_window_only_(matching_window_only), pasef_(pasef),
      chromatogram_only_(chromatogram_only), threads_(outer_loop_threads)
  {
  }

  std::vector<GlimraWorkflow::ScoredAssay> GlimraWorkflow::performExtraction(
    const std::vector<Glimra::SwathMap>& maps, const TransformationDescription& trafo, const ChromExtractParams& ms2,
    const ChromExtractParams& ms1, const Param& scoring, const Glimra::LightTargetedExperiment& library,
    Interfaces::IMSDataConsumer* chromatograms, int ms1_isotopes, const ChromatogramExtractor::MzCorrection& correction,
    const std::vector<std::size_t>* only_compounds, MobilogramParquetConsumer* mobilograms)
  {
    if (chromatogram_only_) return extractFromChromatograms_(maps, trafo, ms2, scoring, library, only_compounds);
    // Assays: the transitions of every compound, in library order.
    std::unordered_map<std::string, std::size_t> compound_index;
    for (std::size_t i = 0; i < library.compounds.size(); ++i) compound_index.emplace(library.compounds[i].id, i);
    std::vector<Assay> assays(library.compounds.size());
    for (std::size_t i = 0; i < assays.size(); ++i) assays[i].compound = i;
    for (std::size_t t = 0; t < library.transitions.size(); ++t)
    {
      auto it = compound_index.find(library.transitions[t].peptide_ref);
      if (it != compound_index.end()) assays[it->second].transitions.push_back(t);
    }
    // Identifying-only transitions take no part in picking; they are scored per peak group
    // when identifying-transition scores are asked for, and left out otherwise.
    const bool uis = scoring.exists("Scores:use_uis_scores") &&
                     scoring.getValue("Scores:use_uis_scores").toString() == "true";
    const bool im_scores = pasef_ && scoring.exists("Scores:use_ion_mobility_scores") &&
                           scoring.getValue("Scores:use_ion_mobility_scores").toString() == "true";
    for (auto& assay : assays)
    {
      auto detecting = [&](std::size_t t) { return library.transitions[t].isDetectingTransition(); };
      auto end = std::stable_partition(assay.transitions.begin(), assay.transitions.end(), detecting);
      assay.detecting = static_cast<std::size_t>(end - assay.transitions.begin());
      if (!uis) assay.transitions.erase(end, assay.transitions.end());
      if (assay.detecting == 0) assay.transitions.clear();
    }
    std::vector<char> wanted(assays.size(), only_compounds ? 0 : 1);
    if (only_compounds)
      for (std::size_t c : *only_compounds) wanted[c] = 1;

    // Windows: every assay goes to the window holding its precursor with the nearest centre.
    std::vector<std::size_t> ms2_maps;
    const Glimra::SwathMap* ms1_map = nullptr;
    for (std::size_t m = 0; m < maps.size(); ++m)
    {
      if (maps[m].ms1) ms1_map = &maps[m];
      else ms2_maps.push_back(m);
    }
    std::vector<std::vector<std::size_t>> per_window(ms2_maps.size());
    for (std::size_t a = 0; a < assays.size(); ++a)
    {
      if (!wanted[a] || assays[a].transitions.empty()) continue;
      const auto& c = library.compounds[a];
      const double prec = library.transitions[assays[a].transitions.front()].precursor_mz;
      std::size_t best = ms2_maps.size();
      double best_distance = std::numeric_limits<double>::max();
      for (std::size_t w = 0; w < ms2_maps.size(); ++w)
      {
        const auto& map = maps[ms2_maps[w]];
        if (prec < map.lower || prec >= map.upper - ms2.min_upper_edge_dist) continue;
        if (pasef_ && map.imLower >= 0 && map.imUpper >= 0 &&
            (c.drift_time < map.imLower || c.drift_time > map.imUpper))
          continue;
        const double d = std::abs(prec - map.center);
        if (d < best_distance)
        {
          best_distance = d;
          best = w;
        }
      }
      if (best < ms2_maps.size()) per_window[best].push_back(a);
    }

    TransformationDescription inverse = trafo;
    inverse.invert();
    const PeakGroupPicker picker(PeakGroupPicker::fromParam(scoring));
    const bool use_ms1 = enable_ms1_ && ms1_map != nullptr && ms1_isotopes > 0;

    std::vector<std::vector<ScoredAssay>> results(ms2_maps.size());
    std::vector<std::vector<MSChromatogram>> chroms(ms2_maps.size());
    struct Mobilogram
    {
      std::size_t transition;
      double rt;
      ChromatogramExtractor::Trace trace;
    };
    std::vector<std::vector<Mobilogram>> mobis(ms2_maps.size());
    std::exception_ptr failure;
    std::mutex failure_mutex;
    std::size_t done = 0;
    startProgress(0, static_cast<std::int64_t>(ms2_maps.size()), "extracting and scoring");
    const int threads = threads_ > 0 ? threads_ : omp_get_max_threads();

#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (std::size_t w = 0; w < ms2_maps.size(); ++w)
    {
      try
      {
        const auto& window_assays = per_window[w];
        if (window_assays.empty()) continue;
        const auto& map = maps[ms2_maps[w]];
        auto access = map.sptr->lightClone();
        std::shared_ptr<Glimra::ISpectrumAccess> ms1_access = use_ms1 ? ms1_map->sptr->lightClone() : nullptr;

        std::vector<ChromatogramExtractor::Target> targets, ms1_targets;
        std::vector<std::size_t> first_target(window_assays.size()), first_ms1(window_assays.size());
        std::vector<double> expected(window_assays.size());
        for (std::size_t k = 0; k < window_assays.size(); ++k)
        {
          const Assay& assay = assays[window_assays[k]];
          const auto& c = library.compounds[assay.compound];
          expected[k] = trafo.apply(c.rt);
          const double half = ms2.rt_extraction_window / 2.0 + ms2.extra_rt_extraction_window / 2.0;
          const bool whole = ms2.rt_extraction_window < 0;
          const double im = pasef_ && ms2.im_extraction_window >= 0 ? c.drift_time : -1.0;
          first_target[k] = targets.size();
          for (std::size_t t : assay.transitions)
          {
            targets.push_back({library.transitions[t].product_mz, whole ? 0.0 : expected[k] - half,
                               whole ? -1.0 : expected[k] + half, im});
          }
          first_ms1[k] = ms1_targets.size();
          if (use_ms1)
          {
            const double prec = library.transitions[assay.transitions.front()].precursor_mz;
            const int z = std::max(1, c.charge);
            const double ms1_im = use_ms1_im_ && pasef_ && ms1.im_extraction_window >= 0 ? c.drift_time : -1.0;
            for (int iso = 0; iso < ms1_isotopes; ++iso)
            {
              ms1_targets.push_back({prec + iso * C13_DELTA / z, whole ? 0.0 : expected[k] - half,
                                     whole ? -1.0 : expected[k] + half, ms1_im});
            }
          }
        }
        const auto traces = ChromatogramExtractor::extract(*access, targets, ms2, correction);
        std::vector<ChromatogramExtractor::Trace> ms1_traces;
        if (use_ms1) ms1_traces = ChromatogramExtractor::extract(*ms1_access, ms1_targets, ms1, correction);

        std::vector<ScoredAssay> scored;
        for (std::size_t k = 0; k < window_assays.size(); ++k)
        {
          const Assay& assay = assays[window_assays[k]];
          const auto& c = library.compounds[assay.compound];
          FeatureScorer::AssayTraces at;
          at.rt = traces[first_target[k]].rt;
          at.charge = std::max(1, c.charge);
          at.precursor_mz = library.transitions[assay.transitions.front()].precursor_mz;
          at.library_rt = c.rt;
          at.expected_rt = expected[k];
          std::vector<double> identifying_mz;
          for (std::size_t j = 0; j < assay.transitions.size(); ++j)
          {
            const auto& tr = library.transitions[assay.transitions[j]];
            const double corrected = correction.isIdentity() ? tr.product_mz : correction.apply(tr.product_mz);
            if (j < assay.detecting)
            {
              at.fragments.push_back(traces[first_target[k] + j].intensity);
              at.library_intensities.push_back(tr.library_intensity);
              at.fragment_mz.push_back(corrected);
            }
            else
            {
              identifying_mz.push_back(corrected);
            }
            if (chromatograms)
            {
              MSChromatogram chrom;
              chrom.setNativeID(tr.transition_name);
              chrom.getPrecursor().setMZ(tr.precursor_mz);
              chrom.getProduct().setMZ(tr.product_mz);
              const auto& trace = traces[first_target[k] + j];
              for (std::size_t i = 0; i < trace.rt.size(); ++i)
                chrom.push_back(ChromatogramPeak(trace.rt[i], trace.intensity[i]));
              chroms[w].push_back(std::move(chrom));
            }
          }
          if (use_ms1)
          {
            for (int iso = 0; iso < ms1_isotopes; ++iso)
            {
              const auto& tr = ms1_traces[first_ms1[k] + static_cast<std::size_t>(iso)];
              at.ms1_isotopes.push_back(interpolate(tr.rt, tr.intensity, at.rt));
            }
          }
          ScoredAssay result;
          result.compound = assay.compound;
          result.transitions = assay.transitions;
          for (const auto& group : picker.pick(at.rt, at.fragments))
          {
            at.apex_mz_error_ppm.assign(at.fragment_mz.size(), NaN);
            at.apex_peak_intensity.assign(at.fragment_mz.size(), 0.0);
            std::vector<double> halves;
            for (const double mz : at.fragment_mz) halves.push_back(halfWidth(ms2, mz));
            const auto peaks = ChromatogramExtractor::apexPeaks(*access, group.apex_rt, at.fragment_mz, halves);
            for (std::size_t j = 0; j < peaks.size(); ++j)
            {
              if (std::isnan(peaks[j].mz)) continue;
              at.apex_mz_error_ppm[j] = (peaks[j].mz - at.fragment_mz[j]) / at.fragment_mz[j] * 1e6;
              at.apex_peak_intensity[j] = peaks[j].intensity;
            }
            at.ms1_apex_ppm = NaN;
            if (use_ms1)
            {
              const double mz = correction.isIdentity() ? at.precursor_mz : correction.apply(at.precursor_mz);
              at.ms1_apex_ppm = apexPeak(*ms1_access, group.apex_rt, mz, halfWidth(ms1, mz)).first;
            }
            if (im_scores)
            {
              const double precursor_mz = correction.isIdentity() ? at.precursor_mz : correction.apply(at.precursor_mz);
              AssayMobilograms::fill(at, {c.drift_time, ms2.im_extraction_window, halves, precursor_mz,
                                          halfWidth(ms1, precursor_mz)},
                                     group.apex_rt, *access, use_ms1 ? ms1_access.get() : nullptr);
            }
            result.features.push_back(FeatureScorer::score(at, group, inverse.apply(group.apex_rt)));
            if (!identifying_mz.empty())
            {
              std::vector<double> identifying_halves;
              for (const double mz : identifying_mz) identifying_halves.push_back(halfWidth(ms2, mz));
              const auto id_peaks = ChromatogramExtractor::apexPeaks(*access, group.apex_rt, identifying_mz, identifying_halves);
              for (std::size_t j = 0; j < identifying_mz.size(); ++j)
              {
                const double ppm = j < id_peaks.size() && !std::isnan(id_peaks[j].mz)
                                     ? (id_peaks[j].mz - identifying_mz[j]) / identifying_mz[j] * 1e6
                                     : NaN;
                const auto& trace = traces[first_target[k] + assay.detecting + j];
                result.features.back().transitions.push_back(
                  FeatureScorer::scoreTransition(at, group, interpolate(trace.rt, trace.intensity, at.rt), ppm));
              }
            }
            if (pasef_ && c.drift_time >= 0) result.features.back().exp_im = c.drift_time;
            if (mobilograms && result.features.size() == 1)
            {
              const bool windowed = c.drift_time >= 0 && ms2.im_extraction_window > 0;
              const double im_low = windowed ? c.drift_time - ms2.im_extraction_window / 2.0 : 1.0;
              const double im_high = windowed ? c.drift_time + ms2.im_extraction_window / 2.0 : 0.0;
              for (std::size_t j = 0; j < assay.transitions.size(); ++j)
              {
                const double mz = j < assay.detecting ? at.fragment_mz[j] : identifying_mz[j - assay.detecting];
                auto trace = ChromatogramExtractor::mobilogram(*access, group.apex_rt, mz, halfWidth(ms2, mz), im_low,
                                                               im_high, 50);
                if (!trace.rt.empty()) mobis[w].push_back({assay.transitions[j], group.apex_rt, std::move(trace)});
              }
            }
          }
          scored.push_back(std::move(result));
        }
        results[w] = std::move(scored);
      }
      catch (...)
      {
        std::lock_guard<std::mutex> lock(failure_mutex);
        if (!failure) failure = std::current_exception();
      }
#pragma omp critical(glimra_extraction_progress)
      setProgress(static_cast<std::int64_t>(++done));
    }
    endProgress();
    if (failure) std::rethrow_exception(failure);

    if (chromatograms)
    {
      for (auto& window : chroms)
        for (auto& chrom : window) chromatograms->consumeChromatogram(chrom);
    }
    if (mobilograms)
    {
      for (const auto& window : mobis)
        for (const auto& m : window)
        {
          const auto& tr = library.transitions[m.transition];
          mobilograms->consumeMobilogram(tr.transition_name, tr.precursor_mz, tr.product_mz, m.rt, m.trace.rt,
                                         m.trace.intensity);
        }
    }
    std::vector<ScoredAssay> all;
    for (auto& window : results)
      for (auto& a : window) all.push_back(std::move(a));
    return all;
  }

  std::vector<GlimraWorkflow::ScoredAssay> GlimraWorkflow::extractFromChromatograms_(
    const std::vector<Glimra::SwathMap>& maps, const TransformationDescription& trafo, const ChromExtractParams& ms2,
    const Param& scoring, const Glimra::LightTargetedExperiment& library, const std::vector<std::size_t>* only_compounds)
  {
    const Glimra::SpectrumAccessInMemory* access = nullptr;
    for (const auto& map : maps)
    {
      access = dynamic_cast<const Glimra::SpectrumAccessInMemory*>(map.sptr.get());
      if (access && access->getNrChromatograms() > 0) break;
      access = nullptr;
    }
    if (!access)
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                       "Chromatogram-only input holds no chromatograms to extract from.");
    }
    const auto& chromatograms = access->getExperiment().getChromatograms();
    std::vector<MRMMapping::ChromatogramKey> keys;
    for (const auto& c : chromatograms)
      keys.push_back({c.getNativeID(), c.getPrecursor().getMZ(), c.getProduct().getMZ()});
    const std::vector<int> chrom_of = MRMMapping::mapChromatograms(keys, library, mapping_);

    const bool uis = scoring.exists("Scores:use_uis_scores") &&
                     scoring.getValue("Scores:use_uis_scores").toString() == "true";
    std::unordered_map<std::string, std::size_t> compound_index;
    for (std::size_t i = 0; i < library.compounds.size(); ++i) compound_index.emplace(library.compounds[i].id, i);
    std::vector<std::vector<std::size_t>> detecting(library.compounds.size()), identifying(library.compounds.size());
    for (std::size_t t = 0; t < library.transitions.size(); ++t)
    {
      auto it = compound_index.find(library.transitions[t].peptide_ref);
      if (it == compound_index.end() || chrom_of[t] < 0) continue;
      if (library.transitions[t].isDetectingTransition()) detecting[it->second].push_back(t);
      else if (uis) identifying[it->second].push_back(t);
    }
    std::vector<char> wanted(library.compounds.size(), only_compounds ? 0 : 1);
    if (only_compounds)
      for (std::size_t c : *only_compounds) wanted[c] = 1;

    TransformationDescription inverse = trafo;
    inverse.invert();
    const PeakGroupPicker picker(PeakGroupPicker::fromParam(scoring));
    auto trace_of = [&](std::size_t t) {
      ChromatogramExtractor::Trace trace;
      for (const auto& peak : chromatograms[static_cast<std::size_t>(chrom_of[t])])
      {
        trace.rt.push_back(peak.getRT());
        trace.intensity.push_back(peak.getIntensity());
      }
      return trace;
    };
    std::vector<ScoredAssay> all;
    startProgress(0, static_cast<std::int64_t>(library.compounds.size()), "scoring chromatograms");
    for (std::size_t a = 0; a < library.compounds.size(); ++a)
    {
      setProgress(static_cast<std::int64_t>(a));
      if (!wanted[a] || detecting[a].empty()) continue;
      const auto& c = library.compounds[a];
      FeatureScorer::AssayTraces at;
      at.expected_rt = trafo.apply(c.rt);
      at.library_rt = c.rt;
      at.charge = std::max(1, c.charge);
      at.precursor_mz = library.transitions[detecting[a].front()].precursor_mz;
      // The common time axis: the first chromatogram's points within the RT window.
      const double half = ms2.rt_extraction_window / 2.0 + ms2.extra_rt_extraction_window / 2.0;
      const auto reference = trace_of(detecting[a].front());
      for (const double rt : reference.rt)
        if (ms2.rt_extraction_window < 0 || std::abs(rt - at.expected_rt) <= half) at.rt.push_back(rt);
      if (at.rt.size() < 3) continue;
      for (const std::size_t t : detecting[a])
      {
        const auto trace = trace_of(t);
        at.fragments.push_back(interpolate(trace.rt, trace.intensity, at.rt));
        at.library_intensities.push_back(library.transitions[t].library_intensity);
        at.fragment_mz.push_back(library.transitions[t].product_mz);
      }
      ScoredAssay result;
      result.compound = a;
      result.transitions = detecting[a];
      result.transitions.insert(result.transitions.end(), identifying[a].begin(), identifying[a].end());
      for (const auto& group : picker.pick(at.rt, at.fragments))
      {
        at.apex_mz_error_ppm.assign(at.fragment_mz.size(), NaN);
        at.apex_peak_intensity.assign(at.fragment_mz.size(), 0.0);
        at.ms1_apex_ppm = NaN;
        result.features.push_back(FeatureScorer::score(at, group, inverse.apply(group.apex_rt)));
        for (const std::size_t t : identifying[a])
        {
          const auto trace = trace_of(t);
          result.features.back().transitions.push_back(
            FeatureScorer::scoreTransition(at, group, interpolate(trace.rt, trace.intensity, at.rt), NaN));
        }
      }
      all.push_back(std::move(result));
    }
    endProgress();
    return all;
  }

  std::vector<GRZFeatureRecord> GlimraWorkflow::toRecords(const std::vector<ScoredAssay>& assays,
                                                          const Glimra::LightTargetedExperiment& library)
  {
    std::vector<GRZFeatureRecord> out;
    for (const auto& assay : assays)
    {
      const std::int64_t precursor = StringUtils::toInt64(library.compounds[assay.compound].id);
      for (GRZFeatureRecord f : assay.features)
      {
        f.precursor_id = precursor;
        for (std::size_t j = 0; j < f.transitions.size() && j < assay.transitions.size(); ++j)
        {
          f.transitions[j].transition_id = StringUtils::toInt64(library.transitions[assay.transitions[j]].transition_name);
        }
        out.push_back(std::move(f));
      }
    }
    return out;
  }
} // namespace Zelvor
