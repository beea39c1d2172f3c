// The DIA transition list in memory, in the light form the extraction works on: transitions
// (fragment ions), compounds (peptide precursors at one charge) and proteins. Identifiers are
// texts; after loading through the DIA tool base they are canonical (see GlimraLibraryIDNormalizer).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace Glimra
{
  struct LightModification
  {
    int location = -1;    // residue index, -1 N-terminus, sequence length C-terminus
    int unimod_id = -1;   // -1 when not known
    bool operator==(const LightModification&) const = default;
  };

  struct LightTransition
  {
    std::string transition_name; // identifier
    std::string peptide_ref;     // compound identifier
    double library_intensity = 0.0;
    double product_mz = 0.0;
    double precursor_mz = 0.0;
    double precursor_im = -1.0;  // ion mobility of the precursor; -1 when none
    int fragment_charge = 0;     // 0 when unknown
    std::string fragment_type;   // "b", "y", ... ; empty when unknown
    int fragment_nr = -1;        // series ordinal; -1 when unknown
    std::string annotation;      // e.g. "y7^2"; empty when none
    bool decoy = false;
    bool detecting_transition = true;
    bool identifying_transition = false;
    bool quantifying_transition = true;
    // Identifying transitions: the modified sequences (peptidoforms) this fragment supports;
    // empty means the transition's own peptide.
    std::vector<std::string> peptidoforms;

    const std::string& getNativeID() const { return transition_name; }
    const std::string& getPeptideRef() const { return peptide_ref; }
    double getLibraryIntensity() const { return library_intensity; }
    double getProductMZ() const { return product_mz; }
    double getPrecursorMZ() const { return precursor_mz; }
    double getPrecursorIM() const { return precursor_im; }
    int getProductChargeState() const { return fragment_charge; }
    bool getDecoy() const { return decoy; }
    bool isDetectingTransition() const { return detecting_transition; }
    bool isIdentifyingTransition() const { return identifying_transition; }
    bool isQuantifyingTransition() const { return quantifying_transition; }
    bool operator==(const LightTransition&) const = default;
  };

  struct LightCompound
  {
    std::string id;
    double drift_time = -1.0;     // library ion mobility; -1 when none
    double rt = 0.0;              // library (normalised) retention time
    int charge = 0;               // 0 when unknown
    double precursor_mz = 0.0;
    double library_intensity = 0.0; // precursor library intensity; 0 when none
    std::string sequence;           // unmodified sequence; empty for small molecules
    std::string full_peptide_name;  // modified sequence as written (e.g. "PEPT(UniMod:21)IDE")
    std::string peptide_group_label;
    std::string gene_name;          // ";"-separated when several
    std::string compound_name;      // small molecules
    std::vector<std::string> protein_refs;
    std::vector<LightModification> modifications;
    bool decoy = false;

    const std::string& getID() const { return id; }
    int getChargeState() const { return charge; }
    double getDriftTime() const { return drift_time; }
    bool isPeptide() const { return !sequence.empty(); }
    bool operator==(const LightCompound&) const = default;
  };

  struct LightProtein
  {
    std::string id;
    std::string sequence;
    bool operator==(const LightProtein&) const = default;
  };

  class LightTargetedExperiment
  {
  public:
    using Transition = LightTransition;
    using Compound = LightCompound;
    using Protein = LightProtein;

    std::vector<LightTransition> transitions;
    std::vector<LightCompound> compounds;
    std::vector<LightProtein> proteins;

    std::vector<LightTransition>& getTransitions() { return transitions; }
    const std::vector<LightTransition>& getTransitions() const { return transitions; }
    std::vector<LightCompound>& getCompounds() { return compounds; }
    const std::vector<LightCompound>& getCompounds() const { return compounds; }
    std::vector<LightProtein>& getProteins() { return proteins; }
    const std::vector<LightProtein>& getProteins() const { return proteins; }

    // Compound with this id; throws Exception::ElementNotFound.
    const LightCompound& getCompoundByRef(const std::string& ref) const;
    // Protein with this id; throws Exception::ElementNotFound.
    const LightProtein& getProteinByRef(const std::string& ref) const;

    void clear();
    bool operator==(const LightTargetedExperiment& other) const
    {
      return transitions == other.transitions && compounds == other.compounds && proteins == other.proteins;
    }

  private:
    mutable std::map<std::string, std::size_t> compound_index_;
    mutable std::map<std::string, std::size_t> protein_index_;
  };
} // namespace Glimra
