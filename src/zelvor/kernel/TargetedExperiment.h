// A targeted (SRM/MRM/DIA) transition list as TraML describes it: proteins, peptides,
// other compounds and the transitions that target them. The DIA extraction works on the
// light form (Glimra::LightTargetedExperiment) made from it.
#pragma once

#include <string>
#include <vector>

namespace Zelvor
{
  class TargetedExperiment
  {
  public:
    struct Protein
    {
      std::string id;
      std::string accession;
      std::string sequence;
    };

    struct Modification
    {
      int location = -1;           // residue index (0-based); -1 N-terminus
      double mass_delta = 0.0;     // monoisotopic mass difference
      int unimod_id = -1;          // -1 when not named by a UNIMOD term
    };

    // A peptide or another compound (then sequence is empty).
    struct Compound
    {
      std::string id;
      std::string name;             // compounds: the name; peptides: empty
      std::string sequence;         // peptides only
      int charge = 0;               // 0 when not given
      double rt = -1.0;             // normalised RT when given, else local or predicted; -1 none
      double drift_time = -1.0;     // -1 none
      std::string peptide_group_label;
      std::vector<std::string> protein_refs;
      std::vector<Modification> modifications;
      bool isPeptide() const { return !sequence.empty(); }
    };

    struct Transition
    {
      std::string id;
      std::string compound_ref;     // peptideRef or compoundRef
      double precursor_mz = 0.0;
      int precursor_charge = 0;
      double product_mz = 0.0;
      int product_charge = 0;
      double library_intensity = -1.0; // -1 when not given
      std::string fragment_type;       // "b", "y", ...; empty when not interpreted
      int fragment_nr = -1;
      bool decoy = false;
      bool detecting = true;
      bool identifying = false;
      bool quantifying = true;
      std::string annotation;
    };

    std::vector<Protein> proteins;
    std::vector<Compound> compounds; // peptides and other compounds in file order
    std::vector<Transition> transitions;

    void clear()
    {
      proteins.clear();
      compounds.clear();
      transitions.clear();
    }
  };
} // namespace Zelvor
