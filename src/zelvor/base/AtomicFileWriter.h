// Writes a file under a temporary name in the destination folder and renames it to the
// final name on commit(); without a commit (an exception, an early return) the temporary
// is removed, so no half-written file ever carries the final name.
#pragma once

#include <fstream>
#include <string>

namespace Zelvor
{
  class AtomicFileWriter
  {
  public:
    // Opens the temporary file (binary). Throws Exception::UnableToCreateFile naming path.
    explicit AtomicFileWriter(const std::string& path);
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
    ~AtomicFileWriter();

    std::ostream& stream() { return out_; }
    const std::string& path() const { return path_; }
    const std::string& temporaryPath() const { return temp_path_; }

    // Flushes, closes and renames. Throws Exception::UnableToCreateFile when writing or
    // renaming failed (the temporary is removed then).
    void commit();

  private:
    std::string path_;
    std::string temp_path_;
    std::ofstream out_;
    bool committed_ = false;
  };
} // namespace Zelvor
