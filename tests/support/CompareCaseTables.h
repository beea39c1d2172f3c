// Parquet tables written once per test program by pyarrow (tests/python/write_compare_cases.py),
// shared by the table comparison tests of the core and of KeyedTableCompare.
#pragma once

#include "TestSupport.h"

namespace ZelvorTest
{
  inline const fs::path& compareCaseFolder()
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

  // The path of the case table `name` (without ".parquet").
  inline std::string compareCaseTable(const std::string& name)
  {
    return (compareCaseFolder() / (name + ".parquet")).string();
  }
} // namespace ZelvorTest
