/*
 * Finds per-user and temporary locations from environment variables and the password database, and
 * resolves database names against the data path's folders.
 */
#include <zelvor/base/SystemSettings.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace Zelvor
{
  std::string SystemSettings::getZelvorHomePath()
  {
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset.
    if (home && *home) return File::withoutTrailingSlashes(home);
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    // Reentrant lookup into a fixed 16384-byte buffer. A failed call, no entry or an empty home
    // field falls through to the temporary directory.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir &&
        *result->pw_dir)
    {
      return File::withoutTrailingSlashes(result->pw_dir);
    }
    return getTempDirectory();
  }

  std::string SystemSettings::getUserDirectory() { return getZelvorHomePath() + "/.Zelvor"; }

  std::string SystemSettings::getTempDirectory()
  {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp && *tmp && File::isDirectory(tmp)) return File::withoutTrailingSlashes(tmp);
    return "/tmp";
  }

  std::string SystemSettings::findDatabase(const std::string& name)
  {
    // A readable file named directly wins; an empty name or a directory goes to the search.
    if (!name.empty() && File::readable(name) && !File::isDirectory(name)) return name;
    const std::string data = File::getZelvorDataPath();
    try
    {
      return File::find(name, {data + "/CHEMISTRY", data + "/DATABASES"});
    }
    catch (const Exception::FileNotFound&)
    {
      // The search's own error is replaced by one that names only what was asked for.
      throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, name);
    }
  }
} // namespace Zelvor
