/*
 * Classifies file names by their ending. Compression suffixes are matched without regard to case
 * against a fixed list, and format extensions against the FileTypes table, where the longest match
 * wins. compressionType and stripCompressionSuffix serve typeByExtension, which looks through one
 * compression suffix. getTypeByFileName strips one more suffix and rejects a compression left
 * inside.
 */
#include <zelvor/base/FileNameUtils.h>

#include <zelvor/base/File.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace Zelvor
{
  namespace
  {
    // These are scanned in order and the first match wins. No suffix here ends with another one,
    // so a name matches at most one of them.
    const std::pair<const char*, FileTypes::Type> compression_suffixes[] = {
      {".gz", FileTypes::GZ},   {".gzip", FileTypes::GZ}, {".bz2", FileTypes::BZ2}, {".bzip2", FileTypes::BZ2},
      {".zip", FileTypes::ZIP}, {".xz", FileTypes::XZ},   {".zst", FileTypes::ZST}, {".zstd", FileTypes::ZST},
    };

    bool endsWithNoCase(const std::string& text, const std::string& suffix)
    {
      // The length check must come first, because std::equal with three iterators reads as many
      // characters of text as suffix has.
      if (suffix.size() > text.size()) return false;
      return std::equal(suffix.rbegin(), suffix.rend(), text.rbegin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
      });
    }

    // Drops trailing '/' and '\' but keeps at least one character, so "/" stays "/" and "run.d/"
    // becomes "run.d".
    std::string withoutTrailingSeparators(std::string name)
    {
      while (name.size() > 1 && (name.back() == '/' || name.back() == '\\')) name.pop_back();
      return name;
    }

    std::string lower(std::string text)
    {
      std::transform(text.begin(), text.end(), text.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      return text;
    }
  } // namespace

  FileTypes::Type FileNameUtils::compressionType(const std::string& filename)
  {
    const std::string name = withoutTrailingSeparators(filename);
    for (const auto& [suffix, type] : compression_suffixes)
    {
      if (endsWithNoCase(name, suffix)) return type;
    }
    return FileTypes::UNKNOWN;
  }

  std::string FileNameUtils::stripCompressionSuffix(const std::string& filename)
  {
    const std::string name = withoutTrailingSeparators(filename);
    for (const auto& [suffix, type] : compression_suffixes)
    {
      // Returns the trimmed name with the suffix cut off, e.g. "x.mzML.GZ" gives "x.mzML".
      if (endsWithNoCase(name, suffix)) return name.substr(0, name.size() - std::char_traits<char>::length(suffix));
    }
    // A name without a compression suffix comes back exactly as given, trailing separators
    // included.
    return filename;
  }

  FileTypes::Type FileNameUtils::typeByExtension(const std::string& filename)
  {
    // Only the name part counts, and it is lower-cased, so it compares against the lower-cased
    // table extensions below.
    std::string name = lower(File::basename(withoutTrailingSeparators(filename)));
    const FileTypes::Type compression = compressionType(name);
    if (compression != FileTypes::UNKNOWN) name = lower(stripCompressionSuffix(name));
    FileTypes::Type best = FileTypes::UNKNOWN;
    std::size_t best_length = 0;
    for (FileTypes::Type type : FileTypes::allTypes())
    {
      // Compression types are skipped, so "x.gz" cannot match GZ here; the compression found above
      // is kept as the fallback.
      if (FileTypes::isCompression(type)) continue;
      for (const auto& extension : FileTypes::typeToExtensions(type))
      {
        const std::string suffix = "." + lower(extension);
        // Keeps the longest matching suffix. For "x.pep.xml", ".xml" (XML, 4 chars) is replaced by
        // ".pep.xml" (PEPXML, 8 chars). On equal length, the type earlier in number order stays.
        if (suffix.size() > best_length && name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        {
          best = type;
          best_length = suffix.size();
        }
      }
    }
    // With no format extension found, this is the compression found above, which is UNKNOWN for a
    // name without one.
    if (best == FileTypes::UNKNOWN) return compression;
    return best;
  }

  FileTypes::Type FileNameUtils::getTypeByFileName(const std::string& filename)
  {
    if (compressionType(filename) == FileTypes::UNKNOWN) return typeByExtension(filename);
    // One suffix is stripped here and typeByExtension strips another. So "x.bz2.gz" leaves
    // "x.bz2", whose result BZ2 is a compression and is turned into UNKNOWN.
    const FileTypes::Type inner = typeByExtension(stripCompressionSuffix(filename));
    return FileTypes::isCompression(inner) ? FileTypes::UNKNOWN : inner;
  }
} // namespace Zelvor
