// Canonical identifiers of transition lists. Source lists (TraML, TSV) name precursors and
// transitions freely; the DIA machinery uses canonical ones: the decimal numbers 0, 1, 2, ...
// in list order (the same as the IDs of a PQP library). The mapping leads back to the source.
#pragma once

#include <zelvor/kernel/LightTargetedExperiment.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Zelvor
{
  class GlimraLibraryIDNormalizer
  {
  public:
    struct SourceIDMapping
    {
      std::unordered_map<std::string, std::string> source_to_library_precursor;
      std::unordered_map<std::string, std::string> library_to_source_precursor;
      std::unordered_map<std::string, std::string> library_to_source_transition;
    };

    // Renumbers compounds and transitions (and the transitions' references) in list order and
    // returns the mapping. Throws InvalidValue for a duplicate or empty precursor or transition
    // identifier, or a transition that refers to no precursor of the list.
    static SourceIDMapping normalizeSourceIDs(Glimra::LightTargetedExperiment& experiment);

    // The source identifiers by position: entry i of a kind is the source of canonical id i.
    struct SourceIDsInOrder
    {
      std::vector<std::string> precursors;
      std::vector<std::string> transitions;
    };

    // normalizeSourceIDs with the sources kept by position instead of in text tables; the same
    // renumbering and the same refusals.
    static SourceIDsInOrder normalizeSourceIDsInOrder(Glimra::LightTargetedExperiment& experiment);

    // The refusals of normalizeSourceIDs without renumbering: throws InvalidValue for a duplicate
    // or empty identifier or a transition that refers to no precursor of the list.
    static void checkSourceIDs(const Glimra::LightTargetedExperiment& experiment);

    // Gives the precursors and transitions of `subset` (a part of `list` with the list's own
    // identifiers, which passed checkSourceIDs) the canonical identifiers normalizeSourceIDs would
    // give them in `list` (their positions there), and returns the mapping back to their
    // identifiers for them. IllegalArgument for an entry of the subset that the list lacks.
    static SourceIDMapping numberAsInList(Glimra::LightTargetedExperiment& subset,
                                          const Glimra::LightTargetedExperiment& list);

    // Throws InvalidValue unless every precursor and transition identifier is a canonical
    // decimal number (no sign, no leading zero), unique in its kind, and every transition refers
    // to a precursor of the list.
    static void validateCanonicalIDs(const Glimra::LightTargetedExperiment& experiment);

    // Whether a text is a canonical identifier.
    static bool isCanonicalID(const std::string& id);

    // Marks as decoys the compounds (and their transitions) whose source precursor id (the
    // mapping's, else the list's own id) begins with a non-empty decoy_prefix, so that a list
    // naming its decoys only by prefix carries the decoy flag.
    static void materializeDecoyPrefix(Glimra::LightTargetedExperiment& experiment, const SourceIDMapping& mapping,
                                       const std::string& decoy_prefix);

    // The canonical id of the target of a decoy precursor: the decoy's source id with
    // decoy_prefix removed, looked up among the source precursor ids (or, without a mapping
    // entry, among the canonical ids as they stand). Empty optional when the id does not begin
    // with the prefix or no such target exists.
    static std::optional<std::string> canonicalTargetForDecoyPrecursor(const std::string& decoy_id,
                                                                       const SourceIDMapping& mapping,
                                                                       const std::string& decoy_prefix);
  };
} // namespace Zelvor
