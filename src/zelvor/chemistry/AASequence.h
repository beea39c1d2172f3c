// A peptide sequence with residue and terminal modifications.
//
// Text notation (read by fromString, written by toString):
//   PEPTM(Oxidation)IDE        residue modification by Unimod name
//   PEPTC(UniMod:4)IDE         by Unimod accession
//   PEPTM(+15.9949)IDE         by mono mass delta (also "[+15.9949]"); a delta that matches a
//   PEPTM[+15.9949]IDE         Unimod entry of the residue becomes the closest such entry,
//                              otherwise it stays a user-defined delta, written "[+15.9949]".
//                              Match tolerance: 0.002 Da, or half a unit of the last written
//                              decimal when larger ("[+15.99]": 0.005 Da, "[+16]": 0.5 Da)
//   PEPTM[147.0354]IDE         unsigned number in brackets: the modified residue's internal mass
//   .(Acetyl)PEPTIDE           N-terminal modification (also "(Acetyl)PEPTIDE", "n[+42.0106]PEPTIDE")
//   PEPTIDEK.(Amidated)        C-terminal modification (also "c[...]")
//   [Acetyl]-PEPTM[Oxidation (M)]K-[Amidated]   ProForma-style terminals; full ids are accepted as names
// toString writes names for Unimod entries: ".(Acetyl)PEPTM(Oxidation)K"; the full id where the name
// alone would read back as another entry: ".(Acetyl (Protein N-term))MPEPTIDE".
#pragma once

#include <zelvor/chemistry/EmpiricalFormula.h>
#include <zelvor/chemistry/Residue.h>

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace Zelvor
{
  class ResidueModification;

  class AASequence
  {
  public:
    using ConstIterator = std::vector<const Residue*>::const_iterator;

    AASequence() = default;

    // Parses the notation above. Throws Exception::ParseError for unknown residues, unknown
    // modification names or unbalanced brackets.
    static AASequence fromString(const std::string& text);
    static AASequence fromString(const char* text) { return fromString(std::string(text)); }

    // The notation above, Unimod names for Unimod entries.
    std::string toString() const;
    // Residues only: "PEPTMIDE".
    std::string toUnmodifiedString() const;
    // Every modification as its Unimod accession: ".(UniMod:1)PEPTM(UniMod:35)IDE"; user-defined deltas as "[+x]".
    std::string toUniModString() const;
    // Every modification as its mono mass delta in brackets: "n[+42.0106]PEPTM[+15.9949]IDE", 4 decimals.
    std::string toBracketString() const;

    std::size_t size() const { return residues_.size(); }
    bool empty() const { return residues_.empty(); }
    const Residue& operator[](std::size_t index) const;
    const Residue& getResidue(std::size_t index) const { return (*this)[index]; }
    ConstIterator begin() const { return residues_.begin(); }
    ConstIterator end() const { return residues_.end(); }

    // Modifications. An empty name removes the modification.
    bool isModified() const;
    bool hasNTerminalModification() const { return n_term_mod_ != nullptr; }
    bool hasCTerminalModification() const { return c_term_mod_ != nullptr; }
    const ResidueModification* getNTerminalModification() const { return n_term_mod_; }
    const ResidueModification* getCTerminalModification() const { return c_term_mod_; }
    std::string getNTerminalModificationName() const;
    std::string getCTerminalModificationName() const;
    void setNTerminalModification(const std::string& name);
    void setNTerminalModification(const ResidueModification* modification);
    void setCTerminalModification(const std::string& name);
    void setCTerminalModification(const ResidueModification* modification);
    void setModification(std::size_t index, const std::string& name);
    void setModification(std::size_t index, const ResidueModification* modification);
    // Replaces residue `index` by an unmodified residue of another code (keeps no modification).
    void setResidue(std::size_t index, char one_letter);

    // Formula and masses for a residue type (Full: the whole peptide, YIon etc.: see Residue).
    // `charge` adds that many protons. getFormula throws Exception::IllegalArgument when a residue
    // or modification has no formula (B, Z, X, user-defined deltas).
    EmpiricalFormula getFormula(Residue::ResidueType type = Residue::Full, int charge = 0) const;
    double getMonoWeight(Residue::ResidueType type = Residue::Full, int charge = 0) const;
    double getAverageWeight(Residue::ResidueType type = Residue::Full, int charge = 0) const;
    // (mono weight with `charge` protons) / charge; charge 0 gives the neutral mass.
    double getMZ(int charge, Residue::ResidueType type = Residue::Full) const;

    // Sub-sequences keep the modifications of their residues; the N-terminal modification goes with
    // a prefix, the C-terminal one with a suffix.
    AASequence getPrefix(std::size_t length) const;
    AASequence getSuffix(std::size_t length) const;
    AASequence getSubsequence(std::size_t start, std::size_t length) const;
    bool hasPrefix(const AASequence& prefix) const;
    bool hasSuffix(const AASequence& suffix) const;
    bool hasSubsequence(const AASequence& sub) const;

    AASequence operator+(const AASequence& rhs) const;
    AASequence& operator+=(const AASequence& rhs);
    AASequence operator+(const Residue* residue) const;
    AASequence& operator+=(const Residue* residue);

    // Same residues, modifications (by entry) and terminal modifications.
    bool operator==(const AASequence& rhs) const;
    bool operator!=(const AASequence& rhs) const { return !(*this == rhs); }
    // Residue by residue (one-letter code, then modification name; unmodified first),
    // a proper prefix first, then the N- and C-terminal modification names.
    bool operator<(const AASequence& rhs) const;

  private:
    std::vector<const Residue*> residues_;
    const ResidueModification* n_term_mod_ = nullptr;
    const ResidueModification* c_term_mod_ = nullptr;
  };

  std::ostream& operator<<(std::ostream& os, const AASequence& sequence);
} // namespace Zelvor

// Hash consistent with operator== (for unordered containers).
template <>
struct std::hash<Zelvor::AASequence>
{
  std::size_t operator()(const Zelvor::AASequence& sequence) const noexcept;
};
