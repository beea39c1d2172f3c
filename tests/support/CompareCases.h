// The Parquet tables of the keyed comparison tests, written once per test program by pyarrow
// (tests/python/write_compare_cases.py).
#pragma once

#include <TestSupport.h>

#include <string>

namespace ZelvorTest
{
  // The folder holding the tables.
  const fs::path& compareCasesFolder();
  // The path of the table <name>.parquet.
  std::string compareCase(const std::string& name);
} // namespace ZelvorTest
