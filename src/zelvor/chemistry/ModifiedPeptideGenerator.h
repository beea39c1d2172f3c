// Applies fixed modifications to peptides and enumerates variable modification forms, with
// modifications given by full id ("Carbamidomethyl (C)", "Oxidation (M)", "Acetyl (N-term)",
// "Acetyl (Protein N-term)") or by name and residue.
#pragma once

#include <zelvor/chemistry/AASequence.h>

#include <cstddef>
#include <string>
#include <vector>

namespace Zelvor
{
  class ResidueModification;

  class ModifiedPeptideGenerator
  {
  public:
    // Resolved modifications, grouped by where they apply.
    struct Modifications
    {
      std::vector<const ResidueModification*> residue;          // ANYWHERE, by origin
      std::vector<const ResidueModification*> n_term, c_term;   // any peptide terminus
      std::vector<const ResidueModification*> protein_n_term, protein_c_term;
      bool empty() const
      {
        return residue.empty() && n_term.empty() && c_term.empty() && protein_n_term.empty() && protein_c_term.empty();
      }
    };

    // Resolves full ids ("Oxidation (M)") through ModificationsDB; throws Exception::ElementNotFound.
    static Modifications getModifications(const std::vector<std::string>& full_ids);

    // Sets every fixed modification on the residues and termini it fits that carry no modification yet.
    // The protein-terminal ones apply only where the peptide is at that protein terminus.
    static void applyFixedModifications(const Modifications& fixed, AASequence& peptide, bool at_protein_n_term = false,
                                        bool at_protein_c_term = false);

    // Appends the forms of `peptide` with 1 to `max_variable_mods` variable modifications on free
    // sites (one per site), in a stable order: by number of modifications, then by site positions.
    // With `keep_unmodified` the peptide itself comes first.
    static void applyVariableModifications(const Modifications& variable, const AASequence& peptide,
                                           std::size_t max_variable_mods, std::vector<AASequence>& output,
                                           bool keep_unmodified = true, bool at_protein_n_term = false,
                                           bool at_protein_c_term = false);
  };
} // namespace Zelvor
