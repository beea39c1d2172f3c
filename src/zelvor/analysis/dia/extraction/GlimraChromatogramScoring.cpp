// GlimraWorkflow: the assays of chromatogram-only runs, scored from the run's chromatograms.
#include <zelvor/analysis/dia/extraction/GlimraWorkflow.h>

#include <zelvor/analysis/dia/extraction/MRMMapping.h>
#include <zelvor/analysis/dia/extraction/TraceInterpolation.h>
#include <zelvor/analysis/dia/runs/SpectrumAccessInMemory.h>
#include <zelvor/analysis/dia/scoring/FeatureScorer.h>
#include <zelvor/analysis/dia/scoring/PeakGroupPicker.h>
#include <zelvor/base/Exception.h>
#include <zelvor/kernel/MSChromatogram.h>
#include <zelvor/kernel/MSExperiment.h>
#include <zelvor/kernel/TransformationDescription.h>

#include <cmath>
#include <limits>
#include <unordered_map>

namespace Zelvor
{
  namespace
  {
    // Stands for the m/z errors that chromatograms cannot give: the fragments' apex errors, the
    // MS1 apex error and each identifying transition's error.
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
  } // namespace

  // Works without spectra. It finds the run's chromatograms, maps library transitions onto them,
  // and builds each compound's time axis from its first detecting chromatogram. The other traces
  // are interpolated onto that axis, and every picked peak group is scored.
  std::vector<GlimraWorkflow::ScoredAssay> GlimraWorkflow::extractFromChromatograms_(
    const std::vector<Glimra::SwathMap>& maps, const TransformationDescription& trafo, const ChromExtractParams& ms2,
    const Param& scoring, const Glimra::LightTargetedExperiment& library, const std::vector<std::size_t>* only_compounds)
  {
    // Only an in-memory access holding at least one chromatogram counts; the first such map is
    // used and the rest are ignored.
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
    // chrom_of holds one entry per library transition: the index of its chromatogram, negative
    // when none matched.
    const std::vector<int> chrom_of = MRMMapping::mapChromatograms(keys, library, mapping_);

    const ScoreSettings settings = ScoreSettings::fromParam(scoring);
    std::unordered_map<std::string, std::size_t> compound_index;
    for (std::size_t i = 0; i < library.compounds.size(); ++i) compound_index.emplace(library.compounds[i].id, i);
    std::vector<std::vector<std::size_t>> detecting(library.compounds.size()), identifying(library.compounds.size());
    // Transitions with an unknown compound or no chromatogram are dropped; identifying transitions
    // are gathered only when settings.uis is set.
    for (std::size_t t = 0; t < library.transitions.size(); ++t)
    {
      auto it = compound_index.find(library.transitions[t].peptide_ref);
      if (it == compound_index.end() || chrom_of[t] < 0) continue;
      if (library.transitions[t].isDetectingTransition()) detecting[it->second].push_back(t);
      else if (settings.uis) identifying[it->second].push_back(t);
    }
    // only_compounds holds positions in library.compounds; duplicates are harmless.
    std::vector<char> wanted(library.compounds.size(), only_compounds ? 0 : 1);
    if (only_compounds)
      for (std::size_t c : *only_compounds) wanted[c] = 1;

    // The inverse maps a peak group's apex RT back to the library's scale for the feature.
    TransformationDescription inverse = trafo;
    inverse.invert();
    const PeakGroupPicker picker(pickerSettings_(scoring));
    // Copies the chromatogram's peaks on each call, so identifying traces are rebuilt for every
    // peak group.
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
      const double window = ms2.rtWindowAt(at.expected_rt), centre = ms2.rtWindowCentreAt(at.expected_rt);
      const auto reference = trace_of(detecting[a].front());
      // A negative window keeps every point. Otherwise, with centre 300 and window 60, points in
      // [270, 330] are kept.
      for (const double rt : reference.rt)
        if (window < 0 || std::abs(rt - centre) <= window / 2.0) at.rt.push_back(rt);
      // With fewer than three points the compound gives no ScoredAssay at all.
      if (at.rt.size() < 3) continue;
      for (const std::size_t t : detecting[a])
      {
        const auto trace = trace_of(t);
        // Each detecting trace is resampled onto the reference axis, so all fragments share at.rt.
        at.fragments.push_back(interpolateTrace(trace.rt, trace.intensity, at.rt));
        at.library_intensities.push_back(library.transitions[t].library_intensity);
        at.fragment_mz.push_back(library.transitions[t].product_mz);
      }
      ScoredAssay result;
      result.compound = a;
      result.transitions = detecting[a];
      // Identifying transitions follow the detecting ones, matching the order in which their
      // scores are appended to each feature below.
      result.transitions.insert(result.transitions.end(), identifying[a].begin(), identifying[a].end());
      for (const auto& group : picker.pick(at.rt, at.fragments))
      {
        // Reset for every group, so each feature sees NaN errors and zero apex intensities.
        at.apex_mz_error_ppm.assign(at.fragment_mz.size(), NaN);
        at.apex_peak_intensity.assign(at.fragment_mz.size(), 0.0);
        at.ms1_apex_ppm = NaN;
        result.features.push_back(FeatureScorer::score(at, group, inverse.apply(group.apex_rt), settings));
        for (const std::size_t t : identifying[a])
        {
          const auto trace = trace_of(t);
          result.features.back().transitions.push_back(
            FeatureScorer::scoreTransition(at, group, interpolateTrace(trace.rt, trace.intensity, at.rt), NaN, settings));
        }
      }
      // A compound whose picker finds no group still yields a ScoredAssay, with no features.
      all.push_back(std::move(result));
    }
    endProgress();
    return all;
  }
} // namespace Zelvor
