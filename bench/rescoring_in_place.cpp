// Rescoring of a working file as SweepPipeline rescores its own: a copy of the file is rescored in
// place at one level (default ms1ms2) with commits that do not wait for the disc; reports the
// rescoring's wall and CPU time (the copy not included).
// usage: rescoring_in_place WORKING_FILE COPY THREADS [LEVEL]
#include <zelvor/analysis/dia/rescoring/ResultRescorer.h>
#include <zelvor/base/ThreadBudget.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <sys/resource.h>

using namespace Zelvor;

namespace
{
  double cpuSeconds()
  {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  }
} // namespace

int main(int argc, char** argv)
{
  if (argc < 4)
  {
    std::cerr << "usage: rescoring_in_place WORKING_FILE COPY THREADS [LEVEL]\n";
    return 2;
  }
  const std::string copy = argv[2];
  ThreadBudget::set(static_cast<unsigned>(std::stoi(argv[3])));
  const ResultRescorer::Level level = ResultRescorer::levelOfName(argc > 4 ? argv[4] : "ms1ms2");
  std::filesystem::copy_file(argv[1], copy, std::filesystem::copy_options::overwrite_existing);
  ResultRescorer scorer;
  scorer.setUnsyncedCommits(true);
  const double cpu = cpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  const ResultRescorer::ScoreSummary summary = scorer.score(copy, level, "");
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << summary.rows << " rows  wall " << wall << " s  cpu " << cpuSeconds() - cpu << " s\n";
  std::filesystem::remove(copy);
  return 0;
}
