/*
 * Adapts the GRZ writer to a GRZPQ archive. The constructor opens or creates a GRZParquetFile and
 * points a GlimraGRZWriter at that archive's working database. Each write first calls
 * markChanged() on the archive and then forwards to the inner writer. commit() goes only to the
 * archive, so the writes sit in the working database until GRZParquetFile::commit publishes them.
 */
#include <zelvor/format/grzpq/GlimraGRZParquetWriter.h>

#include <zelvor/format/grz/GlimraGRZWriter.h>

#include <filesystem>

namespace Zelvor
{
  GlimraGRZParquetWriter::GlimraGRZParquetWriter(const std::string& archive_path, const std::string& library_path,
                                                 bool preserve_existing)
  {
    // An existing directory is opened with the flag true. A missing path or a plain file falls
    // through to a fresh archive built from the library.
    if (preserve_existing && std::filesystem::is_directory(archive_path))
    {
      archive_ = std::make_unique<GRZParquetFile>(archive_path, true);
    }
    else
    {
      archive_ = GRZParquetFile::createFromLibrary(library_path, archive_path);
    }
    // The inner writer is given the archive's working path, so every forwarded call lands in the
    // same database the archive later commits.
    writer_ = std::make_unique<GlimraGRZWriter>(archive_->workingPath(), GlimraGRZWriter::CompletionRecord::NONE);
  }

  GlimraGRZParquetWriter::~GlimraGRZParquetWriter()
  {
    writer_.reset(); // its connection closes before the archive's working database goes
  }

  std::int64_t GlimraGRZParquetWriter::addRun(const std::string& filename)
  {
    archive_->markChanged();
    return writer_->addRun(filename);
  }

  void GlimraGRZParquetWriter::addRun(std::int64_t run_id, const std::string& filename)
  {
    archive_->markChanged();
    writer_->addRun(run_id, filename);
  }

  void GlimraGRZParquetWriter::clearRun(std::int64_t run_id)
  {
    archive_->markChanged();
    writer_->clearRun(run_id);
  }

  void GlimraGRZParquetWriter::writeFeatures(std::int64_t run_id, const std::vector<GRZFeatureRecord>& features)
  {
    archive_->markChanged();
    writer_->writeFeatures(run_id, features);
  }

  void GlimraGRZParquetWriter::writeFeatureSlices(std::int64_t run_id, const std::vector<GRZFeatureSlice>& slices)
  {
    archive_->markChanged();
    writer_->writeFeatureSlices(run_id, slices);
  }

  void GlimraGRZParquetWriter::commit() { archive_->commit(); }
} // namespace Zelvor
