/*
 * Tests the base system services against the real process, file system and clock. It covers
 * temporary directories and their cleanup, seeded unique ids, external programs, throttled
 * progress logging, and CSV reading and writing. It also covers time, date and version formatting,
 * plus memory, core count, update check and citation text. Each file test works in its own
 * ScratchDir, and log output is read by a CapturedChannel that must outlive the code whose output
 * it checks.
 */
#include <zelvor/base/Citation.h>
#include <zelvor/base/CsvFile.h>
#include <zelvor/base/DateTime.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/ExternalProcess.h>
#include <zelvor/base/File.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/ProgressLogger.h>
#include <zelvor/base/StopWatch.h>
#include <zelvor/base/SysInfo.h>
#include <zelvor/base/TempDir.h>
#include <zelvor/base/UniqueIdGenerator.h>
#include <zelvor/base/UpdateCheck.h>
#include <zelvor/base/VersionInfo.h>

#include "TestSupport.h"

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <unistd.h>
#include <unistd.h>

using namespace Zelvor;
using ZelvorTest::ScratchDir;

namespace
{
  // Captures one log channel for the lifetime of the object, with the console switched off.
  class CapturedChannel
  {
  public:
    // The stream is added as a sink before the console is silenced, so while the object lives the
    // channel's text goes only to text_.
    explicit CapturedChannel(Logger::Channel channel) : channel_(channel)
    {
      Logger::addSink(channel_, &text_);
      Logger::setConsoleOutput(channel_, false);
    }
    ~CapturedChannel()
    {
      Logger::removeSink(channel_, &text_);
      // Console output is switched back on for every channel except Debug, after the sink is
      // removed.
      Logger::setConsoleOutput(channel_, channel_ != Logger::Channel::Debug);
    }
    std::string text() const { return text_.str(); }

  private:
    Logger::Channel channel_;
    // Logger holds this stream's address, so it must stay alive until the destructor removes it.
    std::ostringstream text_;
  };

  // Counts newline characters, so a final line without one is not counted.
  std::size_t lineCount(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }
} // namespace

// Directories named with the id of a process that has ended are removed; those of running
// processes, of other names or with no number stay.
TEST(TempDir, AbandonedDirectoriesOfEndedProcessesAreRemoved)
{
  ScratchDir scratch;
  const std::string prefix = ".x.grzpq.zelvor-work-";
  TempDir own(scratch.path().string(), false, prefix);
  // getPath ends in a slash, so parent_path drops only the empty last element and filename yields
  // the directory's own name, which must start with prefix, this process id and a dash.
  EXPECT_EQ(std::filesystem::path(own.getPath()).parent_path().filename().string().rfind(
              prefix + std::to_string(::getpid()) + "-", 0),
            0u);
  // endedProcessId gives the id of a process that has ended; the nested file shows that removal is
  // recursive.
  const std::string ended = prefix + std::to_string(ZelvorTest::endedProcessId()) + "-abc";
  std::filesystem::create_directories(scratch / ended / "inner");
  ZelvorTest::writeFile(scratch / ended / "inner" / "working.grz", "x");
  // Names that must survive: id 1 belongs to a running process, x and an empty id are not numbers,
  // and zelvor_abc lacks the prefix.
  for (const std::string& name : {prefix + "1-abc", prefix + "x-abc", prefix + "-abc", std::string("zelvor_abc")})
  {
    std::filesystem::create_directories(scratch / name);
  }
  TempDir::removeAbandoned(scratch.path().string(), prefix);
  EXPECT_FALSE(std::filesystem::exists(scratch / ended));
  for (const std::string& name : {prefix + "1-abc", prefix + "x-abc", prefix + "-abc", std::string("zelvor_abc")})
  {
    EXPECT_TRUE(std::filesystem::exists(scratch / name)) << name;
  }
  // The test's own directory survives because its id is this running process.
  EXPECT_TRUE(File::isDirectory(own.getPath()));
}

TEST(TempDir, LifetimeAndKeep)
{
  ScratchDir scratch;
  std::string removed_path, kept_path;
  {
    // The parent does not exist yet, so the constructor creates it; without the keep flag the
    // whole tree, nested files included, is deleted at the end of the scope.
    TempDir temp((scratch / "parent" / "made").string());
    removed_path = temp.getPath();
    // getPath ends in a slash for direct concatenation, while File::path gives the same directory
    // without it.
    EXPECT_EQ(removed_path.back(), '/');
    EXPECT_EQ(File::path(removed_path), (scratch / "parent" / "made").string());
    ASSERT_TRUE(File::isDirectory(removed_path));
    std::filesystem::create_directories(removed_path + "inner/deeper");
    ZelvorTest::writeFile(removed_path + "inner/deeper/file.txt", "x");

    // true keeps the directory after destruction; a sibling made in the same parent gets a
    // different name.
    TempDir kept(scratch.path().string(), true);
    kept_path = kept.getPath();
    TempDir sibling(scratch.path().string());
    EXPECT_NE(sibling.getPath(), kept_path);
  }
  EXPECT_FALSE(File::exists(removed_path));
  EXPECT_TRUE(File::isDirectory(kept_path));

  TempDir in_system_temp;
  // With no arguments the directory is placed under the absolute system temp directory, with the
  // zelvor_ prefix.
  EXPECT_EQ(in_system_temp.getPath().rfind(File::absolutePath(File::getTempDirectory()) + "/zelvor_", 0), 0u);

  ZelvorTest::writeFile(scratch / "plain-file", "x");
  // A parent path that is a plain file cannot hold a directory, so construction throws.
  EXPECT_THROW(TempDir((scratch / "plain-file").string()), Exception::UnableToCreateFile);
}

TEST(UniqueIdGenerator, SeedMakesSequencesReproducible)
{
  // Setting the seed restarts the sequence: the same seed gives the same five ids, a seed one
  // lower gives others, and getSeed reports the last seed set.
  auto draw = [](std::uint64_t seed) {
    UniqueIdGenerator::setSeed(seed);
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(UniqueIdGenerator::getUniqueId());
    return ids;
  };
  const auto first = draw(19991231235959ull);
  EXPECT_EQ(draw(19991231235959ull), first);
  EXPECT_NE(draw(19991231235958ull), first);
  EXPECT_EQ(UniqueIdGenerator::getSeed(), 19991231235958ull);

  // Eight threads each draw 2000 ids; the set must hold all 16000, so no id repeats across threads
  // and 0 is never issued.
  std::vector<std::vector<std::uint64_t>> per_thread(8);
  std::vector<std::thread> threads;
  for (auto& ids : per_thread)
  {
    threads.emplace_back([&ids] {
      for (int i = 0; i < 2000; ++i) ids.push_back(UniqueIdGenerator::getUniqueId());
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::uint64_t> all;
  for (const auto& ids : per_thread) all.insert(ids.begin(), ids.end());
  EXPECT_EQ(all.size(), 8u * 2000u);
  EXPECT_EQ(all.count(0), 0u);
}

TEST(ExternalProcess, ExitStatesArgumentsAndStreams)
{
  std::string out, err;
  ExternalProcess process([&](const std::string& s) { out += s; }, [&](const std::string& s) { err += s; });
  std::string message;

  // Arguments reach the program exactly as given: no splitting at blanks, no globbing.
  EXPECT_EQ(process.run("printf", {"[%s]\n", "a b", "*", "$HOME", ""}, "", false,
                        ExternalProcess::IO_MODE::READ_BOTH, {}, message),
            ExternalProcess::RETURNSTATE::SUCCESS);
  // printf reuses its format for each argument, one bracketed line apiece; the empty argument
  // still arrives, as [].
  EXPECT_EQ(out, "[a b]\n[*]\n[$HOME]\n[]\n");
  EXPECT_TRUE(message.empty());
  EXPECT_EQ(process.getExitCode(), 0);

  out.clear();
  // Exit status 3 gives NONZERO_EXIT with the code kept, stdout and stderr reach their own
  // callbacks, and the message names the code.
  EXPECT_EQ(process.run("sh", {"-c", "echo to-out; echo to-err >&2; exit 3"}, "", false,
                        ExternalProcess::IO_MODE::READ_BOTH, {}, message),
            ExternalProcess::RETURNSTATE::NONZERO_EXIT);
  EXPECT_EQ(process.getExitCode(), 3);
  EXPECT_EQ(out, "to-out\n");
  EXPECT_EQ(err, "to-err\n");
  EXPECT_NE(message.find("exit code 3"), std::string::npos) << message;

  // A process killed by a signal counts as CRASH and reports the signal number, here 9.
  EXPECT_EQ(process.run("sh", {"-c", "kill -9 $$"}), ExternalProcess::RETURNSTATE::CRASH);
  EXPECT_EQ(process.getSignal(), 9);

  // A missing program, a file without execute permission and a missing working directory all give
  // FAILED_TO_START rather than a nonzero exit.
  EXPECT_EQ(process.run("zelvor-no-such-program", {}, "", false, ExternalProcess::IO_MODE::READ_BOTH, {}, message),
            ExternalProcess::RETURNSTATE::FAILED_TO_START);
  EXPECT_NE(message.find("zelvor-no-such-program"), std::string::npos);
  ScratchDir dir;
  ZelvorTest::writeFile(dir / "not-executable", "#!/bin/sh\necho hi\n");
  EXPECT_EQ(process.run((dir / "not-executable").string(), {}), ExternalProcess::RETURNSTATE::FAILED_TO_START);
  EXPECT_EQ(process.run("pwd", {}, (dir / "missing").string()), ExternalProcess::RETURNSTATE::FAILED_TO_START);

  // Working directory and environment additions.
  out.clear();
  // The added variable holds a blank, and the quoted expansion prints it intact.
  EXPECT_EQ(process.run("sh", {"-c", "pwd; printf '%s\\n' \"$ZELVOR_TEST_VALUE\""}, dir.path().string(), false,
                        ExternalProcess::IO_MODE::READ_BOTH, {{"ZELVOR_TEST_VALUE", "with blank"}}, message),
            ExternalProcess::RETURNSTATE::SUCCESS);
  // canonical resolves symbolic links in the scratch path so it matches what pwd prints.
  EXPECT_EQ(out, std::filesystem::canonical(dir.path()).string() + "\nwith blank\n");

  // A callback's exception comes back after the program has ended.
  ExternalProcess throwing([](const std::string&) { throw Exception::IllegalArgument(__FILE__, __LINE__, "", "stop"); },
                           nullptr);
  EXPECT_THROW(throwing.run("printf", {"x"}), Exception::IllegalArgument);
}

TEST(ProgressLogger, NoProgressIsSilentAndCommandLineIsThrottled)
{
  {
    CapturedChannel info(Logger::Channel::Info);
    ProgressLogger logger;
    // NO_PROGRESS must print nothing at start, during a million updates or at the end.
    logger.setLogType(ProgressLogger::NO_PROGRESS);
    logger.startProgress(0, 1000000, "silent task");
    for (std::int64_t i = 0; i < 1000000; ++i) logger.setProgress(i);
    logger.nextProgress();
    logger.endProgress(12345);
    EXPECT_EQ(info.text(), "");
  }
  {
    CapturedChannel info(Logger::Channel::Info);
    ProgressLogger logger;
    logger.setLogType(ProgressLogger::COMMAND_LINE);
    EXPECT_EQ(logger.getLogType(), ProgressLogger::COMMAND_LINE);
    // Three million steps may give at most four lines in all, so per-step updates must not each be
    // printed.
    logger.startProgress(0, 3000000, "busy task");
    for (std::int64_t i = 0; i < 3000000; ++i) logger.nextProgress();
    logger.endProgress();
    const std::string text = info.text();
    EXPECT_NE(text.find("busy task"), std::string::npos) << text;
    // The closing line repeats the task label as -- done [label].
    EXPECT_NE(text.find("-- done [busy task]"), std::string::npos) << text;
    EXPECT_LE(lineCount(text), 4u) << "progress lines must be throttled:\n" << text;
  }
  // The mode is what crosses between programs as a number.
  EXPECT_EQ(static_cast<int>(ProgressLogger::COMMAND_LINE), 0);
  EXPECT_EQ(static_cast<int>(ProgressLogger::NO_PROGRESS), 2);
}

TEST(CsvFile, QuotingLineEndsAndRoundTrip)
{
  ScratchDir dir;
  const auto input = dir / "in.csv";
  // The input mixes a CRLF end, an empty line, a quoted field spanning a newline, blanks before an
  // opening quote and a bare quote inside an unquoted field.
  ZelvorTest::writeFile(input, "plain,\"with, comma\",\"say \"\"hi\"\"\"\r\n"
                               "\n"
                               "\"multi\nline\",  \"blank-led\",end\n"
                               "a\"b,c\n");
  CsvFile quoted(input.string(), ',', true);
  // The newline inside quotes does not start a row, so four rows result.
  ASSERT_EQ(quoted.rowCount(), 4u);
  std::vector<std::string> row;
  ASSERT_TRUE(quoted.getRow(0, row));
  EXPECT_EQ(row, (std::vector<std::string>{"plain", "with, comma", "say \"hi\""}));
  ASSERT_TRUE(quoted.getRow(1, row));
  EXPECT_TRUE(row.empty()) << "an empty line is a row without fields";
  ASSERT_TRUE(quoted.getRow(2, row));
  // Blanks before the opening quote are dropped.
  EXPECT_EQ(row, (std::vector<std::string>{"multi\nline", "blank-led", "end"}));
  ASSERT_TRUE(quoted.getRow(3, row));
  // A quote inside an unquoted field is kept as a plain character.
  EXPECT_EQ(row, (std::vector<std::string>{"a\"b", "c"}));
  EXPECT_FALSE(quoted.getRow(4, row));

  // Unquoted: quotes are plain characters, the separator always splits.
  CsvFile raw(input.string(), ',', false, 1);
  ASSERT_EQ(raw.rowCount(), 1u);
  raw.getRow(0, row);
  // Splitting at every comma cuts the quoted field in two and leaves the doubled quotes as
  // written.
  EXPECT_EQ(row, (std::vector<std::string>{"plain", "\"with", " comma\"", "\"say \"\"hi\"\"\""}));

  const auto output = dir / "out.csv";
  // store writes LF line ends, drops the blanks before blank-led, quotes only fields that need it
  // and doubles inner quotes; reading the file back must give the same rows.
  quoted.store(output.string());
  CsvFile again(output.string(), ',', true);
  EXPECT_EQ(again.rows(), quoted.rows());
  EXPECT_EQ(ZelvorTest::readFile(output), "plain,\"with, comma\",\"say \"\"hi\"\"\"\n\n"
                                          "\"multi\nline\",blank-led,end\n\"a\"\"b\",c\n");

  ZelvorTest::writeFile(dir / "broken.csv", "ok,\"never closed\n");
  // A quote that is opened and never closed throws ParseError instead of yielding a truncated
  // field.
  EXPECT_THROW(CsvFile((dir / "broken.csv").string(), ',', true), Exception::ParseError);
  EXPECT_THROW(CsvFile((dir / "missing.csv").string()), Exception::FileNotFound);
  EXPECT_THROW(quoted.store((dir / "no-dir" / "x.csv").string()), Exception::UnableToCreateFile);

  std::vector<std::string> entries;
  ASSERT_TRUE(File::fileList(dir.path().string(), "*", entries));
  // Only the three named files may remain, in this order, so the failed store into a missing
  // directory left no temporary file behind.
  EXPECT_EQ(entries, (std::vector<std::string>{"broken.csv", "in.csv", "out.csv"})) << "no temporary left";
}

TEST(TimeAndVersion, StopWatchDateTimeVersion)
{
  // Under a minute prints seconds with two decimals, under an hour m:ss, above that h:mm:ss;
  // 3599.4 gives 59:59 and 3723 gives 1:02:03.
  const std::pair<double, const char*> durations[] = {
    {0.0, "0.00 s"}, {1.234, "1.23 s"}, {75.0, "1:15 m"}, {3599.4, "59:59 m"}, {3723.0, "1:02:03 h"}};
  for (const auto& [seconds, text] : durations) EXPECT_EQ(StopWatch::toString(seconds), text);

  StopWatch watch;
  watch.start();
  double sink = 0;
  // A busy loop so the watch measures nonzero time; sink is printed in the failure message, so the
  // loop's result is used.
  for (int i = 0; i < 2000000; ++i) sink += i * 1e-9;
  watch.stop();
  const double stopped = watch.getClockTime();
  EXPECT_GT(stopped, 0.0);
  // After stop, repeated reads return the same value.
  EXPECT_EQ(watch.getClockTime(), stopped) << "a stopped watch does not advance";
  EXPECT_TRUE(std::regex_match(watch.toString(), std::regex(R"(\d+\.\d\d s \(wall\), \d+\.\d\d s \(CPU\), )"
                                                            R"(\d+\.\d\d s \(system\), \d+\.\d\d s \(user\))")))
    << watch.toString() << sink;
  watch.reset();
  EXPECT_EQ(watch.getClockTime(), 0.0);

  const std::pair<const char*, const char*> parsed[] = {
    {"1999-12-31 23:59:59", "1999-12-31 23:59:59"},
    {"2024-02-29T08:05:03.250Z", "2024-02-29 08:05:03"},
    {"2007-06-27T15:23:45+02:00", "2007-06-27 15:23:45"},
    {"2021-01-02", "2021-01-02 00:00:00"},
  };
  // The default text drops fractional seconds and zone offsets, and a date alone gets 00:00:00.
  for (const auto& [text, expected] : parsed) EXPECT_EQ(DateTime::fromString(text).toString(), expected) << text;
  // Rejected: a day that does not exist, hour 24, another field order, missing seconds and empty
  // text.
  for (const char* bad : {"2023-02-29 00:00:00", "1999-12-31 24:00:00", "31.12.1999", "1999-12-31 23:59", ""})
  {
    EXPECT_THROW(DateTime::fromString(bad), Exception::ParseError) << bad;
  }
  // The last argument is milliseconds, which zzz shows as 007.
  const DateTime stamp(2024, 1, 31, 9, 5, 0, 7);
  EXPECT_EQ(stamp.toString("yyyy-MM-ddThh:mm:ssZ"), "2024-01-31T09:05:00Z");
  EXPECT_EQ(stamp.toString("hh:mm:ss.zzz"), "09:05:00.007");
  EXPECT_EQ(stamp.getDate(), "2024-01-31");
  EXPECT_EQ(stamp.getTime(), "09:05:00");
  // A default DateTime is null, invalid and prints as empty; it orders before a value that has
  // been set.
  DateTime edited;
  EXPECT_TRUE(edited.isNull());
  EXPECT_FALSE(edited.isValid());
  EXPECT_EQ(edited.toString(), "");
  edited.setDate("2020-05-06");
  edited.setTime("07:08:09");
  EXPECT_EQ(edited.toString(), "2020-05-06 07:08:09");
  EXPECT_TRUE(DateTime() < edited);
  EXPECT_TRUE(std::regex_match(DateTime::nowUTC().toString("yyyy-MM-ddThh:mm:ssZ"),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_TRUE(DateTime::now().isValid());

  const auto details = VersionInfo::getVersionStruct();
  // The version text is major.minor.patch, followed by a dash and the identifier only when a
  // pre-release identifier is set.
  EXPECT_EQ(std::to_string(details.version_major) + "." + std::to_string(details.version_minor) + "." +
              std::to_string(details.version_patch) +
              (details.pre_release_identifier.empty() ? "" : "-" + details.pre_release_identifier),
            VersionInfo::getVersion());
  EXPECT_FALSE(VersionInfo::getRevision().empty());
  EXPECT_TRUE(std::regex_match(VersionInfo::getTime(), std::regex(R"(\d{4}-\d\d-\d\d, \d\d:\d\d:\d\d)")))
    << VersionInfo::getTime();
  // A missing patch counts as 0, a pre-release sorts before its release, and parts compare as
  // numbers, so 3.1.0 < 3.10.0.
  const auto beta = VersionInfo::VersionDetails::create("3.1-beta");
  EXPECT_EQ(beta.version_patch, 0);
  EXPECT_EQ(beta.pre_release_identifier, "beta");
  EXPECT_TRUE(beta < VersionInfo::VersionDetails::create("3.1.0"));
  EXPECT_TRUE(VersionInfo::VersionDetails::create("3.1.0") < VersionInfo::VersionDetails::create("3.10.0"));
  EXPECT_THROW(VersionInfo::VersionDetails::create("three"), Exception::ConversionError);
}

TEST(SysInfo, MemoryCoresUpdateCheckAndCitation)
{
  std::uint64_t peak = 0, current = 0;
  EXPECT_TRUE(SysInfo::getProcessMemoryConsumption(current)); // before the peak: memory may still grow
  EXPECT_TRUE(SysInfo::getProcessPeakMemoryConsumption(peak));
  EXPECT_GT(peak, 0u);
  EXPECT_GE(peak, current);

  // An empty list counts the available cores, which must lie between 1 and the hardware thread
  // count.
  const unsigned cores = SysInfo::getAvailablePhysicalCores({});
  EXPECT_GE(cores, 1u);
  EXPECT_LE(cores, std::thread::hardware_concurrency());
  // A list holding only CPU 0 gives one core, while an unknown CPU id gives 0.
  EXPECT_EQ(SysInfo::getAvailablePhysicalCores({0}), 1u);
  EXPECT_EQ(SysInfo::getAvailablePhysicalCores({99999}), 0u) << "an unknown CPU gives an unknown count";

  CapturedChannel debug(Logger::Channel::Debug);
  // This call must write exactly one line to the Debug channel captured above.
  UpdateCheck::run("SweepPipeline", VersionInfo::getVersion(), 0);
  EXPECT_EQ(lineCount(debug.text()), 1u) << debug.text();

  const Citation citation{"Doe J, Roe R", "A title", "J Prot (2024)", "10.1000/xyz"};
  // toString joins the fields with a period and a blank, prefixes the last with doi: and ends with
  // a period.
  EXPECT_EQ(citation.toString(), "Doe J, Roe R. A title. J Prot (2024). doi:10.1000/xyz.");
}
