// GlimraWorkflow: scored assays as the working file's feature records.
#include <zelvor/analysis/dia/extraction/GlimraWorkflow.h>

#include <zelvor/analysis/dia/scoring/FeatureScorer.h>
#include <zelvor/base/StringUtils.h>

namespace Zelvor
{
  namespace
  {
    // Library identifiers (numeric, as in a PQP library) become the precursor and transition ids.
    void appendRecords(std::vector<GRZFeatureRecord>&& features, const GlimraWorkflow::ScoredAssay& assay,
                       const Glimra::LightTargetedExperiment& library, std::vector<GRZFeatureRecord>& out,
                       std::vector<std::int64_t>& transition_ids)
    {
      // An assay without features adds no records, and its ids are never parsed.
      if (features.empty()) return;
      const std::int64_t precursor = StringUtils::toInt64(library.compounds[assay.compound].id);
      // The buffer is reused across assays and cleared here, so position j matches
      // assay.transitions[j].
      transition_ids.clear();
      for (const std::size_t t : assay.transitions)
        transition_ids.push_back(StringUtils::toInt64(library.transitions[t].transition_name));
      for (auto& feature : features)
      {
        out.push_back(std::move(feature));
        GRZFeatureRecord& f = out.back();
        f.precursor_id = precursor;
        // Records are matched to ids by position; records past the id count keep their own
        // transition_id.
        for (std::size_t j = 0; j < f.transitions.size() && j < transition_ids.size(); ++j)
        {
          if (f.transitions[j].transition_id != FeatureScorer::NOT_REPORTED)
            f.transitions[j].transition_id = transition_ids[j];
        }
        // Records still marked NOT_REPORTED are removed; the rest keep their order.
        std::erase_if(f.transitions, [](const GRZTransitionRecord& t) { return t.transition_id == FeatureScorer::NOT_REPORTED; });
      }
    }

    std::size_t featureCount(const std::vector<GlimraWorkflow::ScoredAssay>& assays)
    {
      std::size_t n = 0;
      for (const auto& assay : assays) n += assay.features.size();
      return n;
    }
  } // namespace

  std::vector<GRZFeatureRecord> GlimraWorkflow::toRecords(std::vector<ScoredAssay>&& assays,
                                                          const Glimra::LightTargetedExperiment& library)
  {
    std::vector<GRZFeatureRecord> out;
    // Reserves exactly one record per feature of all assays.
    out.reserve(featureCount(assays));
    std::vector<std::int64_t> transition_ids;
    for (auto& assay : assays)
    {
      // Features are moved out, and clear leaves each assay empty. The caller's vector is emptied
      // at the end.
      appendRecords(std::move(assay.features), assay, library, out, transition_ids);
      assay.features.clear();
    }
    assays.clear();
    return out;
  }
} // namespace Zelvor
