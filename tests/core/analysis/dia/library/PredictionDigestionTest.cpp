// Digestion of a FASTA database into the precursors to predict: enzyme, lengths, initiator
// methionine, fixed and variable modifications, charges; m/z checked against hand-computed values.
#include <zelvor/analysis/dia/library/GlimraLibraryPreparation.h>
#include <zelvor/base/Exception.h>

#include "TestSupport.h"

#include <set>

using namespace Zelvor;

namespace
{
  using Prediction = GlimraLibraryPreparation::PredictedLibraryParameters;

  std::set<std::string> keys(const std::vector<GlimraLibraryPreparation::PredictionPrecursor>& precursors)
  {
    std::set<std::string> out;
    for (const auto& p : precursors) out.insert(p.modified_sequence + "/" + std::to_string(p.charge));
    return out;
  }
} // namespace

TEST(PredictionDigestion, PeptidesModificationsAndCharges)
{
  ZelvorTest::ScratchDir dir;
  const auto fasta = (dir / "db.fasta").string();
  ZelvorTest::writeFile(dir / "db.fasta", ">P1 one\nMPEPTIDEKACDEFGHKMLLLR\n>P2 two\nACDEFGHKXXXXK\n");
  Prediction p;
  p.enzyme = "Trypsin";
  p.missed_cleavages = 0;
  p.min_peptide_length = 6;
  p.max_peptide_length = 10;
  p.precursor_charges = {3, 2, 3};
  p.fixed_modifications = {"Carbamidomethyl (C)"};
  p.variable_modifications = {"Oxidation (M)"};
  p.max_variable_modifications = 1;
  p.clip_nterm_methionine = true;
  const auto precursors = GlimraLibraryPreparation::digestForPrediction(fasta, p);
  // MPEPTIDEK (and PEPTIDEK after clipping), ACDEFGHK (shared by both proteins), MLLLR is too
  // short, XXXXK not standard; M oxidised as a variable form.
  EXPECT_EQ(keys(precursors),
            (std::set<std::string>{"MPEPTIDEK/2", "MPEPTIDEK/3", "M(UniMod:35)PEPTIDEK/2", "M(UniMod:35)PEPTIDEK/3",
                                   "PEPTIDEK/2", "PEPTIDEK/3", "AC(UniMod:4)DEFGHK/2", "AC(UniMod:4)DEFGHK/3"}));
  for (const auto& pre : precursors)
  {
    if (pre.modified_sequence == "AC(UniMod:4)DEFGHK")
    {
      EXPECT_EQ(pre.proteins, (std::vector<std::string>{"P1", "P2"}));
      // Monoisotopic mass of ACDEFGHK 905.370152 + carbamidomethyl 57.02146, (M + 2 * 1.007276) / 2.
      if (pre.charge == 2) EXPECT_NEAR(pre.precursor_mz, (905.370152 + 57.021464 + 2 * 1.00727646688) / 2, 1e-4);
    }
  }
  // Charges ascending per peptide.
  ASSERT_GE(precursors.size(), 2u);
  EXPECT_EQ(precursors[0].charge, 2);
  EXPECT_EQ(precursors[1].charge, 3);

  p.clip_nterm_methionine = false;
  EXPECT_EQ(keys(GlimraLibraryPreparation::digestForPrediction(fasta, p)).count("PEPTIDEK/2"), 0u);

  p.variable_modifications = {"NoSuchMod (X)"};
  EXPECT_THROW(GlimraLibraryPreparation::digestForPrediction(fasta, p), Exception::InvalidParameter);
  p.variable_modifications.clear();
  p.enzyme = "NoSuchEnzyme";
  EXPECT_THROW(GlimraLibraryPreparation::digestForPrediction(fasta, p), Exception::InvalidParameter);
}
