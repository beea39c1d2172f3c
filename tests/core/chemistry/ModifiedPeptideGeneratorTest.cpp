/*
 * Builds modification sets from full ids with getModifications and applies them to peptides.
 * applyFixedModifications changes the given sequence in place, while applyVariableModifications
 * appends each enumerated form to an output vector. The tests compare the printed forms in order,
 * through texts.
 */
#include <zelvor/base/Exception.h>
#include <zelvor/chemistry/AASequence.h>
#include <zelvor/chemistry/ModifiedPeptideGenerator.h>

#include <gtest/gtest.h>

using namespace Zelvor;

namespace
{
  // Prints each sequence in order, so the comparisons check the order of the generated forms as
  // well as their content.
  std::vector<std::string> texts(const std::vector<AASequence>& sequences)
  {
    std::vector<std::string> result;
    for (const AASequence& s : sequences)
    {
      result.push_back(s.toString());
    }
    return result;
  }
} // namespace

TEST(ModifiedPeptideGenerator, FixedModifications)
{
  const auto fixed = ModifiedPeptideGenerator::getModifications({"Carbamidomethyl (C)", "TMT6plex (K)", "TMT6plex (N-term)"});
  AASequence peptide = AASequence::fromString("ACDCKM(Oxidation)K");
  ModifiedPeptideGenerator::applyFixedModifications(fixed, peptide);
  // Every C and K and the N-terminus get the fixed modification, while the M keeps the Oxidation
  // it already had.
  EXPECT_EQ(peptide.toString(), ".(TMT6plex)AC(Carbamidomethyl)DC(Carbamidomethyl)K(TMT6plex)M(Oxidation)K(TMT6plex)");

  // Protein-terminal entries only at the protein terminus; a present modification is kept.
  const auto protein = ModifiedPeptideGenerator::getModifications({"Acetyl (Protein N-term)"});
  AASequence inner = AASequence::fromString("MPEPTIDE");
  ModifiedPeptideGenerator::applyFixedModifications(protein, inner);
  EXPECT_FALSE(inner.hasNTerminalModification());
  // The third argument marks the peptide as a protein N-terminus, the only place Protein N-term
  // entries apply.
  ModifiedPeptideGenerator::applyFixedModifications(protein, inner, true);
  EXPECT_EQ(inner.getNTerminalModificationName(), "Acetyl");
  EXPECT_THROW(ModifiedPeptideGenerator::getModifications({"Oxidation (Q-term)"}), Exception::ElementNotFound);
}

TEST(ModifiedPeptideGenerator, VariableModificationForms)
{
  const auto variable = ModifiedPeptideGenerator::getModifications({"Oxidation (M)", "Phospho (S)", "Acetyl (N-term)"});
  std::vector<AASequence> forms;
  // At most 2 modifications over four sites (the N-terminus, M, S and M) give the unmodified form,
  // then the 4 singles, then the 6 pairs, each group in site order.
  ModifiedPeptideGenerator::applyVariableModifications(variable, AASequence::fromString("MSM"), 2, forms);
  const std::vector<std::string> expected = {
    "MSM",
    ".(Acetyl)MSM", "M(Oxidation)SM", "MS(Phospho)M", "MSM(Oxidation)",
    ".(Acetyl)M(Oxidation)SM", ".(Acetyl)MS(Phospho)M", ".(Acetyl)MSM(Oxidation)",
    "M(Oxidation)S(Phospho)M", "M(Oxidation)SM(Oxidation)", "MS(Phospho)M(Oxidation)"};
  EXPECT_EQ(texts(forms), expected);

  // Occupied sites stay as they are; no unmodified form on request.
  forms.clear();
  // With the N-terminus and the first M occupied, one more modification fits at S or at the last
  // M; false leaves out the input form.
  ModifiedPeptideGenerator::applyVariableModifications(variable, AASequence::fromString(".(Acetyl)M(Oxidation)SM"), 1, forms,
                                                       false);
  EXPECT_EQ(texts(forms), (std::vector<std::string>{".(Acetyl)M(Oxidation)S(Phospho)M", ".(Acetyl)M(Oxidation)SM(Oxidation)"}));
  forms.clear();
  // A limit of 0 yields only the input.
  ModifiedPeptideGenerator::applyVariableModifications(variable, AASequence::fromString("PEPTIDE"), 0, forms);
  EXPECT_EQ(texts(forms), (std::vector<std::string>{"PEPTIDE"}));
}
