// In-silico digestion of protein sequences with a protease from ProteaseDB: missed cleavages,
// length limits and specificity (full, semi, none; N- or C-terminal only).
#pragma once

#include <zelvor/chemistry/AASequence.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Zelvor
{
  class Protease;

  class ProteaseDigestion
  {
  public:
    enum Specificity
    {
      SPEC_NONE = 0,    // no terminus needs to be a cleavage site
      SPEC_SEMI = 1,    // one terminus
      SPEC_FULL = 2,    // both termini
      SPEC_NOCTERM = 3, // the N-terminus (the C-terminus may be anything)
      SPEC_NONTERM = 4, // the C-terminus
      SIZE_OF_SPECIFICITY
    };
    // "none", "semi", "full", "no-cterm", "no-nterm".
    static const std::vector<std::string>& getSpecificityNames();
    // Throws Exception::InvalidValue for an unknown name.
    static Specificity getSpecificityByName(const std::string& name);

    // Trypsin, no missed cleavage, full specificity.
    ProteaseDigestion();
    explicit ProteaseDigestion(const std::string& enzyme, std::size_t missed_cleavages = 0, Specificity specificity = SPEC_FULL);

    // By name, synonym or PSI-MS accession (ProteaseDB); throws Exception::ElementNotFound.
    void setEnzyme(const std::string& name);
    void setEnzyme(const Protease* enzyme);
    const Protease* getEnzyme() const { return enzyme_; }
    std::string getEnzymeName() const;
    void setMissedCleavages(std::size_t missed_cleavages) { missed_cleavages_ = missed_cleavages; }
    std::size_t getMissedCleavages() const { return missed_cleavages_; }
    void setSpecificity(Specificity specificity) { specificity_ = specificity; }
    Specificity getSpecificity() const { return specificity_; }

    // Cleavage positions of a sequence: 0, every site (index of the first residue after it) in order, size.
    std::vector<std::size_t> getCleavagePositions(std::string_view sequence) const;
    // Sites strictly inside the peptide.
    std::size_t countInternalCleavageSites(std::string_view peptide) const;

    // Calls `visit(start, length)` for every product with min_length <= length <= max_length
    // (max_length 0: no upper limit; for SPEC_NONE and the unspecific enzyme 0 means the sequence
    // length). Full-specificity products come ordered by start, then by missed cleavages.
    // Returns the number of products discarded by the length limits.
    std::size_t forEachProduct(std::string_view sequence, const std::function<void(std::size_t, std::size_t)>& visit,
                               std::size_t min_length = 1, std::size_t max_length = 0) const;

    // Peptides of a protein; modifications of the protein stay on their residues.
    std::size_t digest(const AASequence& protein, std::vector<AASequence>& output, std::size_t min_length = 1,
                       std::size_t max_length = 0) const;
    // Unmodified peptides as views into `sequence` (which must outlive them).
    std::size_t digestUnmodified(std::string_view sequence, std::vector<std::string_view>& output,
                                 std::size_t min_length = 1, std::size_t max_length = 0) const;

    // Could `protein[pos, pos + length)` come from this digestion? With `ignore_missed_cleavages`
    // false the peptide must also have at most getMissedCleavages() internal sites.
    // `allow_nterm_protein_cleavage`: a start after an initiator methionine counts as a site.
    bool isValidProduct(std::string_view protein, std::size_t pos, std::size_t length, bool ignore_missed_cleavages = true,
                        bool allow_nterm_protein_cleavage = false) const;

  private:
    const Protease* enzyme_;
    std::size_t missed_cleavages_ = 0;
    Specificity specificity_ = SPEC_FULL;
  };
} // namespace Zelvor
