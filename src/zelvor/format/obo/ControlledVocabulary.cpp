#include <zelvor/format/obo/ControlledVocabulary.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/format/obo/OBOFile.h>

namespace Zelvor
{
  void ControlledVocabulary::loadFromOBO(const std::string& name, const std::string& filename)
  {
    OBODocument document;
    OBOFile::load(filename, document);
    name_ = name;
    version_ = document.headerValue("data-version");
    for (const auto& stanza : document.stanzas)
    {
      if (stanza.type != "Term") continue;
      CVTerm term;
      term.id = stanza.value("id");
      if (term.id.empty()) continue;
      term.name = stanza.value("name");
      term.description = OBOFile::quotedText(stanza.value("def"));
      term.obsolete = stanza.value("is_obsolete") == "true";
      for (const auto& parent : stanza.values("is_a"))
      {
        const auto blank = parent.find_first_of(" \t");
        term.parents.push_back(parent.substr(0, blank));
      }
      terms_[term.id] = std::move(term);
    }
  }

  bool ControlledVocabulary::exists(const std::string& id) const { return terms_.count(id) != 0; }

  const ControlledVocabulary::CVTerm& ControlledVocabulary::getTerm(const std::string& id) const
  {
    const auto it = terms_.find(id);
    if (it == terms_.end())
    {
      throw Exception::ElementNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, id);
    }
    return it->second;
  }

  const ControlledVocabulary& ControlledVocabulary::getPSIMSCV()
  {
    // A throwing initialiser leaves the static uninitialised, so a later call tries again.
    static const ControlledVocabulary psi_ms = [] {
      ControlledVocabulary cv;
      cv.loadFromOBO("MS", File::find("/CV/psi-ms.obo"));
      return cv;
    }();
    return psi_ms;
  }
} // namespace Zelvor
