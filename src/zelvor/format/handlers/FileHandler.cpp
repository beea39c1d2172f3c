/*
 * Determines file types from extensions and from content, and offers path helpers built on them.
 * Content detection reads the first 64 KiB, or the first 64 KiB after inflating for gzip files. It
 * checks binary signatures, SQLite table sets and Bruker folders, then text leads such as XML root
 * elements. The result is a strong type that overrides the file name and a weak type used only
 * when the name gives nothing. getType combines these, and Parquet content is refined by the
 * extension. The other methods strip or swap extensions, hide user info in remote URLs and hash
 * whole files with SHA-1.
 */
#include <zelvor/format/handlers/FileHandler.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/base/FileNameUtils.h>
#include <zelvor/base/SHA1.h>
#include <zelvor/base/StringUtils.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <vector>

namespace Zelvor
{
  namespace
  {
    // Bytes read for sniffing. A marker further in, such as a late BEGIN IONS or an XML root after
    // a long prolog, goes unseen.
    constexpr std::size_t sniff_size = 64 * 1024;

    // What the content says: `strong` decides, `weak` is used only when the name does not.
    struct Detection
    {
      FileTypes::Type strong = FileTypes::UNKNOWN;
      FileTypes::Type weak = FileTypes::UNKNOWN;
    };

    std::string lower(std::string text)
    {
      std::transform(text.begin(), text.end(), text.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      return text;
    }

    bool startsWith(const std::string& text, std::size_t pos, const char* prefix)
    {
      // compare clamps the length, so a prefix running past the end simply does not match. pos
      // itself must not exceed text.size(), or compare throws.
      return text.compare(pos, std::strlen(prefix), prefix) == 0;
    }

    std::string readStart(const std::string& filename, std::size_t bytes)
    {
      std::ifstream in(filename, std::ios::binary);
      if (!in) return {};
      std::string data(bytes, '\0');
      in.read(data.data(), static_cast<std::streamsize>(bytes));
      // Trimmed to what was actually read: a file shorter than `bytes` gives its whole content,
      // and an unopenable one gives an empty string.
      data.resize(static_cast<std::size_t>(in.gcount()));
      return data;
    }

    // The first `bytes` inflated bytes of a gzip (or zlib) file; empty on error.
    std::string inflateStart(const std::string& filename, std::size_t bytes)
    {
      std::ifstream in(filename, std::ios::binary);
      if (!in) return {};
      z_stream stream{};
      // Window bits 15 + 32 let zlib detect a gzip or zlib header automatically.
      if (inflateInit2(&stream, 15 + 32) != Z_OK) return {};
      std::string output(bytes, '\0');
      std::vector<char> input(16384);
      stream.next_out = reinterpret_cast<Bytef*>(output.data());
      stream.avail_out = static_cast<uInt>(output.size());
      int status = Z_OK;
      // Feeds 16 KiB chunks until the output is full, the stream ends, input runs out or inflate
      // returns an error status.
      while (stream.avail_out > 0 && status != Z_STREAM_END)
      {
        if (stream.avail_in == 0)
        {
          in.read(input.data(), static_cast<std::streamsize>(input.size()));
          const auto got = in.gcount();
          if (got <= 0) break;
          stream.next_in = reinterpret_cast<Bytef*>(input.data());
          stream.avail_in = static_cast<uInt>(got);
        }
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) break;
      }
      // Trimmed to the bytes produced. E.g. a file inflating to 40 KiB gives 40 KiB, while one
      // inflating to 1 MiB gives the first 64 KiB.
      output.resize(output.size() - stream.avail_out);
      inflateEnd(&stream);
      return output;
    }

    FileTypes::Type detectSQLite(const std::string& filename)
    {
      std::set<std::string> tables;
      try
      {
        SqliteDatabase db(filename, SqliteDatabase::Mode::INSPECT);
        auto statement = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table'");
        while (statement.step())
        {
          // Names are upper-cased so that "run" and "RUN" count as the same table.
          std::string upper = statement.getText(0);
          std::transform(upper.begin(), upper.end(), upper.begin(),
                         [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
          tables.insert(upper);
        }
      }
      catch (const Exception::BaseException&)
      {
        // Not readable as a database: decided by the tables seen so far (none when it did not open).
      }
      auto has = [&](const char* table) { return tables.count(table) > 0; };
      // Checked in this order. A database with DATA and SPECTRUM that also has RUN and FEATURE is
      // SQMASS, and one with RUN, FEATURE, PRECURSOR and TRANSITION is GRZ rather than PQP.
      if (has("DATA") && (has("SPECTRUM") || has("CHROMATOGRAM"))) return FileTypes::SQMASS;
      if (has("RUN") && has("FEATURE")) return FileTypes::GRZ;
      if (has("PRECURSOR") && has("TRANSITION")) return FileTypes::PQP;
      return FileTypes::UNKNOWN;
    }

    // Position after the XML prolog (declaration, comments, processing instructions,
    // DOCTYPE), or npos when the data ends inside it.
    std::size_t skipXmlProlog(const std::string& data, std::size_t pos)
    {
      while (pos < data.size())
      {
        if (std::isspace(static_cast<unsigned char>(data[pos])))
        {
          ++pos;
        }
        else if (startsWith(data, pos, "<?"))
        {
          const auto end = data.find("?>", pos + 2);
          if (end == std::string::npos) return std::string::npos;
          pos = end + 2;
        }
        else if (startsWith(data, pos, "<!--"))
        {
          const auto end = data.find("-->", pos + 4);
          if (end == std::string::npos) return std::string::npos;
          pos = end + 3;
        }
        else if (startsWith(data, pos, "<!"))
        {
          // depth counts brackets, so a '>' inside a DOCTYPE internal subset does not end it. E.g.
          // <!DOCTYPE x [<!ENTITY a 'b'>]> ends only at its final '>'.
          int depth = 0; // internal subset in [ ... ]
          std::size_t i = pos + 2;
          for (; i < data.size(); ++i)
          {
            if (data[i] == '[') ++depth;
            else if (data[i] == ']') --depth;
            else if (data[i] == '>' && depth <= 0) break;
          }
          if (i >= data.size()) return std::string::npos;
          pos = i + 1;
        }
        else
        {
          // First character that is neither whitespace nor prolog: the root element or other
          // content.
          return pos;
        }
      }
      // Only prolog and whitespace remained before the end of the data.
      return std::string::npos;
    }

    Detection detectXml(const std::string& data, std::size_t pos)
    {
      Detection result;
      // Any content starting with '<' is weakly XML, even when the root is unknown or the prolog
      // runs past the sniffed bytes.
      result.weak = FileTypes::XML;
      pos = skipXmlProlog(data, pos);
      // data[pos] is in range because skipXmlProlog returns a position only while pos < size. Text
      // other than '<' after the prolog keeps just the weak XML.
      if (pos == std::string::npos || data[pos] != '<') return result;
      std::size_t end = pos + 1;
      // The root name ends at whitespace, '>', '/' or the end of the sniffed data.
      while (end < data.size() && !std::isspace(static_cast<unsigned char>(data[end])) && data[end] != '>' &&
             data[end] != '/')
      {
        ++end;
      }
      std::string root = data.substr(pos + 1, end - pos - 1);
      const auto colon = root.find(':');
      // The namespace prefix is dropped and the name lower-cased, e.g. <ns0:indexedMzML> becomes
      // "indexedmzml" and gives MZML.
      if (colon != std::string::npos) root = root.substr(colon + 1);
      root = lower(root);
      static const std::pair<const char*, FileTypes::Type> roots[] = {
        {"mzml", FileTypes::MZML},
        {"indexedmzml", FileTypes::MZML},
        {"mzxml", FileTypes::MZXML},
        {"mzdata", FileTypes::MZDATA},
        {"idxml", FileTypes::IDXML},
        {"featuremap", FileTypes::FEATUREXML},
        {"consensusxml", FileTypes::CONSENSUSXML},
        {"trafoxml", FileTypes::TRAFOXML},
        {"traml", FileTypes::TRAML},
        {"mzidentml", FileTypes::MZID},
        {"parameters", FileTypes::INI},
        {"msms_pipeline_analysis", FileTypes::PEPXML},
        {"tool", FileTypes::CTD},
        {"uniprot", FileTypes::XML},
      };
      // Roots not in the table leave strong UNKNOWN, so the file name decides. A "uniprot" root is
      // listed so that it is strongly XML.
      for (const auto& [name, type] : roots)
      {
        if (root == name)
        {
          result.strong = type;
          return result;
        }
      }
      return result;
    }

    bool hasLineStartingWith(const std::string& data, const char* prefix)
    {
      std::size_t pos = 0;
      while (pos < data.size())
      {
        std::size_t start = pos;
        while (start < data.size() && (data[start] == ' ' || data[start] == '\t')) ++start;
        if (startsWith(data, start, prefix)) return true;
        const auto newline = data.find('\n', pos);
        if (newline == std::string::npos) break;
        pos = newline + 1;
      }
      return false;
    }

    // Detection on the first bytes of a file (or of its inflated content).
    Detection detectBuffer(const std::string& data)
    {
      Detection result;
      if (data.empty()) return result;
      // Binary signatures are tested before any text handling; "PAR1" is the Parquet magic at
      // offset 0.
      if (startsWith(data, 0, "PAR1"))
      {
        result.strong = FileTypes::PARQUET;
        return result;
      }
      static const char raw_signature[] = "\x01\xA1" "F\0i\0n\0n\0i\0g\0a\0n\0";
      // sizeof - 1 leaves out the literal's terminating null, and the size check keeps memcmp
      // within a shorter buffer.
      if (data.size() >= sizeof raw_signature - 1 && std::memcmp(data.data(), raw_signature, sizeof raw_signature - 1) == 0)
      {
        result.strong = FileTypes::RAW;
        return result;
      }
      std::size_t pos = 0;
      // A UTF-8 byte-order mark is skipped before whitespace, so text files written with one are
      // still recognised.
      if (startsWith(data, 0, "\xEF\xBB\xBF")) pos = 3;
      while (pos < data.size() && std::isspace(static_cast<unsigned char>(data[pos]))) ++pos;
      // A buffer holding only whitespace gives no type at all.
      if (pos >= data.size()) return result;
      const char first = data[pos];
      if (first == '<') return detectXml(data, pos);
      if (first == '{' || first == '[')
      {
        result.weak = FileTypes::JSON;
        // Every buffer starting with '{' or '[' is weakly JSON. An object that mentions the key
        // "mzQC" anywhere in the sniffed bytes is strongly MZQC.
        if (first == '{' && data.find("\"mzQC\"", pos) != std::string::npos) result.strong = FileTypes::MZQC;
        return result;
      }
      // These tests look only at the first non-space text, except MGF, which accepts BEGIN IONS at
      // the start of any line so that header lines may come first.
      if (startsWith(data, pos, "# PEFF")) result.strong = FileTypes::PEFF;
      else if (first == '>') result.strong = FileTypes::FASTA;
      else if (startsWith(data, pos, "format-version:")) result.strong = FileTypes::OBO;
      else if (startsWith(data, pos, "MTD\t") || startsWith(data, pos, "MTD ")) result.strong = FileTypes::MZTAB;
      else if (hasLineStartingWith(data, "BEGIN IONS")) result.strong = FileTypes::MGF;
      return result;
    }

    Detection detect(const std::string& filename)
    {
      Detection result;
      // A directory is either a Bruker .d, shown by analysis.tdf or analysis.tsf, or gets no
      // content type; getType then falls back to its name.
      if (File::isDirectory(filename))
      {
        const std::string folder = filename + "/";
        if (File::exists(folder + "analysis.tdf") || File::exists(folder + "analysis.tsf"))
        {
          result.strong = FileTypes::BRUKER_D;
        }
        return result;
      }
      const std::string start = readStart(filename, sniff_size);
      // gzip magic bytes: detection runs on the inflated start instead of the raw bytes.
      if (start.size() >= 2 && static_cast<unsigned char>(start[0]) == 0x1F &&
          static_cast<unsigned char>(start[1]) == 0x8B)
      {
        Detection inner = detectBuffer(inflateStart(filename, sniff_size));
        // Parquet and RAW signatures are not accepted inside gzip, so such content yields no type
        // at all.
        if (inner.strong == FileTypes::PARQUET || inner.strong == FileTypes::RAW) inner = Detection{};
        return inner;
      }
      static const std::string sqlite_magic("SQLite format 3\0", 16);
      // All 16 header bytes, including the null, are compared; a shorter start simply does not
      // match.
      if (start.compare(0, sqlite_magic.size(), sqlite_magic) == 0)
      {
        // SQLite files get no weak type, so an unrecognised database falls back to its name in
        // getType.
        result.strong = detectSQLite(filename);
        return result;
      }
      return detectBuffer(start);
    }

    std::string withoutTrailingSeparators(std::string name)
    {
      while (name.size() > 1 && (name.back() == '/' || name.back() == '\\')) name.pop_back();
      return name;
    }
  } // namespace

  FileTypes::Type FileHandler::getTypeByFileName(const std::string& filename)
  {
    return FileNameUtils::typeByExtension(filename);
  }

  FileTypes::Type FileHandler::getTypeByContent(const std::string& filename)
  {
    if (!File::exists(filename)) return FileTypes::UNKNOWN;
    const Detection found = detect(filename);
    if (found.strong == FileTypes::PARQUET)
    {
      const FileTypes::Type by_name = getTypeByFileName(filename);
      // Parquet content alone does not say which kind it is. A Parquet-based extension refines it;
      // otherwise the result is plain PARQUET.
      return FileTypes::isParquetBased(by_name) ? by_name : FileTypes::PARQUET;
    }
    return found.strong;
  }

  FileTypes::Type FileHandler::getType(const std::string& filename)
  {
    const FileTypes::Type by_name = getTypeByFileName(filename);
    // A missing path is typed by its name only.
    if (!File::exists(filename)) return by_name;
    const Detection found = detect(filename);
    if (found.strong == FileTypes::PARQUET) return FileTypes::isParquetBased(by_name) ? by_name : FileTypes::PARQUET;
    // Precedence is strong content, then name, then weak content. E.g. a .txt holding mzML is
    // MZML, and "data.dat" starting with '{' is JSON only if "dat" maps to no type.
    if (found.strong != FileTypes::UNKNOWN) return found.strong;
    if (by_name != FileTypes::UNKNOWN) return by_name;
    return found.weak;
  }

  bool FileHandler::hasValidExtension(const std::string& filename, FileTypes::Type type)
  {
    return type != FileTypes::UNKNOWN && getTypeByFileName(filename) == type;
  }

  std::string FileHandler::stripExtension(const std::string& filename)
  {
    std::string name = withoutTrailingSeparators(filename);
    const std::string without_compression = FileNameUtils::stripCompressionSuffix(name);
    // The compression-stripped name is used only if its basename still has a dot after the first
    // character. E.g. when "a.mzML.gz" strips to "a.mzML", the result is "a".
    if (without_compression != name && File::basename(without_compression).rfind('.') != std::string::npos &&
        File::basename(without_compression).rfind('.') > 0)
    {
      name = without_compression;
    }
    return File::removeExtension(name);
  }

  std::string FileHandler::swapExtension(const std::string& filename, FileTypes::Type type)
  {
    const auto extensions = FileTypes::typeToExtensions(type);
    // Types without extensions just lose the current one; otherwise the first listed extension is
    // appended.
    if (extensions.empty()) return stripExtension(filename);
    return stripExtension(filename) + "." + extensions.front();
  }

  bool FileHandler::isRemote(const std::string& filename)
  {
    const std::string text = lower(filename.substr(0, 10));
    for (const char* scheme : {"http://", "https://", "ftp://", "ftps://", "s3://", "gs://"})
    {
      if (text.rfind(scheme, 0) == 0) return true;
    }
    return false;
  }

  std::string FileHandler::displayName(const std::string& filename)
  {
    if (!isRemote(filename)) return filename;
    // find cannot fail here, because isRemote matched a scheme ending in "://".
    const auto scheme_end = filename.find("://") + 3;
    std::string rest = filename.substr(scheme_end);
    const auto cut = rest.find_first_of("?#");
    if (cut != std::string::npos) rest.erase(cut);
    const auto path_start = rest.find('/');
    const auto at = rest.rfind('@', path_start);
    if (at != std::string::npos && (path_start == std::string::npos || at < path_start)) rest.erase(0, at + 1);
    return filename.substr(0, scheme_end) + rest;
  }

  std::string FileHandler::displayText(const std::string& text)
  {
    return StringUtils::escapedControlBytes(text, StringUtils::ControlBytes::KEEP_TABS_AND_NEWLINES);
  }

  std::string FileHandler::computeFileHash(const std::string& filename)
  {
    if (!File::exists(filename))
    {
      throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
    }
    std::ifstream in(filename, std::ios::binary);
    // An existing path that cannot be opened, or that is a directory, throws FileNotReadable
    // rather than FileNotFound.
    if (!in || File::isDirectory(filename))
    {
      throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
    }
    SHA1 sha;
    std::vector<char> buffer(1 << 16);
    // Reads 64 KiB blocks until the stream fails. The final short read is still hashed through its
    // gcount before the loop ends.
    while (in)
    {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      if (in.gcount() > 0) sha.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    // Reaching end of file sets eof and fail but not bad, so only a real read error throws here.
    if (in.bad())
    {
      throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
    }
    return sha.hexDigest();
  }
} // namespace Zelvor
