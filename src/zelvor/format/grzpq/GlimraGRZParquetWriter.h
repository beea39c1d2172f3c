// Writes extracted features into a GRZPQ archive (layout in GRZParquetFile.h), run by run,
// through the same interface as the GRZ file writer. Everything written is pending until
// commit(); reads through archive() see it. A writer destroyed without commit() leaves the
// archive as it was.
#pragma once

#include <zelvor/format/grz/GlimraResultWriter.h>
#include <zelvor/format/grzpq/GRZParquetFile.h>

#include <memory>
#include <string>

namespace Zelvor
{
  class GlimraGRZWriter;

  class GlimraGRZParquetWriter : public GlimraResultWriter
  {
  public:
    // `library_path` is the prepared PQP library a new archive starts from. With
    // `preserve_existing` an existing archive at `archive_path` is opened and appended to;
    // otherwise (or when there is none) a new archive replaces it on commit().
    GlimraGRZParquetWriter(const std::string& archive_path, const std::string& library_path,
                           bool preserve_existing = true);
    ~GlimraGRZParquetWriter() override;
    GlimraGRZParquetWriter(const GlimraGRZParquetWriter&) = delete;
    GlimraGRZParquetWriter& operator=(const GlimraGRZParquetWriter&) = delete;

    std::int64_t addRun(const std::string& filename) override;
    void addRun(std::int64_t run_id, const std::string& filename) override;
    void clearRun(std::int64_t run_id) override;
    void writeFeatures(std::int64_t run_id, const std::vector<GRZFeatureRecord>& features) override;
    void writeFeatureSlices(std::int64_t run_id, const std::vector<GRZFeatureSlice>& slices) override;
    // Commits the archive (GRZParquetFile::commit).
    void commit() override;

    // The archive with the pending features, for reads, rescoring and inference before commit().
    GRZParquetFile& archive() { return *archive_; }

  private:
    std::unique_ptr<GRZParquetFile> archive_;
    std::unique_ptr<GlimraGRZWriter> writer_;
  };
} // namespace Zelvor
