/*
 * Exercises Param, a tree of colon-separated keys whose leaves carry values, descriptions, tags
 * and bounds, with descriptions on sections, mostly on the tree built by toolTree. The tests cover
 * iteration order, removal of entries and sections, copying by prefix, merge against insert,
 * copySubset, and update, which converts given values to the target's kind and checks restrictions
 * only when asked. Later tests hold integer entries to 32 bits, make equality ignore insertion and
 * tag order but not content, and check the text written to a stream.
 */
#include <zelvor/base/Exception.h>
#include <zelvor/base/Param.h>

#include <ParamTestHelpers.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

using namespace Zelvor;

namespace
{
  using ZelvorTest::keysOf;

  // A small tool-like tree: T:1:... with a section, plus T:version.
  Param toolTree()
  {
    Param p;
    // An empty default, tagged "required", for the input entry.
    p.setValue("T:1:in", "", "input file", {"input file", "required"});
    p.setValue("T:1:algorithm:tolerance", 10.0, "tolerance");
    p.setMinFloat("T:1:algorithm:tolerance", 0.0);
    p.setValue("T:1:algorithm:mode", "fast", "mode");
    p.setValidStrings("T:1:algorithm:mode", {"fast", "exact"});
    p.setValue("T:1:threads", 1, "threads");
    // T:version is a leaf one level above the T:1 entries, which decides where iteration puts it.
    p.setValue("T:version", "1.0", "version", {"advanced"});
    p.setSectionDescription("T", "The tool");
    p.setSectionDescription("T:1:algorithm", "Algorithm settings");
    return p;
  }
} // namespace

TEST(Param, IterationGivesFullKeysLeavesFirstInInsertionOrder)
{
  Param p = toolTree();
  p.setValue("T:1:algorithm:tolerance", 5.0); // existing entry keeps its place and bounds
  // A section's own leaves come before its subsections: T:version before everything under T:1, and
  // T:1's leaves before those of T:1:algorithm, each group in insertion order.
  EXPECT_EQ(keysOf(p), (std::vector<std::string>{"T:version", "T:1:in", "T:1:threads", "T:1:algorithm:tolerance",
                                                 "T:1:algorithm:mode"}));
  EXPECT_EQ(p.getEntry("T:1:algorithm:tolerance").min_float, 0.0);
  EXPECT_EQ(p.getValue("T:1:algorithm:tolerance"), ParamValue(5.0));
  EXPECT_EQ(p.size(), 5u);
  // A trailing colon names the same section, and an unknown section gives an empty text instead of
  // throwing.
  EXPECT_EQ(p.getSectionDescription("T:1:algorithm:"), "Algorithm settings");
  EXPECT_EQ(p.getSectionDescription("T:nothing"), "");
  EXPECT_TRUE(p.hasSection("T:1"));
  EXPECT_FALSE(p.hasSection("T:1:in"));
  EXPECT_EQ(p.getTags("T:1:in"), (std::vector<std::string>{"input file", "required"}));
  EXPECT_THROW(p.getValue("T:1:missing"), Exception::ElementNotFound);
  // Empty key parts and trailing colons are illegal, as are commas inside a tag or a valid string;
  // bounds on a string entry are illegal, and on a missing key they raise ElementNotFound.
  EXPECT_THROW(p.setValue("a::b", 1), Exception::IllegalArgument);
  EXPECT_THROW(p.setValue("a:", 1), Exception::IllegalArgument);
  EXPECT_THROW(p.setValue("a", 1, "", {"x,y"}), Exception::IllegalArgument);
  EXPECT_THROW(p.setValidStrings("T:1:algorithm:mode", {"a,b"}), Exception::InvalidParameter);
  EXPECT_THROW(p.setMinInt("T:1:algorithm:mode", 1), Exception::IllegalArgument);
  EXPECT_THROW(p.setMaxInt("T:1:nope", 1), Exception::ElementNotFound);
}

TEST(Param, RemoveEntriesAndSections)
{
  Param p = toolTree();
  p.remove("T:1:algorithm:"); // a trailing ":" removes the section
  EXPECT_FALSE(p.hasSection("T:1:algorithm"));
  EXPECT_EQ(keysOf(p), (std::vector<std::string>{"T:version", "T:1:in", "T:1:threads"}));
  p.remove("T:1:in");
  p.remove("T:1:threads"); // T:1 is empty now and disappears
  EXPECT_FALSE(p.hasSection("T:1"));
  // Removing an absent key throws nothing and changes nothing.
  p.remove("T:1:absent");
  EXPECT_EQ(keysOf(p), (std::vector<std::string>{"T:version"}));

  Param q = toolTree();
  q.setValue("T:1:thresholds", 3);
  // The prefix is matched as text, not as a whole key part, so "T:1:th" takes both threads and
  // thresholds.
  q.removeAll("T:1:th"); // plain text prefix
  EXPECT_EQ(keysOf(q), (std::vector<std::string>{"T:version", "T:1:in", "T:1:algorithm:tolerance",
                                                 "T:1:algorithm:mode"}));
  q.removeAll("T:1:alg");
  EXPECT_FALSE(q.hasSection("T:1:algorithm"));
  // The empty prefix matches every key.
  q.removeAll("");
  EXPECT_TRUE(q.empty());
}

TEST(Param, CopyByPrefix)
{
  const Param p = toolTree();
  // With true the prefix is stripped from the copied keys, and section descriptions move along, so
  // T:1:algorithm becomes algorithm; without it, as below, full keys are kept.
  const Param instance = p.copy("T:1:", true);
  EXPECT_EQ(keysOf(instance), (std::vector<std::string>{"in", "threads", "algorithm:tolerance", "algorithm:mode"}));
  EXPECT_EQ(instance.getSectionDescription("algorithm"), "Algorithm settings");
  EXPECT_EQ(instance.getEntry("algorithm:mode").valid_strings, (std::vector<std::string>{"fast", "exact"}));

  const Param kept = p.copy("T:1:algorithm:");
  EXPECT_EQ(keysOf(kept), (std::vector<std::string>{"T:1:algorithm:tolerance", "T:1:algorithm:mode"}));
  EXPECT_EQ(kept.getSectionDescription("T:1:algorithm"), "Algorithm settings");
  // A prefix that matches nothing gives an empty Param.
  EXPECT_TRUE(p.copy("X:").empty());
}

TEST(Param, InsertMergeAndCopySubset)
{
  Param algorithm;
  algorithm.setValue("tolerance", 20.0, "new tolerance");
  algorithm.setValue("iterations", 3, "iterations");
  algorithm.setMinInt("iterations", 1);
  algorithm.setValue("sub:x", "y");
  algorithm.setSectionDescription("sub", "Subsection");

  Param p = toolTree();
  Param merged = p;
  merged.merge(algorithm); // adds missing keys only
  EXPECT_TRUE(merged.exists("iterations"));
  EXPECT_EQ(merged.getSectionDescription("sub"), "Subsection");
  // The keys of algorithm carry no prefix, so the first merge added them at the top level and left
  // T:1:algorithm:tolerance at 10; merging p again finds every key already present.
  merged.merge(p);
  EXPECT_EQ(merged.getValue("T:1:algorithm:tolerance"), ParamValue(10.0));

  // Insert puts the prefix in front of algorithm's keys and replaces tolerance with its value and
  // description, while the description of T:1:algorithm stays because algorithm gives none for its
  // root.
  p.insert("T:1:algorithm:", algorithm); // overwrites whole entries
  EXPECT_EQ(p.getValue("T:1:algorithm:tolerance"), ParamValue(20.0));
  EXPECT_EQ(p.getDescription("T:1:algorithm:tolerance"), "new tolerance");
  EXPECT_EQ(p.getEntry("T:1:algorithm:iterations").min_int, 1);
  EXPECT_EQ(p.getSectionDescription("T:1:algorithm:sub"), "Subsection");
  EXPECT_EQ(p.getSectionDescription("T:1:algorithm"), "Algorithm settings");

  Param subset;
  subset.setValue("T:1:algorithm:iterations", 99);
  subset.setValue("T:1:unknown", 1);
  subset.setValue("T:1:in", "x");
  // Only subset keys that exist in p are kept, in p's order and with p's values; T:1:unknown is
  // dropped.
  const Param picked = p.copySubset(subset);
  EXPECT_EQ(keysOf(picked), (std::vector<std::string>{"T:1:in", "T:1:algorithm:iterations"}));
  EXPECT_EQ(picked.getValue("T:1:algorithm:iterations"), ParamValue(3)); // values of this tree
  EXPECT_EQ(picked.getSectionDescription("T:1:algorithm"), "Algorithm settings");
}

TEST(Param, UpdateConvertsCompatibleKindsAndRejectsTheRest)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct
  {
    ParamValue target;
    ParamValue given;
    bool accepted;
    ParamValue result; // value after the update
  } cases[] = {
    {ParamValue(1.5), ParamValue(2), true, ParamValue(2.0)},
    {ParamValue(1.5), ParamValue("2.25"), true, ParamValue(2.25)},
    {ParamValue(1.5), ParamValue("nan"), true, ParamValue(nan)},
    {ParamValue(1), ParamValue("42"), true, ParamValue(42)},
    {ParamValue(1), ParamValue(2.0), false, ParamValue(1)},
    {ParamValue(1), ParamValue("4.5"), false, ParamValue(1)},
    {ParamValue(1), ParamValue("abc"), false, ParamValue(1)},
    {ParamValue(1), ParamValue(), false, ParamValue(1)},
    {ParamValue(1.5), ParamValue(), false, ParamValue(1.5)},
    {ParamValue(1), ParamValue(std::vector<int>{2}), false, ParamValue(1)},
    {ParamValue("a"), ParamValue(7), true, ParamValue("7")},
    {ParamValue("a"), ParamValue(), true, ParamValue("")},
    {ParamValue("a"), ParamValue(std::vector<std::string>{"b"}), false, ParamValue("a")},
    {ParamValue(std::vector<std::string>{}), ParamValue("x"), true, ParamValue(std::vector<std::string>{"x"})},
    {ParamValue(std::vector<int>{}), ParamValue(std::vector<std::string>{"1", "2"}), true,
     ParamValue(std::vector<int>{1, 2})},
    {ParamValue(std::vector<int>{}), ParamValue(std::vector<std::string>{"1", "x"}), false,
     ParamValue(std::vector<int>{})},
    {ParamValue(std::vector<int>{}), ParamValue(std::vector<double>{1.0}), false, ParamValue(std::vector<int>{})},
    {ParamValue(std::vector<double>{}), ParamValue(std::vector<int>{1, 2}), true,
     ParamValue(std::vector<double>{1.0, 2.0})},
    {ParamValue(std::vector<double>{}), ParamValue(3), true, ParamValue(std::vector<double>{3.0})},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE("target " + c.target.toString() + ", given " + c.given.toString());
    Param target;
    target.setValue("s:k", c.target, "description", {"tag"});
    Param given;
    given.setValue("s:k", c.given);
    std::ostringstream warnings;
    EXPECT_EQ(target.update(given, Param::UpdateOptions{.report = &warnings}), c.accepted);
    EXPECT_EQ(target.getValue("s:k"), c.result);
    EXPECT_EQ(target.getDescription("s:k"), "description"); // values only
    // Every rejection, and only a rejection, writes a warning naming the key in quotes.
    EXPECT_EQ(warnings.str().find("'s:k'") != std::string::npos, !c.accepted) << warnings.str();
  }
}

TEST(Param, UpdateIgnoresUnknownKeysAndChecksRestrictionsOnlyWhenAsked)
{
  Param target;
  target.setValue("n", 5);
  target.setMinInt("n", 1);
  target.setValue("mode", "a");
  target.setValidStrings("mode", {"a", "b"});

  Param given;
  given.setValue("n", 0);
  given.setValue("mode", "c");
  given.setValue("stranger", 1);
  std::ostringstream warnings;
  Param lenient = target;
  // Without restriction checks, a value below the minimum and a string outside the valid set are
  // both taken, and the unknown key is skipped without a warning.
  EXPECT_TRUE(lenient.update(given, Param::UpdateOptions{.report = &warnings}));
  EXPECT_EQ(lenient.getValue("n"), ParamValue(0)); // ranges are the getters' business
  EXPECT_EQ(lenient.getValue("mode"), ParamValue("c"));
  EXPECT_FALSE(lenient.exists("stranger"));
  EXPECT_TRUE(warnings.str().empty());

  Param strict = target;
  // Both values break restrictions, so both keep their old values and update returns false.
  EXPECT_FALSE(strict.update(given, Param::UpdateOptions{.check_restrictions = true, .report = &warnings}));
  EXPECT_EQ(strict.getValue("n"), ParamValue(5));
  EXPECT_EQ(strict.getValue("mode"), ParamValue("a"));

  Param extended = target;
  // With true, unknown keys are added; checkRestrictions then throws because n = 0 is below its
  // minimum and "c" is no valid mode.
  EXPECT_TRUE(extended.update(given, true));
  EXPECT_TRUE(extended.exists("stranger"));
  EXPECT_THROW(extended.checkRestrictions(), Exception::InvalidParameter);
}

// Integer settings are 32-bit: a wider value of a parameter file lies outside even an unbounded
// entry's range, which the message gives with the type's limits.
TEST(Param, IntegersBeyondThirtyTwoBitsAreOutOfRange)
{
  // 2^31, 2^32 + 3 and -2^31 - 1 lie outside the 32-bit range; 2^32 + 3 would come out as 3 if cut
  // to 32 bits, so the check must see the whole value.
  for (const long long wide : {2147483648LL, 4294967299LL, -2147483649LL})
  {
    Param p;
    p.setValue("n", wide);
    bool refused = false;
    try
    {
      p.checkRestrictions();
    }
    catch (const Exception::InvalidParameter& e)
    {
      EXPECT_NE(std::string(e.what()).find("The valid range is '-2147483648'-'2147483647'"), std::string::npos)
        << e.what();
      refused = true;
    }
    EXPECT_TRUE(refused) << wide << " taken";
    Param list;
    // One wide element makes a list fail the check as well.
    list.setValue("list", std::vector<long long>{1, wide});
    EXPECT_THROW(list.checkRestrictions(), Exception::InvalidParameter) << wide;
  }
  Param edge;
  // The exact 32-bit limits pass the check.
  edge.setValue("low", -2147483648LL);
  edge.setValue("high", 2147483647);
  EXPECT_NO_THROW(edge.checkRestrictions());
}

TEST(Param, EqualityIgnoresOrderButNotContent)
{
  Param a;
  a.setValue("x", 1);
  // The tags are listed in the reverse order of b's, and the entries are set in a different order.
  a.setValue("s:y", "t", "", {"advanced", "required"});
  Param b;
  b.setValue("s:y", "t", "", {"required", "advanced"});
  b.setValue("x", 1);
  EXPECT_EQ(a, b);
  b.setSectionDescription("s", "described");
  EXPECT_NE(a, b);
  a.setSectionDescription("s", "described");
  // Bounds take part in equality, so a maximum on one side alone makes the trees differ.
  a.setMaxInt("x", 3);
  EXPECT_NE(a, b);
}

TEST(Param, StreamOutputListsEveryLeaf)
{
  std::ostringstream os;
  os << toolTree();
  // Each leaf is written as its quoted full key, an arrow, its quoted value and its description in
  // parentheses.
  EXPECT_NE(os.str().find("\"T:1:algorithm:mode\" -> \"fast\" (mode)"), std::string::npos) << os.str();
}
