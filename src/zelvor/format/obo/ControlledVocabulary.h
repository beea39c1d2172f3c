// A controlled vocabulary loaded from OBO files: terms by accession with name, definition,
// obsolete flag and parents (is_a). getPSIMSCV() is the PSI-MS vocabulary of the data path
// ("CV/psi-ms.obo", which also holds the unit terms "UO:..."), loaded once per process.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace Zelvor
{
  class ControlledVocabulary
  {
  public:
    struct CVTerm
    {
      std::string id;          // accession, e.g. "MS:1000584"
      std::string name;        // e.g. "mzML format"
      std::string description; // the definition text without quotes and references
      bool obsolete = false;
      std::vector<std::string> parents; // is_a accessions
    };

    ControlledVocabulary() = default;

    // Adds the [Term] stanzas of an OBO file (later files add to or replace earlier terms).
    // Throws FileNotFound, FileNotReadable, ParseError.
    void loadFromOBO(const std::string& name, const std::string& filename);

    bool exists(const std::string& id) const;
    // Throws ElementNotFound for an unknown accession.
    const CVTerm& getTerm(const std::string& id) const;
    const std::map<std::string, CVTerm>& getTerms() const { return terms_; }

    const std::string& getName() const { return name_; }
    // "data-version" of the last loaded file; empty when it has none.
    const std::string& getVersion() const { return version_; }

    // The PSI-MS vocabulary of the data path, loaded on first use (thread-safe). Throws
    // FileNotFound when "CV/psi-ms.obo" is not installed (then again on the next call).
    static const ControlledVocabulary& getPSIMSCV();

  private:
    std::string name_;
    std::string version_;
    std::map<std::string, CVTerm> terms_;
  };
} // namespace Zelvor
