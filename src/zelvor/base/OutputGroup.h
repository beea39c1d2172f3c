// Output files of one run that stand or fall together. Each file is written whole on its own
// (through AtomicOutput); a group destroyed without commit() removes the files it was told of,
// so a run that fails half-way leaves none of them under their output names.
#pragma once

#include <string>
#include <vector>

namespace Zelvor
{
  class OutputGroup
  {
  public:
    OutputGroup() = default;
    ~OutputGroup();
    OutputGroup(const OutputGroup&) = delete;
    OutputGroup& operator=(const OutputGroup&) = delete;

    // Registers a file of the group once it was written (a file that failed is removed by its
    // writer, and whatever stood in its way is not the group's).
    void add(const std::string& path);
    // The run succeeded: every file stays.
    void commit() { committed_ = true; }

  private:
    std::vector<std::string> files_;
    bool committed_ = false;
  };
} // namespace Zelvor
