// The working directory of a DIA workflow run: where its working file and intermediates live, who
// owns it, and the lock that keeps a second run out of a shared one.
#pragma once

#include <zelvor/base/FileLock.h>
#include <zelvor/base/TempDir.h>
#include <zelvor/base/TerminationCleanup.h>

#include <memory>
#include <string>
#include <vector>

namespace Zelvor
{
  struct WorkingDirectory
  {
    // The lock file of a working directory.
    static constexpr const char* LOCK_FILE_NAME = "workflow.lock";

    std::string path; // absolute, without a trailing "/"; empty until prepared
    std::unique_ptr<TempDir> temp_dir; // only for a run-owned directory (kept by itself)
    bool run_owned = false;
    // The folder that holds a run-owned directory, removed after success when left empty.
    std::string parent_removed_when_empty;
    // Held while the run uses the directory, so that a second run sharing a kept directory stops.
    std::unique_ptr<FileLock> lock;
    // A run-owned directory goes with a terminated run (SIGTERM, SIGINT), and so does the folder
    // made to hold it when left empty; a failed run keeps them.
    std::vector<TerminationCleanup::Registration> removed_on_termination;

    // With `keep`, the directory is `intermediate_dir` (or "<out_dir>/SweepPipeline_intermediates"),
    // shared by the runs that name it; else a run-owned temporary folder below it. Locked either
    // way: UnableToCreateFile when another run holds the lock.
    static WorkingDirectory prepare(const std::string& out_dir, const std::string& intermediate_dir, bool keep);

    // After a failure: a run-owned directory that holds nothing but its lock goes (with its parent
    // when that is left empty); true when it is gone.
    bool removeIfUnused();
    // After success: a run-owned temporary directory goes (its lock released first), and its
    // parent when left empty; false when the directory could not be removed.
    bool removeAfterSuccess();
    // After a failure, the line that says what the run left: no directory yet, nothing written (the
    // directory then goes, removeIfUnused), or the directory that keeps the files.
    std::string failureNote(const std::string& tool);
  };

  // Removes a working file or folder with its SQLite side files; FileNotWritable when it cannot.
  void removeWorkingPath(const std::string& path);
  // InvalidParameter when the library is one of the run's working files (a kept directory's).
  void refuseInputAsWorkingFile(const std::string& library, const std::vector<std::string>& working_files);
  // InvalidParameter when two runs have the same file name (the same file given twice, say).
  void refuseRepeatedRunNames(const std::vector<std::string>& runs);
} // namespace Zelvor
