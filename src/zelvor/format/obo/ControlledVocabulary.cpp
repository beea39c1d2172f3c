/*
 * Builds a vocabulary from an OBO file line by line. Each [Term] stanza fills one CVTerm, which is
 * stored by accession when the next stanza header or the end of file closes it. A name index
 * points each name at one accession. Lookups by accession or name read these two maps, and
 * isChildOf walks the is_a parents. getPSIMSCV loads one shared instance per process and leaves it
 * empty when the file is not found.
 */
#include <zelvor/format/obo/ControlledVocabulary.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>

#include <fstream>
#include <mutex>

namespace Zelvor
{
  namespace
  {
    std::string trim(std::string s)
    {
      const auto b = s.find_first_not_of(" \t\r");
      if (b == std::string::npos) return {};
      const auto e = s.find_last_not_of(" \t\r");
      return s.substr(b, e - b + 1);
    }

    // "MS:1000031 ! instrument model" -> "MS:1000031"
    std::string firstToken(const std::string& value)
    {
      // Cuts at whitespace, a '!' comment or a '{' modifier, then trims.
      const auto end = value.find_first_of(" \t!{");
      return trim(value.substr(0, end));
    }
  } // namespace

  void ControlledVocabulary::loadFromOBO(const std::string& name, const std::string& filename)
  {
    std::ifstream in(filename);
    if (!in) throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
    name_ = name;
    std::string line;
    bool in_term = false;
    CVTerm term;
    std::size_t line_number = 0;
    // Closes the current stanza; nothing happens for non-Term stanzas. A term whose id was already
    // seen replaces the earlier term.
    auto finish = [&] {
      if (!in_term) return;
      if (term.id.empty())
      {
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename + ":" + std::to_string(line_number),
                                    "[Term] without id");
      }
      // The name index prefers live terms. A name first held by an obsolete term is taken over by
      // a later non-obsolete one, never the reverse; among equals, the first term wins.
      auto existing = by_name_.find(term.name);
      if (existing == by_name_.end() || (!term.obsolete && terms_.at(existing->second).obsolete))
      {
        by_name_[term.name] = term.id;
      }
      terms_[term.id] = std::move(term);
      term = CVTerm();
    };
    while (std::getline(in, line))
    {
      ++line_number;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      if (line[0] == '[')
      {
        finish();
        // Any other header, such as [Typedef], ends term reading, and its lines are skipped.
        in_term = line.rfind("[Term]", 0) == 0;
        continue;
      }
      if (!in_term) continue;
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      // The key is not trimmed, so "id :" matches no key.
      const std::string key = line.substr(0, colon);
      const std::string value = trim(line.substr(colon + 1));
      if (key == "id") term.id = value;
      else if (key == "name") term.name = value;
      else if (key == "def") term.definition = value;
      else if (key == "is_a") term.parents.insert(firstToken(value));
      else if (key == "is_obsolete") term.obsolete = value == "true";
      else if (key == "relationship")
      {
        // "has_units UO:0000010 ! second"
        if (value.rfind("has_units", 0) == 0) term.units.insert(firstToken(trim(value.substr(9))));
      }
      else if (key == "xref" && value.rfind("value-type:", 0) == 0)
      {
        // 11 is the length of "value-type:". For example "xsd\:int" becomes "xsd:int", but only
        // the first escaped colon loses its backslash.
        term.value_type = firstToken(value.substr(11));
        const auto escaped = term.value_type.find("\\:");
        if (escaped != std::string::npos) term.value_type.erase(escaped, 1);
      }
    }
    // Closes the last stanza at end of file.
    finish();
  }

  const ControlledVocabulary& ControlledVocabulary::getPSIMSCV()
  {
    static ControlledVocabulary cv;
    static std::once_flag once;
    // call_once makes concurrent first callers load only once. FileNotFound leaves the vocabulary
    // empty. Any other exception escapes, and under call_once's rules the next call tries the load
    // again.
    std::call_once(once, [] {
      try
      {
        const std::string path = File::find("CV/psi-ms.obo");
        cv.loadFromOBO("MS", path);
      }
      catch (const Exception::FileNotFound&)
      {
        // Not installed: readers and writers work with accessions only.
      }
    });
    return cv;
  }

  const ControlledVocabulary::CVTerm& ControlledVocabulary::getTerm(const std::string& accession) const
  {
    auto it = terms_.find(accession);
    if (it == terms_.end()) throw Exception::ElementNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, accession);
    return it->second;
  }

  const ControlledVocabulary::CVTerm* ControlledVocabulary::findTerm(const std::string& accession) const
  {
    auto it = terms_.find(accession);
    return it == terms_.end() ? nullptr : &it->second;
  }

  const ControlledVocabulary::CVTerm* ControlledVocabulary::findTermByName(const std::string& name) const
  {
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : findTerm(it->second);
  }

  bool ControlledVocabulary::isChildOf(const std::string& child, const std::string& parent) const
  {
    // Depth-first search over parents. The seen set stops revisits in diamond or cyclic graphs,
    // and unknown accessions are skipped, so an unknown child gives false.
    std::vector<std::string> todo{child};
    std::set<std::string> seen;
    while (!todo.empty())
    {
      const std::string current = todo.back();
      todo.pop_back();
      const CVTerm* term = findTerm(current);
      if (!term) continue;
      for (const auto& p : term->parents)
      {
        if (p == parent) return true;
        if (seen.insert(p).second) todo.push_back(p);
      }
    }
    return false;
  }
} // namespace Zelvor
