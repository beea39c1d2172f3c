// One modification with one specificity (a residue and/or a terminus), as Unimod lists them:
// "Oxidation" on M anywhere, "Acetyl" at any N-terminus, "Acetyl" at the protein N-terminus, ...
#pragma once

#include <zelvor/chemistry/EmpiricalFormula.h>

#include <string>

namespace Zelvor
{
  class ResidueModification
  {
  public:
    enum TermSpecificity
    {
      ANYWHERE = 0,
      C_TERM = 1,
      N_TERM = 2,
      PROTEIN_C_TERM = 3,
      PROTEIN_N_TERM = 4,
      NUMBER_OF_TERM_SPECIFICITY
    };

    // "Anywhere", "C-term", "N-term", "Protein C-term", "Protein N-term".
    static std::string getTermSpecificityName(TermSpecificity term);
    // Inverse of getTermSpecificityName (also accepts Unimod's "Any N-term", "Any C-term");
    // throws Exception::InvalidValue.
    static TermSpecificity parseTermSpecificity(const std::string& name);
    // Origin of a terminal modification that fits any residue.
    static constexpr char ANY_RESIDUE = 'X';

    ResidueModification() = default;

    // Name, e.g. "Oxidation", "Label:13C(6)15N(2)", or the mass text of a user-defined delta "[+42.0106]".
    const std::string& getId() const { return id_; }
    void setId(const std::string& id) { id_ = id; }
    // Name with its specificity: "Oxidation (M)", "Acetyl (N-term)", "Acetyl (Protein N-term)",
    // "Gln->pyro-Glu (N-term Q)", "Amidated (Protein C-term)".
    std::string getFullId() const;
    // Unimod's description, e.g. "Oxidation or Hydroxylation."
    const std::string& getFullName() const { return full_name_; }
    void setFullName(const std::string& name) { full_name_ = name; }
    // Unimod record number (0 when none) and accession "UniMod:35" (empty when none).
    int getUniModRecordId() const { return unimod_record_id_; }
    void setUniModRecordId(int id) { unimod_record_id_ = id; }
    std::string getUniModAccession() const;
    const std::string& getPSIMODAccession() const { return psimod_accession_; }
    void setPSIMODAccession(const std::string& acc) { psimod_accession_ = acc; }

    // One-letter code of the modified residue, ANY_RESIDUE for a terminal modification of any residue.
    char getOrigin() const { return origin_; }
    void setOrigin(char origin) { origin_ = origin; }
    TermSpecificity getTermSpecificity() const { return term_spec_; }
    void setTermSpecificity(TermSpecificity term) { term_spec_ = term; }
    bool isNTerminal() const { return term_spec_ == N_TERM || term_spec_ == PROTEIN_N_TERM; }
    bool isCTerminal() const { return term_spec_ == C_TERM || term_spec_ == PROTEIN_C_TERM; }

    // Change of the formula (empty when Unimod gives none that we can expand) and of the masses.
    const EmpiricalFormula& getDiffFormula() const { return diff_formula_; }
    void setDiffFormula(const EmpiricalFormula& formula) { diff_formula_ = formula; }
    double getDiffMonoMass() const { return diff_mono_mass_; }
    void setDiffMonoMass(double mass) { diff_mono_mass_ = mass; }
    double getDiffAverageMass() const { return diff_average_mass_; }
    void setDiffAverageMass(double mass) { diff_average_mass_ = mass; }
    // Unimod's classification of the specificity ("Post-translational", "Isotopic label", ...).
    const std::string& getClassification() const { return classification_; }
    void setClassification(const std::string& c) { classification_ = c; }

    // A modification defined only by its mass in a sequence text ("[+42.0106]"), not from Unimod.
    bool isUserDefined() const { return user_defined_; }
    void setUserDefined(bool user_defined) { user_defined_ = user_defined; }

    // The notation used inside AASequence texts: the name, or "+15.9949"-style delta for user-defined ones.
    std::string toString() const { return id_; }

    bool operator==(const ResidueModification& rhs) const;
    bool operator!=(const ResidueModification& rhs) const { return !(*this == rhs); }

  private:
    std::string id_;
    std::string full_name_;
    int unimod_record_id_ = 0;
    std::string psimod_accession_;
    char origin_ = ANY_RESIDUE;
    TermSpecificity term_spec_ = ANYWHERE;
    EmpiricalFormula diff_formula_;
    double diff_mono_mass_ = 0.0;
    double diff_average_mass_ = 0.0;
    std::string classification_;
    bool user_defined_ = false;
  };
} // namespace Zelvor
