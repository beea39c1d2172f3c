// Channel tables from a label text and label recognition in peptide hits.
#include <zelvor/analysis/quantitation/labeled/LabelChannelTable.h>

#include <zelvor/chemistry/ModificationsDB.h>
#include <zelvor/chemistry/ResidueModification.h>

#include <gtest/gtest.h>

using namespace Zelvor;

TEST(LabelChannelTable, DefaultDuplexTables)
{
  {
    // Each bracket is one channel. Empty brackets give the unlabeled channel "no_label", and label
    // names in a bracket are joined into its channel label.
    const LabelChannelTable t = LabelChannelTable::withDefaultMasses("[][Lys8,Arg10]");
    EXPECT_EQ(t.channelCount(), 2u);
    EXPECT_EQ(t.channelLabels(), (std::vector<std::string>{"no_label", "Lys8Arg10"}));
    EXPECT_EQ(t.channelDescriptions(), (std::vector<std::string>{"unlabeled", "Label:13C(6)15N(2), Label:13C(6)15N(4)"}));
    EXPECT_EQ(t.labelLongNames(),
              (std::vector<std::pair<std::string, std::string>>{{"Lys8", "Label:13C(6)15N(2)"}, {"Arg10", "Label:13C(6)15N(4)"}}));
    EXPECT_TRUE(t.deuteriumLabels().empty());
    // Channels are numbered from 1, and 0 means no channel fits. The empty set gives the unlabeled
    // channel 1. Lys8 alone fits channel 2. Lys4 belongs to no channel, so Lys8 with Lys4 gives 0.
    EXPECT_EQ(t.channelOfLabels({}), 1u);
    EXPECT_EQ(t.channelOfLabels({"Lys8"}), 2u);
    EXPECT_EQ(t.channelOfLabels({"Lys8", "Arg10"}), 2u);
    EXPECT_EQ(t.channelOfLabels({"Lys8", "Lys4"}), 0u);

    // The label on the C-terminal lysine goes; the sequence is kept as meta value.
    PeptideHit hit(0.01, 1, 2, AASequence::fromString("PEPM(Oxidation)TIDEK(Label:13C(6)15N(2))"));
    // This returns a stripped copy. Only the label goes; oxidation stays.
    const AASequence unlabeled = t.unlabeledSequence(hit);
    EXPECT_EQ(unlabeled.toString(), "PEPM(Oxidation)TIDEK");
    EXPECT_EQ(hit.getSequence().toString(), "PEPM(Oxidation)TIDEK(Label:13C(6)15N(2))"); // unchanged by the copy
    // The strip changes the hit in place. It records the labeled sequence, the removed short names
    // and the channel number as meta values.
    t.stripLabels(hit);
    EXPECT_EQ(hit.getSequence().toString(), "PEPM(Oxidation)TIDEK");
    EXPECT_EQ(hit.getMetaValue("MS1Label:labeled_sequence").toString(), "PEPM(Oxidation)TIDEK(Label:13C(6)15N(2))");
    EXPECT_EQ(hit.getMetaValue("MS1Label:removed_labels").toString(), "Lys8");
    // This uses the same 1-based numbering as channelOfLabels.
    EXPECT_EQ(static_cast<int>(hit.getMetaValue("MS1Label:channel")), 2);

    PeptideHit light(0.01, 1, 2, AASequence::fromString("PEPTIDER"));
    t.stripLabels(light);
    // "none" is recorded when no label was removed. The hit still gets channel 1.
    EXPECT_EQ(light.getMetaValue("MS1Label:removed_labels").toString(), "none");
    EXPECT_EQ(static_cast<int>(light.getMetaValue("MS1Label:channel")), 1);

    // A name in two channels' sets fits no single channel.
    const std::vector<std::set<std::string>> overlapping = {{"no_label"}, {"Lys8"}, {"Lys8", "Arg10"}};
    // Lys8 is in the sets of channels 2 and 3, so it fits neither and gives 0. Arg10 is only in
    // channel 3's set.
    EXPECT_EQ(LabelChannelTable::channelOfLabels(overlapping, {"Lys8"}), 0u);
    EXPECT_EQ(LabelChannelTable::channelOfLabels(overlapping, {"Arg10"}), 3u);
  }
}

TEST(LabelChannelTable, SharedLongNamesAndDeuterium)
{
  {
    const LabelChannelTable t = LabelChannelTable::withDefaultMasses("[][Lys6,Arg6][Lys8,Arg10]");
    EXPECT_EQ(t.channelLabels(), (std::vector<std::string>{"no_label", "Lys6Arg6", "Lys8Arg10"}));
    // Lys6 and Arg6 are one Unimod modification on two residues.
    EXPECT_EQ(t.longToShortLabels().at("Label:13C(6)"), (std::vector<std::string>{"Lys6", "Arg6"}));
    const ResidueModification* mod = ModificationsDB::getInstance()->getModification("Label:13C(6)", 'R');
    // The residue picks the short name. '\0' gives Lys6, the first one listed. A modification that
    // is not a label gives an empty string.
    EXPECT_EQ(t.shortLabelOf(*mod, 'R'), "Arg6");
    EXPECT_EQ(t.shortLabelOf(*mod, 'K'), "Lys6");
    EXPECT_EQ(t.shortLabelOf(*mod, '\0'), "Lys6");
    const ResidueModification* oxidation = ModificationsDB::getInstance()->getModification("Oxidation", 'M');
    EXPECT_EQ(t.shortLabelOf(*oxidation, 'M'), "");
    PeptideHit hit(0.01, 1, 2, AASequence::fromString("AK(Label:13C(6))R(Label:13C(6))"));
    t.stripLabels(hit);
    // Removed short names are joined with commas in sequence order. Lys6 and Arg6 together fit
    // channel 2.
    EXPECT_EQ(hit.getMetaValue("MS1Label:removed_labels").toString(), "Lys6,Arg6");
    EXPECT_EQ(static_cast<int>(hit.getMetaValue("MS1Label:channel")), 2);
  }

  {
    // Only Dimethyl4 and Dimethyl8 are entered as deuterium labels, with counts 4 and 6. The 0.9
    // argument shows up as Dimethyl4's enrichment.
    const LabelChannelTable t("[Dimethyl0][Dimethyl4][Dimethyl8]", 0, LabelChannelTable::defaultLabelMasses(), 0.9, 1.0);
    ASSERT_EQ(t.deuteriumLabels().size(), 2u);
    EXPECT_EQ(t.deuteriumLabels().at("Dimethyl4").count, 4u);
    EXPECT_DOUBLE_EQ(t.deuteriumLabels().at("Dimethyl4").enrichment, 0.9);
    EXPECT_EQ(t.deuteriumLabels().at("Dimethyl8").count, 6u);
    // Channel 0 is described as "Dimethyl".
    EXPECT_EQ(t.channelDescriptions()[0], "Dimethyl");
  }

  {
    const LabelChannelTable t("[][Lys4,Arg6][Lys8,Arg10]", 0, LabelChannelTable::defaultLabelMasses(), 1.0, 0.8);
    // Lys4 is entered as a deuterium label with count 4. Here the last argument, 0.8, shows up as
    // its enrichment.
    EXPECT_EQ(t.deuteriumLabels().at("Lys4").count, 4u);
    EXPECT_DOUBLE_EQ(t.deuteriumLabels().at("Lys4").enrichment, 0.8);
  }
}
