// Version, build time and source revision of the core library.
#pragma once

#include <string>

namespace Zelvor
{
  class VersionInfo
  {
  public:
    struct VersionDetails
    {
      int version_major = 0;
      int version_minor = 0;
      int version_patch = 0;
      std::string pre_release_identifier; // empty for a release

      // Parses "major.minor[.patch][-pre_release]"; throws Exception::ConversionError otherwise.
      static VersionDetails create(const std::string& version);
      bool operator==(const VersionDetails& other) const;
      bool operator!=(const VersionDetails& other) const { return !(*this == other); }
      // Numbers first; a pre-release sorts before its release.
      bool operator<(const VersionDetails& other) const;
      bool operator>(const VersionDetails& other) const { return other < *this; }
    };

    // "0.1.0" (the project version of the build).
    static std::string getVersion();
    // Build date and time as "yyyy-MM-dd, hh:mm:ss".
    static std::string getTime();
    // Short git revision of the build, or "exported" outside a checkout.
    static std::string getRevision();
    static VersionDetails getVersionStruct();
    // Version, build time and (when known) revision in one line.
    static std::string getVersionAndTime();
  };
} // namespace Zelvor
