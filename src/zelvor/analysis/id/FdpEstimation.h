// False discovery proportion (FDP) of identifications, estimated with an entrapment database
// (Wen et al., Nature Methods 2025). The searched database holds target proteins, entrapment
// proteins (accessions with a fixed prefix, absent from the sample) and possibly decoys.
// Among the accepted identifications (q-value at most a threshold, decoys left out), N_T fall
// on targets and N_E on entrapments; with the ratio t of searchable target to entrapment
// peptides:
//   lower bound  N_E / (N_T + N_E)
//   combined     N_E (1 + t) / (N_T + N_E)
//   paired       (N_E + N_{E>=s>T} + 2 N_{E>T>=s}) / (N_T + N_E)
// where, for entrapment peptides paired with the target peptide they were made from,
// N_{E>=s>T} counts accepted entrapments whose paired target is not accepted and N_{E>T>=s}
// accepted entrapments that score above their accepted paired target.
//
// Peptides are compared by their unmodified sequence with I read as L.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace Zelvor
{
  struct FASTAEntry;
  class PeptideHit;
  class PeptideIdentification;
  class PeptideIdentificationList;

  class FdpEstimation
  {
  public:
    enum Level
    {
      PSM = 0,
      PEPTIDE = 1
    };

    struct Result
    {
      std::uint64_t accepted = 0;                       // N_T + N_E
      std::uint64_t entrapment = 0;                     // N_E
      std::uint64_t entrapment_target_not_accepted = 0; // N_{E>=s>T}
      std::uint64_t entrapment_above_target = 0;        // N_{E>T>=s}
      bool has_pairs = false;
      double te_ratio = std::numeric_limits<double>::quiet_NaN();

      // 0 without accepted hits (an empty list has no false discovery).
      double lowerBoundFDP() const;
      // NaN when the T/E ratio is not a positive finite number.
      double combinedFDP() const;
      // NaN without pair information.
      double pairedFDP() const;
    };

    using PeptideSet = std::set<std::string>;
    // Entrapment peptide to the target peptide it was made from.
    using PairMap = std::map<std::string, std::string>;

    // Upper case, I replaced by L.
    static std::string normalizePeptide(std::string_view sequence);
    static bool isDecoyAccession(const std::string& accession, const std::string& decoy_string, bool decoy_is_prefix);

    // Distinct target peptides divided by distinct entrapment peptides that are no target
    // peptide, from an in-silico digestion of the non-decoy entries; NaN without entrapment
    // peptides. Throws ElementNotFound for an unknown enzyme.
    static double estimateTERatio(const std::vector<FASTAEntry>& entries, const std::string& entrapment_string,
                                  const std::string& decoy_string, bool decoy_is_prefix, const std::string& enzyme,
                                  int missed_cleavages, int min_length, int max_length);

    // Peptides of the target entries (neither decoy nor entrapment).
    static PeptideSet targetPeptides(const std::vector<FASTAEntry>& entries, const std::string& entrapment_string,
                                     const std::string& decoy_string, bool decoy_is_prefix, const std::string& enzyme,
                                     int missed_cleavages, int min_length, int max_length);

    // Pairs the peptides of each entrapment entry "<entrapment_string><target identifier>" with
    // those of its target entry: each entrapment peptide takes the first unused target peptide of
    // the same length and residue composition. Entrapment peptides that are also target
    // peptides are left out (they count as targets). `unpaired` counts the entrapment entries
    // without a target entry plus the entrapment peptides without a partner.
    static PairMap pairPeptides(const std::vector<FASTAEntry>& entries, const std::string& entrapment_string,
                                const std::string& decoy_string, bool decoy_is_prefix, const std::string& enzyme,
                                int missed_cleavages, int min_length, int max_length, std::size_t& unpaired);

    // Counts and estimates at one q-value threshold, for class "all" and, with a class meta
    // value, for each of its values among the hits ("NA" for hits without it); each class is
    // evaluated on its own hits only. Only the first hit of each identification counts (sort
    // the identifications first). Its q-value is the hit's "q-value" meta value, else the main
    // score when the score type names a q-value; a hit without either throws
    // MissingInformation. At peptide level a peptide takes the best q-value of its hits (their
    // "peptide q-value" where present). A hit is a decoy by its "target_decoy" meta value, or,
    // without one, when all its proteins are decoys; decoys are skipped. A hit is an
    // entrapment when all its non-decoy proteins are entrapments, unless `targets` holds its
    // peptide. `score_meta_value` (higher is better) breaks q-value ties between an entrapment
    // and its paired target; ties that remain count against the FDP.
    static std::map<std::string, Result> evaluate(const PeptideIdentificationList& identifications, double q_value,
                                                  const std::string& entrapment_string, double te_ratio, Level level,
                                                  const std::string& class_meta_value, const PeptideSet* targets,
                                                  const PairMap* pairs, const std::string& score_meta_value,
                                                  const std::string& decoy_string, bool decoy_is_prefix);
  };
} // namespace Zelvor
