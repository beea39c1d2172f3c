// Where a peptide occurs in a protein: accession, position and flanking residues.
#pragma once

#include <string>

namespace Zelvor
{
  class PeptideEvidence
  {
  public:
    // UNKNOWN_POSITION is the default for both bounds, and hasValidLimits tests against it.
    static constexpr int UNKNOWN_POSITION = -1;
    static constexpr int N_TERMINAL_POSITION = 0;
    // Characters stored in aa_before_ or aa_after_ instead of a residue letter; 'X' is the default
    // for both.
    static constexpr char UNKNOWN_AA = 'X';
    static constexpr char N_TERMINAL_AA = '[';
    static constexpr char C_TERMINAL_AA = ']';

    PeptideEvidence() = default;
    PeptideEvidence(const std::string& accession, int start = UNKNOWN_POSITION, int end = UNKNOWN_POSITION,
                    char aa_before = UNKNOWN_AA, char aa_after = UNKNOWN_AA)
      : accession_(accession), start_(start), end_(end), aa_before_(aa_before), aa_after_(aa_after)
    {
    }

    const std::string& getProteinAccession() const { return accession_; }
    void setProteinAccession(const std::string& a) { accession_ = a; }
    int getStart() const { return start_; }
    void setStart(int s) { start_ = s; }
    int getEnd() const { return end_; }
    void setEnd(int e) { end_ = e; }
    char getAABefore() const { return aa_before_; }
    void setAABefore(char c) { aa_before_ = c; }
    char getAAAfter() const { return aa_after_; }
    void setAAAfter(char c) { aa_after_ = c; }
    // Only checks that neither bound equals UNKNOWN_POSITION; other negative values, or a start
    // after the end, still pass.
    bool hasValidLimits() const { return start_ != UNKNOWN_POSITION && end_ != UNKNOWN_POSITION; }

    bool operator==(const PeptideEvidence& other) const = default;
    // Defaulted, so it orders by accession first, then start, end, aa_before_ and aa_after_ in
    // declaration order.
    auto operator<=>(const PeptideEvidence& other) const = default;

  private:
    std::string accession_;
    // Both bounds are inclusive, so a peptide on residues 10 to 29 has start 10 and end 29 and
    // spans 20 residues.
    int start_ = UNKNOWN_POSITION; // 0-based, inclusive
    int end_ = UNKNOWN_POSITION;   // 0-based, inclusive
    char aa_before_ = UNKNOWN_AA;
    char aa_after_ = UNKNOWN_AA;
  };
} // namespace Zelvor
