/*
 * Digests a FASTA database to get the target-to-entrapment peptide ratio and the pairs of
 * entrapment and target peptides, then counts accepted identifications to estimate the false
 * discovery proportion in three ways. Entries are sorted into target, entrapment or decoy by
 * identifier, and the decoy test takes precedence. Every peptide is normalised so that case and
 * I/L do not separate sequences. evaluate turns each identification's first hit into a Unit,
 * optionally merges units per peptide, and gives each class's units to countUnits, whose Result
 * holds the counts the FDP formulas read.
 */
#include <zelvor/analysis/id/FdpEstimation.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/StringUtils.h>
#include <zelvor/chemistry/ProteaseDigestion.h>
#include <zelvor/format/fasta/FASTAFile.h>
#include <zelvor/kernel/PeptideIdentification.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <unordered_map>

namespace Zelvor
{
  namespace
  {
    // Marks absent or non-numeric values; every ordered comparison with NaN is false, which the
    // !(x <= y) tests below rely on.
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

    enum class EntryKind
    {
      TARGET,
      ENTRAPMENT,
      DECOY
    };

    bool startsWith(const std::string& text, const std::string& prefix)
    {
      // An empty prefix matches nothing, so with an empty entrapment string no entry or accession
      // counts as entrapment.
      return !prefix.empty() && text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
    }

    EntryKind entryKind(const FASTAEntry& entry, const std::string& entrapment_string, const std::string& decoy_string,
                        bool decoy_is_prefix)
    {
      // The decoy test runs first, so an identifier that carries both the decoy string and the
      // entrapment prefix is a decoy.
      if (FdpEstimation::isDecoyAccession(entry.identifier, decoy_string, decoy_is_prefix)) return EntryKind::DECOY;
      if (startsWith(entry.identifier, entrapment_string)) return EntryKind::ENTRAPMENT;
      return EntryKind::TARGET;
    }

    class Digester
    {
    public:
      // Negative missed cleavages are clamped to 0, and lengths below 1 are clamped to 1, before
      // they reach ProteaseDigestion.
      Digester(const std::string& enzyme, int missed_cleavages, int min_length, int max_length)
        : digestion_(enzyme, static_cast<std::size_t>(std::max(missed_cleavages, 0))),
          min_length_(static_cast<std::size_t>(std::max(min_length, 1))),
          max_length_(static_cast<std::size_t>(std::max(max_length, 1)))
      {
      }

      // Normalised peptides of a protein, in digestion order.
      std::vector<std::string> peptides(const std::string& protein) const
      {
        std::vector<std::string_view> views;
        digestion_.digestUnmodified(protein, views, min_length_, max_length_);
        std::vector<std::string> result;
        result.reserve(views.size());
        // Normalising here lets digested peptides match the peptides in evaluate, which go through
        // the same normalizePeptide.
        for (const auto& view : views) result.push_back(FdpEstimation::normalizePeptide(view));
        return result;
      }

    private:
      ProteaseDigestion digestion_;
      std::size_t min_length_;
      std::size_t max_length_;
    };

    // Ints and doubles convert directly and text is parsed; an empty key, a missing value,
    // unparsable text or any other type gives NaN.
    double numericMeta(const MetaInfoInterface& object, const std::string& key)
    {
      if (key.empty() || !object.metaValueExists(key)) return NaN;
      const DataValue& value = object.getMetaValue(key);
      switch (value.valueType())
      {
        case ParamValue::INT_VALUE:
        case ParamValue::DOUBLE_VALUE: return static_cast<double>(value);
        case ParamValue::STRING_VALUE:
        {
          double number = NaN;
          return StringUtils::tryToDouble(value.toText(), number) ? number : NaN;
        }
        default: return NaN;
      }
    }

    bool scoreTypeIsQValue(const std::string& score_type)
    {
      std::string lower = score_type;
      // Lower-casing lets, e.g., 'Q-Value' or 'QVALUE' match one of the three spellings searched
      // below.
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      return lower.find("q-value") != std::string::npos || lower.find("qvalue") != std::string::npos ||
             lower.find("q_value") != std::string::npos;
    }

    // One scored unit (a PSM or a peptide) of the evaluation.
    struct Unit
    {
      // Normalised unmodified sequence, the key for pairing and for peptide-level merging.
      std::string peptide;
      double q = NaN;
      double score = NaN; // tie-breaker, higher is better
      // Set only when every non-decoy protein is an entrapment and the target set does not hold
      // the peptide.
      bool entrapment = false;
      // Empty unless a class meta value is given; 'NA' for hits without that value.
      std::string class_name;
    };

    // Whether an entrapment beats its target: lower q-value, or on equal q-values a higher
    // tie-breaker score; a tie that remains counts as beating (against the FDP).
    bool entrapmentAbove(const Unit& entrapment, const Unit& target)
    {
      if (entrapment.q != target.q) return entrapment.q < target.q;
      // On equal q-values the score decides only when both are finite and differ; e.g. both at q
      // 0.01 with scores 12 against 9 gives true, and 9 against 12 gives false.
      if (std::isfinite(entrapment.score) && std::isfinite(target.score) && entrapment.score != target.score)
      {
        return entrapment.score > target.score;
      }
      // Equal or non-finite scores fall through to true, the case that raises the paired FDP.
      return true;
    }

    // Keeps the better of two units of the same peptide: lower q-value, then higher score.
    void keepBetter(Unit& best, const Unit& candidate)
    {
      // On equal q-values a candidate wins only with a finite score that beats a lower or
      // non-finite one; e.g. best q 0.02 with score NaN is replaced by q 0.02 with score 5, while
      // a NaN-scored candidate never wins a tie.
      if (candidate.q < best.q || (candidate.q == best.q && std::isfinite(candidate.score) &&
                                   (!std::isfinite(best.score) || candidate.score > best.score)))
      {
        best = candidate;
      }
    }

    FdpEstimation::Result countUnits(const std::vector<Unit>& units, double q_value, double te_ratio,
                                     const FdpEstimation::PairMap* pairs)
    {
      FdpEstimation::Result result;
      result.te_ratio = te_ratio;
      // A null or empty map makes has_pairs false, which skips all pair work here and makes
      // pairedFDP NaN.
      result.has_pairs = pairs != nullptr && !pairs->empty();

      // The best target unit of each peptide, for the paired comparison.
      std::unordered_map<std::string, Unit> best_target;
      if (result.has_pairs)
      {
        // Best targets come from all units, accepted or not, so a partner above the threshold is
        // still found and counted as not accepted.
        for (const auto& unit : units)
        {
          if (unit.entrapment) continue;
          auto [it, inserted] = best_target.emplace(unit.peptide, unit);
          if (!inserted) keepBetter(it->second, unit);
        }
      }

      for (const auto& unit : units)
      {
        // A NaN threshold accepts nothing.
        if (!(unit.q <= q_value)) continue;
        ++result.accepted;
        if (!unit.entrapment) continue;
        ++result.entrapment;
        if (!result.has_pairs) continue;
        const auto pair = pairs->find(unit.peptide);
        // Entrapments without a partner add only to entrapment.
        if (pair == pairs->end()) continue;
        const auto target = best_target.find(pair->second);
        // A partner peptide with no unit at all counts like one above the threshold.
        if (target == best_target.end() || !(target->second.q <= q_value))
        {
          ++result.entrapment_target_not_accepted;
        }
        else if (entrapmentAbove(unit, target->second))
        {
          ++result.entrapment_above_target;
        }
      }
      return result;
    }
  } // namespace

  double FdpEstimation::Result::lowerBoundFDP() const
  {
    // e.g. 5 entrapments among 100 accepted give 0.05.
    if (accepted == 0) return 0.0;
    return static_cast<double>(entrapment) / static_cast<double>(accepted);
  }

  double FdpEstimation::Result::combinedFDP() const
  {
    if (!(std::isfinite(te_ratio) && te_ratio > 0)) return NaN;
    if (accepted == 0) return 0.0;
    // e.g. 5 of 100 with te_ratio 3 give 5 * 4 / 100 = 0.2.
    return static_cast<double>(entrapment) * (1.0 + te_ratio) / static_cast<double>(accepted);
  }

  double FdpEstimation::Result::pairedFDP() const
  {
    if (!has_pairs) return NaN;
    if (accepted == 0) return 0.0;
    // An entrapment above its accepted partner adds 3 in total, since it is also in entrapment;
    // e.g. 5 entrapments, 2 with a non-accepted partner and 1 above its partner, among 100 give (5
    // + 2 + 2) / 100 = 0.09.
    return (static_cast<double>(entrapment) + static_cast<double>(entrapment_target_not_accepted) +
            2.0 * static_cast<double>(entrapment_above_target)) /
           static_cast<double>(accepted);
  }

  std::string FdpEstimation::normalizePeptide(std::string_view sequence)
  {
    std::string result(sequence);
    for (char& c : result)
    {
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // The mapping runs after upper-casing, so a lower-case 'i' is caught too; e.g. 'pIe' becomes
      // 'PLE'.
      if (c == 'I') c = 'L';
    }
    return result;
  }

  bool FdpEstimation::isDecoyAccession(const std::string& accession, const std::string& decoy_string,
                                       bool decoy_is_prefix)
  {
    // An empty decoy string marks nothing as decoy, and an accession shorter than the string
    // cannot match it.
    if (decoy_string.empty() || accession.size() < decoy_string.size()) return false;
    if (decoy_is_prefix) return accession.compare(0, decoy_string.size(), decoy_string) == 0;
    // The suffix case compares the tail; with '_rev', 'P1_rev' matches and 'rev_P1' does not.
    return accession.compare(accession.size() - decoy_string.size(), decoy_string.size(), decoy_string) == 0;
  }

  double FdpEstimation::estimateTERatio(const std::vector<FASTAEntry>& entries, const std::string& entrapment_string,
                                        const std::string& decoy_string, bool decoy_is_prefix,
                                        const std::string& enzyme, int missed_cleavages, int min_length,
                                        int max_length)
  {
    // Targets are digested first so that entrapment peptides also found among them stay out of the
    // denominator.
    const PeptideSet targets = targetPeptides(entries, entrapment_string, decoy_string, decoy_is_prefix, enzyme,
                                              missed_cleavages, min_length, max_length);
    const Digester digester(enzyme, missed_cleavages, min_length, max_length);
    PeptideSet entrapments;
    for (const auto& entry : entries)
    {
      if (entryKind(entry, entrapment_string, decoy_string, decoy_is_prefix) != EntryKind::ENTRAPMENT) continue;
      for (auto& peptide : digester.peptides(entry.sequence))
      {
        if (targets.count(peptide) == 0) entrapments.insert(std::move(peptide));
      }
    }
    // e.g. 3000 distinct target peptides against 1000 entrapment-only peptides give 3.0.
    if (entrapments.empty()) return NaN;
    return static_cast<double>(targets.size()) / static_cast<double>(entrapments.size());
  }

  FdpEstimation::PeptideSet FdpEstimation::targetPeptides(const std::vector<FASTAEntry>& entries,
                                                          const std::string& entrapment_string,
                                                          const std::string& decoy_string, bool decoy_is_prefix,
                                                          const std::string& enzyme, int missed_cleavages,
                                                          int min_length, int max_length)
  {
    const Digester digester(enzyme, missed_cleavages, min_length, max_length);
    PeptideSet targets;
    for (const auto& entry : entries)
    {
      // The set merges peptides shared by several target proteins.
      if (entryKind(entry, entrapment_string, decoy_string, decoy_is_prefix) != EntryKind::TARGET) continue;
      for (auto& peptide : digester.peptides(entry.sequence)) targets.insert(std::move(peptide));
    }
    return targets;
  }

  FdpEstimation::PairMap FdpEstimation::pairPeptides(const std::vector<FASTAEntry>& entries,
                                                     const std::string& entrapment_string,
                                                     const std::string& decoy_string, bool decoy_is_prefix,
                                                     const std::string& enzyme, int missed_cleavages, int min_length,
                                                     int max_length, std::size_t& unpaired)
  {
    // Reset first, so the result never includes an earlier count held by the caller.
    unpaired = 0;
    const Digester digester(enzyme, missed_cleavages, min_length, max_length);
    const PeptideSet targets = targetPeptides(entries, entrapment_string, decoy_string, decoy_is_prefix, enzyme,
                                              missed_cleavages, min_length, max_length);
    // The pointers into entries stay valid for this call; emplace keeps the first entry of a
    // repeated identifier.
    std::unordered_map<std::string, const FASTAEntry*> target_entries;
    for (const auto& entry : entries)
    {
      if (entryKind(entry, entrapment_string, decoy_string, decoy_is_prefix) == EntryKind::TARGET)
      {
        target_entries.emplace(entry.identifier, &entry);
      }
    }

    // Sorting the residues gives a key that only sequences with the same letters and length share;
    // e.g. 'LPEK' and 'KEPL' both give 'EKLP'.
    const auto composition = [](const std::string& peptide) {
      std::string sorted = peptide;
      std::sort(sorted.begin(), sorted.end());
      return sorted;
    };

    PairMap pairs;
    for (const auto& entry : entries)
    {
      if (entryKind(entry, entrapment_string, decoy_string, decoy_is_prefix) != EntryKind::ENTRAPMENT) continue;
      // The partner is found by stripping the entrapment prefix; e.g. prefix 'ENT_' with
      // identifier 'ENT_P1' looks up target 'P1'.
      const auto target_entry = target_entries.find(entry.identifier.substr(entrapment_string.size()));
      if (target_entry == target_entries.end())
      {
        ++unpaired;
        continue;
      }
      // Unused target peptides by composition (which also fixes the length), in digestion order.
      std::unordered_map<std::string, std::deque<std::string>> available;
      // The pool is rebuilt for each entrapment entry, so two entrapment entries of one target
      // draw from separate pools.
      for (auto& peptide : digester.peptides(target_entry->second->sequence))
      {
        available[composition(peptide)].push_back(std::move(peptide));
      }
      for (const auto& peptide : digester.peptides(entry.sequence))
      {
        // Peptides that are also target peptides are skipped and are not counted as unpaired.
        if (targets.count(peptide) != 0) continue;
        auto candidates = available.find(composition(peptide));
        if (candidates == available.end() || candidates->second.empty())
        {
          ++unpaired;
          continue;
        }
        // The deque hands out partners in digestion order; emplace keeps the first partner of a
        // peptide already in the map.
        pairs.emplace(peptide, candidates->second.front());
        candidates->second.pop_front();
      }
    }
    return pairs;
  }

  std::map<std::string, FdpEstimation::Result>
  FdpEstimation::evaluate(const PeptideIdentificationList& identifications, double q_value,
                          const std::string& entrapment_string, double te_ratio, Level level,
                          const std::string& class_meta_value, const PeptideSet* targets, const PairMap* pairs,
                          const std::string& score_meta_value, const std::string& decoy_string, bool decoy_is_prefix)
  {
    std::vector<Unit> psms;
    for (std::size_t index = 0; index < identifications.size(); ++index)
    {
      const PeptideIdentification& identification = identifications[index];
      // Identifications without hits contribute nothing.
      if (identification.getHits().empty()) continue;
      const PeptideHit& hit = identification.getHits().front();

      double q = numericMeta(hit, "q-value");
      // The main score stands in only when no 'q-value' meta value exists; a present but
      // non-numeric value leaves q as NaN and throws below.
      if (!hit.metaValueExists("q-value") && scoreTypeIsQValue(identification.getScoreType())) q = hit.getScore();
      if (std::isnan(q))
      {
        const std::string reference = identification.getSpectrumReference();
        // Identifications are numbered from 1 in the message, and the spectrum reference is added
        // when there is one.
        throw Exception::IncompatibleInput(
          __FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
          "the best hit of identification " + std::to_string(index + 1) +
            (reference.empty() ? std::string() : " (spectrum '" + reference + "')") +
            " has no q-value: neither a numeric 'q-value' meta value nor a q-value main score (score type '" +
            identification.getScoreType() + "'). Compute q-values first.");
      }

      const std::set<std::string> accessions = hit.extractProteinAccessionsSet();
      bool decoy = false;
      if (hit.metaValueExists("target_decoy"))
      {
        // Only the exact text 'decoy' marks a decoy here; any other value keeps the hit.
        decoy = hit.getMetaValue("target_decoy").toString() == "decoy";
      }
      else
      {
        // Without that meta value, a hit is a decoy only when it has at least one protein and all
        // of them are decoys.
        decoy = !accessions.empty() &&
                std::all_of(accessions.begin(), accessions.end(), [&](const std::string& accession) {
                  return isDecoyAccession(accession, decoy_string, decoy_is_prefix);
                });
      }
      if (decoy) continue;

      Unit unit;
      unit.peptide = normalizePeptide(hit.getSequence().toUnmodifiedString());
      unit.q = q;
      unit.score = numericMeta(hit, score_meta_value);
      bool any_non_decoy = false;
      bool all_entrapment = true;
      for (const auto& accession : accessions)
      {
        if (isDecoyAccession(accession, decoy_string, decoy_is_prefix)) continue;
        any_non_decoy = true;
        if (!startsWith(accession, entrapment_string)) all_entrapment = false;
      }
      // A hit with only decoy proteins leaves any_non_decoy false; a peptide held in targets
      // counts as a target even on entrapment proteins.
      unit.entrapment = any_non_decoy && all_entrapment && !(targets && targets->count(unit.peptide) != 0);
      if (!class_meta_value.empty())
      {
        unit.class_name = hit.metaValueExists(class_meta_value) ? hit.getMetaValue(class_meta_value).toString() : "NA";
      }
      if (level == PEPTIDE)
      {
        const double peptide_q = numericMeta(hit, "peptide q-value");
        // At peptide level a numeric 'peptide q-value' replaces the PSM q-value; otherwise the PSM
        // value stays.
        if (!std::isnan(peptide_q)) unit.q = peptide_q;
      }
      psms.push_back(std::move(unit));
    }

    // The units of one class: its PSMs, or at peptide level its peptides at their best PSM.
    const auto units_of = [&](const std::function<bool(const Unit&)>& member) {
      std::vector<Unit> units;
      if (level == PSM)
      {
        for (const auto& psm : psms)
        {
          if (member(psm)) units.push_back(psm);
        }
        return units;
      }
      // Peptide level keeps one unit per peptide in order of first appearance and updates it
      // through keepBetter; e.g. a peptide seen at q 0.03 and then at 0.01 counts once at 0.01.
      std::unordered_map<std::string, std::size_t> index_of;
      for (const auto& psm : psms)
      {
        if (!member(psm)) continue;
        const auto [it, inserted] = index_of.emplace(psm.peptide, units.size());
        if (inserted) units.push_back(psm);
        else keepBetter(units[it->second], psm);
      }
      return units;
    };

    std::map<std::string, Result> results;
    // Class 'all' takes every non-decoy PSM; pairs and te_ratio are the same for every class.
    results["all"] = countUnits(units_of([](const Unit&) { return true; }), q_value, te_ratio, pairs);
    if (!class_meta_value.empty())
    {
      std::set<std::string> classes;
      // The std::set yields each class name once, in sorted order.
      for (const auto& psm : psms) classes.insert(psm.class_name);
      for (const auto& name : classes)
      {
        // Each class is counted on its own units only, so a partner's best target is looked for
        // only among hits of the same class.
        results[name] =
          countUnits(units_of([&name](const Unit& unit) { return unit.class_name == name; }), q_value, te_ratio, pairs);
      }
    }
    return results;
  }
} // namespace Zelvor
