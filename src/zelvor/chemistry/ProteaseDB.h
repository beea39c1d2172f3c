// The cleavage agents known by name (PSI-MS names and rules): Trypsin, Trypsin/P, Lys-C, Lys-C/P,
// Lys-N, Arg-C, Arg-C/P, Asp-N, Asp-N_ambic, Glu-C, V8-E, V8-DE, Chymotrypsin, Chymotrypsin/P,
// TrypChymo, CNBr, Formic_acid, PepsinA, leukocyte elastase, proline endopeptidase, 2-iodobenzoate,
// LysargiNase, AlphaLP, Thermolysin, peptidase K, hydroxylamine, "no cleavage", "unspecific cleavage".
#pragma once

#include <zelvor/chemistry/Protease.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Zelvor
{
  class ProteaseDB
  {
  public:
    static const ProteaseDB* getInstance();

    // By name, synonym or PSI-MS accession, case-insensitive; throws Exception::ElementNotFound.
    const Protease* getEnzyme(const std::string& name) const;
    bool hasEnzyme(const std::string& name) const;
    // Names in database order (the order above).
    std::vector<std::string> getAllNames() const;
    std::size_t size() const { return enzymes_.size(); }

  private:
    ProteaseDB();
    const Protease* find_(const std::string& name) const;
    std::vector<std::unique_ptr<Protease>> enzymes_;
    std::map<std::string, const Protease*> by_key_; // lower-case names, synonyms, accessions
  };
} // namespace Zelvor
