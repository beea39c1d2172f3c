// Modification names: the UniProt PTM list (name to PSI-MOD / Unimod accession and
// polypeptide positions) and the name tables of the PSI-MOD and Unimod OBO files.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace Zelvor
{
  struct ModResItem;

  // One entry of ptmlist.txt.
  struct PtmListEntry
  {
    std::string name;             // "ID" line, also the map key
    std::string accession;        // "AC" line
    std::string psimod_accession; // "MOD:nnnnn", empty when none
    std::string unimod_accession; // record number without prefix, empty when none
    std::vector<std::int32_t> positions; // "PP" codes: 0 anywhere/core, 1 N-terminal, 2 C-terminal
  };

  using PtmListMap = std::unordered_map<std::string, PtmListEntry>;
  // OBO term id (with its "MOD:" / "UNIMOD:" prefix) to the term's name.
  using OboNameMap = std::unordered_map<std::string, std::string>;

  // Counts the modification names that had an accession but no OBO name.
  struct OboFallbackTracker
  {
    std::uint64_t fallback_count = 0;
    std::set<std::string> fallback_accessions;
  };

  // Reads ptmlist.txt (plus the built-in "Half cystine" entry). Throws FileNotFound,
  // FileNotReadable (also for a folder), and ParseError for a file without entries (random
  // bytes, a truncated copy).
  PtmListMap readPtmList(const std::string& path);

  // Reads the term names of an OBO file. Empty path: empty map, silently; an unreadable
  // file: empty map and a warning.
  OboNameMap readOboNames(const std::string& path);

  // Codes of a "PP" value ("N-terminal-C-terminal." gives [1, 2]); empty when any part is unknown.
  std::vector<std::int32_t> parsePtmPositions(const std::string& text);

  // Name written for a modification tuple carrying `accession` (possibly empty).
  std::string resolveModificationName(const ModResItem& item, const std::string& accession, const OboNameMap& psimod_names,
                                      const OboNameMap& unimod_names, OboFallbackTracker& tracker);
} // namespace Zelvor
