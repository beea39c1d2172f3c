// Rebuilding a described isoform from its splice variants, and translating canonical
// positions and features into that isoform's coordinates.
#pragma once

#include <zelvor/format/peff/ModificationNames.h>
#include <zelvor/format/uniprot/UniProtXMLFile.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Zelvor
{
  // One applied splice variant: canonical range begin..end (1-based, inclusive) and the
  // length of its replacement.
  struct SequenceEdit
  {
    std::int32_t begin = 0;
    std::int32_t end = 0;
    std::int32_t replacement_length = 0;
  };
  using SequenceEdits = std::vector<SequenceEdit>; // ascending begin, no overlap

  using SpliceVariantIndex = std::unordered_map<std::string, const UniProtFeature*>;

  // The isoform's sequence; empty on failure, with `failure` saying why.
  std::string buildIsoformSequence(const UniProtIsoform& isoform, const std::string& canonical,
                                   const SpliceVariantIndex& splice_variants, SequenceEdits& edits, std::string& failure);

  std::vector<std::string> splitOnWhitespace(const std::string& text);

  // Isoform position of canonical position p; 0 when the residue is lost.
  std::int32_t mapPosition(std::int32_t p, const SequenceEdits& edits, std::int32_t canonical_length);

  // The cleavage site between p and p + 1 is unchanged in the isoform.
  bool siteSurvives(std::int32_t p, const SequenceEdits& edits, std::int32_t canonical_length);

  bool mapFeatureToIsoform(const UniProtFeature& feature, const SequenceEdits& edits, std::int32_t canonical_length,
                           std::int32_t isoform_length, bool initiator_methionine, UniProtFeature& copy);

  // (N-site, C-site) canonical cleavage sites a terminal modification depends on; 0 for none.
  std::pair<std::int32_t, std::int32_t> terminalCleavageSites(const UniProtFeature& feature, const PtmListMap& ptm_list,
                                                              std::int32_t canonical_length);

  bool sameFeature(const UniProtFeature& own, const UniProtFeature& copy);
  bool featuresConflict(const UniProtFeature& copy, const UniProtFeature& own);
  std::string featureLocationText(const UniProtFeature& feature);

  // (position, position), (begin, end) or (0, 0).
  std::pair<std::int32_t, std::int32_t> locationPair(const UniProtFeature& feature);

  bool isBondLikeFeature(const UniProtFeature& feature);
  bool isProcessingFeature(const UniProtFeature& feature);
  bool isModificationLikeFeature(const UniProtFeature& feature);
} // namespace Zelvor
