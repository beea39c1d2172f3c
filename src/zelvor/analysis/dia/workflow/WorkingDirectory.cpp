/*
 * Sets up and later tears down the directory where a DIA run keeps its working files. prepare
 * chooses the parent folder and creates it. It then creates either the parent itself (kept mode)
 * or a run-owned temporary folder below it, registers what a terminated run should remove, and
 * takes the lock file inside that directory. After the run, removeAfterSuccess, or failureNote,
 * which calls removeIfUnused, releases the lock before deleting anything. Only a run-owned
 * directory is ever removed. The free functions reject run inputs that would clash with the run's
 * own files or with each other.
 */
#include <zelvor/analysis/dia/workflow/WorkingDirectory.h>

#include <zelvor/base/AtomicFileWriter.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/base/FileIdentity.h>
#include <zelvor/base/LogStream.h>

#include <filesystem>
#include <map>

namespace Zelvor
{
  WorkingDirectory WorkingDirectory::prepare(const std::string& out_dir, const std::string& intermediate_dir, bool keep)
  {
    WorkingDirectory wd;
    std::string parent;
    // A named intermediate folder is made absolute. The default one sits under out_dir, which is
    // created first and used as given.
    if (!intermediate_dir.empty())
    {
      parent = File::absolutePath(intermediate_dir);
    }
    else
    {
      File::ensureDir(out_dir);
      parent = out_dir + "/SweepPipeline_intermediates";
    }
    // Checked before ensureDir, so cleanup on termination is registered only for a folder this run
    // is about to create, and removes it only when empty.
    if (!File::isDirectory(parent))
    {
      wd.removed_on_termination.emplace_back(parent, TerminationCleanup::Removal::WHEN_EMPTY);
    }
    // The default parent is the run's own business; a named one goes only when this run made it.
    if (intermediate_dir.empty() || !File::isDirectory(parent)) wd.parent_removed_when_empty = parent;
    // Runs after both existence checks above, which depend on the folder not being created yet.
    File::ensureDir(parent);

    std::string path;
    std::unique_ptr<TempDir> temp_dir;
    if (keep)
    {
      // In kept mode the parent itself is the working directory. There is no TempDir and no
      // termination removal, and run_owned stays false, so the removal methods leave it in place.
      path = File::withoutTrailingSlashes(parent);
    }
    else
    {
      temp_dir = std::make_unique<TempDir>(parent, true);
      path = File::withoutTrailingSlashes(temp_dir->getPath());
      // The run-owned folder is registered for removal if the process is terminated.
      wd.removed_on_termination.emplace_back(path);
    }

    // A kept directory is shared by every run that names it: the second of two concurrent runs
    // stops here instead of overwriting the first one's files.
    std::unique_ptr<FileLock> lock;
    try
    {
      // The lock file lives inside the working directory itself, so two runs conflict only when
      // they share a kept directory.
      lock = std::make_unique<FileLock>(path + "/" + LOCK_FILE_NAME);
    }
    catch (const Exception::Precondition&)
    {
      // This run cannot write its working files there: an output that is not writable now.
      throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path,
                                          "the working directory is in use by another SweepPipeline run (lock file '" +
                                            std::string(LOCK_FILE_NAME) +
                                            "'). Wait for it to finish or choose another workflow:intermediate_dir.");
    }

    if (!keep)
    {
      if (!intermediate_dir.empty())
      {
        getThreadLocalLogInfo() << "Using run-owned intermediate directory '" << path
                                << "' under workflow:intermediate_dir '" << parent << "'." << std::endl;
      }
      else
      {
        getThreadLocalLogInfo() << "workflow:intermediate_dir not set; using run-owned intermediate directory '"
                                << path << "' under out_dir." << std::endl;
      }
      // Only the temporary-folder case is run-owned. removeIfUnused and removeAfterSuccess act
      // only when this flag is set.
      wd.run_owned = true;
    }
    wd.path = path;
    wd.temp_dir = std::move(temp_dir);
    wd.lock = std::move(lock);
    return wd;
  }

  bool WorkingDirectory::removeIfUnused()
  {
    if (!run_owned || path.empty()) return false;
    namespace fs = std::filesystem;
    std::error_code error;
    // With an error code the loop runs empty on failure, and the error is checked after it. Any
    // entry other than the lock file means the run wrote something, so the directory is kept.
    for (const auto& entry : fs::directory_iterator(path, error))
    {
      if (entry.path().filename() != LOCK_FILE_NAME) return false;
    }
    if (error) return false;
    // The lock is released before its file is deleted.
    lock.reset();
    fs::remove(fs::path(path) / LOCK_FILE_NAME, error);
    fs::remove(path, error);
    // std::filesystem::remove deletes only empty directories. A parent still holding other entries
    // stays, and the error is ignored.
    fs::remove(fs::path(path).parent_path(), error); // the shared parent, when nothing else is left in it
    return !fs::exists(path);
  }

  bool WorkingDirectory::removeAfterSuccess()
  {
    // Nothing to remove counts as success, which covers a kept directory.
    if (!run_owned || !temp_dir || path.empty()) return true;
    lock.reset();
    // On failure the parent is left alone and false is returned.
    if (!File::removeDirRecursively(path)) return false;
    std::error_code error;
    // This removal fails harmlessly, with the error ignored, while the parent still holds other
    // runs' folders.
    if (!parent_removed_when_empty.empty()) std::filesystem::remove(parent_removed_when_empty, error); // when empty
    return true;
  }

  std::string WorkingDirectory::failureNote(const std::string& tool)
  {
    if (path.empty()) return tool + " failed before creating a workflow working directory.";
    // removeIfUnused deletes the empty directory as a side effect, so the note reports nothing
    // left behind.
    if (removeIfUnused()) return tool + " failed before writing any workflow file.";
    return tool + " failed. Intermediate workflow files were preserved in: " + path;
  }

  void removeWorkingPath(const std::string& path)
  {
    try
    {
      removeOutput(path);
    }
    catch (const Exception::UnableToCreateFile& e)
    {
      // The creation error of removeOutput is rethrown as a FileNotWritable for the same file
      // name.
      throw Exception::FileNotWritable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, e.getFilename());
    }
  }

  void refuseInputAsWorkingFile(const std::string& library, const std::vector<std::string>& working_files)
  {
    for (const auto& working : working_files)
    {
      // Compared through FileIdentity::sameFile, not by path text. The first working file that
      // matches throws.
      if (!FileIdentity::sameFile(library, working)) continue;
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "The library '" + library + "' (parameter '-tr') is the working file '" + working +
                                          "' of this run, which would overwrite it. Copy the library elsewhere or "
                                          "choose another workflow:intermediate_dir.");
    }
  }

  void refuseRepeatedRunNames(const std::vector<std::string>& runs)
  {
    // A run is named by its file name (result columns, per-run outputs): two runs of one name
    // would end in a clash after the whole analysis.
    std::map<std::string, std::string> first_of_name;
    for (const auto& run : runs)
    {
      // Trailing slashes are stripped so that "dir/" and "dir" give the same name; e.g.
      // "/a/x.mzML" and "/b/x.mzML" are rejected as two runs named "x.mzML".
      const std::string name = File::basename(File::withoutTrailingSlashes(run));
      const auto [first, inserted] = first_of_name.emplace(name, run);
      if (inserted) continue;
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "The runs '" + first->second + "' and '" + run + "' (parameter '-in') have the "
                                          "same name '" + name + "'; every run is named by its file name, so each "
                                          "must be given once and under a name of its own.");
    }
  }
} // namespace Zelvor
