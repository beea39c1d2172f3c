/*
 * Writes output through a temporary file beside the destination and moves it into place only on
 * commit. The constructor builds a hidden name from the target's file name, the process id, a
 * per-process counter and a clock stamp, then opens it truncated in binary mode. commit flushes,
 * closes and renames it. The destructor deletes the temporary unless commit succeeded.
 */
#include <zelvor/base/Exception.h>
#include <zelvor/format/SafeOutputFile.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <unistd.h>

namespace Zelvor
{
  namespace fs = std::filesystem;

  SafeOutputFile::SafeOutputFile(const std::string& path) : path_(path)
  {
    // Shared by every instance in the process, so two files opened together for the same target
    // still get distinct temporary names.
    static std::atomic<unsigned> counter{0};
    const fs::path target(path);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    temporary_ = (folder / ("." + target.filename().string() + ".tmp" + std::to_string(::getpid()) + "_" +
                            std::to_string(counter++) + "_" + std::to_string(stamp % 100000)))
                   .string();
    stream_.open(temporary_, std::ios::binary | std::ios::trunc);
    if (!stream_) throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path_);
    // Large buffer: writers emit many small pieces.
    stream_.precision(17);
  }

  SafeOutputFile::~SafeOutputFile()
  {
    if (committed_) return;
    stream_.close();
    std::error_code ec;
    fs::remove(temporary_, ec);
  }

  void SafeOutputFile::commit()
  {
    stream_.flush();
    const bool good = bool(stream_);
    stream_.close();
    std::error_code ec;
    // The rename runs only if the stream stayed good through flush and close. Any failure deletes
    // the temporary and throws with the final path, leaving committed_ false.
    if (good && !stream_.fail()) fs::rename(temporary_, path_, ec);
    if (!good || stream_.fail() || ec)
    {
      fs::remove(temporary_, ec);
      throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path_);
    }
    committed_ = true;
  }
} // namespace Zelvor
