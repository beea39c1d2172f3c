// mzQC documents: file addresses and the vocabulary version (the documents themselves are checked
// against the schema by the WindowMetrics tests).
#include <zelvor/format/mzqc/MzQCFile.h>

#include <TestSupport.h>

#include <gtest/gtest.h>

using namespace Zelvor;

// Each pair maps a path to its expected URI: spaces and '#' are percent-encoded, "." and ".."
// segments are resolved, and a byte that is not valid UTF-8 is read as Latin-1, so both spellings
// of the accented name give the same URI.
TEST(MzQCFile, FileUrisAreAbsoluteUtf8AndPercentEncoded)
{
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/data/run 1.mzML", "file:///data/run%201.mzML"},
      {"/data/./x/../run#2.d", "file:///data/run%232.d"},
      {"/data/caf\xC3\xA9.mzML", "file:///data/caf%C3%A9.mzML"}, // UTF-8 kept
      {"/data/caf\xE9.mzML", "file:///data/caf%C3%A9.mzML"},     // Latin-1 converted
      {"/a-b_c~d.e", "file:///a-b_c~d.e"},
  };
  for (const auto& [path, uri] : cases) EXPECT_EQ(MzQCFile::fileUri(path), uri) << path;
}

TEST(MzQCFile, VocabularyVersionFromTheHeaderOnly)
{
  ZelvorTest::ScratchDir dir;
  // Only a data-version line in the header, before the first [Term], counts, and its trailing
  // space is trimmed; one inside a stanza, an empty file and a missing file all give "".
  const struct
  {
    const char* text;
    const char* version;
  } cases[] = {{"format-version: 1.2\ndata-version: 4.1.30 \n[Term]\n", "4.1.30"},
               {"format-version: 1.2\n[Term]\ndata-version: 4.1.30\n", ""},
               {"", ""}};
  for (const auto& c : cases)
  {
    ZelvorTest::writeFile(dir / "cv.obo", c.text);
    EXPECT_EQ(MzQCFile::cvVersion((dir / "cv.obo").string()), c.version) << c.text;
  }
  EXPECT_EQ(MzQCFile::cvVersion((dir / "missing.obo").string()), "");
}
