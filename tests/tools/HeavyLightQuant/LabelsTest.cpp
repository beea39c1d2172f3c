// Channel tables from '-labels' and label recognition in peptide hits.
#include "ProbeTool.h"

#include <zelvor/chemistry/ModificationsDB.h>

#include <gtest/gtest.h>

using namespace Zelvor;
using ZelvorTest::ProbeTool;

// With no options the tool uses its default duplex labels '[][Lys8,Arg10]'.
TEST(HeavyLightQuantLabels, DefaultDuplexTables)
{
  ProbeTool tool;
  bool ran = false;
  // main_ calls body after initLabels_, and only if body is set; the ran flag proves that it was
  // called.
  tool.body = [&](ProbeTool& t) {
    ran = true;
    EXPECT_EQ(t.channel_count_, 2u);
    EXPECT_EQ(t.channel_labels_, (std::vector<std::string>{"no_label", "Lys8Arg10"}));
    EXPECT_EQ(t.channel_descriptions_, (std::vector<std::string>{"unlabeled", "Label:13C(6)15N(2), Label:13C(6)15N(4)"}));
    EXPECT_EQ(t.label_long_names_,
              (std::vector<std::pair<std::string, std::string>>{{"Lys8", "Label:13C(6)15N(2)"}, {"Arg10", "Label:13C(6)15N(4)"}}));
    EXPECT_TRUE(t.deuterium_labels_.empty());
    // Channel numbers start at 1 and 0 means no channel fits: an empty set gives 1, Lys8 lies
    // inside Lys8Arg10 and gives 2, and Lys4 belongs to no channel, so {Lys8, Lys4} gives 0.
    EXPECT_EQ(t.channelOfLabels_({}), 1u);
    EXPECT_EQ(t.channelOfLabels_({"Lys8"}), 2u);
    EXPECT_EQ(t.channelOfLabels_({"Lys8", "Arg10"}), 2u);
    EXPECT_EQ(t.channelOfLabels_({"Lys8", "Lys4"}), 0u);

    // The label on the C-terminal lysine goes; the sequence is kept as meta value.
    PeptideHit hit(0.01, 1, 2, AASequence::fromString("PEPM(Oxidation)TIDEK(Label:13C(6)15N(2))"));
    // unlabeledSequence_ returns a changed copy, while stripLabels_ below changes the hit itself
    // and records the labeled sequence, the removed labels and the channel as meta values.
    const AASequence unlabeled = t.unlabeledSequence_(hit);
    EXPECT_EQ(unlabeled.toString(), "PEPM(Oxidation)TIDEK");
    EXPECT_EQ(hit.getSequence().toString(), "PEPM(Oxidation)TIDEK(Label:13C(6)15N(2))"); // unchanged by the copy
    t.stripLabels_(hit);
    EXPECT_EQ(hit.getSequence().toString(), "PEPM(Oxidation)TIDEK");
    EXPECT_EQ(hit.getMetaValue("MS1Label:labeled_sequence").toString(), "PEPM(Oxidation)TIDEK(Label:13C(6)15N(2))");
    EXPECT_EQ(hit.getMetaValue("MS1Label:removed_labels").toString(), "Lys8");
    EXPECT_EQ(static_cast<int>(hit.getMetaValue("MS1Label:channel")), 2);

    // A hit with no label is recorded as "none" and channel 1.
    PeptideHit light(0.01, 1, 2, AASequence::fromString("PEPTIDER"));
    t.stripLabels_(light);
    EXPECT_EQ(light.getMetaValue("MS1Label:removed_labels").toString(), "none");
    EXPECT_EQ(static_cast<int>(light.getMetaValue("MS1Label:channel")), 1);

    // A name in two channels' sets fits no single channel.
    t.channel_label_sets_ = {{"no_label"}, {"Lys8"}, {"Lys8", "Arg10"}};
    EXPECT_EQ(t.channelOfLabels_({"Lys8"}), 0u);
    EXPECT_EQ(t.channelOfLabels_({"Arg10"}), 3u);
  };
  // run returns 0 because main_ returns SUCCESS whatever the body checks.
  EXPECT_EQ(tool.run({}), 0);
  EXPECT_TRUE(ran);
}

TEST(HeavyLightQuantLabels, SharedLongNamesAndDeuterium)
{
  ProbeTool tool;
  bool ran = false;
  tool.body = [&](ProbeTool& t) {
    ran = true;
    EXPECT_EQ(t.channel_labels_, (std::vector<std::string>{"no_label", "Lys6Arg6", "Lys8Arg10"}));
    // Lys6 and Arg6 are one Unimod modification on two residues.
    EXPECT_EQ(t.long_to_short_labels_.at("Label:13C(6)"), (std::vector<std::string>{"Lys6", "Arg6"}));
    const ResidueModification* mod = ModificationsDB::getInstance()->getModification("Label:13C(6)", 'R');
    EXPECT_EQ(t.shortLabelOf_(*mod, 'R'), "Arg6");
    EXPECT_EQ(t.shortLabelOf_(*mod, 'K'), "Lys6");
    // With no residue given, the first short name of the list, Lys6, is returned.
    EXPECT_EQ(t.shortLabelOf_(*mod, '\0'), "Lys6");
    const ResidueModification* oxidation = ModificationsDB::getInstance()->getModification("Oxidation", 'M');
    // A modification that is not a configured label gives an empty short name.
    EXPECT_EQ(t.shortLabelOf_(*oxidation, 'M'), "");
    PeptideHit hit(0.01, 1, 2, AASequence::fromString("AK(Label:13C(6))R(Label:13C(6))"));
    t.stripLabels_(hit);
    // The removed labels are joined by commas in sequence order.
    EXPECT_EQ(hit.getMetaValue("MS1Label:removed_labels").toString(), "Lys6,Arg6");
    EXPECT_EQ(static_cast<int>(hit.getMetaValue("MS1Label:channel")), 2);
  };
  EXPECT_EQ(tool.run({"-labels", "[][Lys6,Arg6][Lys8,Arg10]"}), 0);
  EXPECT_TRUE(ran);

  // Only two of the three dimethyl channels count as deuterium labels, and their enrichment comes
  // from the chemical option.
  ProbeTool deuterated;
  deuterated.body = [&](ProbeTool& t) {
    ASSERT_EQ(t.deuterium_labels_.size(), 2u);
    EXPECT_EQ(t.deuterium_labels_.at("Dimethyl4").count, 4u);
    EXPECT_DOUBLE_EQ(t.deuterium_labels_.at("Dimethyl4").enrichment, 0.9);
    EXPECT_EQ(t.deuterium_labels_.at("Dimethyl8").count, 6u);
    EXPECT_EQ(t.channel_descriptions_[0], "Dimethyl");
  };
  EXPECT_EQ(deuterated.run({"-labels", "[Dimethyl0][Dimethyl4][Dimethyl8]", "-algorithm:deuterium_enrichment_chemical", "0.9"}), 0);

  // SILAC deuterium labels take their enrichment from a separate option.
  ProbeTool silac;
  silac.body = [&](ProbeTool& t) {
    EXPECT_EQ(t.deuterium_labels_.at("Lys4").count, 4u);
    EXPECT_DOUBLE_EQ(t.deuterium_labels_.at("Lys4").enrichment, 0.8);
  };
  EXPECT_EQ(silac.run({"-labels", "[][Lys4,Arg6][Lys8,Arg10]", "-algorithm:deuterium_enrichment_silac", "0.8"}), 0);
}

// While the third argument is false the affix stays unknown; once "DECOY_" is taken as a prefix,
// the later "_rev" from another file replaces neither the affix nor the prefix flag.
TEST(HeavyLightQuantLabels, DecoyAffixKeepsTheFirst)
{
  ProbeTool tool;
  tool.body = [&](ProbeTool& t) {
    t.checkDecoyAffix_("REV_", true, false, "a.idXML");
    EXPECT_FALSE(t.decoy_affix_known_);
    t.checkDecoyAffix_("DECOY_", true, true, "a.idXML");
    t.checkDecoyAffix_("_rev", false, true, "b.idXML");
    EXPECT_TRUE(t.decoy_affix_known_);
    EXPECT_EQ(t.decoy_affix_, "DECOY_");
    EXPECT_TRUE(t.decoy_affix_is_prefix_);
  };
  EXPECT_EQ(tool.run({}), 0);
}
