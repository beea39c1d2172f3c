/*
 * Tests reading, storing and querying experimental designs. ExperimentalDesignFile::load takes the
 * design as lines, either as a file section and a sample section separated by a blank line, or as
 * one table with the sample columns appended. With true as its second argument, paths that do not
 * exist give FileNotFound. The resulting ExperimentalDesign answers counts and mappings, filters
 * by basename, annotates ConsensusMap column headers and can be derived from a map. Broken tables
 * throw ParseError, and unfractionatedDesign builds the lines for files without fractions.
 */
#include <TestSupport.h>

#include <zelvor/base/Exception.h>
#include <zelvor/format/experimentaldesign/ExperimentalDesignFile.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/ExperimentalDesign.h>

using namespace Zelvor;

namespace
{
  // Fraction group 1 has two fractions with two labels each and group 2 has one fraction; the
  // sample section after the blank line gives S1 to S4 a condition and a replicate.
  const std::string two_sections = "Fraction_Group\tFraction\tSpectra_Filepath\tLabel\tSample\n"
                                   "1\t1\t/data/a_f1.mzML\t1\tS1\n"
                                   "1\t1\t/data/a_f1.mzML\t2\tS2\n"
                                   "1\t2\t/data/a_f2.mzML\t1\tS1\n"
                                   "1\t2\t/data/a_f2.mzML\t2\tS2\n"
                                   "2\t1\t/data/b_f1.mzML\t1\tS3\n"
                                   "2\t1\t/data/b_f1.mzML\t2\tS4\n"
                                   "\n"
                                   "Sample\tMSstats_Condition\tMSstats_BioReplicate\n"
                                   "S1\tlight\t1\nS2\theavy\t1\nS3\tlight\t2\nS4\theavy\t2\n";

  // Splits on every newline and drops nothing, so the blank separator stays an empty string and a
  // trailing newline yields a final empty line.
  std::vector<std::string> lines(const std::string& text)
  {
    std::vector<std::string> out;
    std::size_t start = 0;
    // Using <= keeps the empty line that follows a final newline.
    while (start <= text.size())
    {
      const auto end = text.find('\n', start);
      out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return out;
  }
} // namespace

TEST(ExperimentalDesign, ReadsBothSectionsAndAnswersTheLookUps)
{
  const auto design = ExperimentalDesignFile::load(lines(two_sections), false, "design.tsv");
  EXPECT_EQ(design.getNumberOfLabels(), 2u);
  // Six rows but only three distinct paths, since each path appears once for each label.
  EXPECT_EQ(design.getNumberOfMSFiles(), 3u);
  EXPECT_EQ(design.getNumberOfFractions(), 2u);
  EXPECT_EQ(design.getNumberOfFractionGroups(), 2u);
  EXPECT_EQ(design.getNumberOfSamples(), 4u);
  EXPECT_FALSE(design.sameNrOfMSFilesPerFraction()); // group 1 has two files, group 2 one
  EXPECT_EQ(design.getSampleSection().getFactorValue("S4", "MSstats_Condition"), "heavy");

  const auto fractions = design.getFractionToMSFilesMapping();
  // Fraction 2 lists a_f2 twice, once for each label row.
  EXPECT_EQ(fractions.at(2), (std::vector<std::string>{"/data/a_f2.mzML", "/data/a_f2.mzML"}));
  // With true the key holds only the basename, which is why the lookup works without the /data/
  // prefix.
  const auto groups = design.getPathLabelToFractionGroupMapping(true);
  EXPECT_EQ(groups.at({"b_f1.mzML", 2}), 2u);

  ExperimentalDesign filtered = design;
  // Rows whose basename is listed are kept, and the result is 1 for the single dropped file, a_f2.
  EXPECT_EQ(filtered.filterByBasenames({"a_f1.mzML", "b_f1.mzML"}), 1u);
  EXPECT_EQ(filtered.getNumberOfMSFiles(), 2u);
}

TEST(ExperimentalDesign, OneTableLayoutAndStoreRoundTrip)
{
  ZelvorTest::ScratchDir dir;
  // In the one-table layout the extra MSstats_Condition column becomes sample data, keyed by the
  // Sample column.
  const auto design = ExperimentalDesignFile::load(
    lines("Fraction_Group\tFraction\tSpectra_Filepath\tLabel\tSample\tMSstats_Condition\n1\t1\ta.mzML\t1\t1\tA\n2\t1\tb.mzML\t1\t2\tB\n"),
    false, "one.tsv");
  EXPECT_EQ(design.getSampleSection().getFactorValue("2", "MSstats_Condition"), "B");
  ExperimentalDesignFile::store((dir / "out.tsv").string(), design);
  // Storing and then loading again must give an equal design.
  EXPECT_EQ(ExperimentalDesignFile::load((dir / "out.tsv").string(), false), design);
}

TEST(ExperimentalDesign, RejectsBrokenFiles)
{
  const std::vector<std::pair<std::string, std::string>> cases = {
    {"no path column", "Fraction_Group\tFraction\tLabel\tSample\n1\t1\t1\t1\n"},
    {"zero fraction", "Fraction_Group\tFraction\tSpectra_Filepath\tLabel\tSample\n1\t0\ta.mzML\t1\t1\n"},
    {"short row", "Fraction_Group\tFraction\tSpectra_Filepath\tLabel\tSample\n1\t1\ta.mzML\n"},
    {"repeated file and label", "Spectra_Filepath\tLabel\na.mzML\t1\na.mzML\t1\n"},
    {"sample not in sample section", "Spectra_Filepath\tSample\na.mzML\tX\n\nSample\tCondition\nY\tc\n"},
  };
  for (const auto& [name, text] : cases)
  {
    EXPECT_THROW(ExperimentalDesignFile::load(lines(text), false, name), Exception::ParseError) << name;
  }
  // The same valid text fails here because, with true, the /data/ paths must exist on disk.
  EXPECT_THROW(ExperimentalDesignFile::load(lines(two_sections), true, "needs files"), Exception::FileNotFound);
  // The path overload reads the file from disk and throws for one that does not exist.
  EXPECT_THROW(ExperimentalDesignFile::load("/no/such/design.tsv", false), Exception::FileNotFound);
}

TEST(ExperimentalDesign, AnnotatesColumnHeadersAndDerivesFromAMap)
{
  ConsensusMap map;
  map.setExperimentType("labeled_MS1");
  for (unsigned channel = 0; channel < 2; ++channel)
  {
    ConsensusMap::ColumnHeader header;
    // Only the basename matches the design; the directory differs.
    header.filename = "/elsewhere/b_f1.mzML";
    header.setMetaValue("channel_id", channel);
    map.getColumnHeaders()[channel] = header;
  }
  ConsensusMap::ColumnHeader stray;
  stray.filename = "c.mzML";
  map.getColumnHeaders()[2] = stray;

  const auto design = ExperimentalDesignFile::load(lines(two_sections), false, "design.tsv");
  EXPECT_EQ(design.annotateColumnHeaders(map), 1u);
  // Channel 1 of b_f1 is label 2, which the design assigns to S4 in fraction group 2.
  EXPECT_EQ(std::string(map.getColumnHeaders()[1].getMetaValue("sample_name")), "S4");
  EXPECT_EQ(unsigned(map.getColumnHeaders()[1].getMetaValue("fraction_group")), 2u);

  // Built from the map alone: three columns give three file rows, channel 1 gives label 2, and the
  // third row, from c.mzML, has fraction group 2.
  const auto derived = ExperimentalDesign::fromConsensusMap(map);
  ASSERT_EQ(derived.getMSFileSection().size(), 3u);
  EXPECT_EQ(derived.getMSFileSection()[1].label, 2u);
  EXPECT_EQ(derived.getMSFileSection()[2].fraction_group, 2u);
  EXPECT_EQ(derived.getNumberOfSamples(), 3u);
}

TEST(ExperimentalDesignFile, UnfractionatedDesign)
{
  // Two files with three labels each give one row per file and label plus a header, seven lines;
  // samples are numbered across files, so b.mzML label 3 becomes sample 6.
  const auto lines = ExperimentalDesignFile::unfractionatedDesign({"/x/a.mzML", "b.mzML"}, 3);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "Fraction_Group\tFraction\tSpectra_Filepath\tLabel\tSample");
  EXPECT_EQ(lines[1], "1\t1\t/x/a.mzML\t1\t1");
  EXPECT_EQ(lines[6], "2\t1\tb.mzML\t3\t6");
  const ExperimentalDesign design = ExperimentalDesignFile::load(lines, false, "--no design file--");
  EXPECT_EQ(design.getNumberOfLabels(), 3u);
  EXPECT_EQ(design.getNumberOfFractionGroups(), 2u);
  EXPECT_EQ(design.getNumberOfSamples(), 6u);
  // Each file forms its own fraction group with a single fraction.
  EXPECT_EQ(design.getNumberOfFractions(), 1u);

  // A path that would break the table is refused before any line is made.
  for (const char* bad : {"a\tb.mzML", "a\nb.mzML", "a\rb.mzML"})
  {
    // A tab, newline or carriage return would break the tab-separated lines, so each throws
    // InvalidParameter even when the other path is fine.
    EXPECT_THROW(ExperimentalDesignFile::unfractionatedDesign({"ok.mzML", bad}, 2), Exception::InvalidParameter);
  }
}
