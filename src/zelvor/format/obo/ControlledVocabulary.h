// A controlled vocabulary read from an OBO file (the PSI-MS ontology among others): terms with
// their names, parents (is_a), units and obsolescence. Readers work with accessions alone; the
// vocabulary supplies names and relations when it is available.
#pragma once

#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace Zelvor
{
  class ControlledVocabulary
  {
  public:
    struct CVTerm
    {
      std::string id;
      std::string name;
      std::string definition;
      std::set<std::string> parents; // is_a
      std::set<std::string> units;   // relationship: has_units
      std::string value_type;        // xsd type of values (from "value-type" xrefs), empty when none
      bool obsolete = false;
    };

    ControlledVocabulary() = default;

    // Reads an OBO file; terms of several files can be combined. Throws FileNotFound,
    // ParseError (a stanza without id).
    void loadFromOBO(const std::string& name, const std::string& filename);

    // The PSI-MS ontology from the data path ("CV/psi-ms.obo"), read once per process
    // (thread-safe). Empty (isLoaded() false) when the file is not installed.
    static const ControlledVocabulary& getPSIMSCV();

    bool isLoaded() const { return !terms_.empty(); }
    const std::string& getName() const { return name_; }
    std::size_t size() const { return terms_.size(); }

    bool exists(const std::string& accession) const { return terms_.count(accession) > 0; }
    // Throws ElementNotFound.
    const CVTerm& getTerm(const std::string& accession) const;
    // Null when absent.
    const CVTerm* findTerm(const std::string& accession) const;
    // Null when no (non-obsolete, else obsolete) term has that name.
    const CVTerm* findTermByName(const std::string& name) const;
    // Whether `child` descends from `parent` through is_a (a term is not its own child).
    bool isChildOf(const std::string& child, const std::string& parent) const;

  private:
    std::string name_;
    std::unordered_map<std::string, CVTerm> terms_;
    std::unordered_map<std::string, std::string> by_name_;
  };
} // namespace Zelvor
