/*
 * Creates a directory with mkdtemp below a parent and, unless kept, registers it with
 * TerminationCleanup so that a termination signal removes it too; the destructor removes it
 * otherwise. The prefixed form puts the process id in the name, which removeAbandoned parses to
 * sweep away directories left by processes that are gone.
 */
#include <zelvor/base/TempDir.h>

#include <zelvor/base/AtomicFileWriter.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/base/SystemSettings.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace Zelvor
{
  TempDir::TempDir(const std::string& parent, bool keep) : keep_(keep) { create_(parent, "zelvor_"); }

  TempDir::TempDir(const std::string& parent, bool keep, const std::string& name_prefix) : keep_(keep)
  {
    // The trailing "-" ends the process id that removeAbandoned reads back.
    create_(parent, name_prefix + std::to_string(::getpid()) + "-");
  }

  void TempDir::removeAbandoned(const std::string& parent, const std::string& name_prefix)
  {
    namespace fs = std::filesystem;
    std::error_code error;
    // The error_code form makes a missing or unreadable parent end the loop quietly instead of
    // throwing.
    for (const auto& entry : fs::directory_iterator(parent, error))
    {
      const std::string name = entry.path().filename().string();
      if (name.rfind(name_prefix, 0) != 0) continue;
      const std::string rest = name.substr(name_prefix.size());
      const auto dash = rest.find('-');
      // Between prefix and dash there must be at least one character, and only digits. Example:
      // prefix "job_" and name "job_4121-aB3xYz" give rest "4121-aB3xYz", where the dash and the
      // first non-digit are both at 4, so the pid is 4121.
      if (dash == 0 || dash == std::string::npos ||
          rest.find_first_not_of("0123456789") != dash)
        continue;
      const long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
      if (pid <= 0 || pid == ::getpid()) continue;
      // kill with signal 0 only probes. Success or EPERM means the process exists, and only ESRCH
      // lets the directory go.
      if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue; // still running (or not ours to ask)
      std::error_code ignored;
      fs::remove_all(entry.path(), ignored);
    }
  }

  void TempDir::create_(const std::string& parent, const std::string& name)
  {
    // A relative parent is made absolute so the stored path is absolute, as getPath promises.
    const std::string base = File::absolutePath(parent.empty() ? SystemSettings::getTempDirectory() : parent);
    if (!File::makeDir(base))
    {
      throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, base, File::whyNotWritable(base + "/x"));
    }
    // A root parent is special-cased to avoid a double slash. mkdtemp replaces the six X's in
    // place, which is why a writable NUL-terminated copy is used.
    std::string pattern = (base == "/" ? std::string("/") : base + "/") + name + "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    auto make = [&]() -> std::vector<std::string> {
      if (::mkdtemp(buffer.data()) == nullptr)
      {
        throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, pattern, systemErrorText(errno));
      }
      return {std::string(buffer.data()) + "/"};
    };
    // Unless kept, the directory is made inside Registration::made under the registry lock, so a
    // termination signal never finds it created but not yet registered.
    if (keep_) make();
    else removed_on_termination_ = TerminationCleanup::Registration::made(make);
    // buffer now holds the name mkdtemp chose.
    path_ = std::string(buffer.data()) + "/";
  }

  TempDir::~TempDir()
  {
    // The body runs before the registration member is destroyed, so the directory stays registered
    // until it has been removed.
    if (!keep_ && !path_.empty()) (void)File::removeDirRecursively(path_); // best effort while cleaning up
  }
} // namespace Zelvor
