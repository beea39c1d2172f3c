/*
 * Keeps the rows written before the library copy is finished in a temporary SQLite file of their
 * own, then moves them into the working file. Once the future is ready, the early file's tables
 * are copied into the working file, the temporary file is discarded, and a new GlimraGRZWriter is
 * opened on the working file.
 */
#include <zelvor/format/grz/GlimraGRZBesideLibraryWriter.h>

#include <zelvor/format/grz/GlimraGRZWriter.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>
#include <zelvor/format/sqlite/SqliteFileCopy.h>

#include <chrono>

namespace Zelvor
{
  namespace
  {
    // A writer on a new database at `path`.
    std::unique_ptr<GlimraGRZWriter> writerOnNewFile(const std::string& path)
    {
      {
        // GlimraGRZWriter opens its file READ_WRITE, so the database is created and closed here
        // first.
        SqliteDatabase created(path, SqliteDatabase::Mode::CREATE);
      }
      return std::make_unique<GlimraGRZWriter>(path);
    }
  } // namespace

  GlimraGRZBesideLibraryWriter::GlimraGRZBesideLibraryWriter(const std::string& grz_path,
                                                             std::shared_future<void> written)
    : grz_path_(grz_path), written_(std::move(written)), early_rows_(grz_path, AtomicOutput::Kind::SQLITE),
      file_(writerOnNewFile(early_rows_.temporaryPath()))
  {
  }

  GlimraGRZBesideLibraryWriter::~GlimraGRZBesideLibraryWriter() = default;

  void GlimraGRZBesideLibraryWriter::commit()
  {
    if (!joined_) join_();
    file_->commit();
  }

  GlimraResultWriter& GlimraGRZBesideLibraryWriter::target()
  {
    // Waiting zero seconds only polls the future, so target() never blocks; only commit() waits
    // for the working file.
    if (!joined_ && written_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) join_();
    return *file_;
  }

  void GlimraGRZBesideLibraryWriter::join_()
  {
    written_.get(); // the working file's failure, if any
    // The early writer is closed before its file's tables are copied.
    file_.reset();
    {
      SqliteDatabase working(grz_path_, SqliteDatabase::Mode::READ_WRITE);
      working.execute("PRAGMA synchronous = OFF");
      SqliteFileCopy::copyTablesInto(working, early_rows_.temporaryPath());
    }
    early_rows_.discard();
    file_ = std::make_unique<GlimraGRZWriter>(grz_path_);
    joined_ = true;
  }
} // namespace Zelvor
