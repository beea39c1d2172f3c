/*
 * Parses peptide text with bracketed modifications into interned Residue pointers plus optional N-
 * and C-terminal modification pointers. It writes the sequence back with modification names,
 * Unimod accessions or mass deltas. Modification text is resolved through the ModificationsDB
 * singleton by name or by mass delta, and this can add derived or user-defined entries to that
 * database. Masses and formulas add up the terminal group, the residues' internal values and the
 * terminal deltas. Equality, prefix and subsequence tests, ordering and hashing compare residue
 * and modification pointers.
 */
#include <zelvor/chemistry/AASequence.h>

#include <zelvor/base/Exception.h>
#include <zelvor/chemistry/Constants.h>
#include <zelvor/chemistry/ModificationsDB.h>
#include <zelvor/chemistry/ResidueDB.h>
#include <zelvor/chemistry/ResidueModification.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace Zelvor
{
  namespace
  {
    using TermSpec = ResidueModification::TermSpecificity;

    // Mass deltas within this distance of a Unimod entry of the same site become that entry; numbers
    // written with fewer decimals get half a unit of their last decimal ("+15.99": 0.005, "+16": 0.5).
    constexpr double DELTA_MATCH_TOLERANCE = 0.002;

    // Exponent forms such as "1.6e1" keep the base tolerance. "+15.9949" has four decimals, giving
    // 0.00005, so the 0.002 floor applies; "+16." counts zero decimals and gets 0.5.
    double deltaTolerance(const std::string& number)
    {
      const std::size_t dot = number.find('.');
      const std::size_t exponent = number.find_first_of("eE");
      if (exponent != std::string::npos)
      {
        return DELTA_MATCH_TOLERANCE;
      }
      const std::size_t decimals = dot == std::string::npos ? 0 : number.size() - dot - 1;
      return std::max(DELTA_MATCH_TOLERANCE, 0.5 * std::pow(10.0, -static_cast<double>(decimals)));
    }

    [[noreturn]] void parseFail(const std::string& text, const std::string& why)
    {
      throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, text, "invalid peptide sequence: " + why);
    }

    // A number that fills the whole text; `is_signed` tells whether it carried a sign.
    bool parseNumber(const std::string& text, double& value, bool& is_signed)
    {
      if (text.empty())
      {
        return false;
      }
      const char first = text.front();
      // The first-character test keeps strtod from accepting leading spaces or words such as "inf"
      // and "nan", so a modification name that starts that way stays a name.
      if (!(first == '+' || first == '-' || first == '.' || (first >= '0' && first <= '9')))
      {
        return false;
      }
      char* end = nullptr;
      value = std::strtod(text.c_str(), &end);
      // Any character left over makes the text a name: "15.99abc" is not a number.
      if (end != text.c_str() + text.size())
      {
        return false;
      }
      is_signed = first == '+' || first == '-';
      return true;
    }

    struct ModText
    {
      std::string content;
      bool square = false; // "[...]" rather than "(...)"
    };

    // Reads a bracketed modification starting at text[i] ('(' or '['), nesting allowed; advances i.
    ModText readBracket(const std::string& text, std::size_t& i)
    {
      const char open = text[i];
      const char close = open == '(' ? ')' : ']';
      int depth = 0;
      const std::size_t start = i;
      // Depth counts only the bracket kind that opened. "((x))" yields the content "(x)", and in
      // "[a(b]" the content is "a(b".
      for (; i < text.size(); ++i)
      {
        if (text[i] == open)
        {
          ++depth;
        }
        else if (text[i] == close && --depth == 0)
        {
          ModText mod{text.substr(start + 1, i - start - 1), open == '['};
          // i moves past the closing bracket, so the caller continues at the next character.
          ++i;
          if (mod.content.empty())
          {
            parseFail(text, "empty modification at position " + std::to_string(start));
          }
          return mod;
        }
      }
      // Reaching the end without depth returning to 0 fails with the opening bracket's position.
      parseFail(text, "unbalanced bracket at position " + std::to_string(start));
    }

    const ResidueModification* derivedModification(const ResidueModification& base, char origin, TermSpec term)
    {
      // Copies the known entry, moves it to this site and terminus, tags it "derived" and hands
      // ownership to the database. The pointer the database returns is the one used from then on.
      auto mod = std::make_unique<ResidueModification>(base);
      mod->setOrigin(origin);
      mod->setTermSpecificity(term);
      mod->setClassification("derived");
      return ModificationsDB::getInstance()->addModification(std::move(mod));
    }

    // Resolves a modification text for a residue (`origin` its code) or a terminus.
    const ResidueModification* resolve(const std::string& text, const ModText& mod, char origin, TermSpec term,
                                       double residue_internal_mono)
    {
      ModificationsDB* db = ModificationsDB::getInstance();
      double value = 0.0;
      bool is_signed = false;
      // A signed value, or any value in round brackets, is a mass delta; an unsigned value in
      // square brackets is an absolute mass.
      if (parseNumber(mod.content, value, is_signed))
      {
        double delta = value;
        if (!is_signed && mod.square)
        {
          // An absolute mass: of the modified residue, or of the terminal group (H, OH).
          if (term == ResidueModification::ANYWHERE)
          {
            // Example: "[147.0354]" on a residue whose internal mass is 131.0405 gives a delta of
            // 15.9949, which is matched within 0.002.
            delta = value - residue_internal_mono;
          }
          else
          {
            // At a terminus, the absolute mass is measured against the terminal group alone, so
            // the delta is what the modification adds to that group.
            delta = value - Residue::getInternalToType(term == ResidueModification::N_TERM ? Residue::NTerminal
                                                                                              : Residue::CTerminal)
                              .getMonoWeight();
          }
        }
        const double tolerance = deltaTolerance(mod.content);
        const ResidueModification* found = db->getBestModificationByDiffMonoMass(delta, tolerance, origin, term);
        // A plain N- or C-terminal entry is preferred; protein-terminal entries are tried only
        // when none fits.
        if (found == nullptr && term != ResidueModification::ANYWHERE)
        {
          const TermSpec protein = term == ResidueModification::N_TERM ? ResidueModification::PROTEIN_N_TERM
                                                                       : ResidueModification::PROTEIN_C_TERM;
          found = db->getBestModificationByDiffMonoMass(delta, tolerance, origin, protein);
        }
        // With no match within tolerance, the database supplies a user-defined entry for the
        // delta. It is tied to the residue for side-chain sites and to any residue for termini.
        return found != nullptr ? found : db->getUserDefinedModification(delta, term == ResidueModification::ANYWHERE ? origin : ResidueModification::ANY_RESIDUE, term);
      }

      const std::string& name = mod.content;
      const ResidueModification* found = nullptr;
      // For a residue, the name is looked up first as an ANYWHERE entry for that residue, then as
      // an entry of any specificity for it.
      if (term == ResidueModification::ANYWHERE)
      {
        found = db->findModification(name, origin, ResidueModification::ANYWHERE);
        if (found == nullptr)
        {
          found = db->findModification(name, origin);
        }
        // A name that is known only for other residues is not rejected: the entry found by name
        // alone is copied onto this residue through derivedModification, keeping its mass.
        if (found == nullptr || (found->getOrigin() != origin && found->getOrigin() != ResidueModification::ANY_RESIDUE))
        {
          // Known, but not listed for this residue: keep its mass on this residue.
          if (const ResidueModification* any = db->findModification(name))
          {
            found = derivedModification(*any, origin, ResidueModification::ANYWHERE);
          }
        }
      }
      else
      {
        // For a terminus, the lookup tries the plain terminal entry, then the protein-terminal
        // one. After that, any entry of that name is copied as a terminal modification valid on
        // any residue.
        const TermSpec protein = term == ResidueModification::N_TERM ? ResidueModification::PROTEIN_N_TERM
                                                                     : ResidueModification::PROTEIN_C_TERM;
        found = db->findModification(name, origin, term);
        if (found == nullptr)
        {
          found = db->findModification(name, origin, protein);
        }
        if (found == nullptr)
        {
          if (const ResidueModification* any = db->findModification(name))
          {
            found = derivedModification(*any, ResidueModification::ANY_RESIDUE, term);
          }
        }
      }
      if (found == nullptr)
      {
        // An unknown name fails the whole parse with the full input text.
        parseFail(text, "unknown modification '" + name + "'");
      }
      return found;
    }

    std::string fixedDelta(double delta)
    {
      char buffer[64];
      // "%+.4f" always writes a sign and four decimals: 15.99491 becomes "+15.9949", and -0.98402
      // becomes "-0.9840".
      std::snprintf(buffer, sizeof(buffer), "%+.4f", delta);
      return buffer;
    }

    // The entry that the name alone reads back as, at this place (no entries are created).
    const ResidueModification* lookupByName(const std::string& name, char origin, TermSpec term)
    {
      // Follows the same search order as the name path of resolve but only reads, so modText can
      // check whether a name would parse back to the same entry.
      const ModificationsDB* db = ModificationsDB::getInstance();
      if (term == ResidueModification::ANYWHERE)
      {
        const ResidueModification* found = db->findModification(name, origin, ResidueModification::ANYWHERE);
        return found != nullptr ? found : db->findModification(name, origin);
      }
      const ResidueModification* found = db->findModification(name, origin, term);
      if (found == nullptr)
      {
        found = db->findModification(name, origin,
                                     term == ResidueModification::N_TERM ? ResidueModification::PROTEIN_N_TERM
                                                                         : ResidueModification::PROTEIN_C_TERM);
      }
      return found;
    }

    // The name, or the full id when the name would read back as another entry
    // (e.g. "Acetyl (Protein N-term)" beside the more general "Acetyl (N-term)").
    std::string modText(const ResidueModification& mod, char origin, TermSpec term)
    {
      // User-defined entries are written by their id as it is, without round brackets.
      if (mod.isUserDefined())
      {
        return mod.getId();
      }
      // When the name alone would find a different entry, the full id is written instead, so that
      // parsing the text yields the same pointer again.
      if (lookupByName(mod.getId(), origin, term) != &mod)
      {
        return "(" + mod.getFullId() + ")";
      }
      return "(" + mod.getId() + ")";
    }

    std::string accessionText(const ResidueModification& mod)
    {
      // Entries with a Unimod record that are not user-defined print their accession in round
      // brackets. Others print their signed delta in square brackets, e.g. "[+15.9949]".
      return mod.getUniModRecordId() > 0 && !mod.isUserDefined() ? "(" + mod.getUniModAccession() + ")"
                                                                 : "[" + fixedDelta(mod.getDiffMonoMass()) + "]";
    }

    std::string modNameOrEmpty(const ResidueModification* mod) { return mod ? mod->getId() : std::string(); }
  } // namespace

  AASequence AASequence::fromString(const std::string& text)
  {
    // An empty text gives an empty sequence with no modifications.
    ResidueDB* residues = ResidueDB::getInstance();
    AASequence seq;
    std::size_t i = 0;
    const std::size_t n = text.size();
    bool has_n_mod = false, has_c_mod = false;
    ModText n_mod, c_mod;

    // N-terminus: ".(Mod)", "(Mod)", ".[+x]", "[+x]", "n[+x]", "n(Mod)"
    if (i < n && (text[i] == '.' || (text[i] == 'n' && i + 1 < n && (text[i + 1] == '(' || text[i + 1] == '['))))
    {
      ++i;
    }
    // A bracket before any residue is always the N-terminal modification. It is only read here and
    // is resolved after the loop, once the first residue is known.
    if (i < n && (text[i] == '(' || text[i] == '['))
    {
      n_mod = readBracket(text, i);
      has_n_mod = true;
      if (i < n && text[i] == '-')
      {
        ++i; // ProForma "[Acetyl]-PEPTIDE"
      }
    }
    while (i < n)
    {
      const char c = text[i];
      // Only uppercase letters are residues, and each may carry at most one bracket directly after
      // it.
      if (c >= 'A' && c <= 'Z')
      {
        const Residue* residue = residues->findResidue(c);
        if (residue == nullptr)
        {
          parseFail(text, std::string("unknown residue '") + c + "'");
        }
        seq.residues_.push_back(residue);
        ++i;
        if (i < n && (text[i] == '(' || text[i] == '['))
        {
          const ModText mod = readBracket(text, i);
          const ResidueModification* resolved =
            resolve(text, mod, c, ResidueModification::ANYWHERE, residue->getInternalMonoWeight());
          // The residue pointer is replaced by the database's modified form of it.
          seq.residues_.back() = residues->getModifiedResidue(residue, resolved);
          if (i < n && (text[i] == '(' || text[i] == '['))
          {
            parseFail(text, "two modifications on one residue at position " + std::to_string(i));
          }
        }
        continue;
      }
      // '.' ends the residues with or without a following bracket, while 'c' or '-' end them only
      // when a bracket follows, so "PEPTIDE-" fails as an unexpected character.
      if (c == '.' || ((c == 'c' || c == '-') && i + 1 < n && (text[i + 1] == '(' || text[i + 1] == '[')))
      {
        ++i;
        if (i < n && (text[i] == '(' || text[i] == '['))
        {
          c_mod = readBracket(text, i);
          has_c_mod = true;
        }
        // Nothing may follow the C-terminal part: in "PEP.(Mod)K" the 'K' fails here.
        if (i != n)
        {
          parseFail(text, "text after the C-terminus at position " + std::to_string(i));
        }
        break;
      }
      parseFail(text, std::string("unexpected character '") + c + "' at position " + std::to_string(i));
    }
    // "[Mod]-" alone, with no residues, fails here.
    if ((has_n_mod || has_c_mod) && seq.residues_.empty())
    {
      parseFail(text, "terminal modification without residues");
    }
    // Terminal modifications are resolved against the first and last residue codes. No residue
    // mass is passed, since absolute values at a terminus count against the terminal group.
    if (has_n_mod)
    {
      seq.n_term_mod_ = resolve(text, n_mod, seq.residues_.front()->getOneLetterCode(), ResidueModification::N_TERM, 0.0);
    }
    if (has_c_mod)
    {
      seq.c_term_mod_ = resolve(text, c_mod, seq.residues_.back()->getOneLetterCode(), ResidueModification::C_TERM, 0.0);
    }
    return seq;
  }

  // Terminal modifications are written after a '.', as in ".(Mod)PEPTIDE.(Mod)", which fromString
  // reads back because both ends accept '.' before a bracket.
  std::string AASequence::toString() const
  {
    std::string text;
    if (n_term_mod_ != nullptr)
    {
      text += "." + modText(*n_term_mod_, residues_.front()->getOneLetterCode(), ResidueModification::N_TERM);
    }
    for (const Residue* r : residues_)
    {
      text += r->getOneLetterCode();
      if (r->getModification() != nullptr)
      {
        text += modText(*r->getModification(), r->getOneLetterCode(), ResidueModification::ANYWHERE);
      }
    }
    if (c_term_mod_ != nullptr)
    {
      text += "." + modText(*c_term_mod_, residues_.back()->getOneLetterCode(), ResidueModification::C_TERM);
    }
    return text;
  }

  std::string AASequence::toUnmodifiedString() const
  {
    std::string text;
    text.reserve(residues_.size());
    for (const Residue* r : residues_)
    {
      text += r->getOneLetterCode();
    }
    return text;
  }

  // Uses the same layout as toString, with accessions or deltas in place of names.
  std::string AASequence::toUniModString() const
  {
    std::string text;
    if (n_term_mod_ != nullptr)
    {
      text += "." + accessionText(*n_term_mod_);
    }
    for (const Residue* r : residues_)
    {
      text += r->getOneLetterCode();
      if (r->getModification() != nullptr)
      {
        text += accessionText(*r->getModification());
      }
    }
    if (c_term_mod_ != nullptr)
    {
      text += "." + accessionText(*c_term_mod_);
    }
    return text;
  }

  // Writes every modification as a mass delta, with n[...] and c[...] for the termini, e.g.
  // "n[+42.0106]PEPM[+15.9949]"; fromString accepts this form too.
  std::string AASequence::toBracketString() const
  {
    std::string text;
    if (n_term_mod_ != nullptr)
    {
      text += "n[" + fixedDelta(n_term_mod_->getDiffMonoMass()) + "]";
    }
    for (const Residue* r : residues_)
    {
      text += r->getOneLetterCode();
      if (r->getModification() != nullptr)
      {
        text += "[" + fixedDelta(r->getModification()->getDiffMonoMass()) + "]";
      }
    }
    if (c_term_mod_ != nullptr)
    {
      text += "c[" + fixedDelta(c_term_mod_->getDiffMonoMass()) + "]";
    }
    return text;
  }

  // The setters below call this first, so an invalid index throws OutOfRange before anything
  // changes.
  const Residue& AASequence::operator[](std::size_t index) const
  {
    if (index >= residues_.size())
    {
      throw Exception::OutOfRange(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                  "residue " + std::to_string(index) + " of " + std::to_string(residues_.size()));
    }
    return *residues_[index];
  }

  bool AASequence::isModified() const
  {
    if (n_term_mod_ != nullptr || c_term_mod_ != nullptr)
    {
      return true;
    }
    for (const Residue* r : residues_)
    {
      if (r->isModified())
      {
        return true;
      }
    }
    return false;
  }

  // An empty string stands for no terminal modification.
  std::string AASequence::getNTerminalModificationName() const { return modNameOrEmpty(n_term_mod_); }
  std::string AASequence::getCTerminalModificationName() const { return modNameOrEmpty(c_term_mod_); }

  // An empty name clears the modification, even on an empty sequence; any other name needs a first
  // residue to resolve against. The name is read as if it were in round brackets, so an unsigned
  // number counts as a delta, not as an absolute mass.
  void AASequence::setNTerminalModification(const std::string& name)
  {
    if (name.empty())
    {
      n_term_mod_ = nullptr;
      return;
    }
    if (residues_.empty())
    {
      throw Exception::Precondition(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "N-terminal modification of an empty sequence");
    }
    const ModText mod{name, false};
    n_term_mod_ = resolve(name, mod, residues_.front()->getOneLetterCode(), ResidueModification::N_TERM, 0.0);
  }

  // The pointer is stored without checks, and nullptr clears the modification.
  void AASequence::setNTerminalModification(const ResidueModification* modification) { n_term_mod_ = modification; }

  // Works like the N-terminal setter but resolves against the last residue.
  void AASequence::setCTerminalModification(const std::string& name)
  {
    if (name.empty())
    {
      c_term_mod_ = nullptr;
      return;
    }
    if (residues_.empty())
    {
      throw Exception::Precondition(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "C-terminal modification of an empty sequence");
    }
    const ModText mod{name, false};
    c_term_mod_ = resolve(name, mod, residues_.back()->getOneLetterCode(), ResidueModification::C_TERM, 0.0);
  }

  void AASequence::setCTerminalModification(const ResidueModification* modification) { c_term_mod_ = modification; }

  // Any modification already on the residue is replaced, since the new one is resolved against and
  // applied to the unmodified residue; an empty name leaves the residue unmodified.
  void AASequence::setModification(std::size_t index, const std::string& name)
  {
    const Residue& residue = (*this)[index];
    if (name.empty())
    {
      residues_[index] = residue.getUnmodified();
      return;
    }
    const ModText mod{name, false};
    const Residue* base = residue.getUnmodified();
    residues_[index] = ResidueDB::getInstance()->getModifiedResidue(
      base, resolve(name, mod, base->getOneLetterCode(), ResidueModification::ANYWHERE, base->getInternalMonoWeight()));
  }

  // Applies the given entry to the unmodified residue without any lookup.
  void AASequence::setModification(std::size_t index, const ResidueModification* modification)
  {
    const Residue& residue = (*this)[index];
    residues_[index] = ResidueDB::getInstance()->getModifiedResidue(residue.getUnmodified(), modification);
  }

  void AASequence::setResidue(std::size_t index, char one_letter)
  {
    (void)(*this)[index];
    // The call above only validates the index. The terminal modifications stay as they are, even
    // if the new residue is a different amino acid.
    residues_[index] = ResidueDB::getInstance()->getResidue(one_letter);
  }

  EmpiricalFormula AASequence::getFormula(Residue::ResidueType type, int charge) const
  {
    EmpiricalFormula formula;
    for (const Residue* r : residues_)
    {
      // An ambiguous residue has no formula, so the whole call throws IllegalArgument.
      if (r->isAmbiguous())
      {
        throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                         "no formula for residue " + r->toString() + " of " + toString());
      }
      formula += r->getInternalFormula();
    }
    for (const ResidueModification* mod : {n_term_mod_, c_term_mod_})
    {
      if (mod == nullptr)
      {
        continue;
      }
      // A terminal entry with no formula is accepted only when its delta is 0; otherwise its mass
      // would be missing from the formula.
      if (mod->getDiffFormula().isEmpty() && mod->getDiffMonoMass() != 0.0)
      {
        throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                         "no formula for modification " + mod->getId() + " of " + toString());
      }
      formula += mod->getDiffFormula();
    }
    formula += Residue::getInternalToType(type);
    // A nonzero charge adds that many hydrogens and raises the formula's charge by the same
    // amount: charge 2 adds H2 and +2.
    if (charge != 0)
    {
      formula += EmpiricalFormula::hydrogen(charge);
      formula.setCharge(formula.getCharge() + charge);
    }
    return formula;
  }

  double AASequence::getMonoWeight(Residue::ResidueType type, int charge) const
  {
    // Charge times the proton mass is added, so a negative charge subtracts protons. The terminal
    // group of `type`, the residues' internal masses and the terminal deltas make up the rest.
    double weight = Residue::getInternalToType(type).getMonoWeight() + charge * Constants::PROTON_MASS_U;
    for (const Residue* r : residues_)
    {
      weight += r->getInternalMonoWeight();
    }
    if (n_term_mod_ != nullptr) weight += n_term_mod_->getDiffMonoMass();
    if (c_term_mod_ != nullptr) weight += c_term_mod_->getDiffMonoMass();
    return weight;
  }

  double AASequence::getAverageWeight(Residue::ResidueType type, int charge) const
  {
    double weight = Residue::getInternalToType(type).getAverageWeight() + charge * Constants::PROTON_MASS_U;
    for (const Residue* r : residues_)
    {
      weight += r->getInternalAverageWeight();
    }
    if (n_term_mod_ != nullptr) weight += n_term_mod_->getDiffAverageMass();
    if (c_term_mod_ != nullptr) weight += c_term_mod_->getDiffAverageMass();
    return weight;
  }

  double AASequence::getMZ(int charge, Residue::ResidueType type) const
  {
    const double weight = getMonoWeight(type, charge);
    // Example: a neutral mass of 1000.0 at charge 2 gives (1000.0 + 2 × 1.00728) / 2 ≈ 501.0073.
    // Charge 0 returns the neutral mass undivided.
    return charge == 0 ? weight : weight / std::abs(charge);
  }

  AASequence AASequence::getSubsequence(std::size_t start, std::size_t length) const
  {
    // The test is written as length > size - start so that start + length cannot wrap around. A
    // start equal to the size with length 0 is allowed and gives an empty sequence.
    if (start > residues_.size() || length > residues_.size() - start)
    {
      throw Exception::OutOfRange(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                  "subsequence " + std::to_string(start) + "+" + std::to_string(length) + " of " +
                                    std::to_string(residues_.size()));
    }
    AASequence sub;
    sub.residues_.assign(residues_.begin() + start, residues_.begin() + start + length);
    // Terminal modifications go only to a non-empty piece that touches that end. For a 7-residue
    // sequence, (0,3) keeps the N-terminal one, (4,3) the C-terminal one, and (0,7) both.
    if (length > 0)
    {
      if (start == 0) sub.n_term_mod_ = n_term_mod_;
      if (start + length == residues_.size()) sub.c_term_mod_ = c_term_mod_;
    }
    return sub;
  }

  AASequence AASequence::getPrefix(std::size_t length) const { return getSubsequence(0, length); }

  AASequence AASequence::getSuffix(std::size_t length) const
  {
    // Checked before the subtraction, so size - length cannot wrap.
    if (length > residues_.size())
    {
      throw Exception::OutOfRange(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                  "suffix " + std::to_string(length) + " of " + std::to_string(residues_.size()));
    }
    return getSubsequence(residues_.size() - length, length);
  }

  bool AASequence::hasPrefix(const AASequence& prefix) const
  {
    if (prefix.size() > size()) return false;
    if (prefix.empty()) return true;
    // The N-terminal entries must match exactly, including both being absent, so an unmodified
    // "PEP" is not a prefix of an N-terminally modified "PEPTIDE". A C-terminal entry on the
    // prefix counts only when the prefix is the whole sequence with the same entry.
    if (prefix.n_term_mod_ != n_term_mod_) return false;
    if (prefix.c_term_mod_ != nullptr && (prefix.size() != size() || prefix.c_term_mod_ != c_term_mod_)) return false;
    return std::equal(prefix.residues_.begin(), prefix.residues_.end(), residues_.begin());
  }

  bool AASequence::hasSuffix(const AASequence& suffix) const
  {
    if (suffix.size() > size()) return false;
    if (suffix.empty()) return true;
    // Mirrors hasPrefix: the C-terminal entries must match exactly, and an N-terminal entry on the
    // suffix counts only for the whole sequence.
    if (suffix.c_term_mod_ != c_term_mod_) return false;
    if (suffix.n_term_mod_ != nullptr && (suffix.size() != size() || suffix.n_term_mod_ != n_term_mod_)) return false;
    return std::equal(suffix.residues_.begin(), suffix.residues_.end(), residues_.end() - suffix.size());
  }

  bool AASequence::hasSubsequence(const AASequence& sub) const
  {
    if (sub.empty()) return true;
    for (std::size_t start = 0; start + sub.size() <= size(); ++start)
    {
      // Unlike hasPrefix and hasSuffix, a piece without terminal entries matches at any position,
      // whatever this sequence's terminal entries are. A piece that has one must sit at that end
      // with the same entry.
      if (sub.n_term_mod_ != nullptr && (start != 0 || sub.n_term_mod_ != n_term_mod_)) continue;
      if (sub.c_term_mod_ != nullptr && (start + sub.size() != size() || sub.c_term_mod_ != c_term_mod_)) continue;
      if (std::equal(sub.residues_.begin(), sub.residues_.end(), residues_.begin() + start)) return true;
    }
    return false;
  }

  AASequence& AASequence::operator+=(const AASequence& rhs)
  {
    // The N-terminal entry is taken from rhs only when this sequence was empty. The C-terminal
    // entry is always replaced by that of rhs, even when rhs has none: "PEP" with a C-terminal
    // entry plus a plain "TIDE" gives a plain "PEPTIDE".
    if (residues_.empty())
    {
      n_term_mod_ = rhs.n_term_mod_;
    }
    residues_.insert(residues_.end(), rhs.residues_.begin(), rhs.residues_.end());
    c_term_mod_ = rhs.c_term_mod_;
    return *this;
  }

  AASequence AASequence::operator+(const AASequence& rhs) const
  {
    AASequence result(*this);
    result += rhs;
    return result;
  }

  AASequence& AASequence::operator+=(const Residue* residue)
  {
    residues_.push_back(residue);
    // The old last residue is no longer at the C-terminus, so the C-terminal entry is dropped.
    c_term_mod_ = nullptr;
    return *this;
  }

  AASequence AASequence::operator+(const Residue* residue) const
  {
    AASequence result(*this);
    result += residue;
    return result;
  }

  bool AASequence::operator==(const AASequence& rhs) const
  {
    // Pointers are compared, so sequences are equal only when they hold the same interned residues
    // and terminal entries.
    return n_term_mod_ == rhs.n_term_mod_ && c_term_mod_ == rhs.c_term_mod_ && residues_ == rhs.residues_;
  }

  bool AASequence::operator<(const AASequence& rhs) const
  {
    const std::size_t common = std::min(size(), rhs.size());
    for (std::size_t i = 0; i < common; ++i)
    {
      const Residue* a = residues_[i];
      const Residue* b = rhs.residues_[i];
      // Equal pointers are skipped. Otherwise the comparison goes by residue code, then unmodified
      // before modified, then modification id, term specificity and delta mass. Different entries
      // that tie on all of these move on to the next residue.
      if (a == b) continue;
      if (a->getOneLetterCode() != b->getOneLetterCode()) return a->getOneLetterCode() < b->getOneLetterCode();
      const ResidueModification* ma = a->getModification();
      const ResidueModification* mb = b->getModification();
      if ((ma == nullptr) != (mb == nullptr)) return ma == nullptr;
      if (ma->getId() != mb->getId()) return ma->getId() < mb->getId();
      if (ma->getTermSpecificity() != mb->getTermSpecificity()) return ma->getTermSpecificity() < mb->getTermSpecificity();
      if (ma->getDiffMonoMass() != mb->getDiffMonoMass()) return ma->getDiffMonoMass() < mb->getDiffMonoMass();
    }
    // Length decides only when the common part ties: "PEP" < "PEPT". After that come the terminal
    // names, with an empty name sorting first, then specificity, with -1 for no entry.
    if (size() != rhs.size()) return size() < rhs.size();
    const std::string na = getNTerminalModificationName(), nb = rhs.getNTerminalModificationName();
    if (na != nb) return na < nb;
    const std::string ca = getCTerminalModificationName(), cb = rhs.getCTerminalModificationName();
    if (ca != cb) return ca < cb;
    // Same names, different entries (e.g. protein vs. any N-terminus): order by specificity.
    auto spec = [](const ResidueModification* m) { return m ? static_cast<int>(m->getTermSpecificity()) : -1; };
    if (spec(n_term_mod_) != spec(rhs.n_term_mod_)) return spec(n_term_mod_) < spec(rhs.n_term_mod_);
    return spec(c_term_mod_) < spec(rhs.c_term_mod_);
  }

  std::ostream& operator<<(std::ostream& os, const AASequence& sequence) { return os << sequence.toString(); }
} // namespace Zelvor

std::size_t std::hash<Zelvor::AASequence>::operator()(const Zelvor::AASequence& sequence) const noexcept
{
  // Residues and modifications are interned, so their addresses identify them.
  std::size_t h = std::hash<const void*>()(sequence.getNTerminalModification());
  // Mixes in the style of hash_combine, using the 64-bit golden-ratio constant. The shifts of h
  // make the result depend on order, so "PE" and "EP" are mixed differently.
  auto mix = [&h](const void* p) { h ^= std::hash<const void*>()(p) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  for (const Zelvor::Residue* r : sequence)
  {
    mix(r);
  }
  mix(sequence.getCTerminalModification());
  return h;
}
