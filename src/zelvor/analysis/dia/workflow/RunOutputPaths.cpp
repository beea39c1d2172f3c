/*
 * Builds the names of the files a DIA run writes besides its working file, by composing strings
 * from a run's input files, an output folder and a tag with the File helpers. The functions share
 * no state, and none of them touches the file system. The exception is drawRunIdentifier, which
 * draws from the unique-id generator. A run without files falls back to a fixed name
 * ("SweepPipeline" or "run"), and exportPrefix also uses "SweepPipeline" for any number of inputs
 * other than one.
 */
#include <zelvor/analysis/dia/workflow/RunOutputPaths.h>

#include <zelvor/base/File.h>
#include <zelvor/base/UniqueIdGenerator.h>
#include <zelvor/format/handlers/FileHandler.h>

namespace Zelvor::RunOutputPaths
{
  std::string runStem(const std::vector<std::string>& run_files)
  {
    // Only the first file counts, so two runs whose first files have the same stem get the same
    // name.
    return run_files.empty() ? std::string("SweepPipeline") : File::stemName(run_files.front());
  }

  std::string defaultRunOutputPath(const std::vector<std::string>& run_files, const std::string& out_dir,
                                   const std::string& tag, const std::string& extension)
  {
    // The folder is made absolute here, while exportPrefix uses out_dir as given; e.g. out_dir
    // "o", tag "chrom" and extension "sqMass" give "<absolute o>/<stem>.chrom.sqMass".
    return File::absolutePath(out_dir) + "/" + runStem(run_files) + "." + tag + "." + extension;
  }

  std::string perRunUserPath(const std::string& path, const std::string& stem)
  {
    const std::string dir = File::path(path);
    const std::string name = stem + "_" + File::basename(path);
    // A path with no folder part yields the bare name, with no leading "/"; e.g. path "trace.tsv"
    // and stem "r1" give "r1_trace.tsv".
    return dir.empty() ? name : dir + "/" + name;
  }

  std::string exportPrefix(const std::vector<std::string>& in, const std::string& out_dir)
  {
    // Only exactly one input uses its stem; both zero inputs and several inputs get the shared
    // "SweepPipeline" prefix.
    return out_dir + "/" + (in.size() == 1 ? File::stemName(in.front()) : std::string("SweepPipeline"));
  }

  std::string resultFileOutputDirectory(const std::string& in, const std::string& out_dir)
  {
    // A given out_dir wins; otherwise the result file's folder is used, and "." when the file name
    // has no folder.
    if (!out_dir.empty()) return out_dir;
    const std::string directory = File::path(in);
    return directory.empty() ? "." : directory;
  }

  std::string resultFileOutputPrefix(const std::string& in, const std::string& out_dir)
  {
    return resultFileOutputDirectory(in, out_dir) + "/" + File::stemName(in);
  }

  std::int64_t drawRunIdentifier()
  {
    // The top bit is dropped so that the identifier fits a signed 64-bit column; 0 is redrawn.
    std::int64_t id = 0;
    while (id == 0) id = static_cast<std::int64_t>(UniqueIdGenerator::getUniqueId() >> 1);
    return id;
  }

  std::string runLabel(const std::string& path)
  {
    return FileHandler::stripExtension(File::basename(path));
  }

  std::string debugFileNameForRun(const std::string& path, const std::string& label, const std::string& fallback_dir)
  {
    if (path.empty()) return {};
    const std::string name = label + "_" + File::basename(path);
    std::string dir = File::path(path);
    // A folder of "." is treated as no folder and replaced by the fallback; e.g. path "dbg.tsv",
    // label "r1" and fallback "/out" give "/out/r1_dbg.tsv".
    if (dir == ".") dir = fallback_dir;
    // When the fallback is also empty or ".", only the bare name is returned, which then resolves
    // against the current directory.
    if (dir.empty() || dir == ".") return name;
    // Checking the last character avoids a doubled "/" when the folder already ends with one.
    return dir.back() == '/' ? dir + name : dir + "/" + name;
  }

  std::string slicedRunOutputPath(const std::string& out_dir, const std::vector<std::string>& run_files, std::size_t run_index)
  {
    const std::string stem = run_files.empty() ? std::string("run") : runLabel(run_files.front());
    std::string dir = File::absolutePath(out_dir);
    if (dir.empty() || dir.back() != '/') dir += "/";
    // The index in the name is 1-based; e.g. run_index 0 with a first file labelled "x" gives
    // "<dir>/x_1.xipm".
    return dir + stem + "_" + std::to_string(run_index + 1) + ".xipm";
  }
} // namespace Zelvor::RunOutputPaths
