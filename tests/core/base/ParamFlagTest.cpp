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
  p.setValue("empty", "");
  EXPECT_TRUE(getFlag(p, "yes"));
  EXPECT_FALSE(getFlag(p, "no"));
  for (const char* key : {"word", "upper", "number", "empty"})
    EXPECT_THROW(getFlag(p, key), Exception::InvalidParameter) << key;
  EXPECT_THROW(getFlag(p, "missing"), Exception::ElementNotFound);
  EXPECT_TRUE(p.unreadKeys().empty()); // read marks are set as by getValue
}

// A switch is any setting whose valid values include "true" and "false"; an empty text is no
// value of it, while an empty text leaves another choice unset.
TEST(ParamFlag, EmptyTextIsNoValueOfASwitch)
{
  struct Case
  {
    std::vector<std::string> valid;
    bool empty_is_valid;
  };
  for (const Case& c : {Case{{"true", "false"}, false}, Case{{"false", "true"}, false},
                        Case{{"true", "false", "auto"}, false}, Case{{"fast", "slow"}, true}})
  {
    EXPECT_EQ(isSwitch(c.valid), !c.empty_is_valid);
    Param p;
    p.setValue("key", c.valid.front());
    p.setValidStrings("key", c.valid);
    Param given;
    given.setValue("key", "");
    EXPECT_EQ(p.update(given, Param::UpdateOptions{.check_restrictions = true, .report = nullptr}), c.empty_is_valid)
      << c.valid.back();
  }
  EXPECT_THROW(flagValue("key", ""), Exception::InvalidParameter);
  EXPECT_TRUE(flagValue("key", "true"));
}
