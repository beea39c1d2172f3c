// Feature rows written to a working file the way the extraction writes them: synthetic features
// (20 peak-group scores, 6 transitions with 5 scores each) streamed in batches of 1,000 rows into
// a new file; reports the whole time, the rows per second and the writing thread's CPU time.
// usage: grz_feature_rows WORK_DIR [FEATURES]
#include <zelvor/format/grz/GlimraFeatureRowStream.h>
#include <zelvor/format/grz/GlimraGRZWriter.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <sys/resource.h>

using namespace Zelvor;
namespace fs = std::filesystem;

namespace
{
  // Builds count synthetic feature rows numbered from first. Every value is derived from the row
  // number, so the content depends only on first and count.
  std::vector<GRZFeatureRecord> batch(std::size_t first, std::size_t count)
  {
    static const char* const ms2[] = {"xcorr_coelution", "xcorr_shape", "library_corr", "library_rmsd", "norm_rt_score",
                                      "intensity_score", "log_sn_score", "massdev_score", "library_dotprod",
                                      "library_manhattan", "xcorr_coelution_weighted", "xcorr_shape_weighted",
                                      "massdev_score_weighted", "nr_peaks", "rt_deviation", "sn_ratio", "elution_model",
                                      "isotope_overlap", "isotope_correlation", "bseries"};
    static const char* const transition[] = {"log_intensity", "log_sn_score", "massdev_score", "xcorr_coelution",
                                             "xcorr_shape"};
    std::vector<GRZFeatureRecord> rows(count);
    for (std::size_t i = 0; i < count; ++i)
    {
      const double x = static_cast<double>(first + i);
      GRZFeatureRecord& row = rows[i];
      // Three consecutive rows share a precursor: rows 0, 1 and 2 get precursor 0, and row 3 gets
      // precursor 1.
      row.precursor_id = static_cast<std::int64_t>((first + i) / 3);
      row.exp_rt = x * 0.01;
      row.norm_rt = x * 0.001;
      row.left_width = row.exp_rt - 5;
      row.right_width = row.exp_rt + 5;
      row.ms2_area_intensity = x;
      // Each of the 20 score names gets x * 0.001 plus its index, so the scores differ by name and
      // by row.
      for (std::size_t s = 0; s < 20; ++s) row.ms2_scores[ms2[s]] = x * 1e-3 + s;
      for (int t = 0; t < 6; ++t)
      {
        GRZTransitionRecord tr;
        // Ids follow from the precursor, so the three rows of one precursor repeat the same six
        // ids. For example, precursor 2 gives ids 12 to 17.
        tr.transition_id = row.precursor_id * 6 + t;
        tr.area_intensity = x + t;
        for (std::size_t s = 0; s < 5; ++s) tr.scores[transition[s]] = x * 1e-4 + s + t;
        row.transitions.push_back(tr);
      }
    }
    return rows;
  }

  // Returns user plus system CPU seconds from getrusage with RUSAGE_SELF. main takes the
  // difference of two calls made around the write.
  double threadCpuSeconds()
  {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * 1e-6;
  }
} // namespace

int main(int argc, char** argv)
{
  if (argc < 2)
  {
    std::cerr << "usage: grz_feature_rows WORK_DIR [FEATURES]\n";
    return 1;
  }
  // Without a count argument, 90,000 features are written.
  const std::size_t features = argc > 2 ? std::stoul(argv[2]) : 90000;
  const fs::path path = fs::path(argv[1]) / "feature_rows.grz";
  // Removes any file left by an earlier run, so the result tables are created in a new file.
  fs::remove(path);
  {
    SqliteDatabase create(path.string(), SqliteDatabase::Mode::CREATE);
    GlimraGRZWriter::createResultTables(create);
  }
  std::vector<GRZFeatureBatch> batches;
  // All rows are built before the timers start, so only the writing is measured. The last batch
  // takes the remainder: 2,500 features give batches of 1,000, 1,000 and 500.
  for (std::size_t first = 0; first < features; first += 1000)
    batches.emplace_back(batch(first, std::min<std::size_t>(1000, features - first)));

  GlimraGRZWriter writer(path.string());
  writer.addRun(1, "run.mzML");
  const double cpu_start = threadCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  {
    GlimraFeatureRowStream stream(writer, 1);
    for (auto& b : batches) stream.add(std::move(b));
    // Waits on what finish returns. The enclosing block also destroys the stream before the clocks
    // are read, so both the wall and CPU times cover all of the writing.
    stream.finish().get();
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = threadCpuSeconds() - cpu_start;
  // The file size is printed in whole MiB, truncated by integer division.
  std::cout << "feature rows  " << features << " features, " << features * 6 << " transition rows\n"
            << "  wall " << wall << " s, CPU " << cpu << " s, " << static_cast<double>(features) / wall
            << " features/s, file " << fs::file_size(path) / (1 << 20) << " MiB\n";
  return 0;
}
