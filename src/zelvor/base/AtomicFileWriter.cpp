#include <zelvor/base/AtomicFileWriter.h>

#include <zelvor/base/Exception.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <system_error>

#include <unistd.h>

namespace Zelvor
{
  namespace fs = std::filesystem;

  namespace
  {
    std::string temporaryNameFor(const std::string& path)
    {
      static std::atomic<unsigned> counter{0};
      const fs::path target(path);
      thread_local std::mt19937_64 random(std::random_device{}());
      for (int attempt = 0; attempt < 100; ++attempt)
      {
        fs::path candidate = target.parent_path() /
                             ("." + target.filename().string() + ".tmp" + std::to_string(::getpid()) + "-" +
                              std::to_string(counter++) + "-" + std::to_string(random() % 1000000));
        std::error_code ec;
        if (!fs::exists(candidate, ec))
        {
          return candidate.string();
        }
      }
      return path + ".tmp";
    }
  } // namespace

  AtomicFileWriter::AtomicFileWriter(const std::string& path) : path_(path)
  {
    if (path.empty() || fs::path(path).filename().empty())
    {
      throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path, "no file name");
    }
    temp_path_ = temporaryNameFor(path);
    out_.open(temp_path_, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out_)
    {
      throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path);
    }
  }

  AtomicFileWriter::~AtomicFileWriter()
  {
    if (!committed_)
    {
      out_.close();
      std::error_code ec;
      fs::remove(temp_path_, ec);
    }
  }

  void AtomicFileWriter::commit()
  {
    out_.flush();
    const bool written = static_cast<bool>(out_);
    out_.close();
    std::error_code ec;
    if (!written || out_.fail())
    {
      fs::remove(temp_path_, ec);
      committed_ = true;
      throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path_, "writing failed");
    }
    fs::rename(temp_path_, path_, ec);
    if (ec)
    {
      fs::remove(temp_path_, ec);
      committed_ = true;
      throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path_, "renaming failed");
    }
    committed_ = true;
  }
} // namespace Zelvor
