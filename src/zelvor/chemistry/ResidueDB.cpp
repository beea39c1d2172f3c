/*
 * Builds the fixed residue table once, indexes it by one-letter code and by name, and interns
 * residue/modification pairs on demand. The table and both indexes do not change after
 * construction and are read without locking. Only modified_, guarded by a shared mutex, grows
 * later. Each residue sits in its own unique_ptr, so returned pointers stay valid for the life of
 * the singleton.
 */
#include <zelvor/chemistry/ResidueDB.h>

#include <zelvor/base/Exception.h>
#include <zelvor/chemistry/ResidueModification.h>

#include <mutex>

namespace Zelvor
{
  ResidueDB* ResidueDB::getInstance()
  {
    // Returned non-const because getModifiedResidue adds entries; the static is initialized once,
    // thread-safely.
    static ResidueDB db;
    return &db;
  }

  const std::string& ResidueDB::standardResidues()
  {
    static const std::string codes = "ACDEFGHIKLMNPQRSTVWY";
    return codes;
  }

  ResidueDB::ResidueDB()
  {
    struct Row
    {
      char code;
      const char* three;
      const char* name;
      const char* formula; // free amino acid
    };
    static const Row rows[] = {
      {'A', "Ala", "Alanine", "C3H7NO2"},          {'R', "Arg", "Arginine", "C6H14N4O2"},
      {'N', "Asn", "Asparagine", "C4H8N2O3"},      {'D', "Asp", "Aspartate", "C4H7NO4"},
      {'C', "Cys", "Cysteine", "C3H7NO2S"},        {'E', "Glu", "Glutamate", "C5H9NO4"},
      {'Q', "Gln", "Glutamine", "C5H10N2O3"},      {'G', "Gly", "Glycine", "C2H5NO2"},
      {'H', "His", "Histidine", "C6H9N3O2"},       {'I', "Ile", "Isoleucine", "C6H13NO2"},
      {'L', "Leu", "Leucine", "C6H13NO2"},         {'K', "Lys", "Lysine", "C6H14N2O2"},
      {'M', "Met", "Methionine", "C5H11NO2S"},     {'F', "Phe", "Phenylalanine", "C9H11NO2"},
      {'P', "Pro", "Proline", "C5H9NO2"},          {'S', "Ser", "Serine", "C3H7NO3"},
      {'T', "Thr", "Threonine", "C4H9NO3"},        {'W', "Trp", "Tryptophan", "C11H12N2O2"},
      {'Y', "Tyr", "Tyrosine", "C9H11NO3"},        {'V', "Val", "Valine", "C5H11NO2"},
      {'U', "Sec", "Selenocysteine", "C3H7NO2Se"}, {'O', "Pyl", "Pyrrolysine", "C12H21N3O3"},
      {'J', "Xle", "Leucine/Isoleucine", "C6H13NO2"},
    };
    for (const Row& row : rows)
    {
      // The formulas are those of the free amino acids, and the Residue constructor subtracts
      // water. J takes leucine's formula, which is isoleucine's too.
      residues_.push_back(std::make_unique<Residue>(row.code, row.three, row.name, EmpiricalFormula(row.formula)));
    }
    // Both candidates must already be in residues_, so this runs after the rows loop. N, D, Q and
    // E are all in the rows, so neither lookup comes back null.
    auto midpoint = [this](char code, const char* three, const char* name, char a, char b) {
      const Residue* ra = nullptr;
      const Residue* rb = nullptr;
      for (const auto& r : residues_)
      {
        if (r->getOneLetterCode() == a) ra = r.get();
        if (r->getOneLetterCode() == b) rb = r.get();
      }
      residues_.push_back(std::make_unique<Residue>(code, three, name,
                                                    (ra->getInternalMonoWeight() + rb->getInternalMonoWeight()) / 2.0,
                                                    (ra->getInternalAverageWeight() + rb->getInternalAverageWeight()) / 2.0));
    };
    // Ambiguity codes without a formula: the mass is the mean of the two candidates.
    midpoint('B', "Asx", "Asparagine/Aspartate", 'N', 'D');
    // Z gets the mean of Q's and E's internal masses and, as a mass-only residue, is ambiguous.
    midpoint('Z', "Glx", "Glutamine/Glutamate", 'Q', 'E');
    // X: an unknown residue of no mass, used with a mass modification ("X[+100.05]").
    residues_.push_back(std::make_unique<Residue>('X', "Xaa", "Unknown", 0.0, 0.0));

    for (const auto& r : residues_)
    {
      by_code_[static_cast<unsigned char>(r->getOneLetterCode())] = r.get();
      // One case-sensitive map holds the names, three-letter codes and one-letter strings: "L",
      // "Leu" and "Leucine" give the same residue.
      by_name_[std::string(1, r->getOneLetterCode())] = r.get();
      by_name_[r->getThreeLetterCode()] = r.get();
      by_name_[r->getName()] = r.get();
    }
  }

  const Residue* ResidueDB::findResidue(char one_letter) const
  {
    const auto index = static_cast<unsigned char>(one_letter);
    // Bytes of 128 and above would index past the array, so they return nullptr. Unknown ASCII
    // codes read a zero-initialized slot, which is also nullptr.
    return index < 128 ? by_code_[index] : nullptr;
  }

  const Residue* ResidueDB::getResidue(char one_letter) const
  {
    const Residue* residue = findResidue(one_letter);
    if (residue == nullptr)
    {
      throw Exception::ElementNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, std::string(1, one_letter));
    }
    return residue;
  }

  const Residue* ResidueDB::getResidue(const std::string& name) const
  {
    auto it = by_name_.find(name);
    if (it == by_name_.end())
    {
      throw Exception::ElementNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, name);
    }
    return it->second;
  }

  std::size_t ResidueDB::getNumberOfResidues() const { return residues_.size(); }

  const Residue* ResidueDB::getModifiedResidue(const Residue* residue, const ResidueModification* modification)
  {
    // Normalizing first means a modified residue passed in has its modification replaced, not
    // stacked.
    residue = residue->getUnmodified();
    if (modification == nullptr)
    {
      return residue;
    }
    auto key = std::make_pair(residue, modification);
    {
      // Readers share this lock, and it is released at the end of the block before the exclusive
      // lock is taken.
      std::shared_lock lock(modified_mutex_);
      auto it = modified_.find(key);
      if (it != modified_.end())
      {
        return it->second.get();
      }
    }
    std::unique_lock lock(modified_mutex_);
    // Without this second lookup, two threads could both build the key. The loser's emplace would
    // not insert, and its returned pointer would dangle.
    auto it = modified_.find(key);
    if (it != modified_.end())
    {
      return it->second.get(); // interned by another thread meanwhile
    }
    auto modified = std::make_unique<Residue>(*residue);
    modified->modification_ = modification;
    modified->unmodified_ = residue;
    modified->internal_mono_ += modification->getDiffMonoMass();
    modified->internal_average_ += modification->getDiffAverageMass();
    // A mass-only modification (empty diff formula, nonzero mass) leaves the formula unknown, so
    // getFormula throws for it. An empty formula with zero mass still counts as known.
    if (modification->getDiffFormula().isEmpty() && modification->getDiffMonoMass() != 0.0)
    {
      modified->ambiguous_ = true; // the mass is known, the formula is not
    }
    else
    {
      modified->internal_formula_ += modification->getDiffFormula();
    }
    const Residue* result = modified.get();
    modified_.emplace(key, std::move(modified));
    return result;
  }
} // namespace Zelvor
