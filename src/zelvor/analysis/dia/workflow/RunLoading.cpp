/*
 * Groups the input files into runs, and rejects groupings in which two runs' per-run outputs would
 * get the same names. It loads one run's maps, giving the run a cache directory of its own in
 * cache mode. startFirstRunLoad loads the first run as a pool job, so the load can overlap other
 * work when at least two threads are allowed.
 */
#include <zelvor/analysis/dia/workflow/RunLoading.h>

#include <zelvor/analysis/dia/runs/SwathRunLoader.h>
#include <zelvor/analysis/dia/workflow/RunOutputPaths.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/ThreadBudget.h>
#include <zelvor/kernel/ExperimentalSettings.h>

#include <map>

namespace Zelvor
{
  namespace
  {
    std::vector<std::vector<std::string>> runFiles(const ExtractionSettings& s)
    {
      std::vector<std::vector<std::string>> runs;
      // With split_file_input, all the files form one run; otherwise each file is a run of its
      // own. For example, in {a, b, c} gives three runs.
      if (s.split_file_input) runs.push_back(s.in);
      else
        for (const auto& f : s.in) runs.push_back({f});
      return runs;
    }
  } // namespace

  std::vector<std::vector<std::string>> groupRuns(const ExtractionSettings& s, const CalibrationStageSettings& c)
  {
    std::vector<std::vector<std::string>> runs = runFiles(s);
    // Per-run outputs are named by the stem of the run's first file: two runs with one stem
    // would overwrite each other's files.
    const bool per_run_outputs = !s.out_chrom.empty() || !s.out_mobilogram.empty() || s.write_chromatograms ||
                                 s.write_mobilograms || c.write_debug_files || !c.irt_trafo.empty() ||
                                 !c.irt_mzml.empty();
    // A single run cannot clash with another, and without per-run outputs the stems are never used
    // for names.
    if (per_run_outputs && runs.size() > 1)
    {
      std::map<std::string, std::string> seen;
      for (const auto& run : runs)
      {
        const std::string stem = RunOutputPaths::runStem(run);
        // The stem maps to the run's first file, so that the message can name both runs; a
        // repeated stem makes emplace fail.
        const auto [it, inserted] = seen.emplace(stem, run.empty() ? std::string() : run.front());
        if (!inserted)
        {
          throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                            "The runs '" + it->second + "' and '" + run.front() +
                                              "' share the file stem '" + stem +
                                              "', so their per-run outputs would have the same names. Rename one of "
                                              "the input files or switch the per-run outputs off.");
        }
      }
    }
    return runs;
  }

  LoadedRun loadRun(const ExtractionSettings& s, const std::vector<std::string>& run_files,
                    ProgressLogger::LogType log_type)
  {
    LoadedRun run;
    std::string run_cache = s.cache_base;
    // In cache mode each run gets its own TempDir under cache_base. That directory is owned by the
    // returned LoadedRun, so it lasts as long as the run. In any other mode, cache_base is passed
    // on as it is.
    if (s.read_mode == "cache")
    {
      run.cache_dir = std::make_unique<TempDir>(s.cache_base, s.keep_cached_files);
      run_cache = run.cache_dir->getPath();
    }
    SwathRunFiles files;
    // The loader fills `files`, whose settings and maps are then moved into the run.
    run.loaded = SwathRunLoader::load(run_files,
                                      {.split_file = s.split_file_input,
                                       .cache_dir = run_cache,
                                       .read_mode = s.read_mode,
                                       .swath_windows_file = s.swath_windows_file,
                                       .min_upper_edge_dist = s.ms2.min_upper_edge_dist,
                                       .force = s.force,
                                       .sort_swath_maps = s.sort_swath_maps,
                                       .prm = s.matching_window_only,
                                       .log_type = log_type,
                                       .debug_level = s.debug_level},
                                      files);
    run.settings = std::move(files.settings);
    run.maps = std::move(files.maps);
    return run;
  }

  PoolResult<LoadedRun> startFirstRunLoad(const ExtractionSettings& s, ProgressLogger::LogType log_type)
  {
    // With fewer than two threads, an empty PoolResult is returned, and the caller loads the run
    // itself.
    if (ThreadBudget::threads() < 2) return {};
    // Failures wait in the job until the extraction asks for the run, as if it loaded it then.
    return PoolResult<LoadedRun>([s, log_type]() { return loadRun(s, runFiles(s).front(), log_type); });
  }
} // namespace Zelvor
