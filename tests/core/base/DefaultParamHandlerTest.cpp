#include <zelvor/base/DefaultParamHandler.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/LogStream.h>

#include <gtest/gtest.h>

#include <sstream>

using namespace Zelvor;

namespace
{
  class Smoother : public DefaultParamHandler
  {
  public:
    Smoother() : DefaultParamHandler("Smoother")
    {
      defaults_.setValue("width", 5, "window width");
      defaults_.setMinInt("width", 1);
      defaults_.setValue("sigma", 1.0, "sigma");
      defaults_.setValue("method", "gauss", "method");
      defaults_.setValidStrings("method", {"gauss", "box"});
      subsections_.push_back("nested");
      defaultsToParam_();
    }
    int width = 0;
    int updates = 0;

  protected:
    void updateMembers_() override
    {
      width = param_.getValue("width");
      ++updates;
    }
  };
} // namespace

TEST(DefaultParamHandler, SetParametersChecksAgainstDefaults)
{
  Smoother s;
  EXPECT_EQ(s.width, 5);
  EXPECT_EQ(s.updates, 1);

  std::ostringstream warnings;
  Logger::addSink(Logger::Channel::Warn, &warnings);
  Logger::setConsoleOutput(Logger::Channel::Warn, false);
  Param p;
  p.setValue("width", 9);
  p.setValue("sigma", 2); // int for a double: converted
  p.setValue("typo", 1);
  p.setValue("nested:k", "v");
  s.setParameters(p);
  Logger::removeSink(Logger::Channel::Warn, &warnings);
  Logger::setConsoleOutput(Logger::Channel::Warn, true);

  EXPECT_EQ(s.width, 9);
  EXPECT_EQ(s.getParameters().getValue("sigma"), ParamValue(2.0));
  EXPECT_EQ(s.getParameters().getValue("method"), ParamValue("gauss")); // default kept
  EXPECT_EQ(s.getParameters().getEntry("width").min_int, 1);           // restrictions of the defaults
  EXPECT_TRUE(s.getParameters().exists("nested:k"));
  EXPECT_FALSE(s.getParameters().exists("typo"));
  EXPECT_NE(warnings.str().find("'typo'"), std::string::npos) << warnings.str();
  EXPECT_EQ(s.getDefaults().getValue("width"), ParamValue(5));

  const struct
  {
    const char* key;
    ParamValue value;
  } rejected[] = {{"width", ParamValue(0)}, {"width", ParamValue("wide")}, {"method", ParamValue("median")}};
  for (const auto& r : rejected)
  {
    Param bad;
    bad.setValue(r.key, r.value);
    try
    {
      s.setParameters(bad);
      ADD_FAILURE() << "accepted " << r.key << " = " << r.value;
    }
    catch (const Exception::InvalidParameter& e)
    {
      EXPECT_NE(std::string(e.what()).find(r.key), std::string::npos) << e.what();
    }
    EXPECT_EQ(s.width, 9); // a rejected tree changes nothing
  }
}
