#include <zelvor/base/Exception.h>
#include <zelvor/chemistry/AveragineTable.h>
#include <zelvor/chemistry/CoarseIsotopePatternGenerator.h>
#include <zelvor/chemistry/ElementDB.h>
#include <zelvor/chemistry/EmpiricalFormula.h>
#include <zelvor/chemistry/IsotopeDistribution.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace Zelvor;

TEST(EmpiricalFormula, ParsesAndPrintsTable)
{
  struct Case
  {
    const char* text;
    const char* printed;
    double mono;
    int charge;
  };
  const Case cases[] = {
    {"C6H12O6", "C6H12O6", 180.0633881, 0},       // glucose
    {"H2O", "H2O", 18.0105646863, 0},
    {"OH2", "H2O", 18.0105646863, 0},             // order of input does not matter
    {"C-6(13)C6N-2(15)N2", "C-6(13)C6N-2(15)N2", 8.0141988, 0}, // SILAC Lys+8
    {"13C6", "(13)C6", 78.0201290, 0},            // mass-number prefix form
    {"H-4D4", "H-4(2)H4", 4.0251069, 0},          // D is (2)H; Label:2H(4)
    {"H-1", "H-1", -1.0078250321, 0},
    {"HO3P", "HO3P", 79.9663304, 0},              // phospho
    {"H+", "H+", 1.007276467, 1},                 // a proton: H less one electron
    {"C2H3O2-", "C2H3O2-", 59.0138536, -1},       // acetate
    {"H2+2", "H2+2", 2.014552933, 2},
    {"C3H5NOSe", "C3H5NOSe", 150.9536, 0},        // selenocysteine residue
    {"", "", 0.0, 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    const EmpiricalFormula f(c.text);
    EXPECT_EQ(f.toString(), c.printed);
    EXPECT_NEAR(f.getMonoWeight(), c.mono, 1e-4);
    EXPECT_EQ(f.getCharge(), c.charge);
    EXPECT_EQ(EmpiricalFormula(f.toString()), f); // printing round-trips
  }
}

TEST(EmpiricalFormula, RejectsMalformedText)
{
  for (const char* text : {"Xx2", "C6H(", "c6", "C6+H", "(13C6", "()C", "(999)C"})
  {
    SCOPED_TRACE(text);
    EXPECT_THROW(EmpiricalFormula{text}, Exception::ParseError);
  }
}

TEST(EmpiricalFormula, ArithmeticAndAverageMass)
{
  const EmpiricalFormula glucose("C6H12O6");
  EXPECT_NEAR(glucose.getAverageWeight(), 180.156, 0.002); // IUPAC standard atomic weights
  const EmpiricalFormula water("H2O");
  EXPECT_EQ((glucose - water).toString(), "C6H10O5");
  EXPECT_EQ((water * 3).toString(), "H6O3");
  EXPECT_EQ((water - water).toString(), "");
  EXPECT_TRUE((water - water).isEmpty());
  EXPECT_EQ(glucose.getNumberOf("C"), 6);
  EXPECT_EQ(glucose.getNumberOf("(13)C"), 0);
  EXPECT_EQ(glucose.getNumberOfAtoms(), 24);
  EXPECT_TRUE(glucose.contains(water));
  EXPECT_TRUE(EmpiricalFormula("C-1H2").hasNegativeCounts());
}

TEST(ElementDB, IsotopesAndAbundances)
{
  const ElementDB& db = ElementDB::getInstance();
  EXPECT_DOUBLE_EQ(db.getElement("C").getMonoWeight(), 12.0);
  EXPECT_NEAR(db.getElement("C").getAverageWeight(), 12.0107, 1e-4);
  EXPECT_NEAR(db.getElement("(13)C").getMonoWeight(), 13.0033548378, 1e-9);
  EXPECT_NEAR(db.getElement("D").getMonoWeight(), 2.0141017778, 1e-9);
  EXPECT_NEAR(db.getElement("15N").getMonoWeight(), 15.0001088982, 1e-9);
  EXPECT_NEAR(db.getElement("(18)O").getMonoWeight(), 17.999161, 1e-6);
  EXPECT_NEAR(db.getElement("S").getAverageWeight(), 32.065, 2e-3);
  // The monoisotopic mass of Se is that of its most abundant isotope, 80Se.
  EXPECT_NEAR(db.getElement("Se").getMonoWeight(), 79.9165213, 1e-6);
  EXPECT_THROW(db.getElement("Xx"), Exception::ElementNotFound);
  EXPECT_EQ(db.findIsotope("C", 14), nullptr);
}

TEST(CoarseIsotopePatternGenerator, MatchesBinomialForCarbon)
{
  // C100: peak k follows Binomial(100, 0.0107).
  const IsotopeDistribution d = CoarseIsotopePatternGenerator(4).run(EmpiricalFormula("C100"));
  ASSERT_EQ(d.size(), 4u);
  const double p = 0.0107, q = 1 - p;
  const double p0 = std::pow(q, 100), p1 = 100 * p * std::pow(q, 99), p2 = 4950 * p * p * std::pow(q, 98);
  const double p3 = 161700 * p * p * p * std::pow(q, 97);
  const double total = p0 + p1 + p2 + p3; // normalised over the kept peaks
  EXPECT_NEAR(d[0].getIntensity(), p0 / total, 1e-9);
  EXPECT_NEAR(d[1].getIntensity(), p1 / total, 1e-9);
  EXPECT_NEAR(d[2].getIntensity(), p2 / total, 1e-9);
  EXPECT_NEAR(d[0].getMZ(), 1200.0, 1e-9);
  EXPECT_NEAR(d[1].getMZ(), 1201.0033548, 1e-6);
}

TEST(CoarseIsotopePatternGenerator, PeptideAndAveragine)
{
  // PEPTIDE, C34H53N7O15: M+1 and M+2 relative to M, summed by hand from the abundances
  // (M+1 = sum of n * a1/a0 over C, H, N, O).
  IsotopeDistribution d = CoarseIsotopePatternGenerator(3).run(EmpiricalFormula("C34H53N7O15"));
  d.normalizeToMax();
  EXPECT_NEAR(d[0].getIntensity(), 1.0, 1e-12);
  EXPECT_NEAR(d[1].getIntensity(), 0.40512, 2e-5);
  EXPECT_NEAR(d[2].getIntensity(), 0.11085, 2e-5);
  EXPECT_NEAR(d[0].getMZ(), 799.359964, 1e-5);
  // Sulfur's 34S shows in M+2 and shifts its mass below two 13C spacings.
  const IsotopeDistribution s = CoarseIsotopePatternGenerator(3).run(EmpiricalFormula("C10H20S2"));
  EXPECT_LT(s[2].getMZ() - s[0].getMZ(), 2 * 1.0033548);

  // Averagine: at 3000 Da the M+1 peak is taller than the monoisotopic one.
  const IsotopeDistribution a = CoarseIsotopePatternGenerator(5).estimateFromPeptideWeight(3000.0);
  EXPECT_NEAR(a.averageMass(), 3000.0, 3.0);
  EXPECT_GT(a[1].getIntensity(), a[0].getIntensity());
  EXPECT_NEAR(CoarseIsotopePatternGenerator::averagineFormula(1000.0).getAverageWeight(), 1000.0, 1.0);
  EXPECT_THROW(CoarseIsotopePatternGenerator().run(EmpiricalFormula("C-1")), Exception::IllegalArgument);
}

// The table holds the generator's pattern of each bin's middle mass; past its masses or its
// isotopes it makes the pattern on the spot, and small masses take that of 100 Da.
TEST(AveragineTable, BinsHoldTheGeneratorsPatterns)
{
  const AveragineTable table(3000.0, 10.0, 5);
  const auto generated = [](double mass, unsigned isotopes) {
    std::vector<double> values;
    for (const auto& peak : CoarseIsotopePatternGenerator(isotopes).estimateFromPeptideWeight(mass)) values.push_back(peak.getIntensity());
    return values;
  };
  EXPECT_EQ(table.pattern(1800.0), generated(1805.0, 5));
  EXPECT_EQ(table.pattern(1809.9), generated(1805.0, 5));
  EXPECT_EQ(table.pattern(20.0), generated(100.0, 5));
  const std::vector<double> middle = generated(1805.0, 5);
  EXPECT_EQ(table.isotopes(1800.0, 3), std::vector<double>(middle.begin(), middle.begin() + 3));
  EXPECT_EQ(table.isotopes(9000.0, 4), generated(9000.0, 4));
  EXPECT_EQ(table.isotopes(1800.0, 7), generated(1800.0, 7));
  // Within a bin the pattern moves little: M+1 / M+0 within 1%.
  const std::vector<double> exact = generated(1800.0, 5);
  EXPECT_NEAR(table.pattern(1800.0)[1] / table.pattern(1800.0)[0], exact[1] / exact[0], 0.01 * exact[1] / exact[0]);
}
