// "true"/"false" settings read as booleans; other texts and missing keys are errors, not "false".
#include <zelvor/base/ParamFlag.h>

#include <zelvor/base/Exception.h>

#include <gtest/gtest.h>

using namespace Zelvor;

TEST(ParamFlag, ReadsTrueAndFalseOnly)
{
  Param p;
  p.setValue("yes", "true");
  p.setValue("no", "false");
  p.setValue("word", "yes");
  p.setValue("upper", "TRUE");
  p.setValue("number", 1);
  EXPECT_TRUE(getFlag(p, "yes"));
  EXPECT_FALSE(getFlag(p, "no"));
  for (const char* key : {"word", "upper", "number"})
    EXPECT_THROW(getFlag(p, key), Exception::InvalidParameter) << key;
  EXPECT_THROW(getFlag(p, "missing"), Exception::ElementNotFound);
  EXPECT_TRUE(p.unreadKeys().empty()); // read marks are set as by getValue
}
