// Names of the files a DIA workflow run writes besides its working file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Zelvor::RunOutputPaths
{
  // The stem of a run's first file; "SweepPipeline" for a run without files.
  std::string runStem(const std::vector<std::string>& run_files);
  // "<absolute out_dir>/<run stem>.<tag>.<extension>".
  std::string defaultRunOutputPath(const std::vector<std::string>& run_files, const std::string& out_dir,
                                   const std::string& tag, const std::string& extension);
  // A path the user gave, made one per run: "<dir>/<stem>_<name>".
  std::string perRunUserPath(const std::string& path, const std::string& stem);
  // "<dir>/<stem of the only run>", or "<dir>/SweepPipeline" for any other number of runs.
  std::string exportPrefix(const std::vector<std::string>& in, const std::string& out_dir);
  // The folder of the tables exported from a result file: `out_dir` when given, else the result file's folder.
  std::string resultFileOutputDirectory(const std::string& in, const std::string& out_dir);
  // "<resultFileOutputDirectory>/<stem of the result file>".
  std::string resultFileOutputPrefix(const std::string& in, const std::string& out_dir);
  // A run identifier in [1, 2^63 - 1].
  std::int64_t drawRunIdentifier();

  // A run's file name without its extension.
  std::string runLabel(const std::string& path);
  // Per-run name of a debug file: the label and "_" in front of the file name, in the path's
  // folder; a path without a folder part goes to `fallback_dir` (the output's folder).
  std::string debugFileNameForRun(const std::string& path, const std::string& label, const std::string& fallback_dir);
  // "<out_dir>/<label of the first file>_<run_index + 1>.xipm" ("run" for a run without files).
  std::string slicedRunOutputPath(const std::string& out_dir, const std::vector<std::string>& run_files, std::size_t run_index);
} // namespace Zelvor::RunOutputPaths
