/*
 * Gives formulas and masses of residues. They are stored as in-chain (internal) values and
 * completed with a fixed per-type delta on request. Residues built from a formula cache masses
 * derived from it, while ambiguous ones carry masses only, so getFormula refuses them.
 */
#include <zelvor/chemistry/Residue.h>

#include <zelvor/base/Exception.h>
#include <zelvor/chemistry/ResidueModification.h>

#include <array>

namespace Zelvor
{
  std::string Residue::getResidueTypeName(ResidueType type)
  {
    static const std::array<const char*, SizeOfResidueType> names = {
      "full", "internal", "N-terminal", "C-terminal", "a-ion", "b-ion", "c-ion", "x-ion", "y-ion", "z-ion"};
    // Values outside the enum, SizeOfResidueType included, throw instead of indexing past the
    // array.
    if (type < 0 || type >= SizeOfResidueType)
    {
      throw Exception::OutOfRange(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "residue type " + std::to_string(type));
    }
    return names[type];
  }

  const EmpiricalFormula& Residue::getInternalToType(ResidueType type)
  {
    // Built once on first use and returned by reference. The entries must stay in enum order,
    // because the type indexes the array.
    static const std::array<EmpiricalFormula, SizeOfResidueType> deltas = {
      EmpiricalFormula("H2O"),    // Full
      EmpiricalFormula(),         // Internal
      EmpiricalFormula("H"),      // NTerminal
      EmpiricalFormula("OH"),     // CTerminal
      EmpiricalFormula("C-1O-1"), // AIon
      EmpiricalFormula(),         // BIon
      EmpiricalFormula("NH3"),    // CIon
      EmpiricalFormula("CO2"),    // XIon
      EmpiricalFormula("H2O"),    // YIon
      EmpiricalFormula("N-1H-1O") // ZIon (y - NH3)
    };
    if (type < 0 || type >= SizeOfResidueType)
    {
      throw Exception::OutOfRange(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "residue type " + std::to_string(type));
    }
    return deltas[type];
  }

  // The chain residue has lost one water: glycine's C2H5NO2 is stored as C2H3NO, and its masses
  // are cached from that.
  Residue::Residue(char one_letter, std::string three_letter, std::string name, const EmpiricalFormula& formula)
    : one_letter_(one_letter), three_letter_(std::move(three_letter)), name_(std::move(name)),
      internal_formula_(formula - EmpiricalFormula::water())
  {
    internal_mono_ = internal_formula_.getMonoWeight();
    internal_average_ = internal_formula_.getAverageWeight();
  }

  Residue::Residue(char one_letter, std::string three_letter, std::string name, double internal_mono, double internal_average)
    : one_letter_(one_letter), three_letter_(std::move(three_letter)), name_(std::move(name)), internal_mono_(internal_mono),
      internal_average_(internal_average), ambiguous_(true)
  {
  }

  EmpiricalFormula Residue::getFormula(ResidueType type) const
  {
    // An ambiguous residue has no formula, so this throws instead of returning an empty one.
    if (ambiguous_)
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                       std::string("residue '") + one_letter_ + "' has no formula");
    }
    // The Full delta H2O restores the free amino acid's formula.
    return internal_formula_ + getInternalToType(type);
  }

  // Uses the cached internal mass, so unlike getFormula this also works for ambiguous residues.
  double Residue::getMonoWeight(ResidueType type) const { return internal_mono_ + getInternalToType(type).getMonoWeight(); }

  double Residue::getAverageWeight(ResidueType type) const
  {
    return internal_average_ + getInternalToType(type).getAverageWeight();
  }

  std::string Residue::getModificationName() const { return modification_ ? modification_->getId() : std::string(); }

  std::string Residue::toString() const
  {
    std::string text(1, one_letter_);
    if (modification_ != nullptr)
    {
      text += modification_->isUserDefined() ? modification_->getId() : "(" + modification_->getId() + ")";
    }
    return text;
  }

  bool Residue::operator==(const Residue& rhs) const
  {
    // The modification is compared by pointer, not by content, and masses are not compared.
    return one_letter_ == rhs.one_letter_ && modification_ == rhs.modification_ && name_ == rhs.name_;
  }
} // namespace Zelvor
