/*
 * Runs write_compare_cases.py once per process into a scratch folder on first use, then maps each
 * table name to name.parquet inside that folder.
 */
#include <CompareCases.h>

#include <gtest/gtest.h>

namespace ZelvorTest
{
  const fs::path& compareCasesFolder()
  {
    static ScratchDir dir;
    static const bool written = [] {
      const auto result = runPythonCheck("write_compare_cases.py", {dir.path().string()});
      EXPECT_EQ(result.exit_code, 0) << result.err;
      return true;
    }();
    (void)written;
    return dir.path();
  }

  std::string compareCase(const std::string& name) { return (compareCasesFolder() / (name + ".parquet")).string(); }
} // namespace ZelvorTest
