/*
 * Reads modification definitions in Unimod's OBO text format and indexes them for lookup by name
 * and by monoisotopic mass delta. Parsing builds ResidueModification objects into a local list
 * without holding the lock; addLocked_ then merges them, under an exclusive lock, into mods_,
 * which owns them, and into the raw-pointer multimaps by_name_ and by_mass_. Queries take a shared
 * lock. The singleton loads the built-in text first, then merges an installed data file over it,
 * and a repeated definition returns the stored entry instead of a new one.
 */
#include <zelvor/chemistry/ModificationsDB.h>

#include <zelvor/base/File.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/chemistry/ElementDB.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <mutex>
#include <sstream>

namespace Zelvor
{
  namespace Internal
  {
    const char* builtinUnimodOBO();
  }

  namespace
  {
    using TermSpec = ResidueModification::TermSpecificity;
    // NUMBER_OF_TERM_SPECIFICITY serves as a wildcard terminus: fits accepts every specificity for
    // it, and getModification leaves it out of error messages.
    constexpr TermSpec ANY_TERM = ResidueModification::NUMBER_OF_TERM_SPECIFICITY;

    // The data file in the installation's data path; empty when it is not there.
    std::string locateDataFile(const std::string& relative)
    {
      const std::string candidate = File::getZelvorDataPath() + "/" + relative;
      // An empty result means the data path holds no regular file of that name; the caller then
      // keeps only the built-in data.
      return File::exists(candidate) && !File::isDirectory(candidate) ? File::absolutePath(candidate) : std::string();
    }

    // Unimod accessions in any letter case ("UNIMOD:35", "UniMod:35") -> "UniMod:35".
    std::string normaliseAccession(const std::string& name)
    {
      // Needs more than the 7-character prefix, so "unimod:" alone is returned as it is; the
      // prefix compares in any case and the rest is kept verbatim.
      if (name.size() > 7)
      {
        std::string prefix = name.substr(0, 7);
        std::transform(prefix.begin(), prefix.end(), prefix.begin(), [](unsigned char c) { return std::tolower(c); });
        if (prefix == "unimod:")
        {
          return "UniMod:" + name.substr(7);
        }
      }
      return name;
    }

    bool fits(const ResidueModification& mod, char origin, TermSpec term)
    {
      // origin 0 accepts any residue, and a modification whose origin is ANY_RESIDUE fits every
      // requested residue.
      if (origin != 0 && mod.getOrigin() != origin && mod.getOrigin() != ResidueModification::ANY_RESIDUE)
      {
        return false;
      }
      return term == ANY_TERM || mod.getTermSpecificity() == term;
    }

    // Lower is better: exact residue, then the generic termini, then the protein termini.
    int rank(const ResidueModification& mod, char origin)
    {
      // E.g. asked for 'M': an M-specific entry valid anywhere scores 0, an any-residue N-terminal
      // one 11, and an any-residue protein N-terminal one 12; with origin 0 only the terminus
      // counts.
      int score = 0;
      if (origin != 0 && mod.getOrigin() != origin)
      {
        score += 10;
      }
      if (mod.getTermSpecificity() == ResidueModification::PROTEIN_N_TERM ||
          mod.getTermSpecificity() == ResidueModification::PROTEIN_C_TERM)
      {
        score += 2;
      }
      else if (mod.getTermSpecificity() != ResidueModification::ANYWHERE)
      {
        score += 1;
      }
      return score;
    }

    struct BrickRow
    {
      const char* name;
      const char* formula;
    };

    // Unimod's building blocks (monosaccharides and groups) as formulas.
    const std::map<std::string, EmpiricalFormula>& bricks()
    {
      // The lambda runs once, during static initialisation, and parses each row into an
      // EmpiricalFormula; a malformed row would throw on first use.
      static const std::map<std::string, EmpiricalFormula> table = [] {
        static const BrickRow rows[] = {
          {"Hex", "C6H10O5"},   {"HexNAc", "C8H13NO5"}, {"HexN", "C6H11NO4"}, {"HexA", "C6H8O6"},
          {"dHex", "C6H10O4"},  {"Pent", "C5H8O4"},     {"NeuAc", "C11H17NO8"}, {"NeuGc", "C11H17NO9"},
          {"Kdn", "C9H14O8"},   {"Hep", "C7H12O6"},     {"Ac", "C2H2O"},      {"Me", "CH2"},
          {"Sulf", "O3S"},      {"Phos", "HO3P"},
        };
        std::map<std::string, EmpiricalFormula> result;
        for (const BrickRow& row : rows)
        {
          result.emplace(row.name, EmpiricalFormula(row.formula));
        }
        return result;
      }();
      return table;
    }

    std::string formatDelta(double delta)
    {
      std::ostringstream os;
      // The sign is always written, with up to ten significant digits: 15.9949 gives "+15.9949",
      // -0.984 gives "-0.984", and 0 gives "+0".
      os << (delta < 0 ? "-" : "+") << std::setprecision(10) << std::fabs(delta);
      return os.str();
    }
  } // namespace

  bool ModificationsDB::parseUnimodComposition(const std::string& text, EmpiricalFormula& formula)
  {
    const ElementDB& elements = ElementDB::getInstance();
    EmpiricalFormula result;
    std::istringstream tokens(text);
    std::string token;
    // Tokens are separated by whitespace, e.g. "H(2) C(2) O" or "Hex(2) HexNAc".
    while (tokens >> token)
    {
      long count = 1;
      std::string name = token;
      const std::size_t open = token.find('(');
      if (open != std::string::npos)
      {
        // A token with '(' must end in ')'; the text between them goes to std::stol, and text it
        // cannot parse, such as the empty count of "H()", fails the whole composition.
        if (token.back() != ')')
        {
          return false;
        }
        name = token.substr(0, open);
        try
        {
          count = std::stol(token.substr(open + 1, token.size() - open - 2));
        }
        catch (const std::exception&)
        {
          return false;
        }
      }
      // ElementDB is tried first, so element symbols and isotope forms such as "13C" take
      // precedence over brick names; a brick is scaled by the count, e.g. "Hex(2)" adds C12H20O10.
      if (const Element* element = elements.findElement(name))
      {
        result += EmpiricalFormula(count, element);
        continue;
      }
      auto brick = bricks().find(name);
      if (brick == bricks().end())
      {
        return false;
      }
      result += brick->second * count;
    }
    // formula is written only on success; every failure path returns before this line and leaves
    // the caller's formula untouched.
    formula = result;
    return true;
  }

  ModificationsDB* ModificationsDB::getInstance()
  {
    static ModificationsDB* instance = [] {
      // Never deleted, so every pointer returned by any member stays valid until the process
      // exits.
      auto* db = new ModificationsDB(); // lives for the process: entries are referenced by pointer
      std::istringstream builtin(Internal::builtinUnimodOBO());
      // The built-in set loads first, so lookups work without an installed data file; file entries
      // that repeat an id, residue and terminus already loaded resolve to the existing entries.
      db->readOBOText_(builtin, "built-in Unimod set");
      const std::string file = locateDataFile("CHEMISTRY/unimod.obo");
      if (!file.empty())
      {
        try
        {
          // A failure here is logged and the built-in entries remain. readOBOText_ parses the
          // whole stream before inserting anything, so a parse error adds nothing from the file.
          db->readFromOBOFile(file);
        }
        catch (const Exception::BaseException& e)
        {
          getThreadLocalLogWarn() << "Warning: cannot read the modification database '" << file << "' (" << e.what()
                                  << "); using the built-in set of common modifications." << std::endl;
        }
      }
      return db;
    }();
    return instance;
  }

  ModificationsDB::ModificationsDB() = default;

  std::size_t ModificationsDB::readFromOBOFile(const std::string& path)
  {
    std::ifstream in(path);
    if (!in)
    {
      throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path);
    }
    // Parsing and insertion take their own lock; the lock below guards only loaded_file_, which is
    // set after a successful read.
    const std::size_t added = readOBOText_(in, path);
    std::unique_lock lock(mutex_);
    loaded_file_ = path;
    // The count excludes definitions that duplicated stored entries, so reading the same file a
    // second time returns 0.
    return added;
  }

  std::string ModificationsDB::getLoadedFile() const
  {
    std::shared_lock lock(mutex_);
    return loaded_file_;
  }

  namespace
  {
    struct UnimodSpecificity
    {
      // Raw text of one spec_N_* group of xrefs.
      std::string site, position, classification;
    };

    // One [Term] of a Unimod OBO file, as far as it is read.
    struct UnimodTerm
    {
      std::string id, name, def, composition;
      // Stays 0 when the term has no record_id xref.
      int record = 0;
      double mono = 0.0, average = 0.0;
      // Separates a missing delta_mono_mass from a real value of 0, because appendModifications
      // drops terms that have none.
      bool has_mono = false;
      // Keyed by the N of spec_N_*, so the site, position and classification lines of one
      // specificity merge into one entry, which std::map then iterates in ascending N.
      std::map<int, UnimodSpecificity> specs;
    };

    // The text between the first and the last double quote of a line, or "".
    std::string quotedValue(const std::string& line)
    {
      const std::size_t a = line.find('"');
      const std::size_t b = line.rfind('"');
      // A line with a single quote has a equal to b and yields "".
      return (a != std::string::npos && b > a) ? line.substr(a + 1, b - a - 1) : std::string();
    }

    // Reads one line of a term; malformed numbers throw the standard library's exceptions.
    void readTermLine(const std::string& line, UnimodTerm& term)
    {
      // rfind(prefix, 0) == 0 is a starts-with test.
      if (line.rfind("id: ", 0) == 0)
      {
        term.id = line.substr(4);
      }
      else if (line.rfind("name: ", 0) == 0)
      {
        term.name = line.substr(6);
      }
      else if (line.rfind("def: ", 0) == 0)
      {
        const std::size_t a = line.find('"');
        // The definition ends at the quote before " [", so quotes inside it are kept.
        const std::size_t b = line.find("\" [", a + 1);
        if (a != std::string::npos && b != std::string::npos)
        {
          term.def = line.substr(a + 1, b - a - 1);
        }
      }
      else if (line.rfind("xref: ", 0) == 0)
      {
        const std::size_t blank = line.find(' ', 6);
        // The key runs from after "xref: " to the next blank, e.g. "delta_mono_mass" in xref:
        // delta_mono_mass "15.994915".
        const std::string key = line.substr(6, blank == std::string::npos ? std::string::npos : blank - 6);
        const std::string value = quotedValue(line);
        if (key == "record_id")
        {
          // std::stoi and std::stod throw on empty or non-numeric values; readOBOText_ turns that
          // into a ParseError naming the source and line.
          term.record = std::stoi(value);
        }
        else if (key == "delta_mono_mass")
        {
          term.mono = std::stod(value);
          term.has_mono = true;
        }
        else if (key == "delta_avge_mass")
        {
          term.average = std::stod(value);
        }
        else if (key == "delta_composition")
        {
          term.composition = value;
        }
        else if (key.rfind("spec_", 0) == 0)
        {
          const std::size_t underscore = key.find('_', 5);
          // E.g. "spec_2_position" gives number 2 and field "position"; any other field is
          // ignored.
          const int number = std::stoi(key.substr(5, underscore - 5));
          const std::string field = key.substr(underscore + 1);
          if (field == "site") term.specs[number].site = value;
          else if (field == "position") term.specs[number].position = value;
          else if (field == "classification") term.specs[number].classification = value;
        }
      }
    }

    // One modification per specificity of a complete term (id, a specificity and a mass); sites
    // and positions that are not modelled are skipped.
    void appendModifications(const UnimodTerm& term, std::vector<std::unique_ptr<ResidueModification>>& parsed)
    {
      // Incomplete terms add nothing, such as the empty one flushed at the first section header.
      if (term.id.empty() || term.specs.empty() || !term.has_mono) return;
      EmpiricalFormula formula;
      const bool has_formula = !term.composition.empty() && ModificationsDB::parseUnimodComposition(term.composition, formula);
      double mono = term.mono, average = term.average;
      // The formula's masses replace Unimod's only when the two agree within 0.001 u. A
      // composition that parses but differs keeps the Unimod masses, yet is still stored as the
      // formula.
      if (has_formula && std::fabs(formula.getMonoWeight() - term.mono) < 1e-3)
      {
        // Prefer the formula's masses: consistent with getFormula() of a peptide.
        mono = formula.getMonoWeight();
        average = formula.getAverageWeight();
      }
      for (const auto& [number, spec] : term.specs)
      {
        auto mod = std::make_unique<ResidueModification>();
        mod->setId(term.name);
        mod->setFullName(term.def);
        mod->setUniModRecordId(term.record);
        mod->setDiffMonoMass(mono);
        mod->setDiffAverageMass(average);
        if (has_formula)
        {
          mod->setDiffFormula(formula);
        }
        mod->setClassification(spec.classification);
        const bool n_site = spec.site == "N-term", c_site = spec.site == "C-term";
        // Sites are a single residue letter, "N-term" or "C-term"; any other text skips this
        // specificity.
        if (!n_site && !c_site && spec.site.size() != 1)
        {
          continue;
        }
        // A terminal site is not tied to one residue.
        mod->setOrigin(n_site || c_site ? ResidueModification::ANY_RESIDUE : spec.site[0]);
        try
        {
          TermSpec term_spec = ResidueModification::parseTermSpecificity(spec.position);
          // A terminal site whose position parses as ANYWHERE is narrowed to N_TERM or C_TERM, so
          // rank scores it as terminal.
          if (term_spec == ResidueModification::ANYWHERE && (n_site || c_site))
          {
            term_spec = n_site ? ResidueModification::N_TERM : ResidueModification::C_TERM;
          }
          mod->setTermSpecificity(term_spec);
        }
        catch (const Exception::InvalidValue&)
        {
          continue; // a position we do not model
        }
        parsed.push_back(std::move(mod));
      }
    }
  } // namespace

  std::size_t ModificationsDB::readOBOText_(std::istream& in, const std::string& source)
  {
    std::vector<std::unique_ptr<ResidueModification>> parsed;
    UnimodTerm term;
    bool in_term = false;
    std::string line;
    std::size_t line_number = 0;
    while (std::getline(in, line))
    {
      ++line_number;
      // Strips a trailing CR, so files with CRLF line endings read the same.
      if (!line.empty() && line.back() == '\r')
      {
        line.pop_back();
      }
      if (!line.empty() && line.front() == '[')
      {
        // A section header ends the previous term, which is flushed before the state is reset.
        // Only [Term] sections are read, so [Typedef] sections and the header lines before the
        // first section are skipped.
        appendModifications(term, parsed);
        term = UnimodTerm();
        in_term = line.rfind("[Term]", 0) == 0;
        continue;
      }
      if (!in_term)
      {
        continue;
      }
      try
      {
        readTermLine(line, term);
      }
      catch (const std::exception&)
      {
        // An exception from any line aborts the whole read before the lock below is taken, so a
        // malformed stream adds no entries at all.
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, source + ":" + std::to_string(line_number),
                                    "malformed Unimod entry: " + line);
      }
    }
    // Flushes the last term, since no header follows it.
    appendModifications(term, parsed);

    std::unique_lock lock(mutex_);
    const std::size_t before = mods_.size();
    for (auto& mod : parsed)
    {
      // Entries are inserted in file order; among equal keys the multimaps keep insertion order,
      // which later decides ties.
      addLocked_(std::move(mod));
    }
    return mods_.size() - before;
  }

  const ResidueModification* ModificationsDB::addLocked_(std::unique_ptr<ResidueModification> modification)
  {
    // The caller must hold mutex_ exclusively. Duplicates are found through the id's key range and
    // confirmed field by field, because that range may also hold entries whose full id or
    // accession equals this id.
    auto range = by_name_.equal_range(modification->getId());
    for (auto it = range.first; it != range.second; ++it)
    {
      const ResidueModification* existing = it->second;
      if (existing->getId() == modification->getId() && existing->getOrigin() == modification->getOrigin() &&
          existing->getTermSpecificity() == modification->getTermSpecificity() &&
          existing->isUserDefined() == modification->isUserDefined())
      {
        // The new object is destroyed when modification goes out of scope and the caller gets the
        // stored one, so adding the same definition again changes nothing.
        return existing;
      }
    }
    const ResidueModification* stored = modification.get();
    // mods_ owns the object, and the multimaps hold raw pointers to it that survive reallocation
    // of mods_.
    mods_.push_back(std::move(modification));
    by_name_.emplace(stored->getId(), stored);
    // One entry may be reachable by several keys, and twice under one key when its id and full id
    // are equal, so searchLocked_ removes repeats.
    by_name_.emplace(stored->getFullId(), stored);
    if (!stored->getUniModAccession().empty())
    {
      by_name_.emplace(stored->getUniModAccession(), stored);
    }
    if (!stored->isUserDefined())
    {
      // User-defined entries stay out of the mass index, so mass queries return only database
      // entries.
      by_mass_.emplace(stored->getDiffMonoMass(), stored);
    }
    return stored;
  }

  const ResidueModification* ModificationsDB::addModification(std::unique_ptr<ResidueModification> modification)
  {
    std::unique_lock lock(mutex_);
    return addLocked_(std::move(modification));
  }

  const ResidueModification* ModificationsDB::getUserDefinedModification(double diff_mono_mass, char origin, TermSpec term)
  {
    auto mod = std::make_unique<ResidueModification>();
    // E.g. 15.9949 gives the id "[+15.9949]"; a second call with the same mass, origin and
    // terminus returns the first pointer through addLocked_'s duplicate check.
    mod->setId("[" + formatDelta(diff_mono_mass) + "]");
    mod->setFullName("user-defined mass delta");
    mod->setOrigin(origin);
    mod->setTermSpecificity(term);
    mod->setDiffMonoMass(diff_mono_mass);
    // The average mass delta is set equal to the monoisotopic one.
    mod->setDiffAverageMass(diff_mono_mass);
    mod->setUserDefined(true);
    return addModification(std::move(mod));
  }

  std::size_t ModificationsDB::getNumberOfModifications() const
  {
    std::shared_lock lock(mutex_);
    return mods_.size();
  }

  const ResidueModification* ModificationsDB::getModification(std::size_t index) const
  {
    std::shared_lock lock(mutex_);
    if (index >= mods_.size())
    {
      throw Exception::OutOfRange(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "modification index " + std::to_string(index));
    }
    // The object is held by a unique_ptr, so the returned pointer does not move when mods_ grows
    // later.
    return mods_[index].get();
  }

  bool ModificationsDB::has(const std::string& name) const
  {
    std::shared_lock lock(mutex_);
    // Accessions match in any letter case through normaliseAccession; other names match exactly.
    return by_name_.count(normaliseAccession(name)) > 0;
  }

  std::vector<const ResidueModification*> ModificationsDB::searchLocked_(const std::string& name, char origin, TermSpec term) const
  {
    std::vector<const ResidueModification*> result;
    auto range = by_name_.equal_range(normaliseAccession(name));
    for (auto it = range.first; it != range.second; ++it)
    {
      // The linear find drops pointers reached through more than one key, keeping the order of
      // first appearance.
      if (fits(*it->second, origin, term) && std::find(result.begin(), result.end(), it->second) == result.end())
      {
        result.push_back(it->second);
      }
    }
    return result;
  }

  std::vector<const ResidueModification*> ModificationsDB::searchModifications(const std::string& name, char origin,
                                                                               TermSpec term) const
  {
    std::shared_lock lock(mutex_);
    return searchLocked_(name, origin, term);
  }

  const ResidueModification* ModificationsDB::findModification(const std::string& name, char origin, TermSpec term) const
  {
    std::shared_lock lock(mutex_);
    const auto candidates = searchLocked_(name, origin, term);
    const ResidueModification* best = nullptr;
    for (const ResidueModification* mod : candidates)
    {
      // Strict < keeps the first candidate among equal ranks, which is the one inserted first
      // under that name.
      if (best == nullptr || rank(*mod, origin) < rank(*best, origin))
      {
        best = mod;
      }
    }
    return best;
  }

  const ResidueModification* ModificationsDB::getModification(const std::string& name, char origin, TermSpec term) const
  {
    const ResidueModification* mod = findModification(name, origin, term);
    if (mod == nullptr)
    {
      std::string what = name;
      // Builds a message such as "Oxidation on M", with the terminus name added when one was
      // requested.
      if (origin != 0) what += std::string(" on ") + origin;
      if (term != ANY_TERM) what += " at " + ResidueModification::getTermSpecificityName(term);
      throw Exception::ElementNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, what);
    }
    return mod;
  }

  std::vector<const ResidueModification*> ModificationsDB::getModificationsByDiffMonoMass(double mass, double tolerance,
                                                                                         char origin, TermSpec term) const
  {
    std::vector<const ResidueModification*> result;
    {
      std::shared_lock lock(mutex_);
      // Both ends are inclusive: lower_bound and upper_bound together take every mass in [mass -
      // tolerance, mass + tolerance].
      const auto end = by_mass_.upper_bound(mass + tolerance);
      for (auto it = by_mass_.lower_bound(mass - tolerance); it != end; ++it)
      {
        if (fits(*it->second, origin, term))
        {
          result.push_back(it->second);
        }
      }
    }
    // Sorting happens after the lock is released and reorders only the local vector. Closest mass
    // comes first, then the better rank for origin, then the lower Unimod record id; stable_sort
    // keeps insertion order for complete ties.
    std::stable_sort(result.begin(), result.end(), [mass, origin](const ResidueModification* a, const ResidueModification* b) {
      const double da = std::fabs(a->getDiffMonoMass() - mass), db = std::fabs(b->getDiffMonoMass() - mass);
      if (da != db) return da < db;
      if (rank(*a, origin) != rank(*b, origin)) return rank(*a, origin) < rank(*b, origin);
      return a->getUniModRecordId() < b->getUniModRecordId();
    });
    return result;
  }

  const ResidueModification* ModificationsDB::getBestModificationByDiffMonoMass(double mass, double tolerance, char origin,
                                                                               TermSpec term) const
  {
    const auto candidates = getModificationsByDiffMonoMass(mass, tolerance, origin, term);
    // nullptr when nothing lies within tolerance.
    return candidates.empty() ? nullptr : candidates.front();
  }

  std::vector<std::string> ModificationsDB::getAllSearchModifications() const
  {
    std::vector<std::string> names;
    {
      std::shared_lock lock(mutex_);
      for (const auto& mod : mods_)
      {
        if (!mod->isUserDefined())
        {
          // Full ids of database entries only; a full id shared by several entries appears once
          // after the sort and unique below.
          names.push_back(mod->getFullId());
        }
      }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
  }
} // namespace Zelvor
