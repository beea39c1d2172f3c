// The decoy affix that the workflow keeps across its inputs.
#include "LabeledWorkflowOptions.h"

#include <gtest/gtest.h>

using namespace Zelvor;

TEST(LabeledQuantWorkflow, DecoyAffixKeepsTheFirst)
{
  LabeledQuantWorkflow workflow(ZelvorTest::workflowOptions());
  workflow.recordDecoyAffix("REV_", true, false, "a.idXML");
  EXPECT_FALSE(workflow.decoyAffixKnown());
  workflow.recordDecoyAffix("DECOY_", true, true, "a.idXML");
  workflow.recordDecoyAffix("_rev", false, true, "b.idXML");
  EXPECT_TRUE(workflow.decoyAffixKnown());
  EXPECT_EQ(workflow.decoyAffix(), "DECOY_");
  EXPECT_TRUE(workflow.decoyAffixIsPrefix());
}
