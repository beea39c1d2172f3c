/*
 * Tests DataProcessing: the fixed numbers of its processing actions, name conversion in both
 * directions for every action below SIZE_OF_PROCESSINGACTION, and a record of one run holding
 * software, actions, completion time and meta values. The equality checks show that changing the
 * actions, the software version or the meta values each makes a copy differ.
 */
#include <zelvor/base/Exception.h>
#include <zelvor/kernel/DataProcessing.h>

#include <gtest/gtest.h>

#include <memory>

using namespace Zelvor;

TEST(DataProcessing, ActionNumbersAndNames)
{
  // These numbers cross between programs.
  EXPECT_EQ(static_cast<int>(DataProcessing::SMOOTHING), 3);
  EXPECT_EQ(static_cast<int>(DataProcessing::PEAK_PICKING), 7);
  EXPECT_EQ(static_cast<int>(DataProcessing::ALIGNMENT), 8);
  EXPECT_EQ(static_cast<int>(DataProcessing::QUANTITATION), 12);
  // Every action below the SIZE_OF_PROCESSINGACTION sentinel must come back unchanged through
  // actionName and then actionFromName.
  for (int i = 0; i < DataProcessing::SIZE_OF_PROCESSINGACTION; ++i)
  {
    const auto action = static_cast<DataProcessing::ProcessingAction>(i);
    EXPECT_EQ(DataProcessing::actionFromName(DataProcessing::actionName(action)), action) << i;
  }
  EXPECT_STREQ(DataProcessing::actionName(DataProcessing::PEAK_PICKING), "PEAK_PICKING");
  // A lower-case name with spaces is not accepted and throws ElementNotFound.
  EXPECT_THROW(DataProcessing::actionFromName("peak picking"), Exception::ElementNotFound);
}

TEST(DataProcessing, RecordOfARun)
{
  // The record a tool attaches to its outputs in test mode.
  DataProcessing record;
  record.getSoftware().setName("HillTraceDetector");
  record.getSoftware().setVersion("version_string");
  record.setProcessingActions({DataProcessing::QUANTITATION});
  // fromString and toString share one text form, so the time reads back exactly as written.
  record.setCompletionTime(DateTime::fromString("1999-12-31 23:59:59"));
  record.setMetaValue("parameter: mode", DataValue("test_mode"));

  EXPECT_EQ(record.getSoftware().getName(), "HillTraceDetector");
  EXPECT_EQ(record.getCompletionTime().toString(), "1999-12-31 23:59:59");
  EXPECT_EQ(record.getMetaValue("parameter: mode").toString(), "test_mode");
  // The actions form a set, and count gives 1 for the one that was stored.
  EXPECT_EQ(record.getProcessingActions().count(DataProcessing::QUANTITATION), 1u);

  // One shared copy can be attached to many spectra; copies compare equal until changed.
  const auto shared = std::make_shared<const DataProcessing>(record);
  // Dereferencing makes a mutable copy, leaving the shared record untouched by the changes below.
  DataProcessing copy = *shared;
  EXPECT_TRUE(copy == record);
  copy.getProcessingActions().insert(DataProcessing::PEAK_PICKING);
  EXPECT_FALSE(copy == record);
  copy = record;
  copy.getSoftware().setVersion("0.1.0");
  EXPECT_FALSE(copy == record);
  copy = record;
  copy.setMetaValue("parameter: in", DataValue("a.mzML"));
  EXPECT_FALSE(copy == record);
  // A default record has a null completion time.
  EXPECT_TRUE(DataProcessing().getCompletionTime().isNull());
}
