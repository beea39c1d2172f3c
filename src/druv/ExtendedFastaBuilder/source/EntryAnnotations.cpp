/*
 * Turns parsed UniProt features into the annotation lists of an EntryAnnotations record and then
 * finalises them. annotateFeature first tries the processed-region table; only a feature that is
 * not one of those reaches the modification and variant builders. Modifications and half-cystines
 * collect in two pending lists, and each disulfide bond stores indices into the half-cystine list.
 * finalizeAnnotations must run once, after all features are added. sortModRes merges the pending
 * lists into mod_res and rewrites the bond indices, checkBondLengths disconnects bonds beyond the
 * sequence, and identifiers are then given either to every annotation or only to bonds and their
 * half-cystines.
 */
#include "EntryAnnotations.h"

#include <zelvor/format/peff/PeffWriter.h>

#include <zelvor/base/LogStream.h>

#include <algorithm>
#include <string_view>

namespace Zelvor
{
  namespace
  {
    constexpr std::string_view kMicrobialPrefix = "(Microbial infection) ";

    // This gives the location for a single-site item: the exact position, else the start of the
    // range, else 0. Zero stands for unknown throughout this code.
    std::int32_t referencePosition(const UniProtFeature& feature)
    {
      if (feature.has_position) return feature.position;
      if (feature.has_range) return feature.begin;
      return 0;
    }

    ModResItem makeItem(std::int32_t position, const PtmListEntry* ptm, std::string name, bool half_cystine = false)
    {
      ModResItem item;
      item.position = position;
      item.half_cystine = half_cystine;
      item.ptm = ptm;
      item.name = std::move(name);
      return item;
    }

    const PtmListEntry* findPtm(const PtmListMap& ptm_list, const std::string& name)
    {
      const auto it = ptm_list.find(name);
      return it == ptm_list.end() ? nullptr : &it->second;
    }

    bool addProcessed(const UniProtFeature& feature, EntryAnnotations& annotations)
    {
      struct Kind
      {
        std::string_view type;
        std::string_view term;
        std::string_view name;
        bool by_position;
      };
      // The first entry whose type matches wins. Only the initiator methionine is placed by a
      // single position; the others take a range. A listed feature that lacks the expected
      // location still adds a region, with begin and end left at the ProcessedRegion defaults.
      static constexpr Kind kinds[] = {
          {"chain", "PEFF:0001020", "mature protein", false},
          {"initiator methionine", "PEFF:0001035", "initiator methionine", true},
          {"propeptide", "PEFF:0001034", "propeptide", false},
          {"signal peptide", "PEFF:0001021", "signal peptide", false},
          {"transit peptide", "PEFF:0001022", "transit peptide", false},
      };
      for (const Kind& kind : kinds)
      {
        if (feature.type != kind.type) continue;
        ProcessedRegion region;
        if (kind.by_position)
        {
          if (feature.has_position) region.begin = region.end = feature.position;
        }
        else if (feature.has_range)
        {
          region.begin = feature.begin;
          region.end = feature.end;
        }
        region.term = kind.term;
        region.name = kind.name;
        annotations.processed.push_back(std::move(region));
        // Returning true ends annotateFeature, so a processed feature never reaches the
        // modification or variant builders.
        return true;
      }
      return false;
    }

    void addModifications(const UniProtFeature& feature, const PtmListMap& ptm_list, EntryAnnotations& annotations)
    {
      const std::int32_t reference = referencePosition(feature);
      if (feature.type == "cross-link")
      {
        std::string name = cleanFeatureDescription(feature.description);
        if (name.empty()) name = "cross-link";
        // A ranged cross-link gives two items, one at each end. Both carry the same name and no
        // PTM entry.
        if (feature.has_range)
        {
          annotations.pending_mod_res.push_back(makeItem(feature.begin, nullptr, name));
          annotations.pending_mod_res.push_back(makeItem(feature.end, nullptr, name));
        }
        else
        {
          annotations.pending_mod_res.push_back(makeItem(reference, nullptr, name));
        }
      }
      else if (feature.type == "disulfide bond")
      {
        // If "Half cystine" is missing from the list, ptm stays null and the fixed name is used
        // instead.
        const PtmListEntry* ptm = findPtm(ptm_list, "Half cystine");
        const std::string name = ptm ? ptm->name : std::string("half cystine");
        auto& halves = annotations.pending_half_cystines;
        if (feature.has_range)
        {
          DisulfideBond bond;
          // Each index is read just before its push, so it points into pending_half_cystines. For
          // example, with 2 halves already present, the new bond gets 2 and 3. sortModRes later
          // turns these into mod_res indices.
          bond.first = halves.size();
          halves.push_back(makeItem(feature.begin, ptm, name, true));
          bond.second = halves.size();
          halves.push_back(makeItem(feature.end, ptm, name, true));
          annotations.disulfide_bonds.push_back(bond);
        }
        else
        {
          // A disulfide bond without a range adds one half-cystine but no bond.
          halves.push_back(makeItem(reference, ptm, name, true));
        }
      }
      else if (feature.type == "glycosylation site")
      {
        std::string name = cleanFeatureDescription(feature.description);
        if (name.empty()) name = "glycosylation site";
        annotations.pending_mod_res.push_back(makeItem(reference, nullptr, std::move(name)));
      }
      else if (feature.type == "lipid moiety-binding region")
      {
        std::string key = cleanFeatureDescription(feature.description);
        if (key.empty()) key = "lipid moiety-binding region";
        const PtmListEntry* ptm = findPtm(ptm_list, key);
        annotations.pending_mod_res.push_back(makeItem(reference, ptm, ptm ? ptm->name : key));
      }
      else if (feature.type == "modified residue")
      {
        const std::string key = cleanFeatureDescription(feature.description);
        // A modified residue needs a matching ptmlist entry. An unmatched description is logged at
        // info level and dropped.
        if (const PtmListEntry* ptm = findPtm(ptm_list, key))
        {
          annotations.pending_mod_res.push_back(makeItem(reference, ptm, ptm->name));
        }
        else
        {
          getThreadLocalLogInfo() << "ExtendedFastaBuilder: failed to find this modified residue in ptmlist.txt: " << key
                                  << std::endl;
        }
      }
    }

    void addVariant(const UniProtFeature& feature, EntryAnnotations& annotations, const std::string& label)
    {
      const std::string& replacement = feature.variation;
      if (feature.has_range)
      {
        // A 0 bound means unknown, and such a variant is dropped with a warning. The -1 in each
        // record means no identifier yet; hasAnnotationIdentifiers tests for it.
        if (feature.begin == 0 || feature.end == 0)
        {
          getThreadLocalLogWarn() << "ExtendedFastaBuilder: " << label << " sequence variant with unknown range; omitted."
                                  << std::endl;
          return;
        }
        annotations.variants_complex.push_back({feature.begin, feature.end, replacement, -1});
      }
      else if (feature.has_position)
      {
        if (feature.position == 0)
        {
          getThreadLocalLogWarn() << "ExtendedFastaBuilder: " << label << " sequence variant with unknown position; omitted."
                                  << std::endl;
          return;
        }
        // A single-residue replacement becomes a simple variant holding that letter. Any other
        // replacement becomes a complex variant with begin and end both at the position.
        if (isSingleResidueText(replacement))
        {
          annotations.variants_simple.push_back({feature.position, replacement[0], -1});
        }
        else
        {
          annotations.variants_complex.push_back({feature.position, feature.position, replacement, -1});
        }
      }
    }

    // Position 0 (unknown) always fits.
    bool fits(std::int32_t position, std::size_t length)
    {
      // A length of 0 disables the check. The int64 casts keep a negative position from wrapping
      // when it is compared with the size_t length. For example, 5 fits length 5 and 6 does not.
      return length == 0 || static_cast<std::int64_t>(position) <= static_cast<std::int64_t>(length);
    }

    bool bondUsable(const DisulfideBond& bond, const EntryAnnotations& annotations)
    {
      // A bond is usable only if it is connected and both of its indices fall inside mod_res.
      // sortModRes marks an index it cannot place as mod_res.size(), which fails this test.
      return bond.connected && bond.first < annotations.mod_res.size() && bond.second < annotations.mod_res.size();
    }
  } // namespace

  std::string cleanFeatureDescription(const std::string& text)
  {
    std::string result = text;
    // The prefix is removed before the cut at the semicolon. For example, "(Microbial infection)
    // Phosphoserine; by host" becomes "Phosphoserine".
    if (result.compare(0, kMicrobialPrefix.size(), kMicrobialPrefix) == 0) result.erase(0, kMicrobialPrefix.size());
    const auto semicolon = result.find(';');
    if (semicolon != std::string::npos) result.erase(semicolon);
    return result;
  }

  void annotateFeature(const UniProtFeature& feature, const PtmListMap& ptm_list, EntryAnnotations& annotations,
                       bool processing, bool modifications, bool variations, const std::string& label)
  {
    // An unreadable position only produces a warning. The feature is still processed, with its
    // position left unknown.
    if (!feature.unreadable_position.empty())
    {
      getThreadLocalLogWarn() << "ExtendedFastaBuilder: " << label << " " << feature.type << " position '"
                              << feature.unreadable_position << "' is not a residue position; read as unknown."
                              << std::endl;
    }
    if (processing && addProcessed(feature, annotations)) return;
    if (modifications) addModifications(feature, ptm_list, annotations);
    if (variations && feature.type == "sequence variant") addVariant(feature, annotations, label);
  }

  std::size_t annotationCount(const EntryAnnotations& a)
  {
    // Callers compare this count before and after annotateFeature to learn whether a feature added
    // anything.
    return a.pending_mod_res.size() + a.pending_half_cystines.size() + a.variants_simple.size() +
           a.variants_complex.size() + a.processed.size();
  }

  void sortModRes(EntryAnnotations& annotations)
  {
    struct Slot
    {
      ModResItem item;
      std::size_t half_index; // index in pending_half_cystines, or npos
    };
    std::vector<Slot> slots;
    slots.reserve(annotations.pending_mod_res.size() + annotations.pending_half_cystines.size());
    // Plain modifications come first, then the half-cystines tagged with their pending index.
    // stable_sort keeps this order among equal keys.
    for (auto& item : annotations.pending_mod_res) slots.push_back({std::move(item), std::string::npos});
    for (std::size_t i = 0; i < annotations.pending_half_cystines.size(); ++i)
    {
      slots.push_back({std::move(annotations.pending_half_cystines[i]), i});
    }
    // Known positions come first, in ascending order, and unknown (0) positions come last. At an
    // equal position, a plain modification precedes a half-cystine. For example, {0, 12 half, 12
    // mod, 5} sorts to 5, 12 mod, 12 half, 0.
    std::stable_sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) {
      const bool a_known = a.item.position != 0;
      const bool b_known = b.item.position != 0;
      if (a_known != b_known) return a_known;
      if (a.item.position != b.item.position) return a.item.position < b.item.position;
      return !a.item.half_cystine && b.item.half_cystine;
    });
    // new_index maps each half-cystine's pending index to its slot in mod_res.
    std::vector<std::uint64_t> new_index(annotations.pending_half_cystines.size(), 0);
    annotations.mod_res.clear();
    annotations.mod_res.reserve(slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i)
    {
      if (slots[i].half_index != std::string::npos) new_index[slots[i].half_index] = i;
      annotations.mod_res.push_back(std::move(slots[i].item));
    }
    for (auto& bond : annotations.disulfide_bonds)
    {
      // A bond index outside the pending list maps to mod_res.size(), which marks the bond as
      // unusable.
      bond.first = bond.first < new_index.size() ? new_index[bond.first] : annotations.mod_res.size();
      bond.second = bond.second < new_index.size() ? new_index[bond.second] : annotations.mod_res.size();
    }
    // The pending items have been moved out. A second call on the same record therefore empties
    // mod_res and maps every bond to an invalid index.
    annotations.pending_mod_res.clear();
    annotations.pending_half_cystines.clear();
  }

  void checkBondLengths(EntryAnnotations& annotations, std::size_t length, const std::string& label)
  {
    // A length of 0 skips the check entirely.
    if (length == 0) return;
    for (auto& bond : annotations.disulfide_bonds)
    {
      if (!bondUsable(bond, annotations)) continue;
      const std::int32_t b = annotations.mod_res[bond.first].position;
      const std::int32_t c = annotations.mod_res[bond.second].position;
      // If either end lies beyond the sequence, the bond keeps its half-cystines but loses its
      // connection. It then gets no identifier and is never usable.
      if (static_cast<std::int64_t>(b) > static_cast<std::int64_t>(length) ||
          static_cast<std::int64_t>(c) > static_cast<std::int64_t>(length))
      {
        bond.connected = false;
        getThreadLocalLogWarn() << "ExtendedFastaBuilder: " << label << " disulfide bond " << positionText(b) << "-"
                                << positionText(c) << " exceeds sequence length " << length << "; connectivity omitted."
                                << std::endl;
      }
    }
  }

  void assignAnnotationIdentifiers(EntryAnnotations& a, std::size_t length, bool processing, bool modifications,
                                   bool variations)
  {
    // One running counter spans all kinds, in a fixed order: PSI-MOD modifications, then
    // Unimod-only ones, then those without an accession. After them come simple variants,
    // single-residue complex variants, other complex variants, processed regions and finally
    // bonds. An item that fails its range test keeps id -1.
    std::int32_t next = 0;
    if (modifications)
    {
      for (auto& item : a.mod_res)
      {
        if (item.ptm && !item.ptm->psimod_accession.empty() && fits(item.position, length)) item.id = next++;
      }
      for (auto& item : a.mod_res)
      {
        if (item.ptm && item.ptm->psimod_accession.empty() && !item.ptm->unimod_accession.empty() &&
            fits(item.position, length))
        {
          item.id = next++;
        }
      }
      for (auto& item : a.mod_res)
      {
        const bool no_accession = !item.ptm || (item.ptm->psimod_accession.empty() && item.ptm->unimod_accession.empty());
        if (no_accession && fits(item.position, length)) item.id = next++;
      }
    }
    if (variations)
    {
      for (auto& v : a.variants_simple)
      {
        if (v.position != 0 && fits(v.position, length)) v.id = next++;
      }
      for (auto& v : a.variants_complex)
      {
        if (isSingleResidueSubstitution(v) && fits(v.begin, length)) v.id = next++;
      }
      for (auto& v : a.variants_complex)
      {
        if (!isSingleResidueSubstitution(v) && v.begin != 0 && v.end != 0 && v.end >= v.begin && fits(v.begin, length) && fits(v.end, length))
        {
          v.id = next++;
        }
      }
    }
    if (processing)
    {
      for (auto& p : a.processed)
      {
        if (p.begin != 0 && p.end != 0 && p.end >= p.begin && fits(p.begin, length) && fits(p.end, length)) p.id = next++;
      }
    }
    if (modifications)
    {
      for (auto& bond : a.disulfide_bonds)
      {
        if (bondUsable(bond, a)) bond.id = next++;
      }
    }
  }

  void finalizeAnnotations(const AnnotationOptions& options, EntryAnnotations& annotations, const std::string& sequence,
                           const std::string& label)
  {
    sortModRes(annotations);
    checkBondLengths(annotations, sequence.size(), label);
    if (options.annotation_identifiers)
    {
      assignAnnotationIdentifiers(annotations, sequence.size(), options.processing, options.modifications,
                                  options.variations);
      return;
    }
    // In the default mode only usable bonds and their half-cystines get identifiers. For example,
    // with K=3, bond 1 labels its halves 2 and 3 and is itself labelled 7.
    std::vector<DisulfideBond*> usable;
    for (auto& bond : annotations.disulfide_bonds)
    {
      if (bondUsable(bond, annotations)) usable.push_back(&bond);
    }
    const auto k = static_cast<std::int32_t>(usable.size());
    for (std::int32_t j = 0; j < k; ++j)
    {
      annotations.mod_res[usable[j]->first].id = 2 * j;
      annotations.mod_res[usable[j]->second].id = 2 * j + 1;
      usable[j]->id = 2 * k + j;
    }
  }

  bool hasAnnotationIdentifiers(const EntryAnnotations& a)
  {
    // An id of -1 means none. The result is true if any list holds an item that has an identifier.
    auto any = [](const auto& list) {
      return std::any_of(list.begin(), list.end(), [](const auto& item) { return item.id != -1; });
    };
    return any(a.mod_res) || any(a.variants_simple) || any(a.variants_complex) || any(a.processed) ||
           any(a.disulfide_bonds);
  }
} // namespace Zelvor
