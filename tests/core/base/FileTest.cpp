#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/base/SystemSettings.h>

#include "TestSupport.h"

#include <set>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

using namespace Zelvor;
using ZelvorTest::ScratchDir;

namespace
{
  std::set<std::string> entriesOf(const std::filesystem::path& dir)
  {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
  }

  bool runningAsRoot() { return ::geteuid() == 0; }
} // namespace

TEST(File, WritableNeverTruncatesAndLeavesNoProbeBehind)
{
  ScratchDir dir;
  const auto existing = dir / "existing.txt";
  ZelvorTest::writeFile(existing, "precious content");
  struct stat before{};
  ASSERT_EQ(::stat(existing.c_str(), &before), 0);

  EXPECT_TRUE(File::writable(existing.string()));
  EXPECT_EQ(ZelvorTest::readFile(existing), "precious content");
  struct stat after{};
  ASSERT_EQ(::stat(existing.c_str(), &after), 0);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

  const auto names_before = entriesOf(dir.path());
  EXPECT_TRUE(File::writable((dir / "new.mzML").string()));
  EXPECT_EQ(entriesOf(dir.path()), names_before) << "the probe file was left behind";

  EXPECT_FALSE(File::writable(dir.path().string())) << "a directory is no writable file";
  EXPECT_FALSE(File::writable((dir / "missing" / "x.txt").string()));
  EXPECT_FALSE(File::writable(""));
}

TEST(File, UnwritableAndUnreadableWithoutRoot)
{
  ScratchDir dir;
  const auto locked = dir / "locked";
  std::filesystem::create_directory(locked);
  const auto file = dir / "secret.txt";
  ZelvorTest::writeFile(file, "x");
  ::chmod(file.c_str(), 0);
  ::chmod(locked.c_str(), 0555);
  // Root may read and write everything: the checks then run in a child process as an unprivileged user.
  const auto checks = [&] {
    int failed = 0;
    if (File::readable(file.string())) failed |= 1;
    if (File::writable(file.string())) failed |= 2;
    if (File::whyNotWritable((locked / "new.txt").string()) != "Permission denied") failed |= 4;
    return failed;
  };
  int failed = 0;
  if (runningAsRoot())
  {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
      const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
      ::_exit(dropped ? checks() : 64);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    failed = WEXITSTATUS(status);
    ASSERT_NE(failed, 64) << "cannot switch to an unprivileged user";
  }
  else
  {
    failed = checks();
  }
  EXPECT_FALSE(failed & 1) << "a file without permissions counts as readable";
  EXPECT_FALSE(failed & 2) << "a file without permissions counts as writable";
  EXPECT_FALSE(failed & 4) << "a read-only folder is not reported as 'Permission denied'";
  ::chmod(locked.c_str(), 0755);
}

TEST(File, EmptyRemoveAndDirectories)
{
  ScratchDir dir;
  const auto zero = dir / "zero.txt";
  const auto full = dir / "full.txt";
  const auto sub = dir / "sub";
  ZelvorTest::writeFile(zero, "");
  ZelvorTest::writeFile(full, "data");
  std::filesystem::create_directory(sub);

  struct Case
  {
    std::filesystem::path path;
    bool empty;
  };
  for (const Case& c : {Case{zero, true}, Case{full, false}, Case{sub, false}, Case{dir / "missing", true}})
  {
    EXPECT_EQ(File::empty(c.path.string()), c.empty) << c.path;
  }

  EXPECT_FALSE(File::remove(sub.string())) << "remove must refuse directories";
  EXPECT_TRUE(File::isDirectory(sub.string()));
  EXPECT_TRUE(File::remove(full.string()));
  EXPECT_FALSE(File::exists(full.string()));
  EXPECT_TRUE(File::remove((dir / "never-there").string()));

  EXPECT_FALSE(File::removeDirRecursively(zero.string())) << "not a directory";
  EXPECT_TRUE(File::exists(zero.string()));
  ZelvorTest::writeFile(sub / "inner.txt", "x");
  EXPECT_TRUE(File::removeDirRecursively(sub.string()));
  EXPECT_FALSE(File::exists(sub.string()));

  const auto nested = dir / "a" / "b" / "c";
  EXPECT_TRUE(File::makeDir(nested.string()));
  EXPECT_TRUE(File::isDirectory(nested.string()));
  EXPECT_TRUE(File::makeDir(nested.string())) << "an existing directory is fine";
  EXPECT_FALSE(File::makeDir((zero / "below-a-file").string()));
  EXPECT_FALSE(File::makeDir(""));
}

TEST(File, PathParts)
{
  struct Case
  {
    std::string input, path, basename, stem, without_extension;
  };
  const Case cases[] = {
    {"dir/sub/run.mzML", "dir/sub", "run.mzML", "run", "dir/sub/run"},
    {"run.mzML", ".", "run.mzML", "run", "run"},
    {"/abs/run.mzML.gz", "/abs", "run.mzML.gz", "run", "/abs/run.mzML"},
    {"/top.txt", "/", "top.txt", "top", "/top"},
    {"data/run.d/", "data", "run.d", "run", "data/run"},
    {"a.b/plain", "a.b", "plain", "plain", "a.b/plain"},
    {"dir/.hidden", "dir", ".hidden", ".hidden", "dir/.hidden"},
    {"x.gz", ".", "x.gz", "x", "x"},
    {"C:\\data\\win.raw", "C:\\data", "win.raw", "win", "C:\\data\\win"},
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ(File::path(c.input), c.path) << c.input;
    EXPECT_EQ(File::basename(c.input), c.basename) << c.input;
    EXPECT_EQ(File::stemName(c.input), c.stem) << c.input;
    EXPECT_EQ(File::removeExtension(c.input), c.without_extension) << c.input;
  }
  EXPECT_EQ(File::absolutePath("/a/./b/../c/"), "/a/c");
  EXPECT_EQ(File::absolutePath("/"), "/");
  EXPECT_EQ(File::absolutePath("rel"), (std::filesystem::current_path() / "rel").string());
}

// A copy that cannot be made says why, naming the file, and leaves the destination as it was.
TEST(File, CopyFailuresCarryTheirCause)
{
  ScratchDir dir;
  const std::string source = (dir / "source.txt").string(), kept = (dir / "kept.txt").string();
  const std::string folder = (dir / "folder").string();
  for (const auto& [path, text] : {std::pair{source, "new"}, std::pair{kept, "old"}}) ZelvorTest::writeFile(path, text);
  std::filesystem::create_directories(folder);
  EXPECT_THROW(File::copy((dir / "missing").string(), kept), Exception::FileNotFound);
  const std::vector<std::tuple<std::string, std::string, std::string>> refused = {
    {source, (dir / "no" / "such" / "kept.txt").string(), "No such file or directory"},
    {source, folder, "a file cannot replace a folder"},
    {folder, kept, "a folder cannot replace a file"},
    {source, source, "it is the file to copy"},
  };
  for (const auto& [from, to, cause] : refused)
  {
    try
    {
      File::copy(from, to);
      ADD_FAILURE() << from << " copied to " << to;
    }
    catch (const Exception::UnableToCreateFile& e)
    {
      EXPECT_EQ(e.getFilename(), to);
      EXPECT_NE(std::string(e.what()).find(cause), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(ZelvorTest::readFile(kept), "old");
  EXPECT_EQ(ZelvorTest::readFile(source), "new");
}

TEST(File, WithoutTrailingSlashes)
{
  for (const auto& [path, expected] : std::vector<std::pair<std::string, std::string>>{
         {"a/b//", "a/b"}, {"a/b", "a/b"}, {"/", "/"}, {"//", "/"}, {"", ""}, {"a\\", "a\\"}})
  {
    EXPECT_EQ(File::withoutTrailingSlashes(path), expected) << path;
  }
}

TEST(File, CopyReplacesAnExistingFileWhole)
{
  namespace fs = std::filesystem;
  ScratchDir dir;
  ZelvorTest::writeFile(dir / "new.pqp", "new");
  ZelvorTest::writeFile(dir / "reusable.pqp", "old");
  File::copy((dir / "new.pqp").string(), (dir / "reusable.pqp").string());
  EXPECT_EQ(ZelvorTest::readFile(dir / "reusable.pqp"), "new");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u); // no temporary or backup left
  fs::create_directories(dir / "adir");
  EXPECT_THROW(File::copy((dir / "new.pqp").string(), (dir / "adir").string()), Exception::UnableToCreateFile);
  // A source that cannot be copied leaves the old destination as it was.
  EXPECT_THROW(File::copy((dir / "missing.pqp").string(), (dir / "reusable.pqp").string()), Exception::FileNotFound);
  EXPECT_EQ(ZelvorTest::readFile(dir / "reusable.pqp"), "new");
}

TEST(File, CopyAndRenameLeaveNoTemporaries)
{
  ScratchDir dir;
  const auto a = dir / "a.txt";
  const auto b = dir / "b.txt";
  ZelvorTest::writeFile(a, "first");
  ZelvorTest::writeFile(b, "old");
  File::copy(a.string(), b.string());
  EXPECT_EQ(ZelvorTest::readFile(b), "first");

  const auto tree = dir / "tree";
  std::filesystem::create_directories(tree / "inner");
  ZelvorTest::writeFile(tree / "inner" / "f.txt", "leaf");
  File::copy(tree.string(), (dir / "tree2").string());
  EXPECT_EQ(ZelvorTest::readFile(dir / "tree2" / "inner" / "f.txt"), "leaf");

  ZelvorTest::writeFile(a, "second");
  EXPECT_FALSE(File::rename(a.string(), b.string(), false, false)) << "no overwriting asked";
  EXPECT_EQ(ZelvorTest::readFile(b), "first");
  EXPECT_TRUE(File::rename(a.string(), b.string(), true, false));
  EXPECT_EQ(ZelvorTest::readFile(b), "second");
  EXPECT_FALSE(File::exists(a.string()));

  EXPECT_EQ(entriesOf(dir.path()), (std::set<std::string>{"b.txt", "tree", "tree2"}));
}

TEST(File, FileListAndDirectories)
{
  ScratchDir dir;
  for (const char* name : {"b.tsv", "a.tsv", "c.TSV", "notes.txt"}) ZelvorTest::writeFile(dir / name, "x");
  std::filesystem::create_directory(dir / "folder.tsv");
  std::filesystem::create_directory(dir / "other");

  std::vector<std::string> names{"stale"};
  EXPECT_TRUE(File::fileList(dir.path().string(), "*.tsv", names, false));
  EXPECT_EQ(names, (std::vector<std::string>{"a.tsv", "b.tsv"}));
  EXPECT_TRUE(File::fileList(dir.path().string(), "?.tsv", names, true));
  EXPECT_EQ(names.front(), (dir / "a.tsv").string());
  EXPECT_FALSE(File::fileList(dir.path().string(), "*.xml", names));
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(File::fileList((dir / "missing").string(), "*", names));

  EXPECT_EQ(File::listDirectories(dir.path().string()),
            (std::vector<std::string>{(dir / "folder.tsv").string(), (dir / "other").string()}));

  for (const auto& [name, pattern, match] : std::vector<std::tuple<std::string, std::string, bool>>{
         {"abc", "*", true}, {"abc", "a*c", true}, {"abc", "a?c", true}, {"abc", "a*d", false},
         {"", "*", true}, {"aXbXc", "*b*c", true}, {"abc", "abcd", false}})
  {
    EXPECT_EQ(File::matchesWildcard(name, pattern), match) << name << " ~ " << pattern;
  }
}

TEST(File, DataPathFindAndExecutables)
{
  // Test programs live in build/test-bin, so the data path is the build's share/Zelvor.
  const std::string expected = File::absolutePath(std::string(ZELVOR_TEST_BUILD_DIR) + "/share/Zelvor");
  EXPECT_EQ(File::getZelvorDataPath(), expected);
  EXPECT_TRUE(File::isDirectory(File::getZelvorDataPath() + "/TOOLS"));
  EXPECT_EQ(File::getExecutablePath(), File::absolutePath(ZELVOR_TEST_BIN_DIR) + "/");

  ScratchDir dir;
  ZelvorTest::writeFile(dir / "found.obo", "x");
  EXPECT_EQ(File::find("/found.obo", {dir.path().string()}), (dir / "found.obo").string());
  EXPECT_THROW(File::find("/CV/no-such-file.obo"), Exception::FileNotFound);

  std::string sh = "sh";
  ASSERT_TRUE(File::findExecutable(sh));
  EXPECT_EQ(sh.front(), '/');
  std::string missing = "zelvor-no-such-program";
  EXPECT_FALSE(File::findExecutable(missing));
  EXPECT_EQ(missing, "zelvor-no-such-program");
  std::string not_executable = (dir / "found.obo").string();
  EXPECT_FALSE(File::findExecutable(not_executable));
}

TEST(File, UniqueNamesAndSettings)
{
  std::set<std::string> names;
  for (int i = 0; i < 200; ++i)
  {
    const std::string name = File::getUniqueName(i % 2 == 0);
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-"),
              std::string::npos)
      << name;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 200u);

  // The test environment sets HOME to the build's test-home.
  EXPECT_EQ(SystemSettings::getZelvorHomePath(), std::string(ZELVOR_TEST_BUILD_DIR) + "/test-home");
  EXPECT_EQ(SystemSettings::getUserDirectory(), SystemSettings::getZelvorHomePath() + "/.Zelvor");
  EXPECT_TRUE(File::isDirectory(SystemSettings::getTempDirectory()));
}
