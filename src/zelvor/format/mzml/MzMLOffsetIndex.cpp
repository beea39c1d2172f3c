/*
 * Reads the offset index that an indexed mzML file keeps near its end. readRange fills a string
 * with pread, retrying interrupted calls and stopping early at end of file. read looks in the last
 * 4096 bytes for <indexListOffset>, parses the number after it and reads from that offset to the
 * end. It then walks the tags there, adding each <offset> entry to the spectrum or chromatogram
 * list named by the <index> tag before it.
 */
#include <zelvor/format/mzml/MzMLOffsetIndex.h>

#include <zelvor/base/Exception.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <unistd.h>

namespace Zelvor
{
  namespace MzMLIndexText
  {
    std::string readRange(int fd, std::uint64_t offset, std::size_t length, const std::string& filename)
    {
      std::string out(length, '\0');
      std::size_t done = 0;
      while (done < length)
      {
        // pread leaves the descriptor's file position alone, so each call names its own offset.
        const ssize_t n = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0)
        {
          if (errno == EINTR) continue;
          throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
        }
        // End of file: the result is shrunk to the bytes actually read.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
      }
      out.resize(done);
      return out;
    }

    std::string attribute(std::string_view tag, std::string_view name)
    {
      // The leading space keeps `name` from matching the end of a longer attribute, such as
      // "filename=" when `name` is "name".
      const std::string key = " " + std::string(name) + "=\"";
      const auto pos = tag.find(key);
      if (pos == std::string_view::npos) return {};
      const auto start = pos + key.size();
      const auto end = tag.find('"', start);
      if (end == std::string_view::npos) return {};
      std::string text(tag.substr(start, end - start));
      // The escapes our attribute values may carry.
      const std::pair<const char*, const char*> entities[] = {
        {"&quot;", "\""}, {"&apos;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
      for (const auto& [from, to] : entities)
      {
        // "&amp;" is undone last, so "&amp;lt;" becomes "&lt;" rather than "<".
        for (auto p = text.find(from); p != std::string::npos; p = text.find(from, p + 1))
        {
          text.replace(p, std::strlen(from), to);
        }
      }
      return text;
    }
  } // namespace MzMLIndexText

  std::optional<MzMLOffsetIndex> MzMLOffsetIndex::read(int fd, std::uint64_t size, const std::string& filename)
  {
    using MzMLIndexText::attribute;
    // A file smaller than 4096 bytes is read whole.
    const std::uint64_t tail_size = std::min<std::uint64_t>(size, 4096);
    const std::string tail = MzMLIndexText::readRange(fd, size - tail_size, static_cast<std::size_t>(tail_size), filename);
    const auto tag = tail.rfind("<indexListOffset>");
    if (tag == std::string::npos) return std::nullopt;
    std::uint64_t index_offset = 0;
    // 17 is the length of "<indexListOffset>".
    const char* begin = tail.data() + tag + 17;
    if (std::from_chars(begin, tail.data() + tail.size(), index_offset).ec != std::errc() || index_offset >= size)
    {
      return std::nullopt;
    }
    const std::string index =
      MzMLIndexText::readRange(fd, index_offset, static_cast<std::size_t>(size - index_offset), filename);
    // The stated offset must point exactly at the <indexList tag, or the index is not used.
    if (index.rfind("<indexList", 0) != 0) return std::nullopt;
    MzMLOffsetIndex result;
    std::vector<Entry>* list = nullptr;
    std::size_t pos = 0;
    while ((pos = index.find('<', pos)) != std::string::npos)
    {
      const auto end = index.find('>', pos);
      if (end == std::string::npos) break;
      const std::string_view tag_text(index.data() + pos, end - pos + 1);
      if (tag_text.rfind("<index ", 0) == 0)
      {
        const std::string name = attribute(tag_text, "name");
        // Any other index name sets `list` to null, so its offsets are skipped.
        list = name == "spectrum" ? &result.spectra : name == "chromatogram" ? &result.chromatograms : nullptr;
      }
      else if (tag_text.rfind("<offset", 0) == 0 && list)
      {
        Entry e;
        e.id = attribute(tag_text, "idRef");
        // The offset is the text between '>' and the next '<': "<offset
        // idRef=\"s1\">1234</offset>" gives 1234.
        const auto close = index.find('<', end);
        if (close == std::string::npos ||
            std::from_chars(index.data() + end + 1, index.data() + close, e.offset).ec != std::errc())
        {
          return std::nullopt;
        }
        list->push_back(std::move(e));
      }
      else if (tag_text.rfind("</indexList", 0) == 0)
      {
        // Without a closing tag, the scan runs out of tags and returns the entries found so far.
        break;
      }
      pos = end + 1;
    }
    return result;
  }
} // namespace Zelvor
