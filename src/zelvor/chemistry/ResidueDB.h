// The residue database: the 20 standard amino acids, selenocysteine (U), pyrrolysine (O), the
// ambiguity codes B (D/N), Z (E/Q), J (I/L) and the unknown residue X; plus the interned modified residues.
// Thread-safe: lookups may run in parallel with the interning of new modified residues.
#pragma once

#include <zelvor/chemistry/Residue.h>

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace Zelvor
{
  class ResidueModification;

  class ResidueDB
  {
  public:
    static ResidueDB* getInstance();

    // By one-letter code; nullptr when unknown.
    const Residue* findResidue(char one_letter) const;
    // By one-letter code, three-letter code or name; throws Exception::ElementNotFound.
    const Residue* getResidue(char one_letter) const;
    const Residue* getResidue(const std::string& name) const;
    bool hasResidue(char one_letter) const { return findResidue(one_letter) != nullptr; }
    // The (interned) residue `residue` carrying `modification` (nullptr: the unmodified residue).
    const Residue* getModifiedResidue(const Residue* residue, const ResidueModification* modification);
    // One-letter codes of the 20 standard amino acids, alphabetical.
    static const std::string& standardResidues();
    std::size_t getNumberOfResidues() const;

  private:
    ResidueDB();
    std::vector<std::unique_ptr<Residue>> residues_;
    const Residue* by_code_[128] = {};
    std::map<std::string, const Residue*> by_name_;
    mutable std::shared_mutex modified_mutex_;
    std::map<std::pair<const Residue*, const ResidueModification*>, std::unique_ptr<Residue>> modified_;
  };
} // namespace Zelvor
