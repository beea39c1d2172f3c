// An update of an SQLite file that appears whole or not at all: the file is copied beside its
// destination under a temporary name, changed there (workingPath()), and moved over the
// destination by commit(). Without a commit (a failure) the copy is removed and the destination
// stays as it was, also when the update is in place.
#pragma once

#include <zelvor/base/AtomicFileWriter.h>

#include <functional>
#include <string>

namespace Zelvor
{
  class SqliteDatabase;

  class SqliteFileUpdate
  {
  public:
    // Copies `source` for an update written to `destination` (`source` itself for an update in
    // place). A symbolic link as destination is followed: the file it names is replaced. An
    // update in place of a file that may not be written is refused at once, as writing it would
    // be. Throws UnableToCreateFile naming the destination and the cause (full disk, size limit,
    // no permission), FileNotFound or FileNotReadable for the source, ParseError for a source
    // with damaged pages (checked before anything is copied). `check_source` (may be empty) is
    // handed the source before it is copied, to refuse what the update cannot use.
    SqliteFileUpdate(const std::string& source, const std::string& destination,
                     const std::function<void(SqliteDatabase&)>& check_source = {});
    SqliteFileUpdate(const SqliteFileUpdate&) = delete;
    SqliteFileUpdate& operator=(const SqliteFileUpdate&) = delete;

    const std::string& workingPath() const { return output_.temporaryPath(); }
    const std::string& destination() const { return output_.path(); }

    // Moves the changed copy over the destination (every connection to it must be closed).
    void commit() { output_.commit(); }

  private:
    AtomicOutput output_;
  };
} // namespace Zelvor
