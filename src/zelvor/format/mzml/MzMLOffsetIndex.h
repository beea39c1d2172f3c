// The offset index at the end of an indexed mzML file: the byte offset of every spectrum and
// chromatogram start tag, read as the file states it (callers check the offsets they rely on).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Zelvor
{
  struct MzMLOffsetIndex
  {
    struct Entry
    {
      std::string id;
      std::uint64_t offset = 0;
    };
    std::vector<Entry> spectra;
    std::vector<Entry> chromatograms;

    // Reads the index of the open file `fd` of `size` bytes; nullopt when the file has no
    // index or the index cannot be read (no <indexListOffset>, an offset that is not a number).
    // Throws FileNotReadable (naming `filename`) on a read error.
    static std::optional<MzMLOffsetIndex> read(int fd, std::uint64_t size, const std::string& filename);
  };

  namespace MzMLIndexText
  {
    // Reads `length` bytes at `offset` (fewer at the end of the file). Throws FileNotReadable.
    std::string readRange(int fd, std::uint64_t offset, std::size_t length, const std::string& filename);
    // The value of attribute `name` in a start tag's text ("" when absent), XML escapes undone.
    std::string attribute(std::string_view tag, std::string_view name);
  } // namespace MzMLIndexText
} // namespace Zelvor
