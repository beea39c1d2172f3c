/*
 * Tests the readers behind modification names: the PTM list parser, its position codes, the OBO
 * term-name reader, and the name lookup that falls back to the PTM name and counts each fallback
 * in an OboFallbackTracker. Inputs are small files written to a scratch directory, including
 * malformed ones that must raise the listed exceptions.
 */
#include <zelvor/format/peff/ModificationNames.h>
#include <zelvor/format/peff/PeffEntry.h>

#include <LogCapture.h>

#include <gtest/gtest.h>

#include <zelvor/base/Exception.h>

#include <TestSupport.h>

using namespace Zelvor;

TEST(ModificationNames, PtmListRecordsAndTheBuiltInHalfCystine)
{
  ZelvorTest::ScratchDir dir;
  // Exercises the record rules: lines before the first ID are skipped, trailing blanks and a CR
  // are cut from the ID, the trailing dot is dropped from DR accessions, and a record closes at
  // '//', at the next ID line or at end of file.
  ZelvorTest::writeFile(dir / "ptmlist.txt",
                        "Header text that is not a record\n"
                        "ID   Phosphoserine  \r\n"
                        "AC   PTM-0253\n"
                        "DR   RESID; AA0037.\n"
                        "DR   PSI-MOD; MOD:00046.\n"
                        "DR   Unimod; 21.\n"
                        "PP   Anywhere.\n"
                        "//\n"
                        "ID\n"
                        "AC   PTM-9999\n"
                        "DR   PSI-MOD; MOD:99999.\n"
                        "//\n"
                        "ID   N-acetylalanine\n"
                        "DR   Unimod; 1.\n"
                        "PP   N-terminal.\n"
                        "ID   Last without terminator\n"
                        "PP   Protein core-N-terminal.\n");
  const PtmListMap map = readPtmList((dir / "ptmlist.txt").string());
  ASSERT_EQ(map.size(), 4u); // the ID line of five characters or fewer never makes a record
  const PtmListEntry& ps = map.at("Phosphoserine");
  EXPECT_EQ(ps.accession, "PTM-0253");
  EXPECT_EQ(ps.psimod_accession, "MOD:00046");
  EXPECT_EQ(ps.unimod_accession, "21");
  // The PP text goes through parsePtmPositions, so 'Anywhere.' gives {0} and 'Protein
  // core-N-terminal.' gives {0, 1}.
  EXPECT_EQ(ps.positions, std::vector<std::int32_t>{0});
  EXPECT_EQ(map.at("N-acetylalanine").positions, std::vector<std::int32_t>{1});
  EXPECT_TRUE(map.at("N-acetylalanine").psimod_accession.empty());
  EXPECT_EQ(map.at("Last without terminator").positions, (std::vector<std::int32_t>{0, 1}));
  // This fourth entry is not in the file; readPtmList adds it itself.
  EXPECT_EQ(map.at("Half cystine").psimod_accession, "MOD:00798");

}

TEST(ModificationNames, PtmListThatCannotBeReadOrHoldsNoEntryIsAnError)
{
  ZelvorTest::ScratchDir dir;
  std::filesystem::create_directories(dir / "folder");
  // Sixteen bytes with an embedded NUL; the length argument keeps the string from ending at it.
  ZelvorTest::writeFile(dir / "random.txt", std::string("\x8f\x01\xffID\x00 garbage\n\x13\x37", 16));
  // The header of the real list, cut before the first entry.
  ZelvorTest::writeFile(dir / "truncated.txt", "Description: Controlled vocabulary of posttranslational modifications (PTM)\n"
                                               "  ID         Identifier (FT description)     Once; starts a PTM entry\n"
                                               "___________________________________________________________________________\n");
  ZelvorTest::writeFile(dir / "empty.txt", "");
  // A missing path and a directory fail before parsing; the three files below open but yield no
  // entry, which is a ParseError.
  EXPECT_THROW(readPtmList((dir / "missing.txt").string()), Exception::FileNotFound);
  EXPECT_THROW(readPtmList((dir / "folder").string()), Exception::FileNotReadable);
  for (const char* name : {"random.txt", "truncated.txt", "empty.txt"})
  {
    SCOPED_TRACE(name);
    EXPECT_THROW(readPtmList((dir / name).string()), Exception::ParseError);
  }
}

TEST(ModificationNames, PolypeptidePositionCodes)
{
  // Parts joined by '-' each map to a code (Anywhere and Protein core 0, N-terminal 1, C-terminal
  // 2), with an optional trailing dot; an unknown part, a dangling '-', a missing separator or no
  // text gives an empty list, never a partial one.
  const std::vector<std::pair<std::string, std::vector<std::int32_t>>> cases = {
      {"N-terminal.", {1}},
      {"Anywhere", {0}},
      {"N-terminal-C-terminal.", {1, 2}},
      {"Protein core-Protein core-Protein core.", {0, 0, 0}},
      {"Protein N-terminal.", {}},
      {"N-terminal-", {}},
      {"N-terminalC-terminal", {}},
      {"", {}},
      {".", {}},
  };
  for (const auto& [text, codes] : cases) EXPECT_EQ(parsePtmPositions(text), codes) << text;
}

TEST(ModificationNames, OboNamesFirstNameWinsAndWindowsLineEndings)
{
  ZelvorTest::ScratchDir dir;
  // Only [Term] stanzas count: a name before the id and a second name are ignored, a repeated id
  // keeps its first name, and trailing blanks, tabs and CRs are cut from the id.
  ZelvorTest::writeFile(dir / "mod.obo",
                        "format-version: 1.2\r\n"
                        "[Term]\r\n"
                        "name: before any id\r\n"
                        "id: MOD:00046\r\n"
                        "name: O-phospho-L-serine\r\n"
                        "name: second name\r\n"
                        "\r\n"
                        "[Typedef]\r\n"
                        "id: part_of\r\n"
                        "name: part of\r\n"
                        "[Term]\r\n"
                        "id: MOD:00046\r\n"
                        "name: changed later\r\n"
                        "[Term]\r\n"
                        "id: UNIMOD:21 \t\r\n"
                        "name: Phospho\r\n");
  const OboNameMap names = readOboNames((dir / "mod.obo").string());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names.at("MOD:00046"), "O-phospho-L-serine");
  EXPECT_EQ(names.at("UNIMOD:21"), "Phospho");

  ZelvorTest::LogCapture warnings(Logger::Channel::Warn);
  // An empty path returns an empty map without a warning; a missing file also returns empty but
  // logs one.
  EXPECT_TRUE(readOboNames("").empty());
  EXPECT_TRUE(warnings.str().empty());
  EXPECT_TRUE(readOboNames((dir / "none.obo").string()).empty());
  EXPECT_NE(warnings.str().find("ExtendedFastaBuilder: cannot read OBO file '"), std::string::npos);
}

TEST(ModificationNames, NameLookUpCountsFallbacks)
{
  PtmListEntry ptm;
  ptm.name = "Phosphoserine";
  ptm.psimod_accession = "MOD:00046";
  ModResItem item;
  item.ptm = &ptm;
  item.name = ptm.name;
  OboNameMap psimod;
  OboNameMap unimod{{"UNIMOD:21", "Phospho"}};
  OboFallbackTracker tracker;
  // The PSI-MOD accession has no OBO name, so the PTM name is used; each such call adds to
  // fallback_count, while fallback_accessions keeps each accession once.
  EXPECT_EQ(resolveModificationName(item, "MOD:00046", psimod, unimod, tracker), "Phosphoserine");
  EXPECT_EQ(resolveModificationName(item, "MOD:00046", psimod, unimod, tracker), "Phosphoserine");
  EXPECT_EQ(tracker.fallback_count, 2u);
  EXPECT_EQ(tracker.fallback_accessions.size(), 1u);
  EXPECT_EQ(resolveModificationName(item, "UNIMOD:21", psimod, unimod, tracker), "Phospho");
  // A UNIMOD accession is looked up in the Unimod map, and an empty accession goes straight to the
  // item name without counting as a fallback.
  EXPECT_EQ(resolveModificationName(item, "", psimod, unimod, tracker), "Phosphoserine");
  EXPECT_EQ(tracker.fallback_count, 2u);
  psimod["MOD:00046"] = "O-phospho-L-serine";
  EXPECT_EQ(resolveModificationName(item, "MOD:00046", psimod, unimod, tracker), "O-phospho-L-serine");
}
