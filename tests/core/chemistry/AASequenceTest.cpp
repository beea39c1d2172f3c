/*
 * Checks AASequence against reference masses, fragment ions and printed notation, and checks
 * ModificationsDB lookups on its built-in set and on a full Unimod file. Sequences are built from
 * text with AASequence::fromString, which resolves names, Unimod accessions and mass deltas
 * through ModificationsDB, so parsing and printing depend on what that database holds.
 * FullUnimodFile reads the file into the same instance that getInstance returns, and its own later
 * parse of GG relies on that. BuiltInSetWithoutDataFile runs a separate probe program, so its
 * database is apart from this process.
 */
#include <zelvor/base/Exception.h>
#include <zelvor/chemistry/AASequence.h>
#include <zelvor/chemistry/Constants.h>
#include <zelvor/chemistry/ModificationsDB.h>
#include <zelvor/chemistry/ResidueDB.h>
#include <zelvor/chemistry/ResidueModification.h>

#include <gtest/gtest.h>

#include <TestSupport.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <thread>
#include <unordered_set>

using namespace Zelvor;

// Reference masses: PEPTIDE from the literature; the others computed independently with pyteomics
// (element masses and Unimod deltas).
TEST(AASequence, PublishedMonoisotopicMasses)
{
  struct Case
  {
    const char* text;
    int charge;
    double expected; // [M] for charge 0, else m/z
  };
  // Charged cases add protons and divide: PEPTIDE 1+ is 799.3599640 + 1.0072765 = 800.3672405, and
  // 2+ is (799.3599640 + 2 × 1.0072765) / 2 = 400.6872585.
  const Case cases[] = {
    {"PEPTIDE", 0, 799.3599640},
    {"PEPTIDE", 1, 800.3672405},
    {"PEPTIDE", 2, 400.6872585},
    {"PEPTM(Oxidation)IDE", 0, 946.3953636},
    {"PEPC(Carbamidomethyl)IDE", 0, 858.3429341},
    {"PEPS(Phospho)IDE", 0, 865.3106445},
    {".(Acetyl)PEPTIDE", 0, 841.3705287},
    {"PEPTIDEK(Label:13C(6)15N(2))", 0, 935.4691258},              // SILAC Lys+8
    {".(TMT6plex)PEPTIDEK(TMT6plex)", 0, 1385.7807910},             // TMT on K and N-terminus
    {"SAMPLER(Label:13C(6)15N(4))", 2, 407.2117728},               // SILAC Arg+10, 2+
    {"PEPTM[+15.9949]IDE", 0, 946.3953636},                         // mass delta resolves to Oxidation
    {"PEPTM(UniMod:35)IDE", 0, 946.3953636},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    const AASequence seq = AASequence::fromString(c.text);
    EXPECT_NEAR(seq.getMZ(c.charge), c.expected, 2e-6);
    // getFormula() with no charge argument describes the neutral molecule, so it is only compared
    // where expected holds [M].
    if (c.charge == 0)
    {
      // The formula agrees with the residue sums.
      EXPECT_NEAR(seq.getFormula().getMonoWeight(), c.expected, 2e-6);
    }
  }
  // The residue formulas plus one water sum to the whole peptide's formula.
  EXPECT_EQ(AASequence::fromString("PEPTIDE").getFormula().toString(), "C34H53N7O15");
  // Isotope-pure label atoms shift the pattern without widening it: 6 fewer natural carbons.
  const auto light = AASequence::fromString("PEPTIDEK").getFormula().getIsotopeDistribution(3);
  const auto heavy = AASequence::fromString("PEPTIDEK(Label:13C(6)15N(2))").getFormula().getIsotopeDistribution(3);
  EXPECT_NEAR(heavy[0].getMZ(), 935.4691258, 2e-6);
  EXPECT_NEAR(heavy[1].getMZ() - light[1].getMZ(), 8.0141988, 1e-3);
  // PEPTIDEK has 40 carbons; the heavy form keeps only 34 natural carbons and 7 natural nitrogens,
  // so fewer atoms can carry a natural heavy isotope and M+1 relative to M drops.
  EXPECT_LT(heavy[1].getIntensity() / heavy[0].getIntensity(), light[1].getIntensity() / light[0].getIntensity());
  // The average weight uses average atomic masses, about 0.46 Da above the monoisotopic 799.36
  // here.
  EXPECT_NEAR(AASequence::fromString("PEPTIDE").getAverageWeight(), 799.824, 0.01);
  // The expected value shows that a charge of 2 adds two proton masses to the neutral mass.
  EXPECT_NEAR(AASequence::fromString("PEPTIDE").getFormula(Residue::Full, 2).getMonoWeight(),
              799.3599640 + 2 * Constants::PROTON_MASS_U, 1e-6);
}

TEST(AASequence, FragmentIonMasses)
{
  // PEPTIDE b and y ions, 1+ (pyteomics).
  const AASequence seq = AASequence::fromString("PEPTIDE");
  // Entry i − 1 of b is b_i and of y is y_(7 − i): for i = 1 the prefix P gives b1 = 97.05276 +
  // 1.00728 = 98.060040, and the six-residue suffix EPTIDE gives y6 = 703.314477.
  const double b[] = {98.060040, 227.102633, 324.155397, 425.203076, 538.287140, 653.314083};
  const double y[] = {703.314477, 574.271884, 477.219120, 376.171441, 263.087377, 148.060434};
  // i runs from 1 to size − 1, so no prefix or suffix is empty or spans the whole peptide.
  for (std::size_t i = 1; i < seq.size(); ++i)
  {
    EXPECT_NEAR(seq.getPrefix(i).getMZ(1, Residue::BIon), b[i - 1], 2e-6) << "b" << i;
    EXPECT_NEAR(seq.getSuffix(seq.size() - i).getMZ(1, Residue::YIon), y[i - 1], 2e-6) << "y" << seq.size() - i;
  }
  // Other ion types are offsets from b: a2 = b2 − CO = 227.102633 − 27.994915 = 199.107718, and c2
  // = b2 + NH3 = 227.102633 + 17.026549 = 244.129182.
  EXPECT_NEAR(AASequence::fromString("PE").getMZ(1, Residue::AIon), 199.107719, 2e-6);
  EXPECT_NEAR(AASequence::fromString("PE").getMZ(1, Residue::CIon), 244.129183, 2e-6);
  // DE has y2 = 263.087377; x2 adds CO less H2 (+25.979265) to give 289.066642, and z2 subtracts
  // NH3 to give 246.060828.
  EXPECT_NEAR(AASequence::fromString("DE").getMZ(1, Residue::XIon), 289.066642, 2e-6);
  EXPECT_NEAR(AASequence::fromString("DE").getMZ(1, Residue::ZIon), 246.060828, 2e-6);
  // y2 2+ of the labelled peptide carries the label of its C-terminal K.
  const AASequence heavy = AASequence::fromString("PEPTIDEK(Label:13C(6)15N(2))");
  // The one-residue suffix keeps the labelled K, so its 1+ y ion lies exactly the label delta
  // above that of plain K.
  EXPECT_NEAR(heavy.getSuffix(1).getMZ(1, Residue::YIon) - AASequence::fromString("K").getMZ(1, Residue::YIon),
              8.0141988, 1e-6);
  // An N-terminal modification goes with the b ions.
  const AASequence acetyl = AASequence::fromString(".(Acetyl)PEPTIDE");
  // Acetyl's delta 42.0105647 is added to the unmodified b2 value from the table above.
  EXPECT_NEAR(acetyl.getPrefix(2).getMZ(1, Residue::BIon), 227.102633 + 42.0105647, 2e-6);
  // A suffix that starts after the first residue does not inherit the N-terminal modification.
  EXPECT_FALSE(acetyl.getSuffix(2).hasNTerminalModification());
}

TEST(AASequence, NotationRoundTrips)
{
  struct Case
  {
    const char* input;
    const char* printed;
  };
  // Each input must print as printed, and that printed text must parse back to an equal sequence,
  // so every notation maps to one canonical form.
  const Case cases[] = {
    {"PEPTIDE", "PEPTIDE"},
    {"PEPTM(Oxidation)K", "PEPTM(Oxidation)K"},
    {"PEPTM[+15.9949]K", "PEPTM(Oxidation)K"},
    {"PEPTM(+15.994915)K", "PEPTM(Oxidation)K"},
    {"PEPTM[147.0354]K", "PEPTM(Oxidation)K"}, // absolute residue mass
    {"PEPTM[+15.99]K", "PEPTM(Oxidation)K"},   // tolerance follows the written precision
    {"PEPTM[+16]K", "PEPTM(Oxidation)K"},
    {"PEPTM[+15.9]K", "PEPTM[+15.9]K"},        // 0.095 Da off: no match at 0.05 Da
    {"PEPTC(UniMod:4)K", "PEPTC(Carbamidomethyl)K"},
    {"PEPTC(UNIMOD:4)K", "PEPTC(Carbamidomethyl)K"},
    {".(Acetyl)PEPTIDE", ".(Acetyl)PEPTIDE"},
    {"(Acetyl)PEPTIDE", ".(Acetyl)PEPTIDE"},
    {"n[+42.0106]PEPTIDE", ".(Acetyl)PEPTIDE"},
    {"n[43.0184]PEPTIDE", ".(Acetyl)PEPTIDE"}, // absolute N-terminal group mass (H + acetyl)
    {"PEPTIDEK.(Amidated)", "PEPTIDEK.(Amidated)"},
    {".(Dimethyl)PEPTIDEK(Dimethyl)", ".(Dimethyl)PEPTIDEK(Dimethyl)"},
    {"PEPTIDEK(Label:13C(6)15N(2))", "PEPTIDEK(Label:13C(6)15N(2))"},
    {"PEPTIDEM[+100.5]", "PEPTIDEM[+100.5]"}, // no Unimod entry: kept as a user-defined delta
    {"PEPTIDEM[-1.25]", "PEPTIDEM[-1.25]"},
    {"X[+100.5]PEPTIDE", "X[+100.5]PEPTIDE"},
    {"PEPTIDE.", "PEPTIDE"},
    {"[Acetyl]-PEPTM[Oxidation (M)]K-[Amidated]", ".(Acetyl)PEPTM(Oxidation)K.(Amidated)"},
    {"(UniMod:1)PEPTM(UniMod:35)K", ".(Acetyl)PEPTM(Oxidation)K"},
    {"[Acetyl (Protein N-term)]MPEPTIDE", ".(Acetyl (Protein N-term))MPEPTIDE"},
    {".(Acetyl)MPEPTIDE", ".(Acetyl)MPEPTIDE"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.input);
    const AASequence seq = AASequence::fromString(c.input);
    EXPECT_EQ(seq.toString(), c.printed);
    EXPECT_EQ(AASequence::fromString(seq.toString()), seq);
  }
  const AASequence seq = AASequence::fromString(".(Acetyl)PEPTM(Oxidation)C(Carbamidomethyl)K");
  EXPECT_EQ(seq.toUnmodifiedString(), "PEPTMCK");
  EXPECT_EQ(seq.toUniModString(), ".(UniMod:1)PEPTM(UniMod:35)C(UniMod:4)K");
  // The bracket form rounds each delta to four decimals, so its reparse is compared by mass to
  // 1e-3 and not for equality.
  EXPECT_EQ(seq.toBracketString(), "n[+42.0106]PEPTM[+15.9949]C[+57.0215]K");
  EXPECT_EQ(AASequence::fromString(seq.toUniModString()), seq);
  EXPECT_NEAR(AASequence::fromString(seq.toBracketString()).getMonoWeight(), seq.getMonoWeight(), 1e-3);
}

TEST(AASequence, RejectsMalformedText)
{
  // In order: a digit, a lowercase letter, an unclosed parenthesis, an unknown name, two
  // modifications on one residue, a C-terminal modification before a residue, a modification with
  // no residue, and empty parentheses.
  for (const char* text : {"PEP1TIDE", "PEPTIDEm", "PEPM(Oxidation", "PEPM(NoSuchModification)", "PEPM(Oxidation)(Phospho)",
                           "PEPTIDE.(Amidated)K", "(Acetyl)", "PEPM()"})
  {
    SCOPED_TRACE(text);
    EXPECT_THROW(AASequence::fromString(text), Exception::ParseError);
  }
}

TEST(AASequence, ModificationAccessAndEditing)
{
  // Residues count from 0 and exclude the terminal modifications, so PEPTMK has indices 0 to 5,
  // with M at 4 and the labelled K at 5.
  AASequence seq = AASequence::fromString(".(Acetyl)PEPTM(Oxidation)K(Label:13C(6)15N(2))");
  EXPECT_TRUE(seq.isModified());
  EXPECT_TRUE(seq.hasNTerminalModification());
  EXPECT_FALSE(seq.hasCTerminalModification());
  EXPECT_EQ(seq.getNTerminalModificationName(), "Acetyl");
  EXPECT_EQ(seq[4].getOneLetterCode(), 'M');
  EXPECT_EQ(seq[4].getModificationName(), "Oxidation");
  ASSERT_NE(seq[5].getModification(), nullptr);
  // getId gives the bare name, while getFullId adds the origin residue in parentheses.
  EXPECT_EQ(seq[5].getModification()->getId(), "Label:13C(6)15N(2)");
  EXPECT_EQ(seq[5].getModification()->getFullId(), "Label:13C(6)15N(2) (K)");
  EXPECT_EQ(seq[5].getModification()->getOrigin(), 'K');
  EXPECT_FALSE(seq[0].isModified());
  // Index 6 is one past the last residue, so operator[] throws OutOfRange.
  EXPECT_THROW(seq[6], Exception::OutOfRange);

  // Removing a label (as a label-stripping step does) leaves the other modifications.
  seq.setModification(5, "");
  seq.setNTerminalModification("");
  EXPECT_EQ(seq.toString(), "PEPTM(Oxidation)K");
  seq.setModification(5, "Label:13C(6)15N(2)");
  seq.setCTerminalModification("Amidated");
  EXPECT_EQ(seq.toString(), "PEPTM(Oxidation)K(Label:13C(6)15N(2)).(Amidated)");
  // setModification also takes a ResidueModification pointer; Oxidation is looked up for origin P
  // so it fits the first residue.
  seq.setModification(0, ModificationsDB::getInstance()->getModification("Oxidation", 'P'));
  EXPECT_EQ(seq[0].toString(), "P(Oxidation)");
  EXPECT_TRUE(AASequence::fromString("PEPTIDE").hasSubsequence(AASequence::fromString("PTI")));
  // hasPrefix compares modifications too, so plain PE does not match the oxidised P.
  EXPECT_TRUE(seq.hasPrefix(AASequence::fromString("P(Oxidation)E")));
  EXPECT_FALSE(seq.hasPrefix(AASequence::fromString("PE")));
  // operator+ joins the residues into a sequence equal to the one parsed whole.
  EXPECT_EQ((AASequence::fromString("PEP") + AASequence::fromString("TIDE")), AASequence::fromString("PEPTIDE"));
}

TEST(AASequence, EqualityAndOrdering)
{
  const AASequence plain = AASequence::fromString("PEPTMK");
  const AASequence oxidised = AASequence::fromString("PEPTM(Oxidation)K");
  EXPECT_NE(plain, oxidised);
  EXPECT_EQ(oxidised, AASequence::fromString("PEPTM[+15.9949]K"));
  // At equal residues the unmodified sequence sorts first.
  EXPECT_TRUE(plain < oxidised); // unmodified first
  EXPECT_FALSE(oxidised < plain);
  EXPECT_TRUE(AASequence::fromString("PEP") < AASequence::fromString("PEPT")); // prefix first
  EXPECT_TRUE(AASequence::fromString("AAA") < AASequence::fromString("PEP"));
  // An N-terminal modification also sorts after the unmodified form.
  EXPECT_TRUE(plain < AASequence::fromString(".(Acetyl)PEPTMK"));

  // A strict weak order usable as a set key.
  std::set<AASequence> set;
  // Six texts give four keys: PEPTMK appears twice, and the bracket delta parses to the same
  // sequence as Oxidation.
  for (const char* text : {"PEPTMK", "PEPTM(Oxidation)K", "PEPTM[+15.9949]K", ".(Acetyl)PEPTMK", "AAA", "PEPTMK"})
  {
    set.insert(AASequence::fromString(text));
  }
  EXPECT_EQ(set.size(), 4u);
  // AAA sorts before every text starting with P, so it comes first.
  EXPECT_EQ(set.begin()->toString(), "AAA");
  std::unordered_set<AASequence> hashed(set.begin(), set.end());
  // Hashing agrees with equality: the bracket form hashes like PEPTM(Oxidation)K, so the size
  // stays 4.
  hashed.insert(AASequence::fromString("PEPTM[+15.9949]K"));
  EXPECT_EQ(hashed.size(), 4u);
}

TEST(AASequence, UnusualResidues)
{
  // Selenocysteine, pyrrolysine; J (Leu/Ile) has their formula.
  EXPECT_NEAR(AASequence::fromString("U").getMonoWeight(), 168.9641, 1e-3);
  EXPECT_NEAR(AASequence::fromString("O").getMonoWeight(), 255.1583, 1e-3);
  EXPECT_DOUBLE_EQ(AASequence::fromString("PEPTJDE").getMonoWeight(), AASequence::fromString("PEPTLDE").getMonoWeight());
  // B, Z: no formula, a mass midway between the candidates.
  const AASequence b = AASequence::fromString("B");
  // B takes the mean of the N and D masses, checked to 1e-9.
  EXPECT_NEAR(b.getMonoWeight(), (AASequence::fromString("N").getMonoWeight() + AASequence::fromString("D").getMonoWeight()) / 2,
              1e-9);
  // With no formula, getFormula throws; a user-defined delta has no formula either.
  EXPECT_THROW(b.getFormula(), Exception::IllegalArgument);
  EXPECT_THROW(AASequence::fromString("PEPM[+100.5]").getFormula(), Exception::IllegalArgument);
  // X adds no residue mass, so the weight is the delta plus one water: 100.5 + 18.0105647.
  EXPECT_NEAR(AASequence::fromString("X[+100.5]").getMonoWeight(), 100.5 + 18.0105647, 1e-6);
}

TEST(ModificationsDB, BuiltInLookups)
{
  const ModificationsDB* db = ModificationsDB::getInstance();
  const ResidueModification* ox = db->getModification("Oxidation", 'M');
  EXPECT_EQ(ox->getFullId(), "Oxidation (M)");
  EXPECT_EQ(ox->getUniModAccession(), "UniMod:35");
  EXPECT_EQ(ox->getTermSpecificity(), ResidueModification::ANYWHERE);
  EXPECT_NEAR(ox->getDiffMonoMass(), 15.994915, 1e-6);
  // Lookups by full id and by accession with origin return the same pointer as the lookup by name.
  EXPECT_EQ(db->getModification("Oxidation (M)"), ox);
  EXPECT_EQ(db->getModification("UniMod:35", 'M'), ox);
  EXPECT_EQ(db->getModification("Carbamidomethyl (C)")->getDiffFormula().toString(), "C2H3NO");
  // With N_TERM specificity, origin 'S' yields the general N-terminal entry.
  const ResidueModification* nterm = db->getModification("Acetyl", 'S', ResidueModification::N_TERM);
  EXPECT_EQ(nterm->getFullId(), "Acetyl (N-term)");
  EXPECT_EQ(db->getModification("Acetyl (Protein N-term)")->getTermSpecificity(), ResidueModification::PROTEIN_N_TERM);
  EXPECT_EQ(db->getModification("Gln->pyro-Glu (N-term Q)")->getOrigin(), 'Q');
  // findModification returns nullptr where getModification throws ElementNotFound.
  EXPECT_EQ(db->findModification("Oxidation", 'M', ResidueModification::C_TERM), nullptr);
  EXPECT_THROW(db->getModification("NoSuchModification"), Exception::ElementNotFound);

  // This is the best match by mass within 0.002 Da for origin S; the same mass finds nothing for
  // L.
  const ResidueModification* phospho = db->getBestModificationByDiffMonoMass(79.9663, 0.002, 'S');
  ASSERT_NE(phospho, nullptr);
  EXPECT_EQ(phospho->getFullId(), "Phospho (S)");
  EXPECT_EQ(db->getBestModificationByDiffMonoMass(79.9663, 0.002, 'L'), nullptr);
  // Heavy dimethyl's formula prints a negative count for the natural hydrogens it removes.
  EXPECT_EQ(ModificationsDB::getInstance()->getModification("Dimethyl:2H(6)13C(2) (K)")->getDiffFormula().toString(),
            "(13)C2H-2(2)H6");
}

// The labels of SILAC, dimethyl, ICPL and isobaric workflows, with their Unimod mass deltas.
void expectLabelModifications(const ModificationsDB& db)
{
  struct Label
  {
    const char* full_id;
    double delta;
  };
  // Some deltas are given to fewer decimals, such as 28.0313, so both the stored delta and the
  // formula's mass are checked within 2e-4.
  const Label labels[] = {
    {"Label:13C(6) (K)", 6.020129},
    {"Label:13C(6) (R)", 6.020129},
    {"Label:13C(6)15N(2) (K)", 8.014199},
    {"Label:13C(6)15N(4) (R)", 10.008269},
    {"Label:2H(4) (K)", 4.025107},
    {"Label:13C(6)15N(1) (L)", 7.017164},
    {"Label:13C(5)15N(1) (P)", 6.013809},
    {"Label:2H(3) (L)", 3.01883},
    {"Dimethyl (K)", 28.0313},
    {"Dimethyl (N-term)", 28.0313},
    {"Dimethyl:2H(4) (K)", 32.056407},
    {"Dimethyl:2H(4) (N-term)", 32.056407},
    {"Dimethyl:2H(4)13C(2) (K)", 34.063117},
    {"Dimethyl:2H(6)13C(2) (K)", 36.07567},
    {"Dimethyl:2H(6)13C(2) (N-term)", 36.07567},
    {"ICPL (K)", 105.021464},
    {"ICPL:13C(6) (K)", 111.041593},
    {"ICPL:2H(4) (K)", 109.046571},
    {"ICPL:13C(6)2H(4) (K)", 115.0667},
    {"TMT6plex (K)", 229.162932},
    {"TMT6plex (N-term)", 229.162932},
    {"TMTpro (K)", 304.207146},
    {"TMTpro (N-term)", 304.207146},
    {"iTRAQ4plex (K)", 144.102063},
    {"iTRAQ4plex (N-term)", 144.102063},
    {"iTRAQ8plex (K)", 304.20536},
    {"iTRAQ8plex (N-term)", 304.20536},
  };
  for (const Label& label : labels)
  {
    SCOPED_TRACE(label.full_id);
    // findModification is used so that a missing entry fails the assert instead of throwing.
    const ResidueModification* mod = db.findModification(label.full_id);
    ASSERT_NE(mod, nullptr);
    EXPECT_NEAR(mod->getDiffMonoMass(), label.delta, 2e-4);
    EXPECT_NEAR(mod->getDiffFormula().getMonoWeight(), label.delta, 2e-4);
  }
}

// Runs the label checks on the shared instance without reading any file here; FullUnimodFile
// repeats them after loading.
TEST(ModificationsDB, LabelModificationsBuiltIn) { expectLabelModifications(*ModificationsDB::getInstance()); }

TEST(ModificationsDB, ParsesUnimodCompositions)
{
  EmpiricalFormula f;
  // Counts in parentheses follow each symbol, a missing count means 1, and isotopes are written
  // with their mass number first.
  ASSERT_TRUE(ModificationsDB::parseUnimodComposition("H(2) C(2) O", f));
  EXPECT_EQ(f.toString(), "C2H2O");
  // f is replaced on each call, not added to: this result alone is the SILAC Lys+8 delta.
  ASSERT_TRUE(ModificationsDB::parseUnimodComposition("C(-6) 13C(6) N(-2) 15N(2)", f));
  EXPECT_NEAR(f.getMonoWeight(), 8.0141988, 1e-6);
  ASSERT_TRUE(ModificationsDB::parseUnimodComposition("H(-2) 2H(6) 13C(2)", f));
  EXPECT_NEAR(f.getMonoWeight(), 36.07567, 1e-5);
  // Building-block names such as HexNAc and Hex expand to their formulas: H O(3) P Hex is HPO3
  // 79.966331 plus Hex 162.052823, which gives 242.019154.
  ASSERT_TRUE(ModificationsDB::parseUnimodComposition("HexNAc", f));
  EXPECT_NEAR(f.getMonoWeight(), 203.079373, 1e-5);
  ASSERT_TRUE(ModificationsDB::parseUnimodComposition("H O(3) P Hex", f));
  EXPECT_NEAR(f.getMonoWeight(), 242.019154, 1e-5);
  // An unknown symbol makes the call return false rather than throw.
  EXPECT_FALSE(ModificationsDB::parseUnimodComposition("Unobtainium(2)", f));
}

TEST(ModificationsDB, FullUnimodFile)
{
  ZELVOR_REQUIRE_SHARED_DATA(path, "ontologies/unimod.obo");
  ModificationsDB* db = ModificationsDB::getInstance();
  // Reading adds the file's entries to the shared instance, so the later parse of PEPTIDEK(GG)
  // sees them.
  db->readFromOBOFile(path.string());
  EXPECT_GE(db->getNumberOfModifications(), 2412u); // one entry per Unimod specificity (2412 in 1.4.0)
  expectLabelModifications(*db);
  // Entries beyond the built-in set, by name, accession and mass.
  EXPECT_EQ(db->getModification("Deamidated (N)")->getUniModAccession(), "UniMod:7");
  EXPECT_EQ(db->getModification("UniMod:121", 'K')->getId(), "GG");
  const ResidueModification* hexnac = db->getModification("HexNAc (S)");
  EXPECT_NEAR(hexnac->getDiffMonoMass(), 203.079373, 1e-5);
  EXPECT_EQ(hexnac->getDiffFormula().toString(), "C8H13NO5");
  EXPECT_EQ(db->getBestModificationByDiffMonoMass(0.984016, 0.001, 'N')->getId(), "Deamidated");
  EXPECT_EQ(AASequence::fromString("PEPTIDEK(GG)").toUniModString(), "PEPTIDEK(UniMod:121)");
  // Reading the same file again adds nothing.
  EXPECT_EQ(db->readFromOBOFile(path.string()), 0u);
  const auto names = db->getAllSearchModifications();
  // binary_search needs sorted input, so this relies on getAllSearchModifications returning the
  // names in order.
  EXPECT_TRUE(std::binary_search(names.begin(), names.end(), "Phospho (S)"));
  EXPECT_THROW(db->readFromOBOFile("/nonexistent/unimod.obo"), Exception::FileNotFound);
}

namespace
{
  // A copy of the probe program in <dir>/bin, so that its data path is <dir>/share/Zelvor.
  std::string probeWithDataPath(const ZelvorTest::ScratchDir& dir)
  {
    std::filesystem::create_directories(dir / "bin");
    // The CHEMISTRY folder is created empty; callers copy unimod.obo into it when they want the
    // file found.
    std::filesystem::create_directories(dir / "share/Zelvor/CHEMISTRY");
    std::filesystem::copy_file(ZelvorTest::testBinary("ModificationsDBProbe"), dir / "bin/ModificationsDBProbe");
    return (dir / "bin/ModificationsDBProbe").string();
  }
} // namespace

// Without a data file the built-in set still knows the label and search modifications.
TEST(ModificationsDB, BuiltInSetWithoutDataFile)
{
  ZelvorTest::ScratchDir empty;
  // The probe runs as its own process, so its database holds only what it can load from this empty
  // data path.
  const auto result = ZelvorTest::run({probeWithDataPath(empty), "Label:13C(6)15N(2) (K)", "TMTpro (N-term)",
                                       "Dimethyl:2H(4) (N-term)", "ICPL:13C(6)2H(4) (K)", "Phospho (Y)",
                                       "Gln->pyro-Glu (N-term Q)"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // An empty field after file shows that no data file was read, and no requested name may be
  // reported missing.
  EXPECT_NE(result.out.find("file\t\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("missing"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("Label:13C(6)15N(2) (K)\t8.014199"), std::string::npos) << result.out;

  // With the data file in the data path, the whole of Unimod is loaded.
  ZELVOR_REQUIRE_SHARED_DATA(unimod, "ontologies/unimod.obo");
  ZelvorTest::ScratchDir data;
  const std::string probe = probeWithDataPath(data);
  // Copying the file into the data path makes the probe load it, which shows as 2412 entries and
  // GG (K) resolving.
  std::filesystem::copy_file(unimod, data / "share/Zelvor/CHEMISTRY/unimod.obo");
  const auto full = ZelvorTest::run({probe, "GG (K)"});
  EXPECT_NE(full.out.find("entries\t2412\n"), std::string::npos) << full.out;
  EXPECT_NE(full.out.find("GG (K)\t114.042927"), std::string::npos) << full.out;
}

// Parsing in parallel interns modified residues and user-defined deltas without races.
TEST(AASequence, ParallelParsing)
{
  std::vector<std::thread> threads;
  std::vector<std::string> failures(8);
  // Eight threads each parse 300 texts; the deltas run from +100.25 to +149.25 and repeat every
  // 50, so the threads create and reuse the same user-defined deltas at the same time.
  for (int t = 0; t < 8; ++t)
  {
    // Each thread writes only its own slot of failures, so the vector needs no lock, and the slots
    // are read only after every join.
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 300; ++i)
      {
        const std::string delta = "+" + std::to_string(100 + (i % 50)) + ".25";
        const std::string text = ".(Acetyl)PEPTM(Oxidation)IDEK[" + delta + "]C(Carbamidomethyl)R";
        const AASequence seq = AASequence::fromString(text);
        // The expected mass is the plain sequence plus the Acetyl, Oxidation and Carbamidomethyl
        // deltas and the parsed delta, which is +100.25 for i = 0.
        const double expected = AASequence::fromString("PEPTMIDEKCR").getMonoWeight() + 42.0105647 + 15.9949146 +
                                57.0214637 + std::stod(delta);
        // A failure is also recorded when printing and reparsing do not give an equal sequence.
        if (std::fabs(seq.getMonoWeight() - expected) > 1e-5 || AASequence::fromString(seq.toString()) != seq)
        {
          failures[t] = text;
        }
      }
    });
  }
  for (auto& thread : threads)
  {
    thread.join();
  }
  for (const auto& failure : failures)
  {
    EXPECT_EQ(failure, "");
  }
}
