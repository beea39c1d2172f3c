// The modification database, loaded from Unimod in OBO form (data path file CHEMISTRY/unimod.obo).
// Holds one ResidueModification per (Unimod record, site, position) specificity. Without the data
// file a built-in set of the common modifications (oxidation, carbamidomethyl, phospho, acetyl,
// SILAC and dimethyl labels, TMT, iTRAQ, ...) with Unimod's values is available.
// Entries are never removed, so pointers stay valid for the life of the process. Thread-safe.
#pragma once

#include <zelvor/chemistry/ResidueModification.h>

#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

namespace Zelvor
{
  class ModificationsDB
  {
  public:
    // The process-wide database; loads the data-path file on first use (built-in set when absent).
    static ModificationsDB* getInstance();

    // Adds the modifications of a Unimod OBO file (entries already present are kept).
    // Throws Exception::FileNotFound / ParseError. Returns the number of entries added.
    std::size_t readFromOBOFile(const std::string& path);
    // The Unimod file that was read ("" when only the built-in set is loaded).
    std::string getLoadedFile() const;

    std::size_t getNumberOfModifications() const;
    const ResidueModification* getModification(std::size_t index) const;

    // Does any entry have this name (id) or full id ("Oxidation (M)")?
    bool has(const std::string& name) const;

    // All entries matching `name` (id, full id, Unimod accession "UniMod:35" or "UNIMOD:35"),
    // restricted to residue `origin` (0: any; a terminal entry of ANY_RESIDUE fits every residue)
    // and term specificity (NUMBER_OF_TERM_SPECIFICITY: any).
    std::vector<const ResidueModification*> searchModifications(
      const std::string& name, char origin = 0,
      ResidueModification::TermSpecificity term = ResidueModification::NUMBER_OF_TERM_SPECIFICITY) const;

    // The single best entry for the query, preferring an exact residue over ANY_RESIDUE and
    // "Anywhere"/"N-term"/"C-term" over the protein termini; throws Exception::ElementNotFound.
    const ResidueModification* getModification(
      const std::string& name, char origin = 0,
      ResidueModification::TermSpecificity term = ResidueModification::NUMBER_OF_TERM_SPECIFICITY) const;
    // As getModification, nullptr when none.
    const ResidueModification* findModification(
      const std::string& name, char origin = 0,
      ResidueModification::TermSpecificity term = ResidueModification::NUMBER_OF_TERM_SPECIFICITY) const;

    // Entries whose mono mass delta is within `tolerance` (Da) of `mass`, for residue/terminus as above,
    // closest first.
    std::vector<const ResidueModification*> getModificationsByDiffMonoMass(
      double mass, double tolerance, char origin = 0,
      ResidueModification::TermSpecificity term = ResidueModification::NUMBER_OF_TERM_SPECIFICITY) const;
    // The closest of those (ties: lowest Unimod record), nullptr when none.
    const ResidueModification* getBestModificationByDiffMonoMass(
      double mass, double tolerance, char origin = 0,
      ResidueModification::TermSpecificity term = ResidueModification::NUMBER_OF_TERM_SPECIFICITY) const;

    // Adds an entry (e.g. a user-defined mass delta) unless an equal one exists; returns the stored entry.
    const ResidueModification* addModification(std::unique_ptr<ResidueModification> modification);
    // The user-defined entry for a mass delta on a residue/terminus (created on first use).
    const ResidueModification* getUserDefinedModification(
      double diff_mono_mass, char origin, ResidueModification::TermSpecificity term);

    // Full ids ("Oxidation (M)") of all Unimod entries, sorted, without duplicates.
    std::vector<std::string> getAllSearchModifications() const;

    // Converts Unimod's delta_composition ("H(2) C(2) O", "C(-6) 13C(6) N(-2) 15N(2)", with sugar
    // and group bricks such as Hex, HexNAc, Ac, Me) into a formula; false when a part is unknown.
    [[nodiscard]] static bool parseUnimodComposition(const std::string& text, EmpiricalFormula& formula);

  private:
    ModificationsDB();
    std::size_t readOBOText_(std::istream& in, const std::string& source);
    const ResidueModification* addLocked_(std::unique_ptr<ResidueModification> modification);
    std::vector<const ResidueModification*> searchLocked_(const std::string& name, char origin,
                                                          ResidueModification::TermSpecificity term) const;

    mutable std::shared_mutex mutex_;
    std::vector<std::unique_ptr<ResidueModification>> mods_;
    std::multimap<std::string, const ResidueModification*> by_name_; // id, full id and accession
    std::multimap<double, const ResidueModification*> by_mass_;      // Unimod entries by mono mass delta
    std::string loaded_file_;
  };
} // namespace Zelvor
