/*
 * Screens a targeted library against a DIA run. Each target precursor is assigned to the MS2
 * window that would extract it. That window's fragment chromatograms over the whole run are
 * checked for enough fragments showing signal together in consecutive spectra, and, when an MS1
 * map is present and required, for precursor signal near that apex. filter runs the windows in
 * parallel, each writing only its own targets' evidence, then collects the supported compounds
 * and, on diaPASEF data, fits a library-to-observed mobility factor. supportedSubset and
 * keptSubset cut the library down to kept precursors; keptSubset also decides which decoys stay
 * and rescales mobilities by that factor.
 */
#include <zelvor/analysis/dia/library/PrecursorEvidenceScreen.h>

#include <zelvor/analysis/dia/extraction/ChromatogramExtractor.h>
#include <zelvor/analysis/dia/extraction/GlimraHelper.h>
#include <zelvor/base/Median.h>
#include <zelvor/base/ParallelFor.h>
#include <zelvor/base/ParamFlag.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>


namespace Zelvor
{
  PrecursorEvidenceScreen::PrecursorEvidenceScreen() : DefaultParamHandler("PrecursorEvidenceScreen")
  {
    Param& d = defaults_;
    // filter never reads this flag; whether to screen at all is left to the workflow.
    d.setValue("enabled", "false",
               "Whether a workflow applies the screen before its extraction (the screen itself always runs when "
               "asked).");
    d.setValidStrings("enabled", {"true", "false"});
    d.setValue("min_supported_precursors", 1, "Fewest supported target precursors a result may keep.");
    d.setMinInt("min_supported_precursors", 0);
    d.setValue("top_fragments", 6, "Most intense library fragments used per precursor.");
    d.setMinInt("top_fragments", 1);
    // A value above top_fragments is not an error: scoreFragmentTraces caps it at the number of
    // fragments a target actually has.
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
    // Median absolute deviation relative to the median.
    double relativeSpread(const std::vector<double>& v)
    {
      // Example: {1, 2, 4} has median 2 and deviations {1, 0, 2} with median 1, giving 0.5; a zero
      // median yields 0 instead of a division by zero.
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
    // These are the identity transform, and every early return below leaves them so.
    scale = 1.0;
    times_charge = false;
    std::vector<double> ratio, per_charge;
    std::set<int> distinct;
    // Only the common prefix of the three lists is read; pairs where either mobility is not
    // positive, NaN included, are skipped.
    for (std::size_t i = 0; i < library.size() && i < observed.size() && i < charges.size(); ++i)
    {
      if (!(library[i] > 0) || !(observed[i] > 0)) continue;
      ratio.push_back(observed[i] / library[i]);
      // per_charge only takes pairs with a positive charge, so it matches ratio in size only when
      // every used pair has one, which the model choice below requires.
      if (charges[i] > 0)
      {
        per_charge.push_back(observed[i] / (library[i] * charges[i]));
        distinct.insert(charges[i]);
      }
    }
    // Fewer than five usable pairs, or a median ratio within 5% of 1, keep the identity transform.
    if (ratio.size() < 5) return;
    const double m = median(ratio);
    if (std::abs(m - 1.0) <= 0.05) return;
    // The per-charge model wins only with more than one charge present and a relative spread under
    // half that of the plain ratio. Example: library 1.0 at charges 2 and 3 observed at 1.8 and
    // 2.7 gives ratios 1.8 and 2.7 but per-charge values 0.9 and 0.9, so scale 0.9 with
    // times_charge.
    if (distinct.size() > 1 && per_charge.size() == ratio.size() &&
        relativeSpread(per_charge) < 0.5 * relativeSpread(ratio))
    {
      scale = median(per_charge);
      times_charge = true;
      return;
    }
    // Otherwise one factor serves all charges: the median observed/library ratio.
    scale = m;
  }

  namespace
  {
    using Evidence = PrecursorEvidenceScreen::Evidence;
    using Fragments = std::vector<const Glimra::LightTransition*>;

    // Parameter values read once per filter call and shared read-only by all window tasks.
    struct ScreenSettings
    {
      std::size_t top_fragments;
      int min_fragments;
      int min_run;
      double min_intensity;
      bool require_ms1;
      double ms1_tolerance;
      bool estimate_im;
    };

    ScreenSettings readSettings(const Param& param)
    {
      // The minimum of 1 set for top_fragments keeps this cast to size_t from wrapping.
      return {static_cast<std::size_t>(static_cast<int>(param.getValue("top_fragments"))),
              static_cast<int>(param.getValue("min_fragments")),
              static_cast<int>(param.getValue("min_consecutive_spectra")),
              static_cast<double>(param.getValue("min_intensity")),
              getFlag(param, "require_ms1"),
              static_cast<double>(param.getValue("ms1_rt_tolerance")),
              getFlag(param, "estimate_im_transform")};
    }

    // Target compounds (list indices) with their most intense fragments; decoys are not screened.
    struct Targets
    {
      std::vector<std::size_t> compounds;
      std::vector<Fragments> fragments; // per target
    };

    Targets selectTargets(const Glimra::LightTargetedExperiment& list, std::size_t top)
    {
      std::unordered_map<std::string, std::size_t> index;
      // emplace keeps the first compound for a repeated identifier, so all transitions naming that
      // identifier go to it.
      for (std::size_t i = 0; i < list.compounds.size(); ++i) index.emplace(list.compounds[i].id, i);
      std::vector<Fragments> fragments(list.compounds.size());
      for (const auto& t : list.transitions)
      {
        const auto it = index.find(t.peptide_ref);
        // Decoy transitions and transitions whose reference names no compound are dropped.
        if (it != index.end() && !t.decoy) fragments[it->second].push_back(&t);
      }
      Targets targets;
      for (std::size_t i = 0; i < list.compounds.size(); ++i)
      {
        // Decoys and compounds without fragments are skipped, so every target has at least one
        // fragment; later code reads fragments.front() without a check.
        if (list.compounds[i].decoy || fragments[i].empty()) continue;
        auto& f = fragments[i];
        // stable_sort keeps list order among equal intensities, so the chosen fragments and
        // front(), the strongest, do not vary between runs.
        std::stable_sort(f.begin(), f.end(),
                         [](const auto* a, const auto* b) { return a->library_intensity > b->library_intensity; });
        if (f.size() > top) f.resize(top);
        targets.compounds.push_back(i);
        targets.fragments.push_back(std::move(f));
      }
      return targets;
    }

    // The map GlimraHelper::pasefWindowOf picks for the precursor among the MS2 maps with spectra
    // (by ion mobility on diaPASEF data when the precursor has one, reaching as far as the MS2
    // mobility extraction window; a negative window extracts the whole range); -1 when none.
    int windowOf(const std::vector<Glimra::SwathMap>& maps, const std::vector<std::size_t>& ms2_maps,
                 double precursor_mz, double im, const ChromExtractParams& ms2, bool pasef)
    {
      GlimraHelper::PrecursorWindowQuery precursor;
      precursor.mz = precursor_mz;
      precursor.im = im;
      // The reach is half the MS2 mobility window, e.g. 0.06 gives 0.03, and is unlimited when the
      // window is negative.
      precursor.im_reach =
        ms2.im_extraction_window >= 0 ? ms2.im_extraction_window / 2.0 : std::numeric_limits<double>::infinity();
      // Mobility decides the window only on diaPASEF data and only when the precursor has a
      // non-negative mobility.
      precursor.by_mobility = pasef && im >= 0;
      const std::size_t w = GlimraHelper::pasefWindowOf(maps, ms2_maps, precursor, ms2.min_upper_edge_dist);
      // The answer is a position in ms2_maps and is turned into a position in maps; anything out
      // of range means no window.
      return w < ms2_maps.size() ? static_cast<int>(ms2_maps[w]) : -1;
    }

    // Fills the fragment part of the evidence from the traces [first, first + count) of one target.
    void scoreFragmentTraces(const std::vector<ChromatogramExtractor::Trace>& traces, std::size_t first,
                             std::size_t count, const ScreenSettings& settings, Evidence& e)
    {
      e.fragments_used = static_cast<int>(count);
      // Example: with 2 fragments and min_fragments 3, need is 2, so a target with few fragments
      // can still pass.
      const int need = std::min<int>(settings.min_fragments, static_cast<int>(count));
      // The spectrum count and retention times of the first trace are used for all of the target's
      // traces, so they must share the same spectra.
      const std::size_t n = traces[first].intensity.size();
      int run = 0;
      // Starting below zero lets the first qualifying spectrum become the apex even when its
      // summed intensity is 0.
      double apex_sum = -1.0;
      for (std::size_t s = 0; s < n; ++s)
      {
        int with_signal = 0;
        double sum = 0.0;
        for (std::size_t f = 0; f < count; ++f)
        {
          const double v = traces[first + f].intensity[s];
          if (v > settings.min_intensity) ++with_signal;
          sum += v;
        }
        e.best_fragment_count = std::max(e.best_fragment_count, with_signal);
        // run counts consecutive spectra with at least need fragments above min_intensity and
        // drops to 0 at any gap; e.g. passing spectra 3, 4, 5 give run 1, 2, 3.
        run = with_signal >= need ? run + 1 : 0;
        e.best_run = std::max(e.best_run, run);
        // The apex is the spectrum with the highest summed intensity among those where run has
        // reached min_run; apex_rt is not touched when run never gets there.
        if (run >= settings.min_run && sum > apex_sum)
        {
          apex_sum = sum;
          e.apex_rt = traces[first].rt[s];
        }
      }
    }

    bool hasMs1Signal(Glimra::ISpectrumAccess& ms1_access, const Glimra::LightCompound& c, double apex_rt,
                      const ChromExtractParams& ms1, const ScreenSettings& settings)
    {
      ChromatogramExtractor::Target target;
      target.mz = c.precursor_mz;
      // The MS1 trace spans ms1_rt_tolerance on each side of the fragment apex, e.g. apex 600 s
      // with 10 s gives 590 to 610 s, at the library precursor m/z and drift time.
      target.rt_start = apex_rt - settings.ms1_tolerance;
      target.rt_end = apex_rt + settings.ms1_tolerance;
      target.im = c.drift_time;
      const auto trace = ChromatogramExtractor::extract(ms1_access, {target}, ms1);
      const auto& intensity = trace.front().intensity;
      // A single point strictly above min_intensity anywhere in that span is enough.
      return std::any_of(intensity.begin(), intensity.end(), [&](double v) { return v > settings.min_intensity; });
    }

    // Everything one window's extraction needs: its targets and the shared inputs.
    struct WindowJob
    {
      // The members are references, so a job must not outlive the filter call that builds it.
      const Glimra::LightTargetedExperiment& list;
      const Targets& targets;
      const ScreenSettings& settings;
      const ChromExtractParams& ms1;
      const ChromExtractParams& ms2;
      const Glimra::SwathMap* ms1_map;
      bool pasef;
      std::size_t trace_points; // most trace points held at once by one window's extraction
    };

    // Extracts the fragments of `members` over the whole run into `traces` and fills their evidence.
    void screenTargets(const WindowJob& job, Glimra::ISpectrumAccess& access, Glimra::ISpectrumAccess* ms1_access,
                       const std::size_t* members, std::size_t count, std::vector<ChromatogramExtractor::Trace>& traces,
                       std::vector<Evidence>& evidence)
    {
      std::vector<ChromatogramExtractor::Target> xic;
      // Scoring reads traces through these slices, which relies on traces coming back in the same
      // order as xic.
      std::vector<std::pair<std::size_t, std::size_t>> spans; // per member: first target, count
      for (std::size_t mi = 0; mi < count; ++mi)
      {
        const std::size_t k = members[mi];
        const auto& c = job.list.compounds[job.targets.compounds[k]];
        spans.emplace_back(xic.size(), job.targets.fragments[k].size());
        for (const auto* t : job.targets.fragments[k])
        {
          ChromatogramExtractor::Target target;
          target.mz = t->product_mz;
          target.rt_start = 0.0;
          target.rt_end = -1.0; // whole run
          // A transition's own precursor mobility wins; the compound's drift time is the fallback.
          target.im = t->precursor_im >= 0 ? t->precursor_im : c.drift_time;
          xic.push_back(target);
        }
      }
      // The MS2 settings are copied with the RT window disabled to match the whole-run targets.
      ChromExtractParams params = job.ms2;
      params.rt_extraction_window = -1.0;
      // traces is the caller's buffer and is passed again for every part of the window.
      ChromatogramExtractor::extract(access, xic, params, {}, traces);

      for (std::size_t mi = 0; mi < count; ++mi)
      {
        Evidence& e = evidence[members[mi]];
        const auto& c = job.list.compounds[job.targets.compounds[members[mi]]];
        scoreFragmentTraces(traces, spans[mi].first, spans[mi].second, job.settings, e);
        // A target that never keeps enough fragments together for min_run spectra stays
        // unsupported and gets no MS1 check.
        if (e.best_run < job.settings.min_run) continue;
        // ms1_access is null when the run has no MS1 map or require_ms1 is off; then fragment
        // evidence alone supports the target.
        if (ms1_access)
        {
          e.ms1_signal = hasMs1Signal(*ms1_access, c, e.apex_rt, job.ms1, job.settings);
          if (!e.ms1_signal) continue;
        }
        e.supported = true;
        // Observed mobility is measured only for supported targets; filter pairs it with the
        // library value to fit the transform.
        if (job.pasef)
        {
          // Ion mobility of the strongest fragment at the apex.
          const auto* strongest = job.targets.fragments[members[mi]].front();
          // Half the MS2 m/z window around the strongest fragment: in ppm mode 20 ppm at 1000 Th
          // gives 0.01 Th, otherwise half the absolute window.
          const double half = job.ms2.ppm ? strongest->product_mz * job.ms2.mz_extraction_window * 0.5e-6
                                          : job.ms2.mz_extraction_window * 0.5;
          e.observed_im = ChromatogramExtractor::apexPeak(access, e.apex_rt, strongest->product_mz, half).im;
        }
      }
    }

    // Screens the window's targets in parts whose traces (a point per spectrum of the window and
    // fragment) stay within job.trace_points; each target's evidence depends on its own traces only.
    void screenWindow(const WindowJob& job, const Glimra::SwathMap& map, const std::vector<std::size_t>& members,
                      std::vector<Evidence>& evidence)
    {
      // Each call takes its own clones of the MS2 access and, only when MS1 is required and
      // present, of the MS1 access.
      auto access = map.sptr->lightClone();
      std::shared_ptr<Glimra::ISpectrumAccess> ms1_access;
      if (job.ms1_map && job.settings.require_ms1) ms1_access = job.ms1_map->sptr->lightClone();
      // One trace point per spectrum of the window, at least 1, so even an empty map counts
      // fragments against the budget.
      const std::size_t points_per_fragment = std::max<std::size_t>(1, access->getNrSpectra());
      std::vector<ChromatogramExtractor::Trace> traces;
      for (std::size_t first = 0; first < members.size();)
      {
        std::size_t end = first, points = 0;
        // The do/while always takes the first member, so a target whose traces alone exceed
        // trace_points still gets its own part. Example: budget 10000, 1000 spectra, targets with
        // 6, 6 and 3 fragments give one part of 6000 points, then one of 6000 + 3000.
        do
        {
          points += job.targets.fragments[members[end]].size() * points_per_fragment;
          ++end;
        } while (end < members.size() &&
                 points + job.targets.fragments[members[end]].size() * points_per_fragment <= job.trace_points);
        screenTargets(job, *access, ms1_access.get(), members.data() + first, end - first, traces, evidence);
        first = end;
      }
    }
  } // namespace

  PrecursorEvidenceScreen::Result PrecursorEvidenceScreen::filter(const std::vector<Glimra::SwathMap>& maps,
                                                                  const Glimra::LightTargetedExperiment& list,
                                                                  const ChromExtractParams& ms1,
                                                                  const ChromExtractParams& ms2, bool pasef,
                                                                  int threads) const
  {
    // Settings and targets are derived once; evidence is indexed like targets.compounds, not like
    // the library.
    const ScreenSettings settings = readSettings(param_);
    const Targets targets = selectTargets(list, settings.top_fragments);

    std::vector<Evidence> evidence(targets.compounds.size());
    std::vector<std::vector<std::size_t>> by_window(maps.size());
    std::vector<std::size_t> ms2_maps;
    for (std::size_t i = 0; i < maps.size(); ++i)
      if (!maps[i].ms1 && maps[i].sptr) ms2_maps.push_back(i);
    for (std::size_t k = 0; k < targets.compounds.size(); ++k)
    {
      const auto& c = list.compounds[targets.compounds[k]];
      const auto* strongest = targets.fragments[k].front();
      // Missing library values, a non-positive m/z or a negative drift time, fall back to the
      // strongest fragment's precursor values.
      const double precursor_mz = c.precursor_mz > 0 ? c.precursor_mz : strongest->precursor_mz;
      const double im = c.drift_time >= 0 ? c.drift_time : strongest->precursor_im;
      evidence[k].compound_id = c.id;
      evidence[k].window = windowOf(maps, ms2_maps, precursor_mz, im, ms2, pasef);
      // Targets without a window keep window -1 and are never screened.
      if (evidence[k].window >= 0) by_window[static_cast<std::size_t>(evidence[k].window)].push_back(k);
    }
    std::vector<std::size_t> windows;
    for (std::size_t i = 0; i < maps.size(); ++i)
    {
      if (!by_window[i].empty()) windows.push_back(i);
    }

    const Glimra::SwathMap* ms1_map = nullptr;
    for (const auto& m : maps)
    {
      // When several MS1 maps have access, the last one is used.
      if (m.ms1 && m.sptr) ms1_map = &m;
    }
    const WindowJob job{list, targets, settings, ms1, ms2, ms1_map, pasef, trace_points_};
    startProgress(0, static_cast<std::int64_t>(windows.size()), "Screening precursor evidence");
    std::atomic<std::int64_t> done{0};
    std::mutex progress_mutex;
    // Each target sits in exactly one window's list, so window tasks write disjoint evidence
    // entries without a lock; only progress reporting is serialised.
    parallelFor(
      windows.size(),
      [&](std::size_t w) {
        screenWindow(job, maps[windows[w]], by_window[windows[w]], evidence);
        // done is atomic so the count stays exact across threads; the mutex only orders the
        // setProgress calls.
        const std::int64_t finished = ++done;
        std::lock_guard<std::mutex> lock(progress_mutex);
        setProgress(finished);
      },
      ParallelForOptions{threads < 1 ? 0u : static_cast<unsigned>(threads)});
    endProgress();

    Result result;
    // screened counts every target with fragments, including those that found no window.
    result.screened = targets.compounds.size();
    std::vector<double> library_im, observed_im;
    std::vector<int> charges;
    for (std::size_t k = 0; k < targets.compounds.size(); ++k)
    {
      if (!evidence[k].supported) continue;
      const auto& c = list.compounds[targets.compounds[k]];
      result.supported.push_back(c);
      // Only supported targets with both a measured and a library mobility feed the transform fit.
      if (evidence[k].observed_im >= 0 && c.drift_time >= 0)
      {
        library_im.push_back(c.drift_time);
        observed_im.push_back(evidence[k].observed_im);
        charges.push_back(c.charge);
      }
    }
    // Without pasef or estimate_im_transform, im_scale and im_scale_times_charge keep the values
    // Result starts with.
    if (pasef && settings.estimate_im)
    {
      estimateImTransform(library_im, observed_im, charges, result.im_scale, result.im_scale_times_charge);
    }
    // Evidence follows the order of the targets, not of the library compounds.
    result.evidence = std::move(evidence);
    return result;
  }

  Glimra::LightTargetedExperiment PrecursorEvidenceScreen::supportedSubset(const Glimra::LightTargetedExperiment& list,
                                                                          const Result& result)
  {
    // Compounds, transitions and proteins are matched by identifier, so a repeated compound id
    // keeps every compound and transition with that id, in library order.
    std::unordered_set<std::string> kept;
    for (const auto& compound : result.supported) kept.insert(compound.id);
    Glimra::LightTargetedExperiment subset;
    std::unordered_set<std::string> proteins;
    for (const auto& compound : list.compounds)
    {
      if (!kept.count(compound.id)) continue;
      subset.compounds.push_back(compound);
      // A protein is kept only when a kept compound refers to it.
      proteins.insert(compound.protein_refs.begin(), compound.protein_refs.end());
    }
    for (const auto& transition : list.transitions)
      if (kept.count(transition.peptide_ref)) subset.transitions.push_back(transition);
    for (const auto& protein : list.proteins)
      if (proteins.count(protein.id)) subset.proteins.push_back(protein);
    return subset;
  }

  bool PrecursorEvidenceScreen::isDecoyId(const std::string& id, const std::string& decoy_prefix)
  {
    // A non-empty prefix at the start of the id marks a decoy; failing that, the first five
    // characters DECOY, Decoy or decoy do. Ids shorter than five without the prefix count as
    // targets.
    if (!decoy_prefix.empty() && id.rfind(decoy_prefix, 0) == 0) return true;
    if (id.size() < 5) return false;
    for (const char* p : {"DECOY", "Decoy", "decoy"})
      if (id.compare(0, 5, p) == 0) return true;
    return false;
  }

  Glimra::LightTargetedExperiment PrecursorEvidenceScreen::keptSubset(
    const Glimra::LightTargetedExperiment& list, const std::unordered_set<std::string>& kept, DecoyHandling decoys,
    const std::string& decoy_prefix, double scale, bool times_charge, const GlimraLibraryIDNormalizer::SourceIDMapping& mapping)
  {
    // Charge by compound id; a repeated id ends up with the last such compound's charge.
    std::unordered_map<std::string, int> charge;
    for (const auto& c : list.compounds) charge[c.id] = c.charge;
    // With times_charge and a known charge of at least 1 the factor is charge times scale, e.g.
    // scale 0.9 at charge 2 gives 1.8; otherwise it is scale alone.
    const auto factorFor = [&](bool known, int z) {
      if (times_charge && known && z >= 1) return z * scale;
      return scale;
    };

    Glimra::LightTargetedExperiment out;
    std::unordered_set<std::string> kept_compounds;
    for (const auto& t : list.transitions)
    {
      const std::string& ref = t.peptide_ref;
      const auto src_it = mapping.library_to_source_precursor.find(ref);
      // Decoy status is judged on the source precursor id from the mapping, falling back to the
      // library id.
      const std::string& src = src_it != mapping.library_to_source_precursor.end() ? src_it->second : ref;
      const bool decoy = t.decoy || isDecoyId(src, decoy_prefix);
      bool keep = false;
      // A target stays only if listed in kept. Decoys all stay under KEEP_ALL, stay only when
      // their canonical target is kept under KEEP_MATCHING, and are dropped under any other
      // handling.
      if (!decoy) keep = kept.count(ref) > 0;
      else if (decoys == DecoyHandling::KEEP_ALL) keep = true;
      else if (decoys == DecoyHandling::KEEP_MATCHING)
      {
        const auto target = GlimraLibraryIDNormalizer::canonicalTargetForDecoyPrecursor(ref, mapping, decoy_prefix);
        keep = target && kept.count(*target) > 0;
      }
      if (!keep) continue;
      Glimra::LightTransition copy = t;
      const auto z = charge.find(ref);
      const double factor = factorFor(z != charge.end(), z != charge.end() ? z->second : 0);
      // A factor of 1, or a negative mobility meaning none, leaves the value unchanged.
      if (factor != 1.0 && copy.precursor_im >= 0) copy.precursor_im *= factor;
      out.transitions.push_back(std::move(copy));
      // A compound is kept below only if at least one of its transitions was kept here.
      kept_compounds.insert(ref);
    }
    std::unordered_set<std::string> proteins;
    for (const auto& c : list.compounds)
    {
      if (!kept_compounds.count(c.id)) continue;
      Glimra::LightCompound copy = c;
      // Same factor rule as for the transitions, here using the compound's own charge.
      const double factor = times_charge && c.charge > 0 ? c.charge * scale : scale;
      if (factor != 1.0 && copy.drift_time >= 0) copy.drift_time *= factor;
      proteins.insert(c.protein_refs.begin(), c.protein_refs.end());
      out.compounds.push_back(std::move(copy));
    }
    // Proteins are kept only when a kept compound refers to them, in library order.
    for (const auto& p : list.proteins)
      if (proteins.count(p.id)) out.proteins.push_back(p);
    return out;
  }
} // namespace Zelvor
