// The decoy affix that the tool keeps across its inputs.
#include "ProbeTool.h"

#include <gtest/gtest.h>

using namespace Zelvor;
using ZelvorTest::ProbeTool;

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
