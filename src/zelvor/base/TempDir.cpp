#include <zelvor/base/TempDir.h>

#include <zelvor/base/AtomicFileWriter.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/base/SystemSettings.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace Zelvor
{
  TempDir::TempDir(const std::string& parent, bool keep) : keep_(keep)
  {
    const std::string base = File::absolutePath(parent.empty() ? SystemSettings::getTempDirectory() : parent);
    if (!File::makeDir(base))
    {
      throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, base, File::whyNotWritable(base + "/x"));
    }
    std::string pattern = (base == "/" ? std::string("/") : base + "/") + "zelvor_XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr)
    {
      throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, pattern, systemErrorText(errno));
    }
    path_ = std::string(buffer.data()) + "/";
  }

  TempDir::~TempDir()
  {
    if (!keep_ && !path_.empty()) (void)File::removeDirRecursively(path_); // best effort while cleaning up
  }
} // namespace Zelvor
