// File-system helpers. Every function is static; none throws except where noted,
// failures are reported through the returned flag.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Zelvor
{
  class File
  {
  public:
    // True for any existing entry (file, directory, other); a dangling link does not exist.
    [[nodiscard]] static bool exists(const std::string& path);

    // An existing file that can be opened for reading, or a directory that can be listed.
    [[nodiscard]] static bool readable(const std::string& path);

    // Whether a file can be written at `path`, judged without creating, opening, truncating or
    // deleting anything: the folder must be writable (outputs are written under a temporary name
    // there and renamed), an existing file writable too, and the disk not full. A FIFO or
    // character device is writable when it may be opened for writing (it is written as a stream).
    // Directories are not writable files.
    [[nodiscard]] static bool writable(const std::string& path);
    // The reason `path` is not writable ("Permission denied", "Read-only file system", "No space
    // left on device", a missing folder, ...), or "" when it is.
    static std::string whyNotWritable(const std::string& path);

    // True for a missing path or a file of size 0; false for a directory.
    [[nodiscard]] static bool empty(const std::string& path);

    [[nodiscard]] static bool isDirectory(const std::string& path);

    // Creates the directory and its missing parents; true when it exists afterwards.
    [[nodiscard]] static bool makeDir(const std::string& path);
    // As makeDir, but a folder that cannot be made is UnableToCreateFile naming it and why.
    static void ensureDir(const std::string& path);

    // Removes a file or a link, never a directory. True when nothing exists at the path
    // afterwards (a missing file counts as removed); false for a directory or a failure.
    [[nodiscard]] static bool remove(const std::string& path);

    // Removes a directory with everything in it; true when it is gone afterwards.
    // False for a path that is not a directory.
    [[nodiscard]] static bool removeDirRecursively(const std::string& path);

    // Copies a file (or a directory with its content) to `to`, replacing an existing `to`.
    // The copy is made under a temporary name beside `to` and renamed when complete; on failure
    // `to` is left as it was. Throws FileNotFound for a missing `from`, UnableToCreateFile naming
    // `to` and the cause (the system's error text) otherwise, IllegalArgument for an empty name.
    static void copy(const std::string& from, const std::string& to);

    // Moves `from` to `to` (across file systems by copy and remove). With `overwrite_existing`
    // false an existing `to` is left alone and the result is false; `verbose` writes the reason
    // of a failure to the warning stream.
    [[nodiscard]] static bool rename(const std::string& from, const std::string& to, bool overwrite_existing = true,
                       bool verbose = true);

    // Absolute, lexically normalised form ("." and ".." removed, links not resolved), without a
    // trailing separator (except for "/"). Empty input gives the current directory.
    static std::string absolutePath(const std::string& path);

    // The path without trailing "/" (a lone "/" is kept).
    static std::string withoutTrailingSlashes(std::string path);

    // Folder part of a path: everything before the last separator ("/" or "\"), trailing
    // separators ignored. "." for a bare name, "/" for a name directly below the root.
    static std::string path(const std::string& file);

    // Name part of a path: everything after the last separator, trailing separators ignored.
    static std::string basename(const std::string& file);

    // Base name without its extension; a compression suffix (.gz, .bz2, .zip, .xz, .zst) is
    // removed together with the extension before it ("a/run.mzML.gz" gives "run").
    // A leading dot does not start an extension (".hidden" stays).
    static std::string stemName(const std::string& file);

    // The path with the last extension of its name removed (the folder part is kept).
    static std::string removeExtension(const std::string& file);

    // A name that is unique to this process (time stamp, process id, counter, random part),
    // and with the host name in front when asked, unique across hosts sharing a folder.
    // Consists of letters, digits, '_' and '-' only.
    static std::string getUniqueName(bool include_hostname = true);

    // The files (not directories) of `dir` whose name matches `pattern` ('*' any run of
    // characters, '?' one character), sorted by name; with `full_path` each with the
    // directory in front. `output` is replaced. True when at least one file matched.
    [[nodiscard]] static bool fileList(const std::string& dir, const std::string& pattern, std::vector<std::string>& output,
                         bool full_path = false);

    // The subdirectories of `dir` as paths (dir + "/" + name), sorted by name; empty when
    // `dir` is no directory.
    static std::vector<std::string> listDirectories(const std::string& dir);

    // Whether `name` matches the wildcard pattern ('*' and '?'), case-sensitive.
    [[nodiscard]] static bool matchesWildcard(const std::string& name, const std::string& pattern);

    // Directory of the running program, ending in "/". Empty when it cannot be determined.
    static std::string getExecutablePath();

    // Looks a file up: the name as given, then below each of `directories`, then below the
    // data path (a leading "/" of the name is read as relative there). Returns the first
    // existing file; throws Exception::FileNotFound with the name when there is none.
    static std::string find(const std::string& filename, const std::vector<std::string>& directories = {});

    // Resolves a program: a name holding "/" must be an executable file; any other name is
    // searched in the directories of PATH. On success `name` becomes the program's path.
    [[nodiscard]] static bool findExecutable(std::string& name);

    // The installation's data folder (holds TOOLS and CHEMISTRY), without trailing separator:
    // the configured install folder when it exists and holds TOOLS; else "../share/Zelvor"
    // beside the program's folder when that exists; else the source tree's share/Zelvor.
    static std::string getZelvorDataPath();

    // Shortcuts to SystemSettings.
    static std::string getTempDirectory();
    static std::string getUserDirectory();

    // Size of a file in bytes; 0 for a missing file or a directory.
    static std::uint64_t fileSize(const std::string& path);
  };
} // namespace Zelvor
