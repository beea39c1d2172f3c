/*
 * Rebuilds an isoform sequence by applying the splice-variant features it names to the canonical
 * sequence, and records the applied edits in ascending begin order. mapPosition, siteSurvives and
 * mapFeatureToIsoform then read those edits to move canonical coordinates and features into the
 * isoform, so buildIsoformSequence must fill the edits first. The type tests (bond-like,
 * processing, modification-like) decide how a feature is moved and how sameFeature and
 * featuresConflict compare two features. terminalCleavageSites reads the position codes of a ptm
 * list entry to find the canonical cleavage sites a modification depends on.
 */
#include "IsoformMapping.h"

#include "EntryAnnotations.h"

#include <zelvor/format/peff/PeffWriter.h>

#include <algorithm>
#include <cctype>

namespace Zelvor
{
  namespace
  {
    // One element for a position, two for a range, none when neither flag is set; has_position
    // wins when both are set. featuresConflict compares these lists.
    std::vector<std::int32_t> featurePositions(const UniProtFeature& f)
    {
      if (f.has_position) return {f.position};
      if (f.has_range) return {f.begin, f.end};
      return {};
    }

    // One validated splice variant. The pointers refer into splice_variants and the local id list,
    // so they are valid only while buildIsoformSequence runs.
    struct CollectedRange
    {
      std::int32_t begin;
      std::int32_t end;
      const UniProtFeature* feature;
      const std::string* id;
    };
  } // namespace

  // has_position is checked first, so a feature with both flags reports its single position twice.
  std::pair<std::int32_t, std::int32_t> locationPair(const UniProtFeature& f)
  {
    if (f.has_position) return {f.position, f.position};
    if (f.has_range) return {f.begin, f.end};
    return {0, 0};
  }

  bool isBondLikeFeature(const UniProtFeature& f)
  {
    return f.type == "disulfide bond" || f.type == "cross-link";
  }

  bool isProcessingFeature(const UniProtFeature& f)
  {
    return f.type == "chain" || f.type == "initiator methionine" || f.type == "propeptide" ||
           f.type == "signal peptide" || f.type == "transit peptide";
  }

  bool isModificationLikeFeature(const UniProtFeature& f)
  {
    return f.type == "modified residue" || f.type == "cross-link" || f.type == "glycosylation site" ||
           f.type == "lipid moiety-binding region";
  }

  // Any run of whitespace separates words, and leading or trailing whitespace adds nothing. For
  // example, " a  b " gives {"a", "b"}; empty or all-space text gives an empty vector.
  std::vector<std::string> splitOnWhitespace(const std::string& text)
  {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size())
    {
      while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
      const std::size_t start = i;
      while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
      if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
  }

  std::string buildIsoformSequence(const UniProtIsoform& isoform, const std::string& canonical,
                                   const SpliceVariantIndex& splice_variants, SequenceEdits& edits, std::string& failure)
  {
    // Edits are cleared first, so every failure before the edits are built leaves them empty.
    edits.clear();
    const std::vector<std::string> ids = splitOnWhitespace(isoform.sequence_ref);
    const auto length = static_cast<std::int64_t>(canonical.size());
    std::vector<CollectedRange> ranges;
    for (const std::string& id : ids)
    {
      const auto it = splice_variants.find(id);
      if (it == splice_variants.end())
      {
        failure = "references unknown splice variant feature '" + id + "'";
        return {};
      }
      const UniProtFeature& f = *it->second;
      // A single-position feature counts as the one-residue range position..position.
      const std::int32_t begin = f.has_range ? f.begin : f.position;
      const std::int32_t end = f.has_range ? f.end : f.position;
      // The range must lie inside the canonical sequence. This also keeps the compare and replace
      // calls below within bounds.
      if (!(1 <= begin && begin <= end && end <= length))
      {
        failure = "splice variant '" + id + "' has invalid range " + std::to_string(begin) + "-" + std::to_string(end);
        return {};
      }
      // An empty <original> skips the check. Otherwise the canonical residues begin..end must
      // equal it exactly.
      if (!f.original.empty() && canonical.compare(begin - 1, end - begin + 1, f.original) != 0)
      {
        failure = "splice variant '" + id + "' <original> does not match the canonical sequence at " +
                  std::to_string(begin) + "-" + std::to_string(end);
        return {};
      }
      ranges.push_back({begin, end, &f, &id});
    }
    if (ranges.empty())
    {
      failure = "references no splice variant features";
      return {};
    }
    // Sorting by descending begin lets each replacement happen to the right of all later ones, so
    // their canonical offsets stay valid while the string changes length.
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const CollectedRange& a, const CollectedRange& b) { return a.begin > b.begin; });
    // After the sort, ranges[i] lies left of ranges[i-1], so they overlap when its end reaches
    // that begin. For example, 10-20 and 20-25 overlap, while 10-19 and 20-25 may both be applied.
    // Two equal begins always fail here.
    for (std::size_t i = 1; i < ranges.size(); ++i)
    {
      if (ranges[i].end >= ranges[i - 1].begin)
      {
        failure = "splice variants '" + *ranges[i].id + "' and '" + *ranges[i - 1].id + "' overlap";
        return {};
      }
    }
    std::string sequence = canonical;
    for (const CollectedRange& r : ranges)
    {
      // An empty variation deletes the range.
      sequence.replace(r.begin - 1, r.end - r.begin + 1, r.feature->variation);
    }
    // Walking the ranges backwards gives ascending begin order, which mapPosition needs in order
    // to stop at the first edit past p.
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it)
    {
      edits.push_back({it->begin, it->end, static_cast<std::int32_t>(it->feature->variation.size())});
    }
    // Reached when the variants delete everything. The edits are already filled at this point.
    if (sequence.empty())
    {
      failure = "reconstructed sequence is empty";
      return {};
    }
    return sequence;
  }

  // Walks the edits in ascending order and adds the length change of every edit that ends before
  // p. It stops at the first edit that begins after p, and returns 0 when p falls inside an edit.
  // For example, with edit 5-7 replaced by 1 residue (shift -2), p = 3 gives 3, p = 6 gives 0 and
  // p = 10 gives 8.
  std::int32_t mapPosition(std::int32_t p, const SequenceEdits& edits, std::int32_t length)
  {
    if (p < 1 || p > length) return 0;
    std::int64_t shift = 0;
    for (const SequenceEdit& e : edits)
    {
      if (e.begin > p) break;
      if (p <= e.end) return 0;
      shift += e.replacement_length - (e.end - e.begin + 1);
    }
    return static_cast<std::int32_t>(p + shift);
  }

  // Both residues that flank the site must survive, so p = length (no following residue) is always
  // false.
  bool siteSurvives(std::int32_t p, const SequenceEdits& edits, std::int32_t length)
  {
    if (p < 1 || static_cast<std::int64_t>(p) + 1 > length) return false;
    return mapPosition(p, edits, length) != 0 && mapPosition(p + 1, edits, length) != 0;
  }

  // copy starts as a full copy of the feature and has its coordinates rewritten even when the
  // result is false.
  bool mapFeatureToIsoform(const UniProtFeature& feature, const SequenceEdits& edits, std::int32_t length,
                           std::int32_t isoform_length, bool initiator_methionine, UniProtFeature& copy)
  {
    copy = feature;
    if (feature.has_position)
    {
      copy.position = mapPosition(feature.position, edits, length);
      if (copy.position == 0) return false;
      // An initiator methionine also needs the site after it to be intact.
      if (feature.type == "initiator methionine") return siteSurvives(feature.position, edits, length);
      return true;
    }
    if (!feature.has_range) return false;
    const std::int32_t begin = feature.begin;
    const std::int32_t end = feature.end;
    if (!(1 <= begin && begin <= end && end <= length)) return false;

    // Only the two bonded residues must survive; residues between them may be replaced.
    if (isBondLikeFeature(feature))
    {
      copy.begin = mapPosition(begin, edits, length);
      copy.end = mapPosition(end, edits, length);
      return copy.begin != 0 && copy.end != 0;
    }
    // h moves past every edit that covers it, which can chain through adjacent edits. It ends at
    // the first untouched residue at or after begin; if that lies beyond end, the whole feature
    // was replaced and is dropped. Edits inside the feature are allowed, but each end must be the
    // sequence terminus or a surviving cleavage site. A begin of 2 with initiator_methionine set
    // falls back to 1.
    if (isProcessingFeature(feature))
    {
      std::int32_t h = begin;
      for (const SequenceEdit& e : edits)
      {
        if (e.begin <= h && e.end >= h) h = e.end + 1;
      }
      if (end < h) return false;
      if (begin == 1) copy.begin = 1;
      else if (siteSurvives(begin - 1, edits, length)) copy.begin = mapPosition(begin, edits, length);
      else if (begin == 2 && initiator_methionine) copy.begin = 1;
      else return false;
      if (end == length) copy.end = isoform_length;
      else if (siteSurvives(end, edits, length)) copy.end = mapPosition(end, edits, length);
      else return false;
      return true;
    }
    // Any other ranged feature is dropped if an edit touches any residue in it, and is otherwise
    // shifted as a whole.
    for (const SequenceEdit& e : edits)
    {
      if (e.begin <= end && e.end >= begin) return false;
    }
    copy.begin = mapPosition(begin, edits, length);
    copy.end = mapPosition(end, edits, length);
    return true;
  }

  // Only modification-like features with a ptm list entry that has position codes count. For a
  // position feature, code 1 sets c and code 2 sets b. For a range, a first code of 1 sets c =
  // begin and a last code of 2 sets b = end. The first site is c - 1 (the site before c), or 0
  // when c < 2. b is kept only when a residue follows it. For example, code 1 at position 5 gives
  // (4, 0).
  std::pair<std::int32_t, std::int32_t> terminalCleavageSites(const UniProtFeature& feature, const PtmListMap& ptm_list,
                                                              std::int32_t length)
  {
    if (!isModificationLikeFeature(feature)) return {0, 0};
    const auto it = ptm_list.find(cleanFeatureDescription(feature.description));
    if (it == ptm_list.end() || it->second.positions.empty()) return {0, 0};
    const auto& codes = it->second.positions;
    std::int32_t c = 0;
    std::int32_t b = 0;
    if (feature.has_position)
    {
      if (codes.front() == 1) c = feature.position;
      else if (codes.front() == 2) b = feature.position;
    }
    else if (feature.has_range)
    {
      if (codes.front() == 1) c = feature.begin;
      if (codes.back() == 2) b = feature.end;
    }
    if (!(0 < b && b < length)) b = 0;
    return {c >= 2 ? c - 1 : 0, b};
  }

  // Type, location and variation must match. Descriptions are compared, after cleaning, only for
  // modification-like features.
  bool sameFeature(const UniProtFeature& own, const UniProtFeature& copy)
  {
    if (own.type != copy.type || locationPair(own) != locationPair(copy) || own.variation != copy.variation) return false;
    if (isModificationLikeFeature(own))
    {
      return cleanFeatureDescription(own.description) == cleanFeatureDescription(copy.description);
    }
    return true;
  }

  // Between two bond-like features, a copy that is a cross-link, or a disulfide against a
  // non-disulfide, is lenient: two single-position features do not conflict. Otherwise any shared
  // nonzero residue is a conflict, for example disulfides 10-40 and 40-70. Other features conflict
  // only when they have the same processing type and their closed intervals overlap.
  bool featuresConflict(const UniProtFeature& copy, const UniProtFeature& own)
  {
    if (isBondLikeFeature(copy) && isBondLikeFeature(own))
    {
      const bool lenient = (copy.type == "disulfide bond" && own.type != "disulfide bond") || copy.type == "cross-link";
      if (lenient && !copy.has_range && !own.has_range) return false;
      const auto own_positions = featurePositions(own);
      for (const std::int32_t p : featurePositions(copy))
      {
        if (p != 0 && std::find(own_positions.begin(), own_positions.end(), p) != own_positions.end()) return true;
      }
      return false;
    }
    if (copy.type != own.type || !isProcessingFeature(own) || (!own.has_position && !own.has_range)) return false;
    const auto [copy_begin, copy_end] = locationPair(copy);
    const auto [own_begin, own_end] = locationPair(own);
    return own_begin != 0 && own_end != 0 && own_end >= copy_begin && copy_end >= own_begin;
  }

  // When neither flag is set this still formats the position field.
  std::string featureLocationText(const UniProtFeature& feature)
  {
    if (feature.has_range) return positionText(feature.begin) + "-" + positionText(feature.end);
    return positionText(feature.position);
  }
} // namespace Zelvor
