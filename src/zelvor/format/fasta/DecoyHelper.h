// Detects the decoy affix of a protein database ("DECOY_" prefix, "_rev" suffix, ...) from its accessions.
#pragma once

#include <zelvor/format/fasta/FASTAFile.h>

#include <cstddef>
#include <string>
#include <vector>

namespace Zelvor
{
  class DecoyHelper
  {
  public:
    struct Result
    {
      bool success = false;   // an affix was found
      std::string name;       // the affix as written in the database, e.g. "DECOY_" or "_rev"
      bool is_prefix = true;
      std::size_t count = 0;  // entries carrying it
      std::size_t total = 0;  // entries examined
    };

    // Affix stems tried, case-insensitive, each with "_", "-", "|" or nothing as separator:
    // decoy, dec, reverse, reversed, rev, shuffled, shuffle, random, pseudo, xxx, __id_decoy.
    static const std::vector<std::string>& affixStems();

    // The most frequent prefix or suffix over the identifiers (a prefix wins a tie). `success` is
    // false when no identifier carries one.
    static Result findDecoyString(const std::vector<FASTAEntry>& entries);
    // The same over a FASTA file, streaming.
    static Result findDecoyString(const std::string& fasta_path);

    // Is `identifier` a decoy under this affix?
    static bool isDecoy(const std::string& identifier, const std::string& affix, bool is_prefix);
  };
} // namespace Zelvor
