#include <zelvor/format/sqlite/SqliteFileUpdate.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/FileIdentity.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>
#include <zelvor/format/sqlite/SqliteFileCopy.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace Zelvor
{
  namespace
  {
    namespace fs = std::filesystem;

    // The file a destination names: a symbolic link is replaced by what it points to, not by a file.
    std::string resolvedDestination(const std::string& destination)
    {
      std::error_code error;
      const fs::path resolved = fs::canonical(destination, error);
      return error ? destination : resolved.string();
    }

    std::string refusedInPlace(const std::string& source, const std::string& destination)
    {
      if (!FileIdentity::sameFile(source, destination) || ::access(destination.c_str(), W_OK) == 0) return destination;
      throw Exception::UnableToCreateFile(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, destination,
                                          "cannot update it in place: " + systemErrorText(errno));
    }
  } // namespace

  SqliteFileUpdate::SqliteFileUpdate(const std::string& source, const std::string& destination,
                                     const std::function<void(SqliteDatabase&)>& check_source) :
    output_(refusedInPlace(source, resolvedDestination(destination)), AtomicOutput::Kind::SQLITE)
  {
    // Damaged pages would be copied into the result unnoticed: refused before anything is written.
    {
      SqliteDatabase checked(source, SqliteDatabase::Mode::READ_ONLY);
      checked.checkIntegrity();
      if (check_source) check_source(checked);
    }
    SqliteFileCopy::copyInto(source, output_.temporaryPath(), output_.path());
    // A file updated in place keeps its permissions.
    std::error_code error;
    if (FileIdentity::sameFile(source, output_.path()))
    {
      fs::permissions(output_.temporaryPath(), fs::status(output_.path()).permissions(), error);
    }
  }
} // namespace Zelvor
