#include <zelvor/kernel/GlimraLibraryIDNormalizer.h>

#include <zelvor/base/Exception.h>

#include <string_view>
#include <unordered_set>

namespace Zelvor
{
  bool GlimraLibraryIDNormalizer::isCanonicalID(const std::string& id)
  {
    if (id.empty() || id.size() > 19) return false;
    if (id.size() > 1 && id[0] == '0') return false;
    for (char c : id)
      if (c < '0' || c > '9') return false;
    return true;
  }

  GlimraLibraryIDNormalizer::SourceIDMapping
  GlimraLibraryIDNormalizer::normalizeSourceIDs(Glimra::LightTargetedExperiment& experiment)
  {
    SourceIDMapping mapping;
    mapping.source_to_library_precursor.reserve(experiment.compounds.size());
    mapping.library_to_source_precursor.reserve(experiment.compounds.size());
    mapping.library_to_source_transition.reserve(experiment.transitions.size());
    for (std::size_t i = 0; i < experiment.compounds.size(); ++i)
    {
      auto& c = experiment.compounds[i];
      if (c.id.empty())
      {
        throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "Precursor without identifier",
                                      "position " + std::to_string(i));
      }
      const std::string canonical = std::to_string(i);
      if (!mapping.source_to_library_precursor.emplace(c.id, canonical).second)
      {
        throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                      "Precursor identifier '" + c.id + "' occurs more than once", c.id);
      }
      mapping.library_to_source_precursor.emplace(canonical, c.id);
      c.id = canonical;
    }
    std::unordered_set<std::string> seen;
    seen.reserve(experiment.transitions.size());
    for (std::size_t i = 0; i < experiment.transitions.size(); ++i)
    {
      auto& t = experiment.transitions[i];
      if (t.transition_name.empty())
      {
        throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "Transition without identifier",
                                      "position " + std::to_string(i));
      }
      if (!seen.insert(t.transition_name).second)
      {
        throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                      "Transition identifier '" + t.transition_name + "' occurs more than once", t.transition_name);
      }
      auto ref = mapping.source_to_library_precursor.find(t.peptide_ref);
      if (ref == mapping.source_to_library_precursor.end())
      {
        throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                      "Transition '" + t.transition_name + "' refers to an unknown precursor",
                                      t.peptide_ref);
      }
      const std::string canonical = std::to_string(i);
      mapping.library_to_source_transition.emplace(canonical, std::move(t.transition_name));
      t.transition_name = canonical;
      t.peptide_ref = ref->second;
    }
    return mapping;
  }

  namespace
  {
    // Position of every precursor by its identifier; throws as normalizeSourceIDs does.
    std::unordered_map<std::string_view, std::size_t> precursorPositions(const Glimra::LightTargetedExperiment& experiment)
    {
      std::unordered_map<std::string_view, std::size_t> position;
      position.reserve(experiment.compounds.size());
      for (std::size_t i = 0; i < experiment.compounds.size(); ++i)
      {
        const std::string& id = experiment.compounds[i].id;
        if (id.empty())
        {
          throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "Precursor without identifier",
                                        "position " + std::to_string(i));
        }
        if (!position.emplace(id, i).second)
        {
          throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "Precursor identifier '" + id + "' occurs more than once", id);
        }
      }
      return position;
    }

    // The position of every transition's precursor; throws as normalizeSourceIDs does.
    std::vector<std::size_t> transitionPrecursors(const Glimra::LightTargetedExperiment& experiment,
                                                  const std::unordered_map<std::string_view, std::size_t>& position)
    {
      std::vector<std::size_t> precursor(experiment.transitions.size());
      std::unordered_set<std::string_view> seen;
      seen.reserve(experiment.transitions.size());
      for (std::size_t i = 0; i < experiment.transitions.size(); ++i)
      {
        const auto& t = experiment.transitions[i];
        if (t.transition_name.empty())
        {
          throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "Transition without identifier",
                                        "position " + std::to_string(i));
        }
        if (!seen.insert(t.transition_name).second)
        {
          throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "Transition identifier '" + t.transition_name + "' occurs more than once",
                                        t.transition_name);
        }
        const auto ref = position.find(t.peptide_ref);
        if (ref == position.end())
        {
          throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "Transition '" + t.transition_name + "' refers to an unknown precursor",
                                        t.peptide_ref);
        }
        precursor[i] = ref->second;
      }
      return precursor;
    }
  } // namespace

  void GlimraLibraryIDNormalizer::checkSourceIDs(const Glimra::LightTargetedExperiment& experiment)
  {
    (void)transitionPrecursors(experiment, precursorPositions(experiment));
  }

  GlimraLibraryIDNormalizer::SourceIDsInOrder
  GlimraLibraryIDNormalizer::normalizeSourceIDsInOrder(Glimra::LightTargetedExperiment& experiment)
  {
    const std::vector<std::size_t> precursor_of = transitionPrecursors(experiment, precursorPositions(experiment));
    SourceIDsInOrder sources;
    sources.precursors.reserve(experiment.compounds.size());
    for (std::size_t i = 0; i < experiment.compounds.size(); ++i)
    {
      auto& c = experiment.compounds[i];
      sources.precursors.push_back(std::move(c.id));
      c.id = std::to_string(i);
    }
    sources.transitions.reserve(experiment.transitions.size());
    for (std::size_t i = 0; i < experiment.transitions.size(); ++i)
    {
      auto& t = experiment.transitions[i];
      sources.transitions.push_back(std::move(t.transition_name));
      t.transition_name = std::to_string(i);
      t.peptide_ref = experiment.compounds[precursor_of[i]].id;
    }
    return sources;
  }

  void GlimraLibraryIDNormalizer::validateCanonicalIDs(const Glimra::LightTargetedExperiment& experiment)
  {
    std::unordered_set<std::string> compounds;
    compounds.reserve(experiment.compounds.size());
    for (const auto& c : experiment.compounds)
    {
      if (!isCanonicalID(c.id))
        throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "Precursor identifier is not canonical", c.id);
      if (!compounds.insert(c.id).second)
        throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "Precursor identifier '" + c.id + "' occurs more than once", c.id);
    }
    std::unordered_set<std::string> transitions;
    transitions.reserve(experiment.transitions.size());
    for (const auto& t : experiment.transitions)
    {
      if (!isCanonicalID(t.transition_name))
        throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "Transition identifier is not canonical",
                                      t.transition_name);
      if (!transitions.insert(t.transition_name).second)
        throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                      "Transition identifier '" + t.transition_name + "' occurs more than once", t.transition_name);
      if (!compounds.count(t.peptide_ref))
        throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                      "Transition '" + t.transition_name + "' refers to an unknown precursor", t.peptide_ref);
    }
  }

  void GlimraLibraryIDNormalizer::materializeDecoyPrefix(Glimra::LightTargetedExperiment& experiment,
                                                         const SourceIDMapping& mapping, const std::string& decoy_prefix)
  {
    if (decoy_prefix.empty()) return;
    std::unordered_set<std::string> decoys;
    for (auto& c : experiment.compounds)
    {
      const auto it = mapping.library_to_source_precursor.find(c.id);
      const std::string& source = it != mapping.library_to_source_precursor.end() ? it->second : c.id;
      if (source.rfind(decoy_prefix, 0) == 0)
      {
        c.decoy = true;
        decoys.insert(c.id);
      }
    }
    for (auto& t : experiment.transitions)
      if (decoys.count(t.peptide_ref)) t.decoy = true;
  }

  std::optional<std::string> GlimraLibraryIDNormalizer::canonicalTargetForDecoyPrecursor(
    const std::string& decoy_id, const SourceIDMapping& mapping, const std::string& decoy_prefix)
  {
    if (decoy_prefix.empty()) return std::nullopt;
    const auto src = mapping.library_to_source_precursor.find(decoy_id);
    const std::string& source = src != mapping.library_to_source_precursor.end() ? src->second : decoy_id;
    if (source.size() <= decoy_prefix.size() || source.rfind(decoy_prefix, 0) != 0) return std::nullopt;
    const std::string target = source.substr(decoy_prefix.size());
    const auto it = mapping.source_to_library_precursor.find(target);
    if (it != mapping.source_to_library_precursor.end()) return it->second;
    if (src == mapping.library_to_source_precursor.end()) return target;
    return std::nullopt;
  }
} // namespace Zelvor
