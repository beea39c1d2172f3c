#include <zelvor/analysis/dia/library/PrecursorEvidenceScreen.h>

#include <zelvor/analysis/dia/extraction/ChromatogramExtractor.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>
#include <unordered_set>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace Zelvor
{
  PrecursorEvidenceScreen::PrecursorEvidenceScreen() : DefaultParamHandler("PrecursorEvidenceScreen")
  {
    Param& d = defaults_;
    d.setValue("enabled", "false",
               "Whether a workflow applies the screen before its extraction (the screen itself always runs when "
               "asked).");
    d.setValidStrings("enabled", {"true", "false"});
    d.setValue("min_supported_precursors", 1, "Fewest supported target precursors a result may keep.");
    d.setMinInt("min_supported_precursors", 0);
    d.setValue("top_fragments", 6, "Most intense library fragments used per precursor.");
    d.setMinInt("top_fragments", 1);
    d.setValue("min_fragments", 3,
               "Fragments that must show signal in the same spectrum (capped at the number of fragments used).");
    d.setMinInt("min_fragments", 1);
    d.setValue("min_consecutive_spectra", 2,
               "Consecutive spectra of the window in which the fragments must show signal together.");
    d.setMinInt("min_consecutive_spectra", 1);
    d.setValue("min_intensity", 0.0, "Intensity a fragment needs in a spectrum to count as signal (strictly above).");
    d.setMinFloat("min_intensity", 0.0);
    d.setValue("require_ms1", "true",
               "When the run has an MS1 map, also require precursor signal near the fragment apex.");
    d.setValidStrings("require_ms1", {"true", "false"});
    d.setValue("ms1_rt_tolerance", 10.0, "RT distance (s) from the fragment apex within which precursor signal counts.");
    d.setMinFloat("ms1_rt_tolerance", 0.0);
    d.setValue("estimate_im_transform", "true",
               "On diaPASEF data, estimate the factor between library and observed precursor ion mobility.");
    d.setValidStrings("estimate_im_transform", {"true", "false"});
    defaultsToParam_();
  }

  namespace
  {
    double median(std::vector<double> v)
    {
      std::sort(v.begin(), v.end());
      const std::size_t n = v.size();
      return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }

    // Median absolute deviation relative to the median.
    double relativeSpread(const std::vector<double>& v)
    {
      const double m = median(v);
      std::vector<double> dev;
      dev.reserve(v.size());
      for (double x : v) dev.push_back(std::abs(x - m));
      return m != 0.0 ? median(dev) / std::abs(m) : 0.0;
    }
  } // namespace

  void PrecursorEvidenceScreen::estimateImTransform(const std::vector<double>& library,
                                                    const std::vector<double>& observed, const std::vector<int>& charges,
                                                    double& scale, bool& times_charge)
  {
    scale = 1.0;
    times_charge = false;
    std::vector<double> ratio, per_charge;
    std::set<int> distinct;
    for (std::size_t i = 0; i < library.size() && i < observed.size() && i < charges.size(); ++i)
    {
      if (!(library[i] > 0) || !(observed[i] > 0)) continue;
      ratio.push_back(observed[i] / library[i]);
      if (charges[i] > 0)
      {
        per_charge.push_back(observed[i] / (library[i] * charges[i]));
        distinct.insert(charges[i]);
      }
    }
    if (ratio.size() < 5) return;
    const double m = median(ratio);
    if (std::abs(m - 1.0) <= 0.05) return;
    if (distinct.size() > 1 && per_charge.size() == ratio.size() &&
        relativeSpread(per_charge) < 0.5 * relativeSpread(ratio))
    {
      scale = median(per_charge);
      times_charge = true;
      return;
    }
    scale = m;
  }

  PrecursorEvidenceScreen::Result PrecursorEvidenceScreen::filter(const std::vector<Glimra::SwathMap>& maps,
                                                                  const Glimra::LightTargetedExperiment& list,
                                                                  const ChromExtractParams& ms1,
                                                                  const ChromExtractParams& ms2, bool pasef,
                                                                  int threads) const
  {
    const std::size_t top = static_cast<std::size_t>(static_cast<int>(param_.getValue("top_fragments")));
    const int min_fragments = static_cast<int>(param_.getValue("min_fragments"));
    const int min_run = static_cast<int>(param_.getValue("min_consecutive_spectra"));
    const double min_intensity = static_cast<double>(param_.getValue("min_intensity"));
    const bool require_ms1 = param_.getValue("require_ms1").toString() == "true";
    const double ms1_tolerance = static_cast<double>(param_.getValue("ms1_rt_tolerance"));
    const bool estimate_im = param_.getValue("estimate_im_transform").toString() == "true";

    // Targets and their transitions (decoys are not screened).
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < list.compounds.size(); ++i) index.emplace(list.compounds[i].id, i);
    std::vector<std::vector<const Glimra::LightTransition*>> fragments(list.compounds.size());
    for (const auto& t : list.transitions)
    {
      const auto it = index.find(t.peptide_ref);
      if (it != index.end() && !t.decoy) fragments[it->second].push_back(&t);
    }
    std::vector<std::size_t> targets;
    for (std::size_t i = 0; i < list.compounds.size(); ++i)
    {
      if (list.compounds[i].decoy || fragments[i].empty()) continue;
      auto& f = fragments[i];
      std::stable_sort(f.begin(), f.end(), [](const auto* a, const auto* b) {
        return a->library_intensity > b->library_intensity;
      });
      if (f.size() > top) f.resize(top);
      targets.push_back(i);
    }

    // The window of each target: the map holding its precursor m/z (for diaPASEF the one whose
    // ion-mobility range holds it, else the nearest centre).
    const Glimra::SwathMap* ms1_map = nullptr;
    for (const auto& m : maps)
      if (m.ms1 && m.sptr) ms1_map = &m;
    std::vector<Evidence> evidence(targets.size());
    std::vector<std::vector<std::size_t>> by_window(maps.size());
    for (std::size_t k = 0; k < targets.size(); ++k)
    {
      const auto& c = list.compounds[targets[k]];
      const double p = c.precursor_mz > 0 ? c.precursor_mz : fragments[targets[k]].front()->precursor_mz;
      const double im = c.drift_time >= 0 ? c.drift_time : fragments[targets[k]].front()->precursor_im;
      evidence[k].compound_id = c.id;
      int best = -1;
      double best_score = 0.0;
      for (std::size_t i = 0; i < maps.size(); ++i)
      {
        const auto& m = maps[i];
        if (m.ms1 || !m.sptr || p < m.lower || p >= m.upper - ms2.min_upper_edge_dist) continue;
        double score = std::abs(m.center - p);
        if (pasef && m.imLower >= 0 && m.imUpper >= 0 && im >= 0)
        {
          // Windows whose ion-mobility range holds the precursor come first.
          score = (im >= m.imLower && im <= m.imUpper ? 0.0 : 1e6) + std::abs((m.imLower + m.imUpper) / 2 - im);
        }
        if (best < 0 || score < best_score)
        {
          best = static_cast<int>(i);
          best_score = score;
        }
      }
      evidence[k].window = best;
      if (best >= 0) by_window[static_cast<std::size_t>(best)].push_back(k);
    }

    std::vector<std::size_t> windows;
    for (std::size_t i = 0; i < maps.size(); ++i)
      if (!by_window[i].empty()) windows.push_back(i);

    startProgress(0, static_cast<std::int64_t>(windows.size()), "Screening precursor evidence");
#ifdef _OPENMP
    const int nthreads = threads < 1 ? omp_get_max_threads() : threads;
#pragma omp parallel for schedule(dynamic) num_threads(nthreads)
#else
    (void)threads;
#endif
    for (std::size_t w = 0; w < windows.size(); ++w)
    {
      const std::size_t wi = windows[w];
      const auto& members = by_window[wi];
      auto access = maps[wi].sptr->lightClone();
      std::vector<ChromatogramExtractor::Target> xic;
      std::vector<std::pair<std::size_t, std::size_t>> spans; // per member: first target, count
      for (const std::size_t k : members)
      {
        const auto& c = list.compounds[targets[k]];
        spans.emplace_back(xic.size(), fragments[targets[k]].size());
        for (const auto* t : fragments[targets[k]])
        {
          ChromatogramExtractor::Target target;
          target.mz = t->product_mz;
          target.rt_start = 0.0;
          target.rt_end = -1.0; // whole run
          target.im = t->precursor_im >= 0 ? t->precursor_im : c.drift_time;
          xic.push_back(target);
        }
      }
      ChromExtractParams params = ms2;
      params.rt_extraction_window = -1.0;
      const auto traces = ChromatogramExtractor::extract(*access, xic, params);

      std::shared_ptr<Glimra::ISpectrumAccess> ms1_access;
      if (ms1_map && require_ms1) ms1_access = ms1_map->sptr->lightClone();
      for (std::size_t mi = 0; mi < members.size(); ++mi)
      {
        Evidence& e = evidence[members[mi]];
        const auto& c = list.compounds[targets[members[mi]]];
        const auto [first, count] = spans[mi];
        e.fragments_used = static_cast<int>(count);
        const int need = std::min<int>(min_fragments, static_cast<int>(count));
        const std::size_t n = traces[first].intensity.size();
        int run = 0;
        double apex_sum = -1.0;
        for (std::size_t s = 0; s < n; ++s)
        {
          int with_signal = 0;
          double sum = 0.0;
          for (std::size_t f = 0; f < count; ++f)
          {
            const double v = traces[first + f].intensity[s];
            if (v > min_intensity) ++with_signal;
            sum += v;
          }
          e.best_fragment_count = std::max(e.best_fragment_count, with_signal);
          run = with_signal >= need ? run + 1 : 0;
          e.best_run = std::max(e.best_run, run);
          if (run >= min_run && sum > apex_sum)
          {
            apex_sum = sum;
            e.apex_rt = traces[first].rt[s];
          }
        }
        if (e.best_run < min_run) continue;
        if (ms1_access)
        {
          ChromatogramExtractor::Target target;
          target.mz = c.precursor_mz;
          target.rt_start = e.apex_rt - ms1_tolerance;
          target.rt_end = e.apex_rt + ms1_tolerance;
          target.im = c.drift_time;
          ChromExtractParams p1 = ms1;
          const auto trace = ChromatogramExtractor::extract(*ms1_access, {target}, p1);
          for (double v : trace.front().intensity) e.ms1_signal = e.ms1_signal || v > min_intensity;
          if (!e.ms1_signal) continue;
        }
        e.supported = true;
        if (pasef)
        {
          // Ion mobility of the strongest fragment at the apex.
          const auto* strongest = fragments[targets[members[mi]]].front();
          const double half = ms2.ppm ? strongest->product_mz * ms2.mz_extraction_window * 0.5e-6
                                      : ms2.mz_extraction_window * 0.5;
          e.observed_im = ChromatogramExtractor::apexPeak(*access, e.apex_rt, strongest->product_mz, half).im;
        }
      }
#ifdef _OPENMP
#pragma omp critical(precursor_evidence_progress)
#endif
      setProgress(static_cast<std::int64_t>(w + 1));
    }
    endProgress();

    Result result;
    result.screened = targets.size();
    std::vector<double> library_im, observed_im;
    std::vector<int> charges;
    for (std::size_t k = 0; k < targets.size(); ++k)
    {
      const auto& c = list.compounds[targets[k]];
      if (evidence[k].supported)
      {
        result.supported.push_back(c);
        if (evidence[k].observed_im >= 0 && c.drift_time >= 0)
        {
          library_im.push_back(c.drift_time);
          observed_im.push_back(evidence[k].observed_im);
          charges.push_back(c.charge);
        }
      }
    }
    if (pasef && estimate_im)
    {
      estimateImTransform(library_im, observed_im, charges, result.im_scale, result.im_scale_times_charge);
    }
    result.evidence = std::move(evidence);
    return result;
  }
  Glimra::LightTargetedExperiment PrecursorEvidenceScreen::supportedSubset(const Glimra::LightTargetedExperiment& list,
                                                                          const Result& result)
  {
    std::unordered_set<std::string> kept;
    for (const auto& compound : result.supported) kept.insert(compound.id);
    Glimra::LightTargetedExperiment subset;
    std::unordered_set<std::string> proteins;
    for (const auto& compound : list.compounds)
    {
      if (!kept.count(compound.id)) continue;
      subset.compounds.push_back(compound);
      proteins.insert(compound.protein_refs.begin(), compound.protein_refs.end());
    }
    for (const auto& transition : list.transitions)
      if (kept.count(transition.peptide_ref)) subset.transitions.push_back(transition);
    for (const auto& protein : list.proteins)
      if (proteins.count(protein.id)) subset.proteins.push_back(protein);
    return subset;
  }
} // namespace Zelvor
