// An amino-acid residue, possibly carrying one modification. Residues are owned by ResidueDB and
// shared by pointer; a modified residue is a separate interned object.
#pragma once

#include <zelvor/chemistry/EmpiricalFormula.h>

#include <string>

namespace Zelvor
{
  class ResidueModification;

  class Residue
  {
  public:
    // The terminal groups a chain of residues is completed with. Masses of the ion types are those
    // of the neutral fragment whose m/z is (mass + z * proton mass) / z:
    //   Full = residues + H2O, Internal = residues, NTerminal = + H, CTerminal = + OH,
    //   AIon = - CO, BIon = residues, CIon = + NH3, XIon = + CO2, YIon = + H2O, ZIon = + H2O - NH3
    enum ResidueType
    {
      Full = 0,
      Internal,
      NTerminal,
      CTerminal,
      AIon,
      BIon,
      CIon,
      XIon,
      YIon,
      ZIon,
      SizeOfResidueType
    };

    static std::string getResidueTypeName(ResidueType type);
    // The formula added to the residues' internal formulas for an ion type (uncharged).
    static const EmpiricalFormula& getInternalToType(ResidueType type);

    Residue() = default;
    // `formula` is the free amino acid's formula; ambiguous residues (B, Z) pass an empty formula and
    // their internal masses explicitly.
    Residue(char one_letter, std::string three_letter, std::string name, const EmpiricalFormula& formula);
    Residue(char one_letter, std::string three_letter, std::string name, double internal_mono, double internal_average);

    char getOneLetterCode() const { return one_letter_; }
    const std::string& getThreeLetterCode() const { return three_letter_; }
    const std::string& getName() const { return name_; }

    // Formula, mono and average mass for a residue type (Full: the free amino acid).
    EmpiricalFormula getFormula(ResidueType type = Full) const;
    double getMonoWeight(ResidueType type = Full) const;
    double getAverageWeight(ResidueType type = Full) const;
    // Internal (in-chain) formula and masses, modification included.
    const EmpiricalFormula& getInternalFormula() const { return internal_formula_; }
    double getInternalMonoWeight() const { return internal_mono_; }
    double getInternalAverageWeight() const { return internal_average_; }
    // True when the formula is not known: B, Z, X, and residues carrying a mass-only modification.
    bool isAmbiguous() const { return ambiguous_; }

    bool isModified() const { return modification_ != nullptr; }
    const ResidueModification* getModification() const { return modification_; }
    // The modification's identifier ("Oxidation"), empty when unmodified.
    std::string getModificationName() const;
    // The unmodified residue of a modified one (itself when unmodified).
    const Residue* getUnmodified() const { return unmodified_ ? unmodified_ : this; }

    // One-letter code with the modification in bracket notation, e.g. "M(Oxidation)".
    std::string toString() const;

    // Same residue and same modification (object identity of the modification).
    bool operator==(const Residue& rhs) const;
    bool operator!=(const Residue& rhs) const { return !(*this == rhs); }

  private:
    friend class ResidueDB;
    char one_letter_ = '\0';
    std::string three_letter_;
    std::string name_;
    EmpiricalFormula internal_formula_;
    double internal_mono_ = 0.0;
    double internal_average_ = 0.0;
    bool ambiguous_ = false;
    const ResidueModification* modification_ = nullptr;
    const Residue* unmodified_ = nullptr;
  };
} // namespace Zelvor
