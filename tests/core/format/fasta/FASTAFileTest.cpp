/*
 * Tests FASTA reading and writing, plus decoy tag detection. Each test writes files into a scratch
 * folder and reads them back either with the static load or through the streaming readStart and
 * readNext calls. Entries are compared whole. Writes go through store or through writeStart and
 * writeNext, and the tests check the folder afterwards for leftover files. The streaming test
 * takes position right after a readNext, so that setPosition can later return to the next header.
 */
#include <zelvor/base/Exception.h>
#include <zelvor/format/fasta/DecoyHelper.h>
#include <zelvor/format/fasta/FASTAFile.h>

#include <TestSupport.h>
#include <gtest/gtest.h>

#include <filesystem>

using namespace Zelvor;
namespace fs = std::filesystem;

TEST(FASTAFile, ReadsHeadersSequencesAndOddLayout)
{
  ZelvorTest::ScratchDir dir;
  // CRLF line ends, blank lines, a ';' comment, tab in the header, an entry without sequence,
  // a last line without line end.
  ZelvorTest::writeFile(dir / "in.fasta", ";old-style comment\r\n\r\n>sp|P1|A_HUMAN Protein A OS=Homo sapiens\r\n"
                                          "MKV LLA\r\nPEP*\r\n\n>P2\tsecond\tentry\n>P3\nACDE\nFG");
  std::vector<FASTAEntry> entries;
  // The ';' line and blank lines are skipped. The identifier ends at the first space or tab, and
  // the description keeps the rest, later tabs included. Spaces and CR are dropped from sequences
  // while '*' is kept, so "MKV LLA" and "PEP*" give "MKVLLAPEP*". P2 has no sequence lines, and
  // the last "FG" is read without a line end.
  FASTAFile::load((dir / "in.fasta").string(), entries);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], FASTAEntry("sp|P1|A_HUMAN", "Protein A OS=Homo sapiens", "MKVLLAPEP*"));
  EXPECT_EQ(entries[1], FASTAEntry("P2", "second\tentry", ""));
  EXPECT_EQ(entries[2], FASTAEntry("P3", "", "ACDEFG"));
}

TEST(FASTAFile, RoundTripAndAtomicWrite)
{
  ZelvorTest::ScratchDir dir;
  std::vector<FASTAEntry> entries = {{"P1", "first protein", std::string(150, 'A') + "K"},
                                     {"P2", "", "MPEPTIDE"},
                                     {"DECOY_P1", "reversed", "KAAA"}};
  const fs::path out = dir / "out.fasta";
  FASTAFile::store(out.string(), entries);
  std::vector<FASTAEntry> back;
  FASTAFile::load(out.string(), back);
  EXPECT_EQ(back, entries);
  // 60 residues per line; nothing but the final file is left in the folder.
  EXPECT_EQ(ZelvorTest::readFile(out).substr(0, 18 + 61), ">P1 first protein\n" + std::string(60, 'A') + "\n");
  // Only out.fasta may remain after store.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  // An interrupted write leaves neither the final file nor a temporary.
  {
    // The writer leaves scope after one entry with no further call, which stands in for a write
    // that stops partway.
    FASTAFile writer;
    writer.writeStart((dir / "partial.fasta").string());
    writer.writeNext(entries[0]);
  }
  EXPECT_FALSE(fs::exists(dir / "partial.fasta"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  // A missing parent folder raises UnableToCreateFile rather than being created.
  EXPECT_THROW(FASTAFile::store((dir / "no/such/folder/x.fasta").string(), entries), Exception::UnableToCreateFile);
}

TEST(FASTAFile, StreamingPositionsAndErrors)
{
  ZelvorTest::ScratchDir dir;
  ZelvorTest::writeFile(dir / "in.fasta", ">A\nAAA\n>B\nCCC\nCC\n>C\nDDD\n");
  FASTAFile file;
  file.readStart((dir / "in.fasta").string());
  FASTAEntry entry;
  ASSERT_TRUE(file.readNext(entry));
  // ">A\nAAA\n" is 7 bytes, so after the first entry the position sits on ">B".
  const std::int64_t second = file.position();
  EXPECT_EQ(second, 7); // byte offset of ">B"
  ASSERT_TRUE(file.readNext(entry));
  // The lines "CCC" and "CC" are joined into one sequence.
  EXPECT_EQ(entry.sequence, "CCCCC");
  ASSERT_TRUE(file.readNext(entry));
  // After the third entry, readNext returns false.
  EXPECT_FALSE(file.readNext(entry));
  EXPECT_TRUE(file.atEnd());
  EXPECT_EQ(file.entriesRead(), 3u);
  // Seeking back to the stored offset makes the next readNext return B again.
  file.setPosition(second);
  ASSERT_TRUE(file.readNext(entry));
  EXPECT_EQ(entry.identifier, "B");

  EXPECT_THROW(file.readStart((dir / "missing.fasta").string()), Exception::FileNotFound);
  ZelvorTest::writeFile(dir / "bad.fasta", "MKV\n>A\nAAA\n");
  file.readStart((dir / "bad.fasta").string());
  // A sequence line before any header fails on the first readNext, not at readStart.
  EXPECT_THROW(file.readNext(entry), Exception::ParseError);
  ZelvorTest::writeFile(dir / "empty.fasta", "");
  std::vector<FASTAEntry> entries;
  // An empty file yields no entries and no error.
  FASTAFile::load((dir / "empty.fasta").string(), entries);
  EXPECT_TRUE(entries.empty());
}

TEST(FASTAFile, RealYeastDatabase)
{
  ZELVOR_REQUIRE_SHARED_DATA(path, "dda_yeast/smalldb.fasta");
  std::vector<FASTAEntry> entries;
  FASTAFile::load(path.string(), entries);
  ASSERT_GT(entries.size(), 10u);
  EXPECT_EQ(entries.front().identifier, "sp|P38013|AHP1_YEAST");
  // rfind with position 0 tests that the description starts with this text.
  EXPECT_EQ(entries.front().description.rfind("Peroxiredoxin type-2 OS=Saccharomyces cerevisiae", 0), 0u);
  EXPECT_EQ(entries.front().sequence.substr(0, 10), "MSDLVNKKFP");
  EXPECT_EQ(entries.front().sequence.size(), 176u);
  for (const FASTAEntry& e : entries)
  {
    EXPECT_EQ(e.sequence.find_first_of(" \r\n\t"), std::string::npos) << e.identifier;
  }
  // A stored copy reads back identically.
  ZelvorTest::ScratchDir dir;
  FASTAFile::store((dir / "copy.fasta").string(), entries);
  std::vector<FASTAEntry> back;
  FASTAFile::load((dir / "copy.fasta").string(), back);
  EXPECT_EQ(back, entries);
}

TEST(DecoyHelper, FindsPrefixesAndSuffixes)
{
  struct Case
  {
    std::vector<std::string> ids;
    bool success;
    std::string name;
    bool is_prefix;
  };
  // In the last case no decoy tag is present, so only success is checked.
  const Case cases[] = {
    {{"P1", "P2", "DECOY_P1", "DECOY_P2"}, true, "DECOY_", true},
    {{"sp|P1|X", "rev_sp|P1|X"}, true, "rev_", true},
    {{"P1", "P1_REVERSED", "P2", "P2_REVERSED"}, true, "_REVERSED", false},
    {{"P1", "P2"}, false, "", true},
  };
  for (const Case& c : cases)
  {
    std::vector<FASTAEntry> entries;
    for (const auto& id : c.ids)
    {
      entries.push_back({id, "", "PEPTIDE"});
    }
    const auto result = DecoyHelper::findDecoyString(entries);
    SCOPED_TRACE(c.ids.back());
    EXPECT_EQ(result.success, c.success);
    if (c.success)
    {
      EXPECT_EQ(result.name, c.name);
      EXPECT_EQ(result.is_prefix, c.is_prefix);
      // Every succeeding case has as many decoys as targets, so the count is half the identifiers.
      EXPECT_EQ(result.count, c.ids.size() / 2);
    }
  }
  EXPECT_TRUE(DecoyHelper::isDecoy("DECOY_P1", "DECOY_", true));
  EXPECT_FALSE(DecoyHelper::isDecoy("P1", "DECOY_", true));
  // With is_prefix false, the tag is matched at the end of the identifier.
  EXPECT_TRUE(DecoyHelper::isDecoy("P1_rev", "_rev", false));
}
