/*
 * Checks that ParamJSONFile writes a tool's instance parameters as JSON in a nested or a flat key
 * layout and reads them back unchanged. It also checks that loading accepts other spellings of
 * values, and that bad input is reported with the file name. defaults() builds the typed tree that
 * every load updates, and userValues() lays extreme values over it. CapturedStreams redirects the
 * logger's warn and error channels into strings, so the tests can assert on messages and on their
 * absence.
 */
#include <zelvor/base/Exception.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/Param.h>
#include <zelvor/format/param/ParamJSONFile.h>
#include <zelvor/format/param/ToolInfo.h>

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

using namespace Zelvor;

namespace
{
  // A default tree as the framework builds it: instance entries under "Tool:1:", plus the version.
  Param defaults()
  {
    // The tags carry the file roles: in is required and an input file, and out is an output file.
    // The "class": "File" check in the first test depends on at least one of them being written as
    // a File object.
    Param p;
    p.setValue("Tool:version", "1.0", "version", {"advanced"});
    p.setValue("Tool:1:in", "", "input", {"required", "input file"});
    p.setValue("Tool:1:in_list", std::vector<std::string>{}, "inputs", {"input file"});
    p.setValue("Tool:1:out", "", "output", {"output file"});
    // force is a string limited to true and false, and the "force": true check shows the writer
    // turns it into a JSON boolean.
    p.setValue("Tool:1:force", "false", "flag");
    p.setValidStrings("Tool:1:force", {"true", "false"});
    p.setValue("Tool:1:text", "default", "");
    p.setValue("Tool:1:count", 1, "");
    p.setValue("Tool:1:tolerance", 10.0, "");
    p.setValue("Tool:1:names", std::vector<std::string>{"a"}, "");
    p.setValue("Tool:1:ints", std::vector<int>{1}, "");
    p.setValue("Tool:1:doubles", std::vector<double>{1.0}, "");
    // Colon-separated names below the instance become algorithm/mz/window in the nested layout and
    // algorithm__mz__window in the flat one, as the layouts table in the first test expects.
    p.setValue("Tool:1:algorithm:mz:window", 0.5, "");
    p.setValue("Tool:1:algorithm:rt", 3, "");
    return p;
  }

  Param userValues()
  {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    Param p = defaults();
    // Each replacement stresses the encoder. The values are a path with a blank, a slash and
    // quotes, text with a newline, escaped high bytes, a backslash and quotes, the int64 extremes,
    // NaN, both infinities, the largest double, the smallest denormal, an empty list element and a
    // comma inside one.
    Param values;
    values.setValue("Tool:1:in", "dir with blank/run \"1\".mzML");
    values.setValue("Tool:1:in_list", std::vector<std::string>{"a.mzML", "b.mzML"});
    values.setValue("Tool:1:out", "out.featureXML");
    values.setValue("Tool:1:force", "true");
    values.setValue("Tool:1:text", "line1\nline2 \xC3\xA9 \\ \"q\"");
    values.setValue("Tool:1:count", std::numeric_limits<std::int64_t>::min());
    values.setValue("Tool:1:tolerance", nan);
    values.setValue("Tool:1:names", std::vector<std::string>{"", "x,y"});
    values.setValue("Tool:1:ints", std::vector<long long>{std::numeric_limits<std::int64_t>::max(), -3});
    values.setValue("Tool:1:doubles", std::vector<double>{inf, -inf, std::numeric_limits<double>::max(), 0.1});
    values.setValue("Tool:1:algorithm:mz:window", std::numeric_limits<double>::denorm_min());
    values.setValue("Tool:1:algorithm:rt", 0);
    // update must succeed, so each replacement must fit its default's type. EXPECT is used rather
    // than ASSERT because gtest's ASSERT macros only work in functions returning void.
    EXPECT_TRUE(p.update(values));
    return p;
  }

  // Routes warn and error log output into two strings and silences the console while the object
  // lives. The destructor undoes both, so each scope that creates one sees only its own messages.
  struct CapturedStreams
  {
    std::ostringstream warn, error;
    CapturedStreams()
    {
      Logger::addSink(Logger::Channel::Warn, &warn);
      Logger::addSink(Logger::Channel::Error, &error);
      Logger::setConsoleOutput(Logger::Channel::Warn, false);
      Logger::setConsoleOutput(Logger::Channel::Error, false);
    }
    ~CapturedStreams()
    {
      Logger::removeSink(Logger::Channel::Warn, &warn);
      Logger::removeSink(Logger::Channel::Error, &error);
      Logger::setConsoleOutput(Logger::Channel::Warn, true);
      Logger::setConsoleOutput(Logger::Channel::Error, true);
    }
  };
} // namespace

TEST(ParamJSONFile, NestedAndFlatFilesLoadBackToTheSameValues)
{
  ZelvorTest::ScratchDir dir;
  ToolInfo info;
  info.name = "Tool";
  info.version = "1.0";
  const Param written = userValues();
  // For each layout, these are the key paths the Python check must find in the written file.
  // version is absent because only the instance section is stored.
  const struct
  {
    bool flat;
    std::vector<std::string> paths;
  } layouts[] = {
    {false,
     {"in", "in_list", "out", "force", "text", "count", "tolerance", "names", "ints", "doubles", "algorithm/rt",
      "algorithm/mz/window"}},
    {true,
     {"in", "in_list", "out", "force", "text", "count", "tolerance", "names", "ints", "doubles", "algorithm__rt",
      "algorithm__mz__window"}},
  };
  for (const auto& layout : layouts)
  {
    SCOPED_TRACE(layout.flat ? "flat" : "nested");
    const std::string path = (dir / (layout.flat ? "flat.json" : "nested.json")).string();
    ParamJSONFile(layout.flat).store(path, written, info);

    // The immediately invoked lambda builds the argument list: the file path first, then every
    // expected key path.
    const auto check = ZelvorTest::runPythonCheck("check_json_keys.py", [&] {
      std::vector<std::string> args{path};
      args.insert(args.end(), layout.paths.begin(), layout.paths.end());
      return args;
    }());
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;

    const std::string text = ZelvorTest::readFile(path);
    EXPECT_NE(text.find("\"force\": true"), std::string::npos) << text;
    EXPECT_NE(text.find("\"class\": \"File\""), std::string::npos) << text;
    EXPECT_EQ(text.find("version"), std::string::npos) << text; // only the instance section

    // Empty default strings are written as null, and the reading test below relies on null keeping
    // the default.
    const std::string defaults_text = ParamJSONFile(layout.flat).toJSONString(defaults(), info);
    EXPECT_NE(defaults_text.find("\"in\": null"), std::string::npos) << defaults_text;

    // Loading into a fresh defaults() tree and comparing with written covers every extreme value
    // in both layouts. The warn stream must stay empty, so a clean file raises no warning.
    Param loaded = defaults();
    // The streams are created before load so its error output can be shown if the load fails.
    CapturedStreams streams;
    EXPECT_TRUE(ParamJSONFile::load(path, loaded)) << streams.error.str();
    EXPECT_EQ(loaded, written);
    EXPECT_TRUE(streams.warn.str().empty()) << streams.warn.str();
  }
}

TEST(ParamJSONFile, ReadsOtherSpellingsOfValues)
{
  const std::string json = R"({
    "Tool:1:in": {"class": "File", "location": "file:///data/run.mzML"},
    "count": "12",
    "tolerance": 2,
    "names": "single",
    "doubles": [1, "NaN", "-Infinity"],
    "out": null,
    "algorithm": {"mz": {"window": 0.25}}
  })";
  Param p = defaults();
  CapturedStreams streams;
  EXPECT_TRUE(ParamJSONFile::loadFromString(json, p, "job.json")) << streams.error.str();
  EXPECT_EQ(p.getValue("Tool:1:in"), ParamValue("/data/run.mzML"));
  EXPECT_EQ(p.getValue("Tool:1:count"), ParamValue(12));
  EXPECT_EQ(p.getValue("Tool:1:tolerance"), ParamValue(2.0));
  EXPECT_EQ(p.getValue("Tool:1:names"), ParamValue(std::vector<std::string>{"single"}));
  const auto doubles = p.getValue("Tool:1:doubles").toDoubleVector();
  ASSERT_EQ(doubles.size(), 3u);
  EXPECT_TRUE(std::isnan(doubles[1]));
  EXPECT_EQ(doubles[2], -std::numeric_limits<double>::infinity());
  EXPECT_EQ(p.getValue("Tool:1:out"), ParamValue("")); // null keeps the default
  EXPECT_EQ(p.getValue("Tool:1:algorithm:mz:window"), ParamValue(0.25));
  EXPECT_EQ(p.getDescription("Tool:1:in"), "input"); // values only
}

TEST(ParamJSONFile, RejectsValuesThatDoNotFitAndNamesTheFile)
{
  ZelvorTest::ScratchDir dir;
  Param p = defaults();
  // A missing file throws, while malformed content only makes load return false.
  EXPECT_THROW(ParamJSONFile::load((dir / "absent.json").string(), p), Exception::FileNotFound);

  // Truncated JSON, a top-level array and plain text each make load return false and log an error
  // containing the file name.
  for (const char* broken : {"{\"count\": ", "[1, 2]", "not json"})
  {
    CapturedStreams streams;
    ZelvorTest::writeFile(dir / "broken.json", broken);
    EXPECT_FALSE(ParamJSONFile::load((dir / "broken.json").string(), p)) << broken;
    EXPECT_NE(streams.error.str().find("broken.json"), std::string::npos) << streams.error.str();
  }

  CapturedStreams streams;
  // Four values do not fit their default's type, typo names no parameter, and text is valid. load
  // returns false, but the valid text value is still applied.
  const std::string json =
    R"({"count": 1.5, "ints": ["x"], "force": [true], "tolerance": "wide", "typo": 1, "text": "fine"})";
  EXPECT_FALSE(ParamJSONFile::loadFromString(json, p, "job.json"));
  for (const char* key : {"'count'", "'ints'", "'force'", "'tolerance'"})
  {
    EXPECT_NE(streams.error.str().find(key), std::string::npos) << key << "\n" << streams.error.str();
  }
  EXPECT_NE(streams.error.str().find("job.json"), std::string::npos);
  EXPECT_NE(streams.warn.str().find("'typo'"), std::string::npos) << streams.warn.str();
  EXPECT_EQ(p.getValue("Tool:1:count"), ParamValue(1)); // rejected values keep the default
  EXPECT_EQ(p.getValue("Tool:1:text"), ParamValue("fine"));
}
