// Runs the test-only FrameworkProbe tool with a clean environment.
#pragma once

#include "TestSupport.h"

namespace ZelvorTest
{
  inline ProcessResult runProbe(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                                const fs::path& cwd = {})
  {
    args.insert(args.begin(), testBinary("FrameworkProbe").string());
    return run(args, env, cwd);
  }

  // Lines of a text, without their line ends.
  inline std::vector<std::string> lines(const std::string& text)
  {
    std::vector<std::string> result;
    std::string::size_type start = 0;
    while (start < text.size())
    {
      auto end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      result.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return result;
  }

  inline bool hasLine(const std::string& text, const std::string& line)
  {
    for (const auto& l : lines(text))
    {
      if (l == line) return true;
    }
    return false;
  }
} // namespace ZelvorTest
