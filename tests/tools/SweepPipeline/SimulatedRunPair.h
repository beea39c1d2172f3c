// Two simulated DIA runs of the same peptides on different gradients (slope 3 / intercept 180 and
// slope 4.5 / intercept 270), their transition list and truth files, and running SweepPipeline.
#pragma once

#include "TestSupport.h"

#include <algorithm>
#include <string>
#include <vector>

namespace SweepPipelineTest
{
  namespace fs = std::filesystem;

  struct SimulatedRunPair
  {
    ZelvorTest::ScratchDir dir;
    fs::path a, b, library, truth_a, truth_b;

    // With `own_folders` the runs lie in folders A/ and B/.
    SimulatedRunPair(int seed, int transitions, bool own_folders = false)
    {
      const fs::path folder_a = own_folders ? dir / "A" : dir.path();
      const fs::path folder_b = own_folders ? dir / "B" : dir.path();
      fs::create_directories(folder_a);
      fs::create_directories(folder_b);
      a = folder_a / "runA.mzML";
      b = folder_b / "runB.mzML";
      library = dir / "library.tsv";
      truth_a = dir / "truthA.tsv";
      truth_b = dir / "truthB.tsv";
      const std::string sim = ZelvorTest::testBinary("DiaRunSimulator").string();
      const auto simulate = [&](const fs::path& mzml, const fs::path& tsv, const fs::path& truth, const char* gradient) {
        const auto r = ZelvorTest::run({sim, "-out_mzml", mzml.string(), "-out_tsv", tsv.string(), "-out_truth",
                                        truth.string(), "-seed", std::to_string(seed), "-windows", "10", "-gradient",
                                        gradient, "-transitions", std::to_string(transitions)});
        EXPECT_EQ(r.exit_code, 0) << r.err;
      };
      simulate(a, library, truth_a, "600");
      simulate(b, dir / "libraryB.tsv", truth_b, "900");
    }
  };

  // SweepPipeline with `args` and -no_progress.
  inline ZelvorTest::ProcessResult runSweepPipeline(std::vector<std::string> args)
  {
    args.insert(args.begin(), ZelvorTest::toolBinary("SweepPipeline").string());
    args.push_back("-no_progress");
    return ZelvorTest::run(args);
  }

  // The first column of the first row of `query` on a working file, read by Python's sqlite3
  // (`argument` passed to the query text as sys.argv[2]); -1 when Python fails.
  inline long long sqliteCount(const fs::path& grz, const std::string& query, const std::string& argument = "")
  {
    const auto r = ZelvorTest::run({ZelvorTest::python().string(), "-c",
                                    "import sqlite3, sys\n"
                                    "con = sqlite3.connect(sys.argv[1])\n"
                                    "print(con.execute(" + query + ").fetchone()[0])\n",
                                    grz.string(), argument});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.exit_code == 0 ? std::stoll(r.out) : -1;
  }

  // The names in a folder, sorted (none when it does not exist).
  inline std::vector<std::string> folderEntries(const fs::path& dir)
  {
    std::vector<std::string> names;
    if (!fs::exists(dir)) return names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
} // namespace SweepPipelineTest
