/*
 * Converts one parsed UniProt entry into a ConvertedEntry: the canonical entry plus rebuilt
 * isoform entries, each with its own annotations. convertEntry runs fixed steps in order. It
 * rebuilds the described isoforms, annotates every feature on the sequence it names, optionally
 * carries canonical features onto each rebuilt isoform, and finally finalises every annotation
 * set. The edit records in `written` stay parallel to result.isoforms, and feature pointers point
 * into result.entry, so the entry must stay unchanged between these steps. The counters on the
 * result and the unreconstructable map record what was skipped.
 */
#include "ExtendedFastaBuilderEntries.h"

#include "IsoformMapping.h"

#include <zelvor/base/LogStream.h>

#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace Zelvor
{
  namespace
  {
    // "<source file base name>(<line>): " as debug lines carry it.
    std::string sourceLocation(const char* file, int line)
    {
      std::string path(file);
      const auto slash = path.find_last_of("/\\");
      if (slash != std::string::npos) path.erase(0, slash + 1);
      return path + "(" + std::to_string(line) + "): ";
    }
// The macro expands at each use, so __LINE__ is the line of the log call.
#define EFB_LOCATION sourceLocation(__FILE__, __LINE__)

    struct WrittenIsoform
    {
      SequenceEdits edits;
      std::vector<const UniProtFeature*> own_features;
    };

    // Rebuilds the described isoforms; one edit record per rebuilt isoform, parallel to result.isoforms.
    std::vector<WrittenIsoform> rebuildIsoforms(ConvertedEntry& result, const ConversionOptions& options,
                                                UnreconstructableIsoforms& unreconstructable_isoforms)
    {
      std::vector<WrittenIsoform> written;
      const UniProtEntry& entry = result.entry;
      const std::string& accession = entry.accession;
      // When isoforms are disabled or the entry has none, the empty result makes every later
      // isoform loop do nothing.
      if (!options.isoforms || entry.isoforms.empty()) return written;
      SpliceVariantIndex splice_variants;
      for (const UniProtFeature& f : entry.features)
      {
        // Only splice variants that have an id can be referenced. The index points into
        // entry.features, and emplace keeps the first feature when ids repeat.
        if (f.type == "splice variant" && !f.id.empty()) splice_variants.emplace(f.id, &f);
      }
      for (const UniProtIsoform& isoform : entry.isoforms)
      {
        // A displayed isoform is the canonical sequence itself, so it gets no extra entry.
        if (isoform.sequence_type == "displayed") continue;
        if (isoform.sequence_type == "described")
        {
          if (isoform.id.empty())
          {
            getThreadLocalLogWarn() << "ExtendedFastaBuilder: " << accession << " described isoform without <id>; omitted."
                                    << std::endl;
            continue;
          }
          SequenceEdits edits;
          std::string failure;
          std::string sequence = buildIsoformSequence(isoform, entry.sequence, splice_variants, edits, failure);
          // An empty sequence signals failure, and the reason given in failure goes into the
          // warning.
          if (sequence.empty())
          {
            getThreadLocalLogWarn() << "ExtendedFastaBuilder: " << accession << " isoform " << isoform.id << " " << failure
                                    << "; omitted." << std::endl;
            continue;
          }
          // Both vectors are pushed together, which keeps index i of written aligned with index i
          // of result.isoforms.
          result.isoforms.push_back({isoform.id, isoform.name, std::move(sequence), EntryAnnotations()});
          written.push_back({std::move(edits), {}});
          continue;
        }
        // Any other sequence type is counted under its type name and logged only at debug level.
        ++unreconstructable_isoforms[isoform.sequence_type];
        getThreadLocalLogDebug() << EFB_LOCATION << "ExtendedFastaBuilder: " << accession << " isoform "
                                 << (isoform.id.empty() ? std::string("<no id>") : isoform.id) << " has sequence type '"
                                 << isoform.sequence_type << "'; not emitted." << std::endl;
      }
      return written;
    }

    // Annotates every feature on the entry it belongs to; returns the canonical features that gave annotations.
    std::vector<const UniProtFeature*> annotateFeatures(ConvertedEntry& result, const PtmListMap& ptm_list,
                                                        const ConversionOptions& options,
                                                        std::vector<WrittenIsoform>& written)
    {
      const UniProtEntry& entry = result.entry;
      const std::string& accession = entry.accession;
      std::unordered_map<std::string, std::size_t> written_by_id;
      // On duplicate isoform ids, emplace keeps the first index.
      for (std::size_t i = 0; i < result.isoforms.size(); ++i) written_by_id.emplace(result.isoforms[i].id, i);
      std::unordered_set<std::string> displayed_ids;
      for (const UniProtIsoform& isoform : entry.isoforms)
      {
        if (isoform.sequence_type == "displayed" && !isoform.id.empty()) displayed_ids.insert(isoform.id);
      }

      std::vector<const UniProtFeature*> canonical_features;
      for (const UniProtFeature& f : entry.features)
      {
        // A feature with no location_sequence, or one naming the displayed isoform, belongs to the
        // canonical entry. Only features that added items become candidates for carrying over to
        // isoforms.
        if (f.location_sequence.empty() || displayed_ids.count(f.location_sequence) != 0)
        {
          const auto before = annotationCount(result.annotations);
          annotateFeature(f, ptm_list, result.annotations, options.processing, options.modifications, options.variations,
                          accession);
          if (annotationCount(result.annotations) > before) canonical_features.push_back(&f);
          continue;
        }
        const auto it = written_by_id.find(f.location_sequence);
        if (it != written_by_id.end())
        {
          IsoformEntry& isoform = result.isoforms[it->second];
          const auto before = annotationCount(isoform.annotations);
          annotateFeature(f, ptm_list, isoform.annotations, options.processing, options.modifications, options.variations,
                          isoform.id);
          if (annotationCount(isoform.annotations) > before)
          {
            ++result.isoform_features_written;
            written[it->second].own_features.push_back(&f);
          }
          continue;
        }
        // A feature on an isoform that is not written is annotated into a throwaway record. This
        // only tests whether it would have produced anything, so the counter and the message cover
        // just those features.
        EntryAnnotations discarded;
        annotateFeature(f, ptm_list, discarded, options.processing, options.modifications, options.variations,
                        f.location_sequence);
        if (annotationCount(discarded) > 0)
        {
          ++result.isoform_features_not_applied;
          getThreadLocalLogDebug() << EFB_LOCATION << "ExtendedFastaBuilder: " << accession << " " << f.type << " '"
                                   << f.description << "' is annotated on isoform " << f.location_sequence
                                   << ", which is not written; not applied." << std::endl;
        }
      }
      return canonical_features;
    }

    // Maps one canonical feature onto a rebuilt isoform unless it cannot be placed, UniProt annotates it there
    // already, or it conflicts with an annotation UniProt makes on the isoform.
    void carryFeatureToIsoform(ConvertedEntry& result, const PtmListMap& ptm_list, const ConversionOptions& options,
                               const WrittenIsoform& info, IsoformEntry& isoform, const UniProtFeature& feature,
                               std::pair<std::int32_t, std::int32_t> sites, bool initiator_methionine)
    {
      const UniProtEntry& entry = result.entry;
      const std::string& accession = entry.accession;
      const auto canonical_length = static_cast<std::int32_t>(entry.sequence.size());
      const auto isoform_length = static_cast<std::int32_t>(isoform.sequence.size());
      UniProtFeature copy;
      // Mapping fills copy. Each cleavage site the feature has (0 means none) must also survive
      // the isoform's edits.
      bool placed = mapFeatureToIsoform(feature, info.edits, canonical_length, isoform_length, initiator_methionine, copy);
      if (placed && sites.first != 0) placed = siteSurvives(sites.first, info.edits, canonical_length);
      if (placed && sites.second != 0) placed = siteSurvives(sites.second, info.edits, canonical_length);
      if (!placed)
      {
        ++result.canonical_annotations_not_mapped;
        getThreadLocalLogDebug() << EFB_LOCATION << "ExtendedFastaBuilder: " << accession << " " << feature.type << " '"
                                 << feature.description << "' cannot be placed on isoform " << isoform.id
                                 << " (in or across a splice variant, a cleavage site or chain terminus it changes, or "
                                    "unknown position); not mapped."
                                 << std::endl;
        return;
      }
      bool duplicate = false;
      for (const UniProtFeature* own : info.own_features)
      {
        // A mapped feature that matches one UniProt states on the isoform is dropped silently and
        // is not counted. Two glycosylation sites count as the same when their locations match,
        // even if their descriptions differ.
        if (sameFeature(*own, copy) ||
            (own->type == "glycosylation site" && copy.type == "glycosylation site" &&
             locationPair(*own) == locationPair(copy)))
        {
          duplicate = true;
          break;
        }
      }
      if (duplicate) return;
      const UniProtFeature* conflicting = nullptr;
      for (const UniProtFeature* own : info.own_features)
      {
        if (featuresConflict(copy, *own))
        {
          conflicting = own;
          break;
        }
      }
      if (conflicting != nullptr)
      {
        ++result.canonical_annotations_not_mapped;
        getThreadLocalLogWarn() << "ExtendedFastaBuilder: " << accession << " " << feature.type << " "
                                << featureLocationText(copy) << " (mapped onto " << isoform.id
                                << ") conflicts with the " << conflicting->type << " "
                                << featureLocationText(*conflicting) << " UniProt annotates on that isoform; not mapped."
                                << std::endl;
        return;
      }
      // Only a copy that is placed, not a duplicate and free of conflict is annotated, labelled
      // with the isoform id.
      annotateFeature(copy, ptm_list, isoform.annotations, options.processing, options.modifications,
                      options.variations, isoform.id);
      ++result.canonical_annotations_mapped;
    }

    // Carries the canonical features over to the rebuilt isoforms.
    void carryCanonicalFeatures(ConvertedEntry& result, const PtmListMap& ptm_list, const ConversionOptions& options,
                                const std::vector<WrittenIsoform>& written,
                                const std::vector<const UniProtFeature*>& canonical_features)
    {
      const auto canonical_length = static_cast<std::int32_t>(result.entry.sequence.size());
      // The flag becomes true if any canonical feature is an initiator methionine at position 1,
      // and it then applies to every mapping.
      bool initiator_methionine = false;
      for (const UniProtFeature* f : canonical_features)
      {
        if (f->type == "initiator methionine" && f->has_position && f->position == 1) initiator_methionine = true;
      }
      // The sites are computed once per canonical feature, parallel to canonical_features, and
      // reused for every isoform.
      std::vector<std::pair<std::int32_t, std::int32_t>> sites;
      sites.reserve(canonical_features.size());
      for (const UniProtFeature* f : canonical_features)
      {
        sites.push_back(terminalCleavageSites(*f, ptm_list, canonical_length));
      }
      for (std::size_t i = 0; i < result.isoforms.size(); ++i)
      {
        for (std::size_t k = 0; k < canonical_features.size(); ++k)
        {
          // written[i] is valid here only because rebuildIsoforms keeps it aligned with
          // result.isoforms.
          carryFeatureToIsoform(result, ptm_list, options, written[i], result.isoforms[i], *canonical_features[k],
                                sites[k], initiator_methionine);
        }
      }
    }
  } // namespace

  std::string entryPrefix(const UniProtEntry& entry)
  {
    // Any dataset other than "TrEMBL" gives "sp".
    return entry.dataset == "TrEMBL" ? "tr" : "sp";
  }

  ConvertedEntry convertEntry(UniProtEntry&& input, const PtmListMap& ptm_list, const std::string& prefix_option,
                              const ConversionOptions& options, UnreconstructableIsoforms& unreconstructable_isoforms)
  {
    ConvertedEntry result;
    result.entry = std::move(input);
    // A non-empty -prefix overrides the per-entry choice.
    result.prefix = prefix_option.empty() ? entryPrefix(result.entry) : prefix_option;
    std::vector<WrittenIsoform> written = rebuildIsoforms(result, options, unreconstructable_isoforms);
    const std::vector<const UniProtFeature*> canonical_features = annotateFeatures(result, ptm_list, options, written);
    if (options.canonical_features_on_isoforms && !result.isoforms.empty())
    {
      carryCanonicalFeatures(result, ptm_list, options, written, canonical_features);
    }

    const AnnotationOptions annotation_options{options.annotation_identifiers, options.processing, options.modifications,
                                               options.variations};
    // Finalising comes after carrying, because carrying adds items to the isoform annotations.
    // Each set is finalised exactly once, since sortModRes cannot run twice.
    finalizeAnnotations(annotation_options, result.annotations, result.entry.sequence, result.entry.accession);
    for (IsoformEntry& isoform : result.isoforms)
    {
      finalizeAnnotations(annotation_options, isoform.annotations, isoform.sequence, isoform.id);
    }
    return result;
  }
} // namespace Zelvor
