// The elements the chemistry family knows, with their isotope-pure variants ("(13)C", "(2)H" also as "D").
#pragma once

#include <zelvor/chemistry/Element.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Zelvor
{
  class ElementDB
  {
  public:
    // The process-wide database (built once, read-only afterwards).
    static const ElementDB& getInstance();

    // Looks up "C", "(13)C", "13C" or "D"; nullptr when unknown.
    const Element* findElement(const std::string& symbol) const;
    // As findElement, but throws Exception::ElementNotFound.
    const Element& getElement(const std::string& symbol) const;
    // The isotope-pure element of mass number `nucleons` of `symbol`; nullptr when no such isotope is known.
    const Element* findIsotope(const std::string& symbol, unsigned nucleons) const;
    bool hasElement(const std::string& symbol) const { return findElement(symbol) != nullptr; }
    // Natural elements, by atomic number.
    std::vector<const Element*> getNaturalElements() const;

  private:
    ElementDB();
    std::vector<std::unique_ptr<Element>> elements_;
    std::map<std::string, const Element*> by_symbol_;
  };
} // namespace Zelvor
