/*
 * Tests protease digestion of plain protein strings and of modified sequences, the enzyme
 * database, and residue masses. The local helper peptides copies the string views from
 * digestUnmodified into owned strings, so whole peptide lists can be compared with EXPECT_EQ. Each
 * digestion object is built from an enzyme name, a missed-cleavage count and a specificity, and
 * some tests change these through setters between calls on the same object. The two pyteomics
 * tests write their results as TSV into a scratch directory and pass only when the Python check
 * script exits with 0.
 */
#include <zelvor/base/Exception.h>
#include <zelvor/chemistry/AASequence.h>
#include <zelvor/chemistry/ProteaseDB.h>
#include <zelvor/chemistry/ProteaseDigestion.h>
#include <zelvor/format/fasta/FASTAFile.h>

#include <TestSupport.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

using namespace Zelvor;

namespace
{
  // The bounds are passed on unchanged. The table relies on a max_length of 0 meaning no upper
  // bound, since the "no cleavage" row expects the whole 20-residue protein back.
  std::vector<std::string> peptides(const ProteaseDigestion& digestion, const std::string& protein, std::size_t min_length = 1,
                                    std::size_t max_length = 0)
  {
    std::vector<std::string_view> views;
    digestion.digestUnmodified(protein, views, min_length, max_length);
    // This copy must happen before returning: callers often pass a const char*, so protein is a
    // temporary that dies at the end of their statement, and views into it would then dangle.
    std::vector<std::string> result(views.begin(), views.end());
    return result;
  }
} // namespace

TEST(ProteaseDigestion, DigestionTable)
{
  // For SPEC_FULL rows, expected must be in the exact output order; rows with other specificities
  // are compared as sorted lists.
  struct Case
  {
    const char* enzyme;
    std::size_t missed;
    ProteaseDigestion::Specificity spec;
    std::size_t min_length, max_length;
    const char* protein;
    std::vector<std::string> expected; // in output order
  };
  using PD = ProteaseDigestion;
  // In p, Trypsin sites follow the K at residue 8 and the R at residue 17. The K at residue 12 is
  // followed by P, so plain Trypsin gives PEPTIDEK, AAAKPLLLR and GGG.
  const std::string p = "PEPTIDEKAAAKPLLLRGGG";
  // Output with missed cleavages is grouped by start and grows one site at a time: with 1 missed
  // cleavage, PEPTIDEK is followed by PEPTIDEKAAAKPLLLR before AAAKPLLLR comes. In the 4 to 9 row,
  // the 17- and 12-residue joins and the 3-residue GGG drop out. For ACDKEFG the full products are
  // ACDK and EFG. The semi rows keep pieces that share one end with a full product, SPEC_NOCTERM
  // keeps only their prefixes, and SPEC_NONTERM (minimum length 2) keeps only their suffixes.
  const Case cases[] = {
    // KP rule: Trypsin does not cut K|P, Trypsin/P does.
    {"Trypsin", 0, PD::SPEC_FULL, 1, 0, p.c_str(), {"PEPTIDEK", "AAAKPLLLR", "GGG"}},
    {"Trypsin/P", 0, PD::SPEC_FULL, 1, 0, p.c_str(), {"PEPTIDEK", "AAAK", "PLLLR", "GGG"}},
    {"Trypsin", 1, PD::SPEC_FULL, 1, 0, p.c_str(), {"PEPTIDEK", "PEPTIDEKAAAKPLLLR", "AAAKPLLLR", "AAAKPLLLRGGG", "GGG"}},
    {"Trypsin", 2, PD::SPEC_FULL, 1, 0, p.c_str(),
     {"PEPTIDEK", "PEPTIDEKAAAKPLLLR", "PEPTIDEKAAAKPLLLRGGG", "AAAKPLLLR", "AAAKPLLLRGGG", "GGG"}},
    // Length limits (inclusive).
    {"Trypsin", 1, PD::SPEC_FULL, 4, 9, p.c_str(), {"PEPTIDEK", "AAAKPLLLR"}},
    {"Lys-C", 0, PD::SPEC_FULL, 1, 0, p.c_str(), {"PEPTIDEK", "AAAKPLLLRGGG"}},
    {"Lys-C/P", 0, PD::SPEC_FULL, 1, 0, p.c_str(), {"PEPTIDEK", "AAAK", "PLLLRGGG"}},
    {"Arg-C", 0, PD::SPEC_FULL, 1, 0, p.c_str(), {"PEPTIDEKAAAKPLLLR", "GGG"}},
    {"Asp-N", 0, PD::SPEC_FULL, 1, 0, p.c_str(), {"PEPTI", "DEKAAAKPLLLRGGG"}},
    {"Glu-C", 0, PD::SPEC_FULL, 1, 0, "AEEKAEGG", {"AE", "EKAE", "GG"}}, // after E, not after EE
    {"Chymotrypsin", 0, PD::SPEC_FULL, 1, 0, "AFGWPLYK", {"AF", "GWPL", "Y", "K"}},
    {"Formic_acid", 0, PD::SPEC_FULL, 1, 0, "AADAA", {"AA", "D", "AA"}},
    {"proline endopeptidase", 0, PD::SPEC_FULL, 1, 0, "AKPAAHPPA", {"AKP", "AAHPPA"}},
    {"no cleavage", 2, PD::SPEC_FULL, 1, 0, p.c_str(), {p}},
    {"Trypsin", 0, PD::SPEC_FULL, 1, 0, "KRK", {"K", "R", "K"}},
    // Semi-specific: one terminus at a site (compared as sets).
    {"Trypsin", 0, PD::SPEC_SEMI, 1, 0, "ACDKEFG", {"A", "AC", "ACD", "ACDK", "E", "EF", "EFG", "CDK", "DK", "K", "FG", "G"}},
    {"Trypsin", 0, PD::SPEC_NOCTERM, 1, 0, "ACDKEFG", {"A", "AC", "ACD", "ACDK", "E", "EF", "EFG"}},
    {"Trypsin", 0, PD::SPEC_NONTERM, 2, 0, "ACDKEFG", {"ACDK", "CDK", "DK", "EFG", "FG"}},
    // No specificity / unspecific enzyme: all substrings within the limits.
    {"Trypsin", 0, PD::SPEC_NONE, 1, 2, "ACDK", {"A", "AC", "C", "CD", "D", "DK", "K"}},
    {"unspecific cleavage", 0, PD::SPEC_FULL, 3, 0, "ACDK", {"ACD", "ACDK", "CDK"}},
  };
  for (const Case& c : cases)
  {
    // Names the failing row, since every EXPECT in this loop reports the same source location.
    SCOPED_TRACE(std::string(c.enzyme) + " mc " + std::to_string(c.missed) + " on " + c.protein);
    const ProteaseDigestion digestion(c.enzyme, c.missed, c.spec);
    std::vector<std::string> found = peptides(digestion, c.protein, c.min_length, c.max_length);
    std::vector<std::string> expected = c.expected;
    // For partial specificities only the content is checked; the order in which peptides are
    // produced is left open.
    if (c.spec != PD::SPEC_FULL)
    {
      std::sort(found.begin(), found.end());
      std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(found, expected);
  }
  // An empty protein yields no peptide at all, not one empty peptide.
  EXPECT_TRUE(peptides(ProteaseDigestion(), "").empty());
}

TEST(ProteaseDigestion, DiscardedCountAndModifiedProteins)
{
  ProteaseDigestion digestion("Trypsin", 1);
  std::vector<AASequence> out;
  // 5 products: GGG shorter than 8, PEPTIDEKAAAKPLLLR longer than 12.
  EXPECT_EQ(digestion.digest(AASequence::fromString("PEPTIDEKAAAKPLLLRGGG"), out, 8, 12), 2u);
  // Kept peptides stay in digestion order, so the 12-residue AAAKPLLLRGGG comes after PEPTIDEK and
  // AAAKPLLLR.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[2].toString(), "AAAKPLLLRGGG");
  // Cleared so that the next size check counts only the second digest's peptides, whether digest
  // appends to out or replaces it.
  out.clear();
  // Modifications stay on their residues; terminal ones on the first and last peptide only.
  digestion.setMissedCleavages(0);
  // With no missed cleavages the only internal site is the one after K. Exactly two peptides come
  // out, and each terminal modification lands on one of them.
  digestion.digest(AASequence::fromString(".(Acetyl)PEPM(Oxidation)KAAC(Carbamidomethyl)R.(Amidated)"), out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].toString(), ".(Acetyl)PEPM(Oxidation)K");
  EXPECT_EQ(out[1].toString(), "AAC(Carbamidomethyl)R.(Amidated)");
}

TEST(ProteaseDigestion, ValidProductsAndMissedCleavages)
{
  ProteaseDigestion digestion("Trypsin", 1);
  const std::string protein = "MPEPTIDEKAAAKPLLLRGGGKR";
  // The arguments are the protein, the start index and the length. When the fourth flag is true,
  // missed cleavages are ignored. The fifth flag, as set below, accepts a start right after the
  // initiator M.
  EXPECT_TRUE(digestion.isValidProduct(protein, 0, 9));            // MPEPTIDEK
  EXPECT_FALSE(digestion.isValidProduct(protein, 1, 8));           // PEPTIDEK after the initiator M
  EXPECT_TRUE(digestion.isValidProduct(protein, 1, 8, true, true)); // ... allowed with M clipping
  EXPECT_FALSE(digestion.isValidProduct(protein, 9, 4));           // AAAK: K|P is no site
  EXPECT_TRUE(digestion.isValidProduct(protein, 9, 9));            // AAAKPLLLR
  // Indices 0 to 17 hold MPEPTIDEKAAAKPLLLR. The site after the K at index 8 is the single missed
  // cleavage, which is within the limit of 1, because K|P counts as none.
  EXPECT_TRUE(digestion.isValidProduct(protein, 0, 18, false));    // one missed cleavage (K|P is none)
  // Length 22 ends at the K at index 21 and spans the sites after index 8 and after the R at index
  // 17, which makes two missed cleavages.
  EXPECT_TRUE(digestion.isValidProduct(protein, 0, 22, true));     // two missed cleavages, ignored
  EXPECT_FALSE(digestion.isValidProduct(protein, 0, 22, false));   // ... counted
  // Index 22 is the final R. It follows the K at index 21, which is a site, and it ends at the
  // protein's end.
  EXPECT_TRUE(digestion.isValidProduct(protein, 22, 1));           // R at the protein end
  // Start 20 plus length 5 is 25, which is past the 23 residues.
  EXPECT_FALSE(digestion.isValidProduct(protein, 20, 5));          // beyond the end
  digestion.setSpecificity(ProteaseDigestion::SPEC_SEMI);
  EXPECT_TRUE(digestion.isValidProduct(protein, 1, 8));            // the C-terminus is a site
  // PEP neither starts nor ends at a site, so even semi specificity rejects it.
  EXPECT_FALSE(digestion.isValidProduct(protein, 1, 3));
  // The K before A is a site. K|P is not one, and the final R ends the sequence rather than lying
  // inside it.
  EXPECT_EQ(digestion.countInternalCleavageSites("PEPTIDEKAAAKPLLLR"), 1u);
  EXPECT_EQ(ProteaseDigestion::getSpecificityByName("semi"), ProteaseDigestion::SPEC_SEMI);
  // An unknown specificity name throws instead of falling back to a default.
  EXPECT_THROW(ProteaseDigestion::getSpecificityByName("partial"), Exception::InvalidValue);
}

TEST(ProteaseDB, NamesSynonymsAndAccessions)
{
  const ProteaseDB* db = ProteaseDB::getInstance();
  // Lookup accepts another letter case, an accession and a synonym, and each returns the canonical
  // name.
  EXPECT_EQ(db->getEnzyme("trypsin")->getName(), "Trypsin");
  EXPECT_EQ(db->getEnzyme("MS:1001251")->getName(), "Trypsin");
  // The cut is a zero-width match: preceded by K or R and not followed by P.
  EXPECT_EQ(db->getEnzyme("Trypsin")->getRegEx(), "(?<=[KR])(?!P)");
  EXPECT_EQ(db->getEnzyme("glutamyl endopeptidase")->getName(), "Glu-C");
  EXPECT_THROW(db->getEnzyme("Pepsin Z"), Exception::ElementNotFound);
  const auto names = db->getAllNames();
  // Trypsin must come first; the other names only need to be present somewhere in the list.
  EXPECT_EQ(names.front(), "Trypsin");
  for (const char* name : {"Trypsin/P", "Lys-C", "Lys-C/P", "Arg-C", "Asp-N", "Glu-C", "Chymotrypsin", "no cleavage",
                           "unspecific cleavage"})
  {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  // An unclosed character class is refused when the Protease is built, not at its first use.
  EXPECT_THROW(Protease("broken", "(?<=[KR"), Exception::ParseError);
}

// Digests the real yeast database with several rules and compares every protein's peptide set
// with pyteomics (its own FASTA reader and regular-expression cleavage).
TEST(ProteaseDigestion, AgreesWithPyteomicsOnYeastDatabase)
{
  ZELVOR_REQUIRE_SHARED_DATA(fasta, "dda_yeast/smalldb.fasta");
  ZelvorTest::ScratchDir dir;
  // One row per configuration and protein: regex, missed cleavages, length limits, semi flag,
  // identifier and the comma-separated peptides.
  std::ostringstream tsv;
  struct Config
  {
    const char* enzyme;
    std::size_t missed, min_length, max_length;
    bool semi;
  };
  const Config configs[] = {{"Trypsin", 2, 7, 40, false}, {"Trypsin/P", 1, 6, 30, false}, {"Lys-C", 1, 1, 50, false},
                            {"Asp-N", 0, 5, 40, false},   {"Glu-C", 1, 5, 40, false},     {"Chymotrypsin", 1, 6, 30, false},
                            {"Trypsin", 1, 7, 10000, true}};
  // (The reference makes semi-specific products only from full products within the length limits,
  // hence no upper limit for the semi-specific case.)
  std::vector<FASTAEntry> proteins;
  FASTAFile::load(fasta.string(), proteins);
  ASSERT_FALSE(proteins.empty());
  for (const Config& config : configs)
  {
    const ProteaseDigestion digestion(config.enzyme, config.missed,
                                      config.semi ? ProteaseDigestion::SPEC_SEMI : ProteaseDigestion::SPEC_FULL);
    for (const FASTAEntry& protein : proteins)
    {
      std::vector<std::string> found = peptides(digestion, protein.sequence, config.min_length, config.max_length);
      std::sort(found.begin(), found.end());
      // Sorting and removing duplicates turns each protein's output into a set; otherwise a
      // peptide that occurs twice in one protein would be listed twice.
      found.erase(std::unique(found.begin(), found.end()), found.end());
      // The regex is written instead of the enzyme name, so the reference cleaves with the very
      // same expression.
      tsv << digestion.getEnzyme()->getRegEx() << '\t' << config.missed << '\t' << config.min_length << '\t'
          << config.max_length << '\t' << (config.semi ? 1 : 0) << '\t' << protein.identifier << '\t';
      for (std::size_t i = 0; i < found.size(); ++i)
      {
        tsv << (i ? "," : "") << found[i];
      }
      tsv << '\n';
    }
  }
  ZelvorTest::writeFile(dir / "ours.tsv", tsv.str());
  // The script reads the FASTA file itself. Its output is printed only when it exits with a
  // non-zero code.
  const auto result = ZelvorTest::runPythonCheck("check_digestion.py", {fasta.string(), (dir / "ours.tsv").string()});
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
}

// Peptide and fragment m/z of random peptides against pyteomics.
TEST(AASequence, MassesAgreeWithPyteomics)
{
  ZelvorTest::ScratchDir dir;
  // A fixed seed makes the 200 peptides the same on every run.
  std::mt19937 rng(20261214);
  const std::string residues = "ACDEFGHIKLMNPQRSTVWY";
  std::ostringstream tsv;
  // Once std::fixed is set below it stays set, so every mass is printed with 10 digits after the
  // point.
  tsv.precision(10);
  for (int n = 0; n < 200; ++n)
  {
    std::string text;
    // Lengths run from 2 to 31, so a split into two non-empty parts always exists.
    const int length = 2 + static_cast<int>(rng() % 30);
    for (int i = 0; i < length; ++i)
    {
      text += residues[rng() % residues.size()];
    }
    const AASequence seq = AASequence::fromString(text);
    const int charge = 1 + static_cast<int>(rng() % 4);
    // Charge 0 with ion type M marks the neutral monoisotopic mass. The next row holds the m/z at
    // a random charge from 1 to 4.
    tsv << text << "\tM\t0\t" << std::fixed << seq.getMonoWeight() << '\n';
    tsv << text << "\tM\t" << charge << '\t' << seq.getMZ(charge) << '\n';
    // cut runs from 1 to size-1; for a 2-residue peptide it is always 1.
    const std::size_t cut = 1 + rng() % (seq.size() - 1);
    const AASequence prefix = seq.getPrefix(cut), suffix = seq.getSuffix(seq.size() - cut);
    const std::pair<char, Residue::ResidueType> ions[] = {{'a', Residue::AIon}, {'b', Residue::BIon}, {'c', Residue::CIon},
                                                          {'x', Residue::XIon}, {'y', Residue::YIon}, {'z', Residue::ZIon}};
    for (const auto& [name, type] : ions)
    {
      // a, b and c ions are computed on the N-terminal prefix, and x, y and z on the C-terminal
      // suffix. The character comparison works because 'a' < 'b' < 'c' < 'x'.
      const AASequence& fragment = (name <= 'c') ? prefix : suffix;
      tsv << fragment.toUnmodifiedString() << '\t' << name << '\t' << charge << '\t' << fragment.getMZ(charge, type) << '\n';
    }
  }
  ZelvorTest::writeFile(dir / "masses.tsv", tsv.str());
  const auto result = ZelvorTest::runPythonCheck("check_peptide_masses.py", {(dir / "masses.tsv").string()});
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
}
