/*
 * Resolves modification ids through the process-wide ModificationsDB into groups by term
 * specificity, then uses those groups either to set fixed modifications on a peptide in place or
 * to enumerate variably modified copies. Running applyFixedModifications first matters, because
 * variable enumeration skips residues and termini that already carry a modification. Variable
 * forms come from collecting candidate sites grouped by position and recursively choosing
 * increasing subsets of those positions.
 */
#include <zelvor/chemistry/ModifiedPeptideGenerator.h>

#include <zelvor/chemistry/ModificationsDB.h>
#include <zelvor/chemistry/ResidueModification.h>

#include <functional>

namespace Zelvor
{
  namespace
  {
    // For a terminal entry, ANY_RESIDUE fits whatever residue sits at that end; otherwise the
    // origin must equal the one-letter code.
    bool fitsResidue(const ResidueModification& mod, char code)
    {
      return mod.getOrigin() == ResidueModification::ANY_RESIDUE || mod.getOrigin() == code;
    }

    // One place a variable modification can go: residue index (or -1 N-term, -2 C-term) and entry.
    struct Site
    {
      long position;
      const ResidueModification* mod;
    };
  } // namespace

  ModifiedPeptideGenerator::Modifications ModifiedPeptideGenerator::getModifications(const std::vector<std::string>& full_ids)
  {
    Modifications result;
    const ModificationsDB* db = ModificationsDB::getInstance();
    for (const std::string& id : full_ids)
    {
      // Only the id is passed, so any residue and any term specificity are allowed; an unknown id
      // throws instead of returning nullptr.
      const ResidueModification* mod = db->getModification(id);
      switch (mod->getTermSpecificity())
      {
        case ResidueModification::N_TERM: result.n_term.push_back(mod); break;
        case ResidueModification::C_TERM: result.c_term.push_back(mod); break;
        case ResidueModification::PROTEIN_N_TERM: result.protein_n_term.push_back(mod); break;
        case ResidueModification::PROTEIN_C_TERM: result.protein_c_term.push_back(mod); break;
        // Every specificity other than the four terminal kinds lands in the residue group.
        default: result.residue.push_back(mod); break;
      }
    }
    return result;
  }

  void ModifiedPeptideGenerator::applyFixedModifications(const Modifications& fixed, AASequence& peptide,
                                                         bool at_protein_n_term, bool at_protein_c_term)
  {
    // The terminal lambda reads peptide[0] and the last residue, which an empty peptide does not
    // have.
    if (peptide.empty())
    {
      return;
    }
    for (const ResidueModification* mod : fixed.residue)
    {
      for (std::size_t i = 0; i < peptide.size(); ++i)
      {
        // Matching is by exact origin, and an already modified residue is skipped, so the first
        // listed fixed entry for a residue wins.
        if (!peptide[i].isModified() && peptide[i].getOneLetterCode() == mod->getOrigin())
        {
          peptide.setModification(i, mod);
        }
      }
    }
    // Each terminus takes the first fitting entry and ignores later ones once it is occupied.
    auto terminal = [&](const std::vector<const ResidueModification*>& mods, bool n_side) {
      for (const ResidueModification* mod : mods)
      {
        const char code = n_side ? peptide[0].getOneLetterCode() : peptide[peptide.size() - 1].getOneLetterCode();
        if (!fitsResidue(*mod, code))
        {
          continue;
        }
        if (n_side && !peptide.hasNTerminalModification())
        {
          peptide.setNTerminalModification(mod);
        }
        else if (!n_side && !peptide.hasCTerminalModification())
        {
          peptide.setCTerminalModification(mod);
        }
      }
    };
    // Protein-terminal entries are tried before peptide-terminal ones, so at a protein terminus
    // they take precedence.
    if (at_protein_n_term) terminal(fixed.protein_n_term, true);
    terminal(fixed.n_term, true);
    if (at_protein_c_term) terminal(fixed.protein_c_term, false);
    terminal(fixed.c_term, false);
  }

  void ModifiedPeptideGenerator::applyVariableModifications(const Modifications& variable, const AASequence& peptide,
                                                            std::size_t max_variable_mods, std::vector<AASequence>& output,
                                                            bool keep_unmodified, bool at_protein_n_term,
                                                            bool at_protein_c_term)
  {
    if (keep_unmodified)
    {
      // This is pushed before the early return, so the unmodified peptide appears even when
      // nothing can be added.
      output.push_back(peptide);
    }
    if (peptide.empty() || max_variable_mods == 0 || variable.empty())
    {
      return;
    }
    // Candidate sites grouped by position: at most one modification per position.
    std::vector<std::vector<Site>> positions;
    auto addTerminal = [&](const std::vector<const ResidueModification*>& mods, bool n_side, std::vector<Site>& sites) {
      // A terminus that is already modified, for example by a fixed modification, offers no
      // candidates.
      const bool occupied = n_side ? peptide.hasNTerminalModification() : peptide.hasCTerminalModification();
      const char code = n_side ? peptide[0].getOneLetterCode() : peptide[peptide.size() - 1].getOneLetterCode();
      for (const ResidueModification* mod : mods)
      {
        if (!occupied && fitsResidue(*mod, code))
        {
          sites.push_back({n_side ? -1L : -2L, mod});
        }
      }
    };
    std::vector<Site> n_sites;
    if (at_protein_n_term) addTerminal(variable.protein_n_term, true, n_sites);
    addTerminal(variable.n_term, true, n_sites);
    // Protein and peptide N-terminal entries share one group, so at most one is chosen per form;
    // groups are ordered N-term, residues ascending, then C-term.
    if (!n_sites.empty()) positions.push_back(n_sites);
    for (std::size_t i = 0; i < peptide.size(); ++i)
    {
      if (peptide[i].isModified())
      {
        continue;
      }
      std::vector<Site> sites;
      for (const ResidueModification* mod : variable.residue)
      {
        if (mod->getOrigin() == peptide[i].getOneLetterCode())
        {
          sites.push_back({static_cast<long>(i), mod});
        }
      }
      if (!sites.empty()) positions.push_back(sites);
    }
    std::vector<Site> c_sites;
    if (at_protein_c_term) addTerminal(variable.protein_c_term, false, c_sites);
    addTerminal(variable.c_term, false, c_sites);
    if (!c_sites.empty()) positions.push_back(c_sites);

    // Choose k positions (increasing), then one entry per chosen position.
    std::vector<const Site*> chosen;
    // from is the first position allowed and remaining the number still to place; chosen points
    // into positions, which stays unchanged during the recursion.
    std::function<void(std::size_t, std::size_t)> choose = [&](std::size_t from, std::size_t remaining) {
      if (remaining == 0)
      {
        // Each form starts from a fresh copy of the input, so sites from earlier forms never leak
        // in.
        AASequence form = peptide;
        for (const Site* site : chosen)
        {
          if (site->position == -1) form.setNTerminalModification(site->mod);
          else if (site->position == -2) form.setCTerminalModification(site->mod);
          else form.setModification(static_cast<std::size_t>(site->position), site->mod);
        }
        output.push_back(std::move(form));
        return;
      }
      // The bound keeps enough positions after p for the rest; with 3 positions and remaining 2, p
      // runs over 0 and 1, giving pairs (0,1), (0,2) and (1,2).
      for (std::size_t p = from; p + remaining <= positions.size(); ++p)
      {
        for (const Site& site : positions[p])
        {
          chosen.push_back(&site);
          choose(p + 1, remaining - 1);
          chosen.pop_back();
        }
      }
    };
    // With single-site positions the count is a sum of binomials: 3 positions and
    // max_variable_mods 2 give 3 + 3 = 6 forms.
    for (std::size_t k = 1; k <= max_variable_mods && k <= positions.size(); ++k)
    {
      choose(0, k);
    }
  }
} // namespace Zelvor
