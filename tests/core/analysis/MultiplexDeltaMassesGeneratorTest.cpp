// Label database and mass patterns of MS1-labelled experiments.
#include <zelvor/analysis/featurefinding/MultiplexDeltaMassesGenerator.h>
#include <zelvor/base/Exception.h>
#include <zelvor/chemistry/ModificationsDB.h>

#include <gtest/gtest.h>

using namespace Zelvor;

namespace
{
  // The per-channel mass shifts of one pattern, in channel order.
  std::vector<double> shifts(const MultiplexDeltaMasses& pattern)
  {
    std::vector<double> result;
    for (const auto& d : pattern.getDeltaMasses()) result.push_back(d.delta_mass);
    return result;
  }
} // namespace

TEST(MultiplexDeltaMassesGenerator, DatabaseAgreesWithUnimod)
{
  // Every label's Unimod name exists for its residue and carries the same mass shift.
  for (const auto& label : MultiplexDeltaMassesGenerator::labelDatabase())
  {
    // Looks the label up on K when it applies to lysine, otherwise on its first listed site.
    const char residue = label.sites.find('K') != std::string::npos ? 'K' : label.sites.front();
    const ResidueModification* mod = ModificationsDB::getInstance()->findModification(label.long_name, residue);
    ASSERT_NE(mod, nullptr) << label.short_name << " " << label.long_name;
    // The database mass must agree with Unimod to 1e-4 Da.
    EXPECT_NEAR(mod->getDiffMonoMass(), label.delta_mass, 1e-4) << label.short_name;
    // Deuterium count from the Unimod composition.
    EXPECT_EQ(static_cast<long>(label.deuterium), mod->getDiffFormula().getNumberOf("(2)H"))
      << label.short_name << " " << mod->getDiffFormula().toString();
  }
}

TEST(MultiplexDeltaMassesGenerator, SilacDuplexPatterns)
{
  // With a second argument of 0, each pattern has one labelled residue, as the comment below
  // states.
  const MultiplexDeltaMassesGenerator generator("[][Lys8,Arg10]", 0, {});
  ASSERT_EQ(generator.getSamplesLabelsList().size(), 2u);
  EXPECT_EQ(generator.getSamplesLabelsList()[0], std::vector<std::string>{"no_label"});
  EXPECT_EQ(generator.getSamplesLabelsList()[1], (std::vector<std::string>{"Lys8", "Arg10"}));
  // One labelled residue: K or R.
  const auto& patterns = generator.getDeltaMassesList();
  // One pattern for a single K and one for a single R.
  ASSERT_EQ(patterns.size(), 2u);
  EXPECT_NEAR(shifts(patterns[0])[1], 8.0141988132, 1e-9);
  EXPECT_EQ(patterns[0].getDeltaMasses()[1].label_set, MultiplexDeltaMasses::LabelSet{"Lys8"});
  // Channel 0 of every pattern is unlabelled, with shift 0 as the reference.
  EXPECT_EQ(patterns[0].getDeltaMasses()[0].label_set, MultiplexDeltaMasses::LabelSet{"no_label"});
  EXPECT_NEAR(shifts(patterns[1])[1], 10.0082686, 1e-9);

  // Two labelled residues: KK, KR, RR as well.
  const MultiplexDeltaMassesGenerator two("[][Lys8,Arg10]", 1, {});
  // The 2 single-residue patterns plus KK, KR and RR give 5. The last one is RR, so its shift is
  // twice the Arg10 mass.
  ASSERT_EQ(two.getDeltaMassesList().size(), 5u);
  EXPECT_NEAR(shifts(two.getDeltaMassesList().back())[1], 2 * 10.0082686, 1e-9);
  EXPECT_EQ(two.getDeltaMassesList().back().getDeltaMasses()[1].label_set, (MultiplexDeltaMasses::LabelSet{"Arg10", "Arg10"}));
}

TEST(MultiplexDeltaMassesGenerator, TriplexAndChemicalLabels)
{
  const MultiplexDeltaMassesGenerator triplex("[][Lys4,Arg6][Lys8,Arg10]", 0, {});
  for (const auto& pattern : triplex.getDeltaMassesList())
  {
    const auto s = shifts(pattern);
    // Three channels in each pattern, with shifts rising strictly from channel to channel.
    ASSERT_EQ(s.size(), 3u);
    EXPECT_LT(s[0], s[1]);
    EXPECT_LT(s[1], s[2]);
  }
  // Dimethyl: N-terminus always, plus 0 or 1 lysine with max 0; shifts relative to the first channel.
  const MultiplexDeltaMassesGenerator dimethyl("[Dimethyl0][Dimethyl4][Dimethyl8]", 0, {});
  const auto& patterns = dimethyl.getDeltaMassesList();
  // Two patterns: N-terminus alone, and N-terminus plus one lysine.
  ASSERT_EQ(patterns.size(), 2u);
  // Shifts are measured from Dimethyl0 (28.0313). One labelled site gives 32.056407 − 28.0313 for
  // Dimethyl4.
  EXPECT_NEAR(shifts(patterns[0])[1], 32.056407 - 28.0313, 1e-9);
  // Two labelled sites double the Dimethyl8 difference, and the label set lists Dimethyl8 twice.
  EXPECT_NEAR(shifts(patterns[1])[2], 2 * (36.07567 - 28.0313), 1e-9);
  EXPECT_EQ(patterns[1].getDeltaMasses()[2].label_set, (MultiplexDeltaMasses::LabelSet{"Dimethyl8", "Dimethyl8"}));
  EXPECT_TRUE(MultiplexDeltaMassesGenerator::isChemicalLabel("Dimethyl4"));
  EXPECT_FALSE(MultiplexDeltaMassesGenerator::isChemicalLabel("Lys4"));
  EXPECT_EQ(dimethyl.getDeuteriumCount("Dimethyl8"), 6u);
  EXPECT_EQ(dimethyl.getDeuteriumCount("Lys8"), 0u);
  EXPECT_EQ(dimethyl.getLabelLong("Dimethyl8"), "Dimethyl:2H(6)13C(2)");
  EXPECT_EQ(dimethyl.getLabelLong("no_label"), "");
  // The short name depends on the residue: the same Unimod name gives Arg6 on R and Lys6 on K.
  EXPECT_EQ(dimethyl.getLabelShort("Label:13C(6)", 'R'), "Arg6");
  EXPECT_EQ(dimethyl.getLabelShort("Label:13C(6)", 'K'), "Lys6");
}

TEST(MultiplexDeltaMassesGenerator, MassOverridesAndErrors)
{
  // An override for an unknown label name is expected not to stop construction; the Lys8 override
  // replaces its mass.
  const MultiplexDeltaMassesGenerator custom("[][Lys8]", 0, {{"Lys8", 8.5}, {"NotALabel", 1.0}});
  EXPECT_DOUBLE_EQ(shifts(custom.getDeltaMassesList().front())[1], 8.5);
  EXPECT_DOUBLE_EQ(custom.getLabelMass("Lys8"), 8.5);

  // Each string must throw: empty input, an unknown label, an unclosed bracket, an empty item, a
  // missing bracket, nesting, a repeated label and two lysine labels in one channel.
  for (const char* bad : {"", "[][Lys9]", "[][Lys8", "[][Lys8,]", "Lys8", "[[Lys8]]", "[][Lys8,Lys8]", "[][Lys6,Lys8]"})
  {
    EXPECT_THROW(MultiplexDeltaMassesGenerator(bad, 0, {}), Exception::InvalidParameter) << bad;
  }
  EXPECT_THROW(MultiplexDeltaMassesGenerator("[][Lys8]", -1, {}), Exception::InvalidParameter);
  // A single channel parses; the tool rejects it.
  EXPECT_EQ(MultiplexDeltaMassesGenerator("[]", 0, {}).getSamplesLabelsList().size(), 1u);
  // A single channel gives no delta-mass patterns at all.
  EXPECT_TRUE(MultiplexDeltaMassesGenerator("[]", 0, {}).getDeltaMassesList().empty());
}
