// GRZPQ archive benchmark on an existing GRZ file: converting it into an archive (commit),
// opening the archive (load into the working database), rescoring the archive at the MS2
// level (open, score, commit) against rescoring the GRZ file, and the sizes on disc.
// usage: grzpq_archive GRZ WORK_DIR
#include <zelvor/analysis/dia/rescoring/ResultRescorer.h>
#include <zelvor/format/grzpq/GRZParquetFile.h>
#include <zelvor/format/sqlite/SqliteFileCopy.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>

using namespace Zelvor;
namespace fs = std::filesystem;

namespace
{
  std::uintmax_t sizeOf(const fs::path& path)
  {
    if (!fs::is_directory(path)) return fs::file_size(path);
    std::uintmax_t total = 0;
    for (const auto& entry : fs::directory_iterator(path)) total += entry.file_size();
    return total;
  }

  template <class F> double timed(F&& f)
  {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
} // namespace

int main(int argc, char** argv)
{
  if (argc < 3)
  {
    std::cerr << "usage: grzpq_archive GRZ WORK_DIR\n";
    return 1;
  }
  const fs::path grz = argv[1];
  const fs::path work = argv[2];
  const std::string archive = (work / "bench.grzpq").string();
  const std::string copy = (work / "bench.grz").string();

  const double convert = timed([&] {
    // A GRZ file is a library with result tables: starting an archive from it converts it.
    auto file = GRZParquetFile::createFromLibrary(grz.string(), archive);
    file->commit();
  });
  const double open = timed([&] { GRZParquetFile file(archive); });
  const double open_light = timed([&] { GRZParquetFile file(archive, false); });
  SqliteFileCopy::copyDatabase(grz.string(), copy);
  const ResultRescorer rescorer;
  ResultRescorer::ScoreSummary summary;
  const double rescore_grz = timed([&] { summary = rescorer.score(copy, ResultRescorer::MS2, ""); });
  const double rescore_archive = timed([&] { rescorer.score(archive, ResultRescorer::MS2, ""); });

  std::cout << "peak groups                        " << summary.rows << "\n"
            << "GRZ size                           " << sizeOf(grz) / 1048576.0 << " MiB\n"
            << "GRZPQ size                         " << sizeOf(archive) / 1048576.0 << " MiB\n"
            << "convert GRZ -> GRZPQ (commit)      " << convert << " s\n"
            << "open GRZPQ                         " << open << " s\n"
            << "open GRZPQ without transitions     " << open_light << " s\n"
            << "rescore MS2, GRZ in place          " << rescore_grz << " s\n"
            << "rescore MS2, GRZPQ (open+commit)   " << rescore_archive << " s\n";
  return 0;
}
