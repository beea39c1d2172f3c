/*
 * Converts term specificities to and from their text names, builds the display name that joins a
 * modification's name to its residue or terminus, and compares two modifications.
 * getTermSpecificityName and parseTermSpecificity are inverses for the five named values.
 * getFullId uses getTermSpecificityName for every specificity other than ANYWHERE.
 */
#include <zelvor/chemistry/ResidueModification.h>

#include <zelvor/base/Exception.h>

namespace Zelvor
{
  std::string ResidueModification::getTermSpecificityName(TermSpecificity term)
  {
    switch (term)
    {
      case ANYWHERE: return "Anywhere";
      case C_TERM: return "C-term";
      case N_TERM: return "N-term";
      case PROTEIN_C_TERM: return "Protein C-term";
      case PROTEIN_N_TERM: return "Protein N-term";
      // NUMBER_OF_TERM_SPECIFICITY, and any integer cast outside the enum, fall through to the
      // throw below.
      default: break;
    }
    throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "unknown term specificity",
                                  std::to_string(static_cast<int>(term)));
  }

  ResidueModification::TermSpecificity ResidueModification::parseTermSpecificity(const std::string& name)
  {
    if (name == "Anywhere") return ANYWHERE;
    // The "Any ..." forms map to the same value, so a round trip through getTermSpecificityName
    // gives back "C-term", not "Any C-term".
    if (name == "C-term" || name == "Any C-term") return C_TERM;
    if (name == "N-term" || name == "Any N-term") return N_TERM;
    if (name == "Protein C-term") return PROTEIN_C_TERM;
    if (name == "Protein N-term") return PROTEIN_N_TERM;
    throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "unknown term specificity", name);
  }

  std::string ResidueModification::getFullId() const
  {
    std::string spec;
    if (term_spec_ == ANYWHERE)
    {
      // For ANYWHERE only the residue letter is shown, e.g. "Oxidation (M)". With origin
      // ANY_RESIDUE this gives "(X)".
      spec = std::string(1, origin_);
    }
    else
    {
      spec = getTermSpecificityName(term_spec_);
      if (origin_ != ANY_RESIDUE)
      {
        // N_TERM with origin 'Q' gives "Gln->pyro-Glu (N-term Q)", while origin 'X' gives just
        // "(N-term)".
        spec += std::string(" ") + origin_;
      }
    }
    return id_ + " (" + spec + ")";
  }

  std::string ResidueModification::getUniModAccession() const
  {
    // Record id 35 gives "UniMod:35". Zero or a negative id gives an empty string.
    return unimod_record_id_ > 0 ? "UniMod:" + std::to_string(unimod_record_id_) : std::string();
  }

  bool ResidueModification::operator==(const ResidueModification& rhs) const
  {
    // Full name, PSI-MOD accession, average mass and classification are not compared. The mono
    // mass is compared exactly, as doubles.
    return id_ == rhs.id_ && origin_ == rhs.origin_ && term_spec_ == rhs.term_spec_ &&
           unimod_record_id_ == rhs.unimod_record_id_ && diff_formula_ == rhs.diff_formula_ &&
           diff_mono_mass_ == rhs.diff_mono_mass_ && user_defined_ == rhs.user_defined_;
  }
} // namespace Zelvor
