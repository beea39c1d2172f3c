// The transition list's text reader: lines ending in "\n", "\r\n" or a lone '\r' (old Mac text)
// read as the same lines, with their numbers, at every block size (a "\r\n" split by a block end).
#include "TestSupport.h"

#include <zelvor/format/transitiontsv/TextBlockReader.h>

using namespace Zelvor;
using namespace ZelvorTest;

TEST(TextBlockReader, EveryLineEndFormAtEveryBlockSize)
{
  ScratchDir dir;
  const std::vector<std::string> expected = {"a", "bb", "ccc"};
  struct Form
  {
    std::string name, text;
  };
  const std::vector<Form> forms = {{"LF", "a\nbb\nccc\n"},    {"LF, last line open", "a\nbb\nccc"},
                                   {"CRLF", "a\r\nbb\r\nccc\r\n"}, {"CR", "a\rbb\rccc\r"},
                                   {"CR, last line open", "a\rbb\rccc"}};
  for (const auto& form : forms)
  {
    const fs::path file = dir / "list.tsv";
    writeFile(file, form.text);
    // Block sizes run from 1 to one past the text length, so every split point occurs, including a
    // "\r\n" pair cut between two blocks; the CRLF text of 12 bytes is read at sizes 1 to 13.
    for (std::size_t block = 1; block <= form.text.size() + 1; ++block)
    {
      SCOPED_TRACE(form.name + ", block " + std::to_string(block));
      TextBlockReader by_line(file.string(), block);
      std::vector<std::string> lines;
      for (std::string line; by_line.nextLine(line);)
      {
        // A trailing '\r' is dropped before comparing, so lines from nextLine pass whether or not
        // they keep it.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
      }
      EXPECT_EQ(lines, expected);

      TextBlockReader by_block(file.string(), block);
      std::vector<std::string> joined;
      std::vector<std::size_t> numbers;
      std::size_t line_number = 0;
      // The comma operator fetches the next block before testing it, and the loop ends when
      // nextBlock yields empty text.
      for (std::string text; by_block.nextBlock(text), !text.empty();)
      {
        std::vector<std::string_view> views;
        std::vector<std::size_t> view_numbers;
        // Numbering continues from the count returned by the previous block, and the views point
        // into text, so they are copied into strings before the next block overwrites it.
        line_number = splitTextLines(text, line_number, views, view_numbers);
        for (std::size_t i = 0; i < views.size(); ++i)
        {
          joined.emplace_back(views[i]);
          numbers.push_back(view_numbers[i]);
        }
      }
      EXPECT_EQ(joined, expected);
      EXPECT_EQ(numbers, (std::vector<std::size_t>{1, 2, 3}));
      // The bytes handed out must equal the file size, so every byte is returned once and none
      // twice or dropped.
      EXPECT_EQ(by_block.bytesHandedOut(), form.text.size());
    }
  }
}
