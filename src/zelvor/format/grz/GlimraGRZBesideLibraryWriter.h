// Writes the results part of a GRZ working file while the file itself (the prepared library's
// copy) is still being written on another thread: until then the feature rows go into a file of
// their own beside it. Before the first call after the working file is complete, or at commit()
// (which waits for it), that file's tables join the working file in one transaction, and the
// writes go on there. The working file ends with the tables and rows a writer on it from the
// start would give. A failure of the working file's write (held by the future) is thrown by the
// join; the file of the early rows is removed after the join or with the writer. Calls come from
// one thread at a time.
#pragma once

#include <zelvor/base/AtomicFileWriter.h>
#include <zelvor/format/grz/ForwardingResultWriter.h>

#include <future>
#include <memory>
#include <string>

namespace Zelvor
{
  class GlimraGRZWriter;

  class GlimraGRZBesideLibraryWriter : public ForwardingResultWriter
  {
  public:
    // `written` is made ready (or holds the write's failure) once the file at `grz_path` holds
    // the library and no result table.
    GlimraGRZBesideLibraryWriter(const std::string& grz_path, std::shared_future<void> written);
    ~GlimraGRZBesideLibraryWriter() override;
    GlimraGRZBesideLibraryWriter(const GlimraGRZBesideLibraryWriter&) = delete;
    GlimraGRZBesideLibraryWriter& operator=(const GlimraGRZBesideLibraryWriter&) = delete;

    // Joins the early rows to the working file, waiting for it if need be, and records that the
    // working file is complete.
    void commit() override;

  private:
    // The writer, on the working file if it is complete by now.
    GlimraResultWriter& target() override;
    void join_();

    std::string grz_path_;
    std::shared_future<void> written_;
    AtomicOutput early_rows_; // never committed: removed after the join
    std::unique_ptr<GlimraGRZWriter> file_; // closed before early_rows_ goes
    bool joined_ = false;
  };
} // namespace Zelvor
