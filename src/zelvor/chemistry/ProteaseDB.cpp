/*
 * Builds the fixed table of cleavage agents once per process and indexes each agent by its
 * lower-cased name, synonyms and PSI-MS accession. The constructor creates a Protease from every
 * row and registers its keys. find_ lower-cases the query before looking it up, and getEnzyme and
 * hasEnzyme are the throwing and boolean forms of that lookup. enzymes_ owns the agents, and the
 * index holds plain pointers into them that stay valid for the life of the singleton.
 */
#include <zelvor/chemistry/ProteaseDB.h>

#include <zelvor/base/Exception.h>

#include <algorithm>
#include <cctype>

namespace Zelvor
{
  namespace
  {
    std::string lower(std::string text)
    {
      // The cast to unsigned char keeps bytes above 127 from reaching std::tolower as negative
      // values, which is undefined behaviour; "Lys-C" becomes "lys-c".
      std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
      return text;
    }
  } // namespace

  const ProteaseDB* ProteaseDB::getInstance()
  {
    // A function-local static is built on the first call, and C++ makes that initialization
    // thread-safe; every later call returns the same object.
    static const ProteaseDB db;
    return &db;
  }

  ProteaseDB::ProteaseDB()
  {
    struct Row
    {
      const char* name;
      const char* regex;
      const char* psi_id;
      std::vector<std::string> synonyms;
      const char* description;
    };
    const Row rows[] = {
      {"Trypsin", "(?<=[KR])(?!P)", "MS:1001251", {}, "cleaves after K or R, not before P"},
      {"Trypsin/P", "(?<=[KR])", "MS:1001313", {}, "cleaves after K or R"},
      {"Lys-C", "(?<=K)(?!P)", "MS:1001309", {"Trypsin/K"}, "cleaves after K, not before P"},
      {"Lys-C/P", "(?<=K)", "MS:1001310", {}, "cleaves after K"},
      {"Lys-N", "(?=K)", "MS:1003093", {}, "cleaves before K"},
      {"Arg-C", "(?<=R)(?!P)", "MS:1001303", {"Trypsin/R", "Clostripain"}, "cleaves after R, not before P"},
      {"Arg-C/P", "(?<=R)", "", {}, "cleaves after R"},
      {"Asp-N", "(?=[BD])", "MS:1001304", {}, "cleaves before D (or B)"},
      {"Asp-N_ambic", "(?=[DE])", "MS:1001305", {}, "cleaves before D or E"},
      {"Glu-C", "(?<=[^E]E)", "MS:1001917", {"glutamyl endopeptidase", "staphylococcal protease"}, "cleaves after E, not after EE"},
      {"V8-E", "(?<=[EZ])(?!P)", "MS:1001315", {}, "cleaves after E (or Z), not before P"},
      {"V8-DE", "(?<=[BDEZ])(?!P)", "MS:1001314", {}, "cleaves after D or E (or B, Z), not before P"},
      {"Chymotrypsin", "(?<=[FYWL])(?!P)", "MS:1001306", {}, "cleaves after F, Y, W or L, not before P"},
      {"Chymotrypsin/P", "(?<=[FYWL])", "", {}, "cleaves after F, Y, W or L"},
      {"TrypChymo", "(?<=[FYWLKR])(?!P)", "MS:1001312", {}, "cleaves after F, Y, W, L, K or R, not before P"},
      {"CNBr", "(?<=M)", "MS:1001307", {}, "cleaves after M"},
      {"Formic_acid", "((?<=D))|((?=D))", "MS:1001308", {}, "cleaves before and after D"},
      {"PepsinA", "(?<=[FL])", "MS:1001311", {}, "cleaves after F or L"},
      {"leukocyte elastase", "(?<=[ALIV])(?!P)", "MS:1001915", {}, "cleaves after A, L, I or V, not before P"},
      {"proline endopeptidase", "(?<=[HKR]P)(?!P)", "MS:1001916", {}, "cleaves after HP, KP or RP, not before P"},
      {"2-iodobenzoate", "(?<=W)", "MS:1001918", {}, "cleaves after W"},
      {"LysargiNase", "(?=[KR])", "MS:1002708", {"Tryp-N"}, "cleaves before K or R"},
      {"AlphaLP", "(?<=[TSAV])", "MS:1003434", {"alpha-lytic protease"}, "cleaves after T, S, A or V"},
      {"Thermolysin", "(?<=[^DE])(?=[AFILMV][^P])", "MS:1003979", {}, "cleaves before A, F, I, L, M or V, not after D or E, not before P"},
      {"peptidase K", "(?=[AEFILTVWY])", "MS:1003981", {"proteinase K"}, "cleaves before A, E, F, I, L, T, V, W or Y"},
      {"hydroxylamine", "(?<=N)(?=G)", "MS:1003983", {}, "cleaves between N and G"},
      {"no cleavage", "", "MS:1001955", {}, "no cleavage"},
      {"unspecific cleavage", "()", "MS:1001956", {"unspecific"}, "cleaves every bond"},
    };
    for (const Row& row : rows)
    {
      // Each Protease lives on the heap, so the pointer taken below stays valid when the vector
      // grows. A row whose rule the Protease constructor rejects throws here, out of the first
      // getInstance call.
      enzymes_.push_back(std::make_unique<Protease>(row.name, row.regex, row.psi_id, row.synonyms, row.description));
      const Protease* enzyme = enzymes_.back().get();
      // emplace leaves an existing key untouched, so if two rows shared a key, the earlier row
      // would keep it.
      by_key_.emplace(lower(row.name), enzyme);
      for (const std::string& synonym : row.synonyms)
      {
        by_key_.emplace(lower(synonym), enzyme);
      }
      // Rows without an accession, such as Arg-C/P and Chymotrypsin/P, add no accession key.
      if (*row.psi_id != '\0')
      {
        by_key_.emplace(lower(row.psi_id), enzyme);
      }
    }
  }

  const Protease* ProteaseDB::find_(const std::string& name) const
  {
    // Both sides are lower case, so "TRYPSIN", "trypsin" and "ms:1001251" all find Trypsin.
    auto it = by_key_.find(lower(name));
    return it == by_key_.end() ? nullptr : it->second;
  }

  const Protease* ProteaseDB::getEnzyme(const std::string& name) const
  {
    const Protease* enzyme = find_(name);
    if (enzyme == nullptr)
    {
      throw Exception::ElementNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, name);
    }
    return enzyme;
  }

  bool ProteaseDB::hasEnzyme(const std::string& name) const { return find_(name) != nullptr; }

  std::vector<std::string> ProteaseDB::getAllNames() const
  {
    std::vector<std::string> names;
    for (const auto& enzyme : enzymes_)
    {
      // Only the primary names, one per row in table order; synonyms and accessions are left out.
      names.push_back(enzyme->getName());
    }
    return names;
  }
} // namespace Zelvor
