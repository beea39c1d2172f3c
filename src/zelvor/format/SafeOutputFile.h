// An output file written under a temporary name in its destination folder and renamed on commit.
// Destroyed without commit, the temporary is removed, so a failed write never leaves a file under the final name.
#pragma once

#include <fstream>
#include <string>

namespace Zelvor
{
  class SafeOutputFile
  {
  public:
    // Opens the temporary; throws UnableToCreateFile (with the final path) when that fails.
    explicit SafeOutputFile(const std::string& path);
    ~SafeOutputFile();
    SafeOutputFile(const SafeOutputFile&) = delete;
    SafeOutputFile& operator=(const SafeOutputFile&) = delete;

    std::ostream& stream() { return stream_; }
    // Flushes, closes and renames to the final name; throws UnableToCreateFile on any failure.
    void commit();
    const std::string& temporaryPath() const { return temporary_; }

  private:
    std::string path_;
    std::string temporary_;
    std::ofstream stream_;
    bool committed_ = false;
  };
} // namespace Zelvor
