// File-name level helpers around compression suffixes.
#pragma once

#include <zelvor/base/FileTypes.h>

#include <string>

namespace Zelvor
{
  class FileNameUtils
  {
  public:
    // The compression named by the file name's last suffix (".gz"/".gzip" GZ, ".bz2"/".bzip2"
    // BZ2, ".zip" ZIP, ".xz" XZ, ".zst"/".zstd" ZST; case-insensitive), else UNKNOWN.
    static FileTypes::Type compressionType(const std::string& filename);

    // The name without its compression suffix; unchanged when it has none.
    static std::string stripCompressionSuffix(const std::string& filename);

    // The longest known extension at the end of the name (case-insensitive), looking through a
    // compression suffix ("x.mzML.gz" MZML, "x.pep.xml" PEPXML); a name with only a compression
    // suffix gives that compression ("x.gz" GZ). Trailing separators are ignored ("run.d/" BRUKER_D).
    static FileTypes::Type typeByExtension(const std::string& filename);

    // The format of the content under any compression suffix, by name only
    // ("x.mzML.gz" MZML); UNKNOWN when only a compression suffix is left ("x.gz").
    static FileTypes::Type getTypeByFileName(const std::string& filename);
  };
} // namespace Zelvor
