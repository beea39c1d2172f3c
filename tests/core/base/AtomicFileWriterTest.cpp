/*
 * Tests that AtomicFileWriter and AtomicOutput write under a temporary name beside the target and
 * put it in place only on commit. Dropped without commit, they leave the old file or folder as it
 * was and no temporary behind. Pipes and descriptor names are written through rather than
 * replaced, and failures carry the system's reason. File::writable and whyNotWritable are checked
 * for not touching the folder. The tests compare folder listings from entriesOf to show that no
 * temporary remains after each step.
 */
#include <zelvor/base/AtomicFileWriter.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>

#include <TestSupport.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Zelvor;
using ZelvorTest::ScratchDir;
namespace fs = std::filesystem;

namespace
{
  // Sorted so that listings compare equal whatever order the directory yields; directory_iterator
  // skips "." and "..", so an empty vector means an empty folder.
  std::vector<std::string> entriesOf(const fs::path& dir)
  {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Only Zelvor's BaseException is caught; any other exception escapes and fails the test. When
  // nothing throws, the "no exception" text makes the callers' find checks fail.
  std::string messageOf(const std::function<void()>& f)
  {
    try
    {
      f();
    }
    catch (const Exception::BaseException& e)
    {
      return e.what();
    }
    return "no exception";
  }
} // namespace

TEST(AtomicFileWriter, CommitReplacesAndFailureLeavesTheOldFile)
{
  ScratchDir dir;
  const auto out = dir / "out.txt";
  ZelvorTest::writeFile(out, "old");
  {
    // Left at the end of this scope without commit, so its destructor has to discard the
    // temporary; the listing check below shows it did.
    AtomicFileWriter writer(out.string());
    writer.stream() << "new";
    EXPECT_EQ(ZelvorTest::readFile(out), "old") << "nothing under the final name before commit";
    // The temporary's path must begin with the target's folder, which the find at position 0
    // checks.
    EXPECT_EQ(writer.temporaryPath().find(dir.path().string()), 0u);
    EXPECT_NE(fs::path(writer.temporaryPath()).filename().string().find(".zelvor-tmp-"), std::string::npos);
  }
  EXPECT_EQ(ZelvorTest::readFile(out), "old");
  EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"out.txt"});
  AtomicFileWriter writer(out.string());
  writer.stream() << "new";
  writer.commit();
  EXPECT_EQ(ZelvorTest::readFile(out), "new");
  EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"out.txt"});
}

TEST(AtomicFileWriter, FailuresSayWhy)
{
  ScratchDir dir;
  // A missing folder.
  const std::string missing = messageOf([&] { AtomicFileWriter((dir / "no" / "x.txt").string()); });
  EXPECT_NE(missing.find("No such file or directory"), std::string::npos) << missing;
  // A full device: the write or the close fails with the system's reason.
  const std::string full = messageOf([] {
    // Opening /dev/full succeeds but every write to it fails with ENOSPC, so the message must
    // carry that reason whether the stream write or the commit notices it.
    AtomicFileWriter writer("/dev/full");
    writer.stream() << std::string(1 << 16, 'x');
    writer.commit();
  });
  EXPECT_NE(full.find("No space left on device"), std::string::npos) << full;
  // The same reason through the stdio helpers: fopen buffers, so the three bytes may only fail
  // when checkedClose flushes them.
  std::FILE* f = std::fopen("/dev/full", "wb");
  ASSERT_NE(f, nullptr);
  const std::string stdio = messageOf([&] {
    checkedWrite(f, "abc", 3, "/dev/full");
    checkedClose(f, "/dev/full");
  });
  EXPECT_NE(stdio.find("No space left on device"), std::string::npos) << stdio;
}

TEST(AtomicFileWriter, FifoIsWrittenAsAStreamAndNeverReplaced)
{
  ScratchDir dir;
  const auto fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_TRUE(File::writable(fifo.string()));
  std::string received;
  // The reader must run before the writer opens the FIFO, since opening a FIFO for writing blocks
  // until a reader opens it.
  std::thread reader([&] { received = ZelvorTest::readFile(fifo); });
  {
    AtomicFileWriter writer(fifo.string());
    writer.stream() << "streamed";
    writer.commit();
  }
  reader.join();
  EXPECT_EQ(received, "streamed");
  // Still a FIFO afterwards, with no temporary beside it: the data went through the pipe and
  // nothing was renamed over it.
  struct stat st{};
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"pipe"});
  // SQLite files and folders cannot be streamed: refused with a message, the FIFO stays.
  EXPECT_NE(messageOf([&] { AtomicOutput(fifo.string(), AtomicOutput::Kind::SQLITE); }).find("pipe or device"),
            std::string::npos);
  EXPECT_NE(messageOf([&] { AtomicOutput(fifo.string(), AtomicOutput::Kind::FOLDER); }).find("pipe or device"),
            std::string::npos);
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// /dev/stdout redirected to a file, or any /dev/fd/N: appended to through the descriptor, never replaced.
TEST(AtomicFileWriter, DescriptorNamesAreStreamedToWhatTheyLeadTo)
{
  ScratchDir dir;
  const auto file = dir / "redirected.txt";
  ZelvorTest::writeFile(file, "head\n");
  // O_APPEND makes writes through /proc/self/fd/N land after "head", as the content check expects.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  struct stat before{}, after{};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  const std::string name = "/proc/self/fd/" + std::to_string(fd);
  EXPECT_TRUE(File::writable(name));
  {
    AtomicFileWriter writer(name);
    writer.stream() << "body\n";
    writer.commit();
  }
  ::close(fd);
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // The same inode shows the file was written in place, not replaced by a new file.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(ZelvorTest::readFile(file), "head\nbody\n");
  EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"redirected.txt"});
}

TEST(AtomicOutput, FolderReplacesAnExistingFolderWholeOrNotAtAll)
{
  ScratchDir dir;
  const auto target = dir / "tables";
  fs::create_directory(target);
  ZelvorTest::writeFile(target / "old.parquet", "old");
  {
    // Uncommitted, the temporary folder and its new.parquet must go, and the old folder's content
    // must stay.
    AtomicOutput output(target.string(), AtomicOutput::Kind::FOLDER);
    ZelvorTest::writeFile(fs::path(output.temporaryPath()) / "new.parquet", "new");
    // Not committed: the old folder stays as it was, the temporary goes.
  }
  EXPECT_EQ(entriesOf(target), std::vector<std::string>{"old.parquet"});
  EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"tables"});
  AtomicOutput output(target.string(), AtomicOutput::Kind::FOLDER);
  ZelvorTest::writeFile(fs::path(output.temporaryPath()) / "new.parquet", "new");
  output.commit();
  EXPECT_EQ(entriesOf(target), std::vector<std::string>{"new.parquet"});
  EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"tables"});
  // A new folder name works the same way.
  AtomicOutput fresh((dir / "fresh").string(), AtomicOutput::Kind::FOLDER);
  // Committing with nothing written still creates an empty folder under the new name.
  fresh.commit();
  EXPECT_TRUE(fs::is_directory(dir / "fresh"));
}

TEST(AtomicOutput, SqliteSideFilesGoWithTheTemporary)
{
  ScratchDir dir;
  {
    AtomicOutput output((dir / "x.sqMass").string(), AtomicOutput::Kind::SQLITE);
    ZelvorTest::writeFile(output.temporaryPath(), "db");
    // A SQLite "-journal" file next to the temporary must be removed along with it when the output
    // is dropped.
    ZelvorTest::writeFile(output.temporaryPath() + "-journal", "journal");
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(File, WritableCheckTouchesNothing)
{
  ScratchDir dir;
  struct stat before{}, after{};
  ASSERT_EQ(::stat(dir.path().c_str(), &before), 0);
  ::usleep(20000);
  EXPECT_TRUE(File::writable((dir / "new.tsv").string()));
  ASSERT_EQ(::stat(dir.path().c_str(), &after), 0);
  // Creating and removing a probe would change the folder's modification time.
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_TRUE(fs::is_empty(dir.path()));

  EXPECT_NE(File::whyNotWritable((dir / "missing" / "x.tsv").string()).find("does not exist"), std::string::npos);
  EXPECT_EQ(File::whyNotWritable(dir.path().string()), "is a directory");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  // A symlink to nothing yields some non-empty reason; its text is not checked.
  EXPECT_NE(File::whyNotWritable((dir / "dangling").string()), "");
  // Skipped as root, whose writes ignore permission bits.
  if (::geteuid() != 0)
  {
    const auto locked = dir / "locked";
    fs::create_directory(locked);
    ::chmod(locked.c_str(), 0555);
    EXPECT_EQ(File::whyNotWritable((locked / "x.tsv").string()), "Permission denied");
  }
  EXPECT_EQ(File::whyNotWritable("/dev/null"), "");
}

// Failures while writing a temporary name the output it becomes.
TEST(AtomicOutput, OutputNameOfATemporary)
{
  // The leading dot and the ".zelvor-tmp-<n>-<n>" suffix are stripped, also when the temporary is
  // the parent folder of the failing file. Names without that pattern come back unchanged, e.g.
  // "/d/.hidden" and "/d/.zelvor-tmp-1".
  const std::vector<std::pair<std::string, std::string>> cases = {
    {"/d/.out.pqp.zelvor-tmp-12-345", "/d/out.pqp"},
    {".out.pqp.zelvor-tmp-12-345", "out.pqp"},
    {"/d/.o.parquet.zelvor-tmp-1-2/features.parquet", "/d/o.parquet/features.parquet"},
    {"/d/out.pqp", "/d/out.pqp"},
    {"/d/.hidden", "/d/.hidden"},
    {"/d/.zelvor-tmp-1", "/d/.zelvor-tmp-1"},
  };
  for (const auto& [path, named] : cases) EXPECT_EQ(outputNameOf(path), named) << path;
  // A real temporary name must map back to its output, not only the hand-written cases above.
  AtomicOutput output("/tmp/sub/x.grz", AtomicOutput::Kind::SQLITE);
  EXPECT_EQ(outputNameOf(output.temporaryPath()), "/tmp/sub/x.grz");
}
