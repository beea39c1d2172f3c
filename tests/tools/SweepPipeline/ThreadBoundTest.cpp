// Three runs in one call: the threads of SweepPipeline that run or are ready to run (state R in
// /proc) never exceed -threads plus the two documented helpers, also where one run's release, the
// rows' release and the next run's load meet. The test measures a bound over every sample, not a
// speed: a slow or busy machine gives fewer samples, never a larger count.
#include "SimulatedRunPair.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

extern char** environ;

using namespace SweepPipelineTest;

namespace
{
  // Threads of `pid` in state R.
  int runningThreads(pid_t pid)
  {
    int running = 0;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
    {
      std::ifstream stat(task.path() / "stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      const auto close = text.rfind(')');
      if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'R') ++running;
    }
    return running;
  }

  struct Sampled
  {
    int exit_code = -1;
    int most = 0;
    std::size_t samples = 0;
  };

  // Runs `args` (output to `log`), sampling its running threads until it ends.
  Sampled runSampled(const std::vector<std::string>& args, const fs::path& log)
  {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    Sampled sampled;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return sampled;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0)
    {
      sampled.most = std::max(sampled.most, runningThreads(pid));
      ++sampled.samples;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sampled.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return sampled;
  }
} // namespace

TEST(SweepPipelineThreads, ThreeRunsInOneCallStayWithinTheBound)
{
  ZelvorTest::ScratchDir dir;
  const std::string sim = ZelvorTest::testBinary("DiaRunSimulator").string();
  std::vector<std::string> runs;
  // Runs of the bound's bench (bench/run_thread_bound_bench.py), on three gradients.
  for (const char* gradient : {"1200", "1400", "1600"})
  {
    const std::string name = std::string("run") + gradient;
    const fs::path run = dir / (name + ".mzML");
    const std::string library = (dir / (gradient == std::string("1200") ? "library.tsv" : name + ".tsv")).string();
    const auto made = ZelvorTest::run({sim, "-out_mzml", run.string(), "-out_tsv", library, "-out_truth",
                                       (dir / (name + ".truth.tsv")).string(), "-seed", "5", "-windows", "20",
                                       "-gradient", gradient, "-transitions", "20000"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    runs.push_back(run.string());
  }
  constexpr int HELPERS = 2; // the documented helper threads beside the pool (README, -threads)
  for (const int threads : {2, 4})
  {
    std::vector<std::string> args = {ZelvorTest::toolBinary("SweepPipeline").string(), "-in"};
    args.insert(args.end(), runs.begin(), runs.end());
    const fs::path out = dir / ("out" + std::to_string(threads));
    for (const std::string& a : {std::string("-tr"), (dir / "library.tsv").string(), std::string("-out_dir"),
                                 out.string(), std::string("-threads"), std::to_string(threads),
                                 std::string("-no_progress")})
      args.push_back(a);
    const fs::path log = dir / ("log" + std::to_string(threads) + ".txt");
    const Sampled sampled = runSampled(args, log);
    ASSERT_EQ(sampled.exit_code, 0) << ZelvorTest::readFile(log);
    EXPECT_GE(sampled.samples, 10u) << "-threads " << threads;
    EXPECT_LE(sampled.most, threads + HELPERS) << "-threads " << threads << ", " << sampled.samples << " samples";
  }
}
