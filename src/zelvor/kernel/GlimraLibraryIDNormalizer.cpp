/*
 * Checks the precursor and transition identifiers of light transition lists and renumbers them to
 * their list positions as decimal text, keeping mappings back to the source ids. Duplicate, empty
 * and dangling identifiers are found in parallel: NamesByHash spreads positions over hash shards,
 * precursorPositions and transitionPrecursors build and query it, and each throws at the first
 * fault. Renumbering only starts after those checks have passed, then moves the source ids out,
 * and normalizeSourceIDs turns the result into lookup tables. The decoy helpers read those tables
 * to find decoys by id prefix and to pair each decoy with its target.
 */
#include <zelvor/kernel/GlimraLibraryIDNormalizer.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/ParallelFor.h>
#include <zelvor/base/PositionsByHash.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace Zelvor
{
  bool GlimraLibraryIDNormalizer::isCanonicalID(const std::string& id)
  {
    // Accepts 1 to 19 decimal digits with no leading zero. For example, "0" and "42" pass, while
    // "", "07" and "-1" fail.
    if (id.empty() || id.size() > 19) return false;
    if (id.size() > 1 && id[0] == '0') return false;
    for (char c : id)
      if (c < '0' || c > '9') return false;
    return true;
  }

  namespace
  {
    // Transitions are checked in blocks on all cores; a block stops at its first fault, and the
    // fault of the lowest block is reported, so the first faulty transition in list order is named.
    constexpr std::size_t kBlock = 4096;
    const ParallelForOptions kBlocks{0, 1, ParallelSchedule::Dynamic, false, ParallelWorkers::PlainThreads};

    template <typename Body>
    void inBlocks(std::size_t count, Body&& body)
    {
      // Blocks are the ceiling of count / kBlock. For example, 10000 items give [0,4096),
      // [4096,8192) and [8192,10000), and a count of 0 runs no block.
      parallelFor((count + kBlock - 1) / kBlock,
                  [&](std::size_t b) { body(b * kBlock, std::min(count, (b + 1) * kBlock)); }, kBlocks);
    }

    // The names of a list (name_of(i) for i < count) by hash, in shards filled on all cores, each
    // in list order: a name finds its first position.
    class NamesByHash
    {
    public:
      static constexpr std::size_t NONE = PositionsByHash::NONE;

      // repeated (if given) tells for each position whether its name occurred at a lower one.
      template <typename NameOf>
      NamesByHash(std::size_t count, NameOf name_of, std::vector<char>* repeated = nullptr)
      {
        // Hashing is done in parallel first, so the sequential spread into shards below only reads
        // numbers.
        std::vector<std::size_t> hashes(count);
        inBlocks(count, [&](std::size_t from, std::size_t to) {
          for (std::size_t i = from; i < to; ++i) hashes[i] = std::hash<std::string_view>()(name_of(i));
        });
        std::vector<std::vector<std::size_t>> members(kShards);
        for (auto& m : members) m.reserve(count / kShards + 16);
        // Indices are pushed in ascending order, so within each shard the first stored position of
        // a name is its lowest one.
        for (std::size_t i = 0; i < count; ++i) members[shardOf(hashes[i])].push_back(i);
        if (repeated) repeated->assign(count, 0);
        // Each task fills only its own shard and writes `repeated` only for that shard's indices,
        // so no two tasks touch the same element.
        parallelFor(kShards, [&](std::size_t s) {
          shards_[s].reserve(members[s].size());
          for (const std::size_t i : members[s])
          {
            // A result other than NONE means an equal name is already stored at a lower position,
            // and that marks i as repeated.
            const std::size_t first = shards_[s].findOrAdd(hashes[i], i, [&](std::size_t other) {
              return std::string_view(name_of(other)) == std::string_view(name_of(i));
            });
            if (first != NONE && repeated) (*repeated)[i] = 1;
          }
        }, kBlocks);
      }

      // The lowest position of `name`, or NONE. Safe to call from several threads at once.
      template <typename NameOf>
      std::size_t find(std::string_view name, NameOf name_of) const
      {
        const std::size_t hash = std::hash<std::string_view>()(name);
        // Lookup uses the same hash and shardOf as construction, so it reaches the shard where the
        // name was stored.
        return shards_[shardOf(hash)].find(hash,
                                           [&](std::size_t other) { return std::string_view(name_of(other)) == name; });
      }

    private:
      static constexpr int kShardBits = 6;
      static constexpr std::size_t kShards = std::size_t{1} << kShardBits;
      // By the top bits: the tables place entries by the low ones.
      static std::size_t shardOf(std::size_t hash)
      {
        // This keeps only the top kShardBits bits, so the result is always below kShards, which is
        // 64.
        return hash >> (std::numeric_limits<std::size_t>::digits - kShardBits);
      }

      // These are the 64 tables, each holding the positions of the names whose hashes fall in that
      // shard.
      PositionsByHash shards_[kShards];
    };

    const std::string& compoundID(const Glimra::LightTargetedExperiment& experiment, std::size_t i)
    {
      return experiment.compounds[i].id;
    }

    // Every precursor by its identifier; throws as normalizeSourceIDs does.
    NamesByHash precursorPositions(const Glimra::LightTargetedExperiment& experiment)
    {
      const auto id_of = [&](std::size_t i) -> const std::string& { return compoundID(experiment, i); };
      const std::size_t count = experiment.compounds.size();
      std::vector<char> repeated;
      NamesByHash position(count, id_of, &repeated);
      // The checks run in list order, so the first faulty precursor is the one reported. An empty
      // id is reported as missing even when it repeats, because that check comes first.
      for (std::size_t i = 0; i < count; ++i)
      {
        const std::string& id = experiment.compounds[i].id;
        if (id.empty())
        {
          throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "Precursor without identifier",
                                        "position " + std::to_string(i));
        }
        if (repeated[i])
        {
          throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "Precursor identifier '" + id + "' occurs more than once", id);
        }
      }
      return position;
    }

    // Whether each transition's identifier occurred before it.
    std::vector<char> repeatedNames(const std::vector<Glimra::LightTransition>& transitions)
    {
      const auto name_of = [&](std::size_t i) -> const std::string& { return transitions[i].transition_name; };
      std::vector<char> repeated;
      // The table is a temporary; only the repeat flags it writes are kept.
      NamesByHash(transitions.size(), name_of, &repeated);
      return repeated;
    }

    // The position of every transition's precursor; throws as normalizeSourceIDs does.
    std::vector<std::size_t> transitionPrecursors(const Glimra::LightTargetedExperiment& experiment,
                                                  const NamesByHash& position)
    {
      const auto& transitions = experiment.transitions;
      const std::vector<char> repeated = repeatedNames(transitions);
      std::vector<std::size_t> precursor(transitions.size());
      inBlocks(transitions.size(), [&](std::size_t from, std::size_t to) {
        // The cache is local to each block, and a lookup happens only when the reference changes.
        // For example, refs A, A, B cost two finds.
        const std::string* last = nullptr; // a precursor's transitions mostly follow each other
        std::size_t last_position = 0;
        for (std::size_t i = from; i < to; ++i)
        {
          const auto& t = transitions[i];
          if (t.transition_name.empty())
          {
            throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "Transition without identifier",
                                          "position " + std::to_string(i));
          }
          // The repeat flags were computed for the whole list beforehand, so a duplicate across
          // block borders is still caught here.
          if (repeated[i])
          {
            throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                          "Transition identifier '" + t.transition_name + "' occurs more than once",
                                          t.transition_name);
          }
          if (!last || *last != t.peptide_ref)
          {
            const std::size_t ref =
              position.find(t.peptide_ref, [&](std::size_t i) -> const std::string& { return compoundID(experiment, i); });
            if (ref == NamesByHash::NONE)
            {
              throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                            "Transition '" + t.transition_name + "' refers to an unknown precursor",
                                            t.peptide_ref);
            }
            last = &t.peptide_ref;
            last_position = ref;
          }
          // Every transition that passes the checks gets the position of its precursor in
          // experiment.compounds.
          precursor[i] = last_position;
        }
      });
      return precursor;
    }
  } // namespace

  void GlimraLibraryIDNormalizer::checkSourceIDs(const Glimra::LightTargetedExperiment& experiment)
  {
    (void)transitionPrecursors(experiment, precursorPositions(experiment));
  }

  namespace
  {
    // The position in `all` of every entry of `part`, by name (each name unique in `all`).
    template <typename Entry, typename NameOf>
    std::vector<std::string> positionsIn(const std::vector<Entry>& part, const std::vector<Entry>& all, NameOf name_of,
                                         const char* kind)
    {
      // The keys are views into `part`'s strings, so `part` must stay unchanged until this
      // returns.
      std::unordered_map<std::string_view, std::size_t> slot;
      slot.reserve(part.size());
      for (std::size_t i = 0; i < part.size(); ++i) slot.emplace(name_of(part[i]), i);
      std::vector<std::string> position(part.size());
      // The scan stops once every name is found. For example, with list ids X, Y, Z and part Z, X,
      // the positions are "2" and "0".
      for (std::size_t p = 0; p < all.size() && !slot.empty(); ++p)
      {
        const auto it = slot.find(name_of(all[p]));
        if (it == slot.end()) continue;
        position[it->second] = std::to_string(p);
        slot.erase(it);
      }
      // Only one missing name is reported, whichever the map yields first.
      if (!slot.empty())
      {
        throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                         std::string(kind) + " '" + std::string(slot.begin()->first) +
                                           "' is not in the list");
      }
      return position;
    }
  } // namespace

  GlimraLibraryIDNormalizer::SourceIDMapping
  GlimraLibraryIDNormalizer::numberAsInList(Glimra::LightTargetedExperiment& subset,
                                            const Glimra::LightTargetedExperiment& list)
  {
    // Positions are computed before anything is changed, because the ids are moved out of `subset`
    // below.
    std::vector<std::string> precursor = positionsIn(
      subset.compounds, list.compounds, [](const Glimra::LightCompound& c) -> const std::string& { return c.id; },
      "Precursor");
    std::vector<std::string> transition = positionsIn(
      subset.transitions, list.transitions,
      [](const Glimra::LightTransition& t) -> const std::string& { return t.transition_name; }, "Transition");
    std::unordered_map<std::string, std::string> canonical_precursor;
    SourceIDMapping mapping;
    for (std::size_t i = 0; i < subset.compounds.size(); ++i)
    {
      auto& c = subset.compounds[i];
      // The source id is copied into the lookup key here, before it is moved into the mapping and
      // replaced by its position.
      canonical_precursor.emplace(c.id, precursor[i]);
      mapping.source_to_library_precursor.emplace(c.id, precursor[i]);
      mapping.library_to_source_precursor.emplace(precursor[i], std::move(c.id));
      c.id = std::move(precursor[i]);
    }
    for (std::size_t i = 0; i < subset.transitions.size(); ++i)
    {
      auto& t = subset.transitions[i];
      // References resolve only within the subset. A transition whose precursor lies in the list
      // but not in the subset throws.
      const auto ref = canonical_precursor.find(t.peptide_ref);
      if (ref == canonical_precursor.end())
      {
        throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                         "Transition '" + t.transition_name + "' refers to a precursor outside the subset");
      }
      t.peptide_ref = ref->second;
      mapping.library_to_source_transition.emplace(transition[i], std::move(t.transition_name));
      t.transition_name = std::move(transition[i]);
    }
    return mapping;
  }

  GlimraLibraryIDNormalizer::SourceIDsInOrder
  GlimraLibraryIDNormalizer::normalizeSourceIDsInOrder(Glimra::LightTargetedExperiment& experiment)
  {
    // All checks run before the first change, so a throw leaves the experiment untouched.
    const std::vector<std::size_t> precursor_of = transitionPrecursors(experiment, precursorPositions(experiment));
    SourceIDsInOrder sources;
    sources.precursors.reserve(experiment.compounds.size());
    // Precursors are renumbered first, because the transition loop reads their new ids to rewrite
    // peptide_ref.
    for (std::size_t i = 0; i < experiment.compounds.size(); ++i)
    {
      auto& c = experiment.compounds[i];
      sources.precursors.push_back(std::move(c.id));
      c.id = std::to_string(i);
    }
    sources.transitions.resize(experiment.transitions.size());
    // Each transition index is written by exactly one block, so the parallel moves do not overlap.
    inBlocks(experiment.transitions.size(), [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i)
      {
        auto& t = experiment.transitions[i];
        sources.transitions[i] = std::move(t.transition_name);
        t.transition_name = std::to_string(i);
        t.peptide_ref = experiment.compounds[precursor_of[i]].id;
      }
    });
    return sources;
  }

  GlimraLibraryIDNormalizer::SourceIDMapping
  GlimraLibraryIDNormalizer::normalizeSourceIDs(Glimra::LightTargetedExperiment& experiment)
  {
    SourceIDsInOrder sources = normalizeSourceIDsInOrder(experiment);
    SourceIDMapping mapping;
    mapping.source_to_library_precursor.reserve(sources.precursors.size());
    mapping.library_to_source_precursor.reserve(sources.precursors.size());
    mapping.library_to_source_transition.reserve(sources.transitions.size());
    for (std::size_t i = 0; i < sources.precursors.size(); ++i)
    {
      // This is the new id, the decimal text of i. For example, source "pepA" at position 0 maps
      // "pepA" to "0" and "0" back to "pepA".
      const std::string& canonical = experiment.compounds[i].id;
      mapping.source_to_library_precursor.emplace(sources.precursors[i], canonical);
      mapping.library_to_source_precursor.emplace(canonical, std::move(sources.precursors[i]));
    }
    for (std::size_t i = 0; i < sources.transitions.size(); ++i)
      mapping.library_to_source_transition.emplace(experiment.transitions[i].transition_name,
                                                   std::move(sources.transitions[i]));
    return mapping;
  }

  void GlimraLibraryIDNormalizer::validateCanonicalIDs(const Glimra::LightTargetedExperiment& experiment)
  {
    // The checks run sequentially in list order, so the first faulty entry is the one reported.
    // Ids are only checked for form and uniqueness, not for being equal to their positions.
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
      // The precursor set is complete before this loop starts, so a reference to a later precursor
      // still resolves.
      if (!compounds.count(t.peptide_ref))
        throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                      "Transition '" + t.transition_name + "' refers to an unknown precursor", t.peptide_ref);
    }
  }

  void GlimraLibraryIDNormalizer::materializeDecoyPrefix(Glimra::LightTargetedExperiment& experiment,
                                                         const SourceIDMapping& mapping, const std::string& decoy_prefix)
  {
    // An empty prefix leaves every flag as it is.
    if (decoy_prefix.empty()) return;
    std::unordered_set<std::string> decoys;
    for (auto& c : experiment.compounds)
    {
      const auto it = mapping.library_to_source_precursor.find(c.id);
      // A compound with no mapping entry is judged by its own current id.
      const std::string& source = it != mapping.library_to_source_precursor.end() ? it->second : c.id;
      // This is a starts-with test. Flags are only ever set here, never cleared.
      if (source.rfind(decoy_prefix, 0) == 0)
      {
        c.decoy = true;
        decoys.insert(c.id);
      }
    }
    // Transitions follow their precursor's flag by reference, using the canonical ids gathered
    // above.
    for (auto& t : experiment.transitions)
      if (decoys.count(t.peptide_ref)) t.decoy = true;
  }

  std::optional<std::string> GlimraLibraryIDNormalizer::canonicalTargetForDecoyPrecursor(
    const std::string& decoy_id, const SourceIDMapping& mapping, const std::string& decoy_prefix)
  {
    if (decoy_prefix.empty()) return std::nullopt;
    const auto src = mapping.library_to_source_precursor.find(decoy_id);
    const std::string& source = src != mapping.library_to_source_precursor.end() ? src->second : decoy_id;
    // The source must be strictly longer than the prefix. With prefix "DECOY_", the source
    // "DECOY_" alone yields no target, while "DECOY_pepA" yields "pepA".
    if (source.size() <= decoy_prefix.size() || source.rfind(decoy_prefix, 0) != 0) return std::nullopt;
    const std::string target = source.substr(decoy_prefix.size());
    const auto it = mapping.source_to_library_precursor.find(target);
    // For example, if the source "pepA" maps to canonical "2", the result is "2".
    if (it != mapping.source_to_library_precursor.end()) return it->second;
    // When the decoy id had no mapping entry, the stripped text is returned as it stands. A mapped
    // decoy whose target source is unknown gets an empty optional.
    if (src == mapping.library_to_source_precursor.end()) return target;
    return std::nullopt;
  }
} // namespace Zelvor
