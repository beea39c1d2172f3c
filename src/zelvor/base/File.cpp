/*
 * Wraps POSIX and std::filesystem calls into path queries, file operations and name helpers. The
 * queries work from stat, lstat and access results and mostly report an empty path as absent.
 * whyNotWritable explains in words why a path cannot be written. copy writes through AtomicOutput
 * and commits only after the copy succeeded. rename falls back to copy plus remove when source and
 * target lie on different file systems. The name functions work on text alone and accept both '/'
 * and '\\' as separators. find, findExecutable and getZelvorDataPath locate data files and
 * programs.
 */
#include <zelvor/base/File.h>

#include <zelvor/base/AtomicFileWriter.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/SystemSettings.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <linux/magic.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Zelvor
{
  namespace
  {
    // Both separators count, so Windows-style paths split the same way as POSIX ones.
    bool isSeparator(char c) { return c == '/' || c == '\\'; }

    // The path without trailing separators (a lone root separator is kept).
    std::string trimTrailingSeparators(const std::string& file)
    {
      // Example: "a/b//" becomes "a/b", "//" becomes "/", and "/" stays "/".
      std::string trimmed = file;
      while (trimmed.size() > 1 && isSeparator(trimmed.back())) trimmed.pop_back();
      return trimmed;
    }

    // Compares case-insensitively from the end; the unsigned char cast keeps tolower defined for
    // bytes above 127.
    bool iequalsSuffix(const std::string& text, const std::string& suffix)
    {
      if (suffix.size() > text.size()) return false;
      return std::equal(suffix.rbegin(), suffix.rend(), text.rbegin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
      });
    }

    // Removes a compression suffix when an extension remains before it.
    std::string stripCompressionSuffix(const std::string& name)
    {
      // Only the first suffix found is removed. Examples: "data.csv.GZ" gives "data.csv",
      // "a.tar.gz" gives "a.tar", and ".bashrc.gz" stays whole, because its only other dot is at
      // index 0.
      for (const char* suffix : {".gz", ".bz2", ".zip", ".xz", ".zst"})
      {
        if (iequalsSuffix(name, suffix))
        {
          const std::string rest = name.substr(0, name.size() - std::strlen(suffix));
          const auto dot = rest.rfind('.');
          if (dot != std::string::npos && dot > 0) return rest;
          return name;
        }
      }
      return name;
    }

    bool isExecutableFile(const std::string& path)
    {
      struct stat st;
      // stat follows symbolic links, so a link to an executable regular file counts; access checks
      // with the real user and group IDs.
      return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
    }

  } // namespace

  bool File::exists(const std::string& path)
  {
    // An empty path is reported absent without calling stat.
    if (path.empty()) return false;
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
  }

  bool File::readable(const std::string& path)
  {
    if (!exists(path)) return false;
    // A directory also needs search permission (X_OK) before anything inside it can be reached.
    const int mode = isDirectory(path) ? (R_OK | X_OK) : R_OK;
    return ::access(path.c_str(), mode) == 0;
  }

  bool File::writable(const std::string& path) { return whyNotWritable(path).empty(); }

  std::string File::whyNotWritable(const std::string& path)
  {
    if (path.empty()) return "no file name";
    const auto error_text = [](int error_number) { return std::error_code(error_number, std::generic_category()).message(); };
    const auto no_space = [](const std::string& on) {
      struct statvfs fs_info;
      if (::statvfs(on.c_str(), &fs_info) != 0) return false;
      // Root may use the reserved blocks, so f_bfree counts for it; other users get only f_bavail.
      const auto free_blocks = ::geteuid() == 0 ? fs_info.f_bfree : fs_info.f_bavail;
      // A file system without blocks (proc, sysfs) is not full; what it refuses shows when writing.
      return fs_info.f_blocks > 0 && free_blocks == 0;
    };
    // Proc and sysfs hold only entries the kernel makes, so no new file can be created there.
    const auto kernel_interface = [](const std::string& on) {
      struct statfs fs_info;
      return ::statfs(on.c_str(), &fs_info) == 0 &&
             (fs_info.f_type == PROC_SUPER_MAGIC || fs_info.f_type == SYSFS_MAGIC);
    };
    struct stat st;
    // The names of this process's descriptors are written as streams (see AtomicOutput), whatever they lead to.
    bool descriptor = false;
    // The test looks only at the text of the path, so it holds whatever stat later finds behind
    // it.
    for (const char* prefix : {"/dev/stdout", "/dev/stderr", "/dev/fd/", "/proc/self/fd/"})
    {
      // rfind(prefix, 0) is a starts-with test.
      descriptor = descriptor || path.rfind(prefix, 0) == 0;
    }
    if (::stat(path.c_str(), &st) == 0)
    {
      if (S_ISDIR(st.st_mode)) return "is a directory";
      // Streams and devices need only write permission; their folder and free space are not
      // checked.
      if (descriptor || S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))
      {
        // AT_EACCESS checks with the effective IDs, which are the ones open uses.
        return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? std::string() : error_text(errno);
      }
      // Example: a socket or a block device is refused here.
      if (!S_ISREG(st.st_mode)) return "not a regular file";
      // A writable existing regular file does not return here; it falls through to the folder
      // checks below, so it also needs a writable folder with free space.
      if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return error_text(errno);
    }
    else if (errno == ENAMETOOLONG)
    {
      return error_text(errno); // a name over 255 bytes, or a path over 4,095
    }
    else if (::lstat(path.c_str(), &st) == 0)
    {
      return "a dangling symbolic link"; // writing would create its target somewhere else
    }
    const fs::path parent = fs::path(path).parent_path();
    // A bare name such as "out.txt" has an empty parent, so the working directory is checked.
    const std::string folder = parent.empty() ? std::string(".") : parent.string();
    struct stat folder_st;
    if (::stat(folder.c_str(), &folder_st) != 0)
    {
      return errno == ENOENT ? "the folder '" + folder + "' does not exist" : error_text(errno);
    }
    if (!S_ISDIR(folder_st.st_mode)) return "'" + folder + "' is not a folder";
    // Creating an entry needs both write and search permission on the folder.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return error_text(errno);
    if (kernel_interface(folder)) return "'" + folder + "' belongs to the kernel's proc or sys file system, which holds no files";
    if (no_space(folder)) return error_text(ENOSPC);
    return {};
  }

  bool File::empty(const std::string& path)
  {
    struct stat st;
    // A missing path counts as empty; a directory never does, whatever it contains.
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return true;
    if (S_ISDIR(st.st_mode)) return false;
    return st.st_size == 0;
  }

  bool File::isDirectory(const std::string& path)
  {
    if (path.empty()) return false;
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  bool File::makeDir(const std::string& path)
  {
    if (path.empty()) return false;
    std::error_code ec;
    // The error is ignored; the result is whether a directory is there afterwards, so an existing
    // folder also gives true.
    fs::create_directories(path, ec);
    return isDirectory(path);
  }

  void File::ensureDir(const std::string& path)
  {
    std::error_code ec;
    if (!path.empty()) fs::create_directories(path, ec);
    // An existing folder passes; otherwise the message includes the filesystem error when there
    // was one, and an empty path always throws.
    if (isDirectory(path)) return;
    throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path,
                                        "cannot create the folder" + (ec ? ": " + ec.message() : std::string()));
  }

  bool File::remove(const std::string& path)
  {
    if (path.empty()) return false;
    struct stat st;
    // lstat is used so a symbolic link itself is removed, not its target; a path that is already
    // absent counts as removed.
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    // Folders are refused here and left to removeDirRecursively.
    if (S_ISDIR(st.st_mode)) return false;
    // ENOENT after unlink means the file disappeared first, which still counts as removed.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  }

  bool File::removeDirRecursively(const std::string& path)
  {
    if (path.empty()) return false;
    struct stat st;
    // Under lstat a symbolic link to a folder is not S_ISDIR, so it returns false and the link's
    // target is never emptied.
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return false;
    std::error_code ec;
    fs::remove_all(path, ec);
    // Success means the path is gone afterwards, not that remove_all reported no error.
    return !exists(path);
  }

  void File::copy(const std::string& from, const std::string& to)
  {
    if (from.empty() || to.empty()) throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "copy: empty file name");
    if (!exists(from)) throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, from);
    std::error_code ec;
    // equivalent compares the file identity, so a copy onto the source itself, even under another
    // name or through a link, is refused before the target could be replaced.
    if (fs::exists(to, ec) && fs::equivalent(from, to, ec))
    {
      throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, to, "it is the file to copy, '" + from + "'");
    }
    const bool folder = isDirectory(from);
    // Example: a folder onto an existing file, or a file onto an existing folder, throws; a folder
    // onto a folder, or anything onto a new name, goes ahead.
    if (folder ? (exists(to) && !isDirectory(to)) : isDirectory(to))
    {
      throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, to,
                                          folder ? "a folder cannot replace a file" : "a file cannot replace a folder");
    }
    // A folder replaces an existing one in one step; a file appears only complete.
    AtomicOutput output(trimTrailingSeparators(to), folder ? AtomicOutput::Kind::FOLDER : AtomicOutput::Kind::FILE);
    std::error_code copy_error;
    // copy_symlinks copies links inside the folder as links instead of following them.
    if (folder) fs::copy(from, output.temporaryPath(), fs::copy_options::recursive | fs::copy_options::copy_symlinks, copy_error);
    else fs::copy_file(from, output.temporaryPath(), fs::copy_options::overwrite_existing, copy_error);
    if (copy_error)
    {
      throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, to,
                                          "copying '" + from + "': " + copy_error.message());
    }
    output.commit();
  }

  bool File::rename(const std::string& from, const std::string& to, bool overwrite_existing, bool verbose)
  {
    // Every failure returns false and, with verbose, logs its reason as a warning.
    auto fail = [&](const std::string& reason) {
      if (verbose)
      {
        getThreadLocalLogWarn() << "Warning: could not rename '" << from << "' to '" << to << "': " << reason
                                << std::endl;
      }
      return false;
    };
    if (from.empty() || to.empty()) return fail("empty file name");
    if (!exists(from)) return fail("source does not exist");
    std::error_code ec;
    if (exists(to))
    {
      // The same file under the same or another name is already in place, so true is returned
      // without doing anything.
      if (fs::equivalent(from, to, ec)) return true;
      if (!overwrite_existing) return fail("target exists");
      // An existing folder target is removed first, and only when the source is a folder too; an
      // existing file target is left for fs::rename to replace.
      if (isDirectory(to))
      {
        if (!isDirectory(from)) return fail("target is a directory");
        if (!removeDirRecursively(to)) return fail("cannot remove the existing target directory");
      }
    }
    fs::rename(from, to, ec);
    if (!ec) return true;
    // Only a cross-device error starts the copy fallback; any other error fails.
    if (ec != std::errc::cross_device_link) return fail(ec.message());
    // Another file system: copy beside the target, then drop the source.
    try
    {
      // copy checks again that the source exists and refuses a target that is the source itself.
      copy(from, to);
    }
    catch (const Exception::BaseException& e)
    {
      return fail(std::string("copy to the target file system failed: ") + e.what());
    }
    // The source is removed only after the copy was committed; if its removal fails, both copies
    // remain and false is returned.
    const bool removed = isDirectory(from) ? removeDirRecursively(from) : remove(from);
    if (!removed) return fail("copied, but the source could not be removed");
    return true;
  }

  std::string File::absolutePath(const std::string& path)
  {
    std::error_code ec;
    // An empty path means the working directory; if the lookup fails, the given text is normalized
    // as it is.
    fs::path absolute = path.empty() ? fs::current_path(ec) : fs::absolute(path, ec);
    if (ec) absolute = fs::path(path);
    // lexically_normal resolves "." and ".." by text alone, without following links. Example:
    // "/a/b/../c/" becomes "/a/c/", then "/a/c".
    std::string text = absolute.lexically_normal().string();
    return trimTrailingSeparators(text);
  }

  // Unlike trimTrailingSeparators, only '/' is removed here.
  std::string File::withoutTrailingSlashes(std::string path)
  {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
  }

  // Examples: "a/b/c/" gives "a/b", "a//b" gives "a", "/x" gives "/", and "x" gives ".".
  std::string File::path(const std::string& file)
  {
    const std::string trimmed = trimTrailingSeparators(file);
    const auto pos = trimmed.find_last_of("/\\");
    if (pos == std::string::npos) return ".";
    if (pos == 0) return trimmed.substr(0, 1);
    return trimTrailingSeparators(trimmed.substr(0, pos));
  }

  std::string File::basename(const std::string& file)
  {
    const std::string trimmed = trimTrailingSeparators(file);
    // The root has no name, so "/" gives an empty string.
    if (trimmed.size() == 1 && isSeparator(trimmed[0])) return "";
    const auto pos = trimmed.find_last_of("/\\");
    return pos == std::string::npos ? trimmed : trimmed.substr(pos + 1);
  }

  // Examples: "dir/table.csv.gz" gives "table", "archive.gz" gives "archive", and ".profile" stays
  // ".profile".
  std::string File::stemName(const std::string& file)
  {
    const std::string name = stripCompressionSuffix(basename(file));
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
  }

  std::string File::removeExtension(const std::string& file)
  {
    const std::string trimmed = trimTrailingSeparators(file);
    const auto separator = trimmed.find_last_of("/\\");
    const std::size_t name_start = separator == std::string::npos ? 0 : separator + 1;
    const auto dot = trimmed.rfind('.');
    // A dot that starts the name or lies in a folder name is not an extension: "a/.hidden" and
    // "dir.v2/file" stay whole, and "a/b.txt" gives "a/b". The folder part is kept, and "x.tar.gz"
    // gives "x.tar".
    if (dot == std::string::npos || dot <= name_start) return trimmed;
    return trimmed.substr(0, dot);
  }

  // The name joins the local time, the process ID, a per-process counter and eight hex digits
  // mixed from a random salt and the counter, with an optional host name in front.
  std::string File::getUniqueName(bool include_hostname)
  {
    // The counter keeps names distinct within one process even within the same second; the atomic
    // keeps that true across threads.
    static std::atomic<std::uint64_t> counter{0};
    // The salt is drawn once per process, on the first call.
    static const std::uint32_t process_salt = [] {
      std::random_device rd;
      return static_cast<std::uint32_t>(rd());
    }();

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);

    std::string name;
    if (include_hostname)
    {
      char host[256] = {0};
      // Passing one byte less than the buffer leaves the last byte zero, so a truncated host name
      // still ends.
      if (::gethostname(host, sizeof host - 1) == 0)
      {
        for (const char* c = host; *c; ++c)
        {
          const unsigned char u = static_cast<unsigned char>(*c);
          // Characters other than letters, digits and '-' become '-', so the host part is usable
          // in file names.
          name += (std::isalnum(u) || u == '-') ? static_cast<char>(u) : '-';
        }
      }
      if (name.empty()) name = "localhost";
      name += "_";
    }
    const std::uint64_t count = counter.fetch_add(1, std::memory_order_relaxed);
    char tail[64];
    std::snprintf(tail, sizeof tail, "%s_%ld_%llu_%08x", stamp, static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(count),
                  static_cast<unsigned>(process_salt ^ static_cast<std::uint32_t>(count * 2654435761u)));
    return name + tail;
  }

  // Only '*' (any run, also empty) and '?' (any one character) are special; matching is
  // case-sensitive.
  bool File::matchesWildcard(const std::string& name, const std::string& pattern)
  {
    // Iterative glob with backtracking to the last '*'.
    std::size_t n = 0, p = 0, star = std::string::npos, resume = 0;
    while (n < name.size())
    {
      if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n]))
      {
        ++n;
        ++p;
      }
      else if (p < pattern.size() && pattern[p] == '*')
      {
        // The star first matches nothing; star and resume record where to retry from.
        star = p++;
        resume = n;
      }
      else if (star != std::string::npos)
      {
        // On a mismatch after a star, the star takes one more character and matching restarts
        // after it. Example: "a*c" against "abbc" retries at 'b', then 'b', then matches 'c'.
        p = star + 1;
        n = ++resume;
      }
      else
      {
        return false;
      }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Trailing stars match the empty rest, so "ab*" matches "ab".
    return p == pattern.size();
  }

  bool File::fileList(const std::string& dir, const std::string& pattern, std::vector<std::string>& output,
                      bool full_path)
  {
    // output is cleared even when the directory cannot be opened.
    output.clear();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return false;
    std::vector<std::string> names;
    for (const auto& entry : it)
    {
      std::error_code entry_ec;
      // is_regular_file follows links, so links to files are listed; folders, other types and
      // entries whose type cannot be read are skipped.
      if (!entry.is_regular_file(entry_ec)) continue;
      const std::string name = entry.path().filename().string();
      if (matchesWildcard(name, pattern)) names.push_back(name);
    }
    // Names are sorted bytewise, so the result does not depend on directory order.
    std::sort(names.begin(), names.end());
    const std::string prefix = dir.empty() || isSeparator(dir.back()) ? dir : dir + "/";
    for (const auto& name : names) output.push_back(full_path ? prefix + name : name);
    // false both when the folder cannot be read and when nothing matches.
    return !output.empty();
  }

  std::vector<std::string> File::listDirectories(const std::string& dir)
  {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A folder that cannot be opened yields an empty list.
    if (ec) return names;
    for (const auto& entry : it)
    {
      std::error_code entry_ec;
      // is_directory follows links, so a link to a folder is included.
      if (entry.is_directory(entry_ec)) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    const std::string prefix = isSeparator(dir.back()) ? dir : dir + "/";
    // Entries are returned joined to dir, not as bare names.
    for (auto& name : names) name = prefix + name;
    return names;
  }

  std::string File::getExecutablePath()
  {
    std::error_code ec;
    // /proc/self/exe is the Linux link to the running program's file.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return "";
    std::string folder = exe.parent_path().string();
    // The folder always ends with '/', so callers can append to it, as getZelvorDataPath does.
    if (folder.empty() || folder.back() != '/') folder += "/";
    return folder;
  }

  std::string File::find(const std::string& filename, const std::vector<std::string>& directories)
  {
    if (filename.empty())
    {
      throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
    }
    auto isFile = [](const std::string& candidate) { return exists(candidate) && !isDirectory(candidate); };
    // A name that already reaches a file, absolute or relative to the working directory, wins over
    // the search.
    if (isFile(filename)) return absolutePath(filename);
    std::string relative = filename;
    while (!relative.empty() && isSeparator(relative.front())) relative.erase(0, 1);
    std::vector<std::string> folders = directories;
    // The data folder is tried last, after the caller's folders in their order.
    folders.push_back(getZelvorDataPath());
    for (const auto& folder : folders)
    {
      if (folder.empty()) continue;
      const std::string candidate = trimTrailingSeparators(folder) + "/" + relative;
      if (isFile(candidate)) return absolutePath(candidate);
    }
    throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
  }

  bool File::findExecutable(std::string& name)
  {
    if (name.empty()) return false;
    // A name containing '/' is used as a path, not searched; a relative one resolves against the
    // working directory.
    if (name.find('/') != std::string::npos)
    {
      if (!isExecutableFile(name)) return false;
      name = absolutePath(name);
      return true;
    }
    const char* env_path = std::getenv("PATH");
    const std::string search = env_path ? env_path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // "<=" lets a trailing empty entry be split off too. Example: "/bin::/usr/bin" yields "/bin",
    // "", and "/usr/bin".
    while (start <= search.size())
    {
      const auto end = std::min(search.find(':', start), search.size());
      const std::string folder = search.substr(start, end - start);
      start = end + 1;
      if (folder.empty()) continue; // an empty entry would mean the working directory: not searched
      const std::string candidate = trimTrailingSeparators(folder) + "/" + name;
      if (isExecutableFile(candidate))
      {
        // A name found through PATH is folder plus name, so a relative PATH entry yields a
        // relative path.
        name = candidate;
        return true;
      }
    }
    return false;
  }

  std::string File::getZelvorDataPath()
  {
#ifdef ZELVOR_INSTALL_DATA_DIR
    {
      const std::string installed = ZELVOR_INSTALL_DATA_DIR;
      // The install folder counts only if it holds a TOOLS subfolder.
      if (!installed.empty() && isDirectory(installed + "/TOOLS")) return absolutePath(installed);
    }
#endif
    const std::string program_folder = getExecutablePath();
    if (!program_folder.empty())
    {
      // The share/Zelvor folder next to the program's parent folder; a program in /opt/x/bin/
      // gives /opt/x/share/Zelvor.
      const std::string beside = absolutePath(program_folder + "../share/Zelvor");
      if (isDirectory(beside)) return beside;
    }
#ifdef ZELVOR_SOURCE_DATA_DIR
    // Last fallback, returned without checking that the folder exists.
    return absolutePath(ZELVOR_SOURCE_DATA_DIR);
#else
    return "";
#endif
  }

  std::string File::getTempDirectory() { return SystemSettings::getTempDirectory(); }

  std::string File::getUserDirectory() { return SystemSettings::getUserDirectory(); }

  std::uint64_t File::fileSize(const std::string& path)
  {
    struct stat st;
    // Returns 0 for an empty name, a missing path or anything not a regular file, so 0 does not
    // prove the file is empty.
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<std::uint64_t>(st.st_size);
  }
} // namespace Zelvor
