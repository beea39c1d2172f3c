// Per-user and per-machine locations.
#pragma once

#include <string>

namespace Zelvor
{
  class SystemSettings
  {
  public:
    // The user's home directory: $HOME, else the password database's entry, else the temporary
    // directory. No trailing separator.
    static std::string getZelvorHomePath();

    // The suite's per-user folder: home + "/.Zelvor" (not created here).
    static std::string getUserDirectory();

    // $TMPDIR when it names an existing directory, else "/tmp". No trailing separator.
    static std::string getTempDirectory();

    // A database (e.g. FASTA) named on the command line: the name itself when it is readable,
    // else the first readable match below the data path's folders "CHEMISTRY" and "DATABASES"
    // or the data path itself. Throws Exception::FileNotFound with the name when none exists.
    static std::string findDatabase(const std::string& name);
  };
} // namespace Zelvor
