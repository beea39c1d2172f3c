/*
 * Turns the compile-time ZELVOR_VERSION and ZELVOR_REVISION strings (with fallbacks when the build
 * defines neither) and the compiler's build date and time into text and into a comparable
 * VersionDetails. The version string is parsed on the first getVersionStruct call and cached; an
 * unparsable version makes that call throw ConversionError.
 */
#include <zelvor/base/VersionInfo.h>

#include <zelvor/base/Exception.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>

#ifndef ZELVOR_VERSION
#define ZELVOR_VERSION "0.0.0"
#endif
#ifndef ZELVOR_REVISION
#define ZELVOR_REVISION "exported"
#endif

namespace Zelvor
{
  namespace
  {
    // Reads decimal digits from pos and leaves pos on the first non-digit. It fails when there are
    // no digits or nine or more, so "12345678" is accepted and "123456789" is not, which keeps
    // value within int.
    bool readInt(const std::string& text, std::size_t& pos, int& value)
    {
      const std::size_t start = pos;
      value = 0;
      while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])))
      {
        value = value * 10 + (text[pos] - '0');
        ++pos;
      }
      return pos > start && pos - start < 9;
    }
  } // namespace

  VersionInfo::VersionDetails VersionInfo::VersionDetails::create(const std::string& version)
  {
    VersionDetails details;
    std::size_t pos = 0;
    // Example "1.2-rc1": major 1, minor 2, no patch, then pre-release "rc1". "1." fails because
    // minor has no digits.
    bool ok = readInt(version, pos, details.version_major) && pos < version.size() && version[pos++] == '.' &&
              readInt(version, pos, details.version_minor);
    if (ok && pos < version.size() && version[pos] == '.')
    {
      ++pos;
      ok = readInt(version, pos, details.version_patch);
    }
    if (ok && pos < version.size())
    {
      // A '-' must follow the numbers, with at least one character after it, so "1.2-" and "1.2x"
      // are both rejected.
      ok = version[pos] == '-' && pos + 1 < version.size();
      details.pre_release_identifier = version.substr(pos + 1);
    }
    if (!ok)
    {
      throw Exception::ConversionError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                       "Could not convert '" + version + "' to a version");
    }
    return details;
  }

  bool VersionInfo::VersionDetails::operator==(const VersionDetails& other) const
  {
    return std::tie(version_major, version_minor, version_patch, pre_release_identifier) ==
           std::tie(other.version_major, other.version_minor, other.version_patch, other.pre_release_identifier);
  }

  bool VersionInfo::VersionDetails::operator<(const VersionDetails& other) const
  {
    const auto numbers = std::tie(version_major, version_minor, version_patch);
    const auto other_numbers = std::tie(other.version_major, other.version_minor, other.version_patch);
    if (numbers != other_numbers) return numbers < other_numbers;
    // When either identifier is empty, only a pre-release is less than a release: "1.0.0-rc1" <
    // "1.0.0", and two releases are not less than each other. Otherwise identifiers compare as
    // plain strings, so "rc10" sorts before "rc2".
    if (pre_release_identifier.empty() || other.pre_release_identifier.empty())
    {
      return !pre_release_identifier.empty() && other.pre_release_identifier.empty();
    }
    return pre_release_identifier < other.pre_release_identifier;
  }

  std::string VersionInfo::getVersion() { return ZELVOR_VERSION; }

  std::string VersionInfo::getTime()
  {
    // __DATE__ is "Mmm dd yyyy"; it follows SOURCE_DATE_EPOCH for reproducible builds.
    static const char* months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const char* date = __DATE__;
    char month_name[4] = {date[0], date[1], date[2], 0};
    const char* found = std::strstr(months, month_name);
    // A month found at offset 6 becomes 6 / 3 + 1 = 3. __DATE__ pads a one-digit day with a space,
    // which atoi skips.
    const int month = found ? static_cast<int>(found - months) / 3 + 1 : 0;
    const int day = std::atoi(date + 4);
    const int year = std::atoi(date + 7);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d, %s", year, month, day, __TIME__);
    return text;
  }

  std::string VersionInfo::getRevision() { return ZELVOR_REVISION; }

  VersionInfo::VersionDetails VersionInfo::getVersionStruct()
  {
    static const VersionDetails details = VersionDetails::create(getVersion());
    return details;
  }

  std::string VersionInfo::getVersionAndTime()
  {
    std::string text = getVersion() + " " + getTime();
    const std::string revision = getRevision();
    // An empty revision and the default "exported" are left out of the line.
    if (!revision.empty() && revision != "exported") text += ", Revision: " + revision;
    return text;
  }
} // namespace Zelvor
