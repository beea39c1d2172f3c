/*
 * Builds an immutable table of elements, once per process, from the isotope rows below and answers
 * symbol lookups on it. The constructor turns each row into a natural Element. For each row with
 * two or more isotopes it also makes one isotope-pure Element per isotope, named "(A)X". All of
 * them are owned by elements_ and indexed by symbol in by_symbol_, with "D" as an extra key for
 * "(2)H". findElement also accepts a bare leading mass number, findIsotope builds the bracketed
 * name from a mass number, and getNaturalElements filters out the isotope-pure entries.
 */
#include <zelvor/chemistry/ElementDB.h>

#include <zelvor/base/Exception.h>

#include <algorithm>
#include <cctype>

namespace Zelvor
{
  namespace
  {
    // One element as tabulated: its symbol, name and atomic number, and its stable isotopes with
    // exact mass and natural abundance, in rising mass number.
    struct ElementRow
    {
      const char* symbol;
      const char* name;
      unsigned atomic_number;
      std::vector<Isotope> isotopes;
    };

    // Stable isotopes: exact masses (u) and natural abundances (IUPAC representative isotopic
    // compositions, as tabulated by NIST).
    const std::vector<ElementRow>& elementRows()
    {
      // Function-local static: the table is built on the first call under the language's
      // thread-safe initialisation, and the returned reference stays valid for the rest of the
      // process.
      static const std::vector<ElementRow> rows = {
        {"H", "Hydrogen", 1, {{1, 1.0078250321, 0.99988500}, {2, 2.0141017778, 0.00011500}}},
        {"C", "Carbon", 6, {{12, 12.0000000000, 0.98930000}, {13, 13.0033548378, 0.01070000}}},
        {"N", "Nitrogen", 7, {{14, 14.0030740048, 0.99636000}, {15, 15.0001088982, 0.00364000}}},
        {"O", "Oxygen", 8, {{16, 15.9949146196, 0.99757000}, {17, 16.9991317000, 0.00038000}, {18, 17.9991610000, 0.00205000}}},
        {"S", "Sulfur", 16, {{32, 31.9720710000, 0.94990000}, {33, 32.9714587600, 0.00750000}, {34, 33.9678669000, 0.04250000}, {36, 35.9670807600, 0.00010000}}},
        {"P", "Phosphorus", 15, {{31, 30.9737616300, 1.00000000}}},
        {"Se", "Selenium", 34, {{74, 73.9224764000, 0.00890000}, {76, 75.9192136000, 0.09370000}, {77, 76.9199140000, 0.07630000}, {78, 77.9173091000, 0.23770000}, {80, 79.9165213000, 0.49610000}, {82, 81.9166994000, 0.08730000}}},
        {"Na", "Sodium", 11, {{23, 22.9897692809, 1.00000000}}},
        {"K", "Potassium", 19, {{39, 38.9637066800, 0.93258100}, {40, 39.9639984800, 0.00011700}, {41, 40.9618257600, 0.06730200}}},
        {"Fe", "Iron", 26, {{54, 53.9396105000, 0.05845000}, {56, 55.9349375000, 0.91754000}, {57, 56.9353940000, 0.02119000}, {58, 57.9332756000, 0.00282000}}},
        {"Cu", "Copper", 29, {{63, 62.9295975000, 0.69150000}, {65, 64.9277895000, 0.30850000}}},
        {"Zn", "Zinc", 30, {{64, 63.9291422000, 0.48268000}, {66, 65.9260334000, 0.27975000}, {67, 66.9271273000, 0.04102000}, {68, 67.9248442000, 0.19024000}, {70, 69.9253193000, 0.00631000}}},
        {"Ca", "Calcium", 20, {{40, 39.9625909800, 0.96941000}, {42, 41.9586180100, 0.00647000}, {43, 42.9587666000, 0.00135000}, {44, 43.9554818000, 0.02086000}, {46, 45.9536926000, 0.00004000}, {48, 47.9525340000, 0.00187000}}},
        {"Mg", "Magnesium", 12, {{24, 23.9850417000, 0.78990000}, {25, 24.9858369200, 0.10000000}, {26, 25.9825929290, 0.11010000}}},
        {"Li", "Lithium", 3, {{6, 6.0151227950, 0.07590000}, {7, 7.0160045500, 0.92410000}}},
        {"Cl", "Chlorine", 17, {{35, 34.9688526800, 0.75760000}, {37, 36.9659025900, 0.24240000}}},
        {"Br", "Bromine", 35, {{79, 78.9183371000, 0.50690000}, {81, 80.9162906000, 0.49310000}}},
        {"I", "Iodine", 53, {{127, 126.9044730000, 1.00000000}}},
        {"F", "Fluorine", 9, {{19, 18.9984032200, 1.00000000}}},
        {"Hg", "Mercury", 80, {{196, 195.9658330000, 0.00150000}, {198, 197.9667690000, 0.09970000}, {199, 198.9682799000, 0.16870000}, {200, 199.9683260000, 0.23100000}, {201, 200.9703023000, 0.13180000}, {202, 201.9706430000, 0.29860000}, {204, 203.9734939000, 0.06870000}}},
        {"Ag", "Silver", 47, {{107, 106.9050970000, 0.51839000}, {109, 108.9047520000, 0.48161000}}},
        {"Al", "Aluminium", 13, {{27, 26.9815386300, 1.00000000}}},
        {"As", "Arsenic", 33, {{75, 74.9215965000, 1.00000000}}},
        {"B", "Boron", 5, {{10, 10.0129370000, 0.19900000}, {11, 11.0093054000, 0.80100000}}},
        {"Mo", "Molybdenum", 42, {{92, 91.9068110000, 0.14770000}, {94, 93.9050883000, 0.09230000}, {95, 94.9058421000, 0.15900000}, {96, 95.9046795000, 0.16680000}, {97, 96.9060215000, 0.09560000}, {98, 97.9054082000, 0.24190000}, {100, 99.9074770000, 0.09670000}}},
        {"Ni", "Nickel", 28, {{58, 57.9353429000, 0.68076900}, {60, 59.9307864000, 0.26223100}, {61, 60.9310560000, 0.01139900}, {62, 61.9283451000, 0.03634500}, {64, 63.9279660000, 0.00925600}}},
        {"Si", "Silicon", 14, {{28, 27.9769265325, 0.92223000}, {29, 28.9764947000, 0.04685000}, {30, 29.9737701700, 0.03092000}}},
        {"Co", "Cobalt", 27, {{59, 58.9331950000, 1.00000000}}},
        {"Mn", "Manganese", 25, {{55, 54.9380451000, 1.00000000}}},
        {"Cd", "Cadmium", 48, {{106, 105.9064590000, 0.01250000}, {108, 107.9041840000, 0.00890000}, {110, 109.9030021000, 0.12490000}, {111, 110.9041781000, 0.12800000}, {112, 111.9027578000, 0.24130000}, {113, 112.9044017000, 0.12220000}, {114, 113.9033585000, 0.28730000}, {116, 115.9047560000, 0.07490000}}},
        {"Cr", "Chromium", 24, {{50, 49.9460442000, 0.04345000}, {52, 51.9405075000, 0.83789000}, {53, 52.9406494000, 0.09501000}, {54, 53.9388804000, 0.02365000}}},
        {"Pt", "Platinum", 78, {{190, 189.9599320000, 0.00014000}, {192, 191.9610380000, 0.00782000}, {194, 193.9626803000, 0.32967000}, {195, 194.9647911000, 0.33832000}, {196, 195.9649515000, 0.25242000}, {198, 197.9678930000, 0.07163000}}},
        {"Au", "Gold", 79, {{197, 196.9665687000, 1.00000000}}},
      };
      return rows;
    }
  } // namespace

  // The database is itself a function-local static, so it is constructed on first use, and
  // concurrent first calls are serialised by the language; afterwards only const members are
  // reachable through the returned reference.
  const ElementDB& ElementDB::getInstance()
  {
    static const ElementDB db;
    return db;
  }

  ElementDB::ElementDB()
  {
    for (const ElementRow& row : elementRows())
    {
      // Each Element lives on the heap behind a unique_ptr, so the raw pointers stored in
      // by_symbol_ stay valid while elements_ grows and reallocates.
      elements_.push_back(std::make_unique<Element>(row.symbol, row.name, row.atomic_number, row.isotopes));
      const Element* natural = elements_.back().get();
      by_symbol_[row.symbol] = natural;
      // With a single isotope the natural element already is the pure isotope, so no "(A)X" entry
      // is made. findIsotope handles such elements by comparing the mass number, e.g.
      // findIsotope("P", 31) returns P itself.
      if (row.isotopes.size() < 2)
      {
        continue; // mono-isotopic elements have no isotope-pure variant
      }
      for (const Isotope& iso : row.isotopes)
      {
        // E.g. carbon's rows give "(12)C" and "(13)C", named "Carbon-12" and "Carbon-13"; the
        // copied isotope gets abundance 1 because it is the only one of its element.
        std::string symbol = "(" + std::to_string(iso.nucleons) + ")" + row.symbol;
        Isotope pure = iso;
        pure.abundance = 1.0;
        elements_.push_back(std::make_unique<Element>(symbol, std::string(row.name) + "-" + std::to_string(iso.nucleons),
                                                      row.atomic_number, std::vector<Isotope>{pure}));
        by_symbol_[symbol] = elements_.back().get();
      }
    }
    // Must follow the loop, because "(2)H" exists only once hydrogen's isotopes have been added,
    // and at() throws if the key is absent. "D" then points at the very same Element, so both
    // spellings become one key in a formula's map.
    by_symbol_["D"] = by_symbol_.at("(2)H");
  }

  const Element* ElementDB::findElement(const std::string& symbol) const
  {
    // Exact keys first: "C", "(13)C" and "D".
    auto it = by_symbol_.find(symbol);
    if (it != by_symbol_.end())
    {
      return it->second;
    }
    // "13C" -> "(13)C"
    std::size_t digits = 0;
    // Counts the leading digits; the cast keeps std::isdigit defined for chars with negative
    // values.
    while (digits < symbol.size() && std::isdigit(static_cast<unsigned char>(symbol[digits])))
    {
      ++digits;
    }
    // Needs at least one digit and at least one character after the digits: "13C" becomes "(13)C",
    // while "13" alone or "C13" falls through to nullptr.
    if (digits > 0 && digits < symbol.size())
    {
      it = by_symbol_.find("(" + symbol.substr(0, digits) + ")" + symbol.substr(digits));
      if (it != by_symbol_.end())
      {
        return it->second;
      }
    }
    return nullptr;
  }

  const Element& ElementDB::getElement(const std::string& symbol) const
  {
    // Same lookup rules as findElement; an unknown symbol becomes an exception that carries the
    // symbol text.
    const Element* element = findElement(symbol);
    if (element == nullptr)
    {
      throw Exception::ElementNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, symbol);
    }
    return *element;
  }

  const Element* ElementDB::findIsotope(const std::string& symbol, unsigned nucleons) const
  {
    // The symbol may itself be isotope-pure ("(13)C", "13C" or "D"); such an element has exactly
    // one isotope, so the next branch applies.
    const Element* natural = findElement(symbol);
    if (natural == nullptr)
    {
      return nullptr;
    }
    // Covers mono-isotopic natural elements such as P as well as isotope-pure ones:
    // findIsotope("D", 2) returns (2)H, while findIsotope("(13)C", 12) returns nullptr.
    if (natural->getIsotopes().size() == 1)
    {
      // A mono-isotopic element is its own only isotope.
      return natural->getIsotopes().front().nucleons == nucleons ? natural : nullptr;
    }
    // E.g. ("C", 13) looks up "(13)C"; an unlisted mass number such as 14 finds no key and yields
    // nullptr.
    return findElement("(" + std::to_string(nucleons) + ")" + natural->getSymbol());
  }

  std::vector<const Element*> ElementDB::getNaturalElements() const
  {
    std::vector<const Element*> result;
    for (const auto& element : elements_)
    {
      // isIsotopePure needs both a single isotope and a leading '(', so mono-isotopic natural
      // elements such as P and Na are kept.
      if (!element->isIsotopePure())
      {
        result.push_back(element.get());
      }
    }
    // elements_ is in table row order, not atomic-number order, so the sort is needed; each
    // natural row has its own atomic number, so no ties arise.
    std::sort(result.begin(), result.end(),
              [](const Element* a, const Element* b) { return a->getAtomicNumber() < b->getAtomicNumber(); });
    return result;
  }
} // namespace Zelvor
