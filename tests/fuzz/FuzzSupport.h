// Shared part of the fuzz targets: the input goes to a file of this process (the readers read
// files), and the core's exceptions are the expected way to refuse it. Anything else (a crash,
// a sanitizer report, an exception of another kind) is a finding.
#pragma once

#include <zelvor/base/Exception.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace ZelvorFuzz
{
  inline std::filesystem::path scratch()
  {
    static const std::filesystem::path dir = [] {
      auto d = std::filesystem::temp_directory_path() / ("zelvor-fuzz-" + std::to_string(::getpid()));
      std::filesystem::create_directories(d);
      return d;
    }();
    return dir;
  }

  inline void writeBytes(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size)
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }

  // Writes the input as scratch()/name and runs `read` on that path.
  inline int readAs(const std::string& name, const std::uint8_t* data, std::size_t size,
                    const std::function<void(const std::string&)>& read)
  {
    const auto path = scratch() / name;
    writeBytes(path, data, size);
    try
    {
      read(path.string());
    }
    catch (const Zelvor::Exception::BaseException&)
    {
    }
    return 0;
  }
} // namespace ZelvorFuzz
