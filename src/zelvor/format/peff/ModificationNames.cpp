/*
 * Parses UniProt's ptmlist.txt into a map from modification name to its accessions and allowed
 * positions. It also reads term names from PSI-MOD or Unimod OBO files and picks the name printed
 * for a modification. readPtmList fills one current entry at a time, and commitPtmEntry stores it
 * when an ID or '//' line ends it; parsePtmPositions turns a PP value into codes.
 * resolveModificationName looks an accession up first among the PSI-MOD names, then among the
 * Unimod names, and records each miss in the tracker.
 */
#include <zelvor/format/peff/ModificationNames.h>

#include <zelvor/format/peff/PeffEntry.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/LogStream.h>

#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <utility>

namespace Zelvor
{
  namespace
  {
    bool startsWith(std::string_view text, std::string_view prefix)
    {
      return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
    }

    void trimTrailingWhitespace(std::string& text)
    {
      while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    }

    // An entry is stored only if an ID line with a name opened it, and a later entry with the same
    // name replaces the earlier one. The current entry is reset either way.
    void commitPtmEntry(PtmListEntry& current, bool& open, PtmListMap& map)
    {
      if (open && !current.name.empty()) map[current.name] = current;
      current = PtmListEntry();
      open = false;
    }
  } // namespace

  PtmListMap readPtmList(const std::string& path)
  {
    PtmListMap map;
    PtmListEntry half_cystine;
    half_cystine.name = "Half cystine";
    half_cystine.psimod_accession = "MOD:00798";
    half_cystine.unimod_accession = "374";
    // Inserted before the file is read, so a file entry named Half cystine replaces it through
    // commitPtmEntry's assignment.
    map.emplace(half_cystine.name, half_cystine);

    std::error_code ec;
    // Passing ec keeps filesystem errors from throwing, and an error reads as not existing.
    if (!std::filesystem::exists(path, ec))
    {
      throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path);
    }
    if (std::filesystem::is_directory(path, ec))
    {
      throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path, "is a folder, not a PTM list");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
      throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path);
    }

    PtmListEntry current;
    bool open = false;
    std::size_t entries = 0;
    // UniProt's own file opens with a header (ruled off by a line of '_') and closes with its
    // copyright lines (ruled off by '-'): a copy that has the one but not the other is cut short.
    bool uniprot_header = false;
    bool uniprot_footer = false;
    std::string line;
    while (std::getline(in, line))
    {
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
      // Only a '___' rule seen before the first ID line counts as the header.
      if (entries == 0 && startsWith(line, "___")) uniprot_header = true;
      // A '---' rule counts as the footer only after at least one entry and only while no entry is
      // open, that is, after a '//' line. It is tested before the short-line skip.
      if (entries > 0 && !open) uniprot_footer = uniprot_footer || startsWith(line, "---");
      if (line.size() < 2) continue;
      // A line is a two-letter code, three blanks, and then the value from column 5, so a line of
      // five characters or fewer carries no value.
      const std::string_view code(line.data(), 2);
      const bool has_value = line.size() > 5;
      const std::string value = has_value ? line.substr(5) : std::string();
      if (code == "ID")
      {
        // An ID line also closes an entry whose '//' line was missing.
        commitPtmEntry(current, open, map);
        if (has_value)
        {
          current.name = value;
          open = true;
          ++entries;
        }
      }
      else if (code == "AC")
      {
        if (has_value) current.accession = value;
      }
      else if (code == "DR")
      {
        if (!has_value) continue;
        if (value.size() > 10 && startsWith(value, "PSI-MOD;"))
        {
          // Example: 'PSI-MOD; MOD:nnnnn.' has 19 characters; dropping the 9-character prefix and
          // the final period leaves 'MOD:nnnnn'.
          current.psimod_accession = value.substr(9, value.size() - 10);
        }
        else if (value.size() > 9 && startsWith(value, "Unimod;"))
        {
          // Example: from 'Unimod; 123.' the 8-character prefix and the final period are dropped,
          // leaving '123'.
          current.unimod_accession = value.substr(8, value.size() - 9);
        }
      }
      else if (code == "PP")
      {
        // An unrecognised PP value yields an empty list, the same result as having no PP line.
        current.positions = parsePtmPositions(value);
      }
      else if (code == "//")
      {
        commitPtmEntry(current, open, map);
      }
    }
    if (in.bad())
    {
      throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path, "read error");
    }
    // Applies only to a file that began with UniProt's header. Such a file is rejected as cut
    // short if it ends inside an entry, or ends after its entries without a '---' rule. A file
    // without the header is accepted as it is.
    if (uniprot_header && entries > 0 && (open || !uniprot_footer))
    {
      throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path,
                                  open ? "the list ends inside the entry '" + current.name +
                                           "' (no '//' line): a truncated copy of UniProt's ptmlist.txt"
                                       : "the list ends without UniProt's closing lines: a truncated copy of "
                                         "ptmlist.txt");
    }
    // Stores a last entry that lacked its '//' line; only files without the header reach this with
    // an entry still open.
    commitPtmEntry(current, open, map);
    // Random bytes, or a file in some other format, open no entry and end here.
    if (entries == 0)
    {
      throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path,
                                  "no PTM list entry ('ID' line) found: not UniProt's ptmlist.txt, or a truncated copy");
    }
    return map;
  }

  std::vector<std::int32_t> parsePtmPositions(const std::string& input)
  {
    static const std::array<std::pair<std::string_view, std::int32_t>, 4> keywords = {
        {{"N-terminal", 1}, {"C-terminal", 2}, {"Anywhere", 0}, {"Protein core", 0}}};
    std::string_view text(input);
    // One trailing period is dropped, and an empty value gives an empty list.
    if (!text.empty() && text.back() == '.') text.remove_suffix(1);
    std::vector<std::int32_t> codes;
    if (text.empty()) return codes;
    std::size_t offset = 0;
    while (true)
    {
      bool matched = false;
      for (const auto& [keyword, code] : keywords)
      {
        if (text.substr(offset).substr(0, keyword.size()) == keyword)
        {
          codes.push_back(code);
          offset += keyword.size();
          matched = true;
          break;
        }
      }
      if (!matched) return {};
      if (offset == text.size()) return codes;
      // Every keyword except the last must be followed by a '-', and that '-' must have more text
      // after it. Example: 'N-terminal-C-terminal.' gives [1, 2], while 'Anywhere-' or 'Anywhere;'
      // gives an empty list.
      if (text[offset] != '-' || offset + 1 >= text.size()) return {};
      ++offset;
    }
  }

  OboNameMap readOboNames(const std::string& path)
  {
    OboNameMap names;
    if (path.empty()) return names;
    std::ifstream in(path);
    if (!in)
    {
      getThreadLocalLogWarn() << "ExtendedFastaBuilder: cannot read OBO file '" << path
                              << "' \u2014 modification names will fall back to UniProt ptmlist IDs." << std::endl;
      return names;
    }
    bool in_term = false;
    std::string id;
    std::string line;
    while (std::getline(in, line))
    {
      if (!line.empty() && line[0] == '[')
      {
        // Any new stanza clears the id, and only [Term] stanzas are read.
        in_term = startsWith(line, "[Term]");
        id.clear();
        continue;
      }
      if (!in_term) continue;
      if (line.size() >= 4 && startsWith(line, "id: "))
      {
        id = line.substr(4);
        trimTrailingWhitespace(id);
      }
      else if (line.size() >= 6 && startsWith(line, "name: ") && !id.empty())
      {
        std::string name = line.substr(6);
        trimTrailingWhitespace(name);
        names.emplace(id, std::move(name));
        id.clear();
      }
    }
    return names;
  }

  std::string resolveModificationName(const ModResItem& item, const std::string& accession, const OboNameMap& psimod_names,
                                      const OboNameMap& unimod_names, OboFallbackTracker& tracker)
  {
    // With no accession the item's own name is used, and no fallback is counted.
    if (accession.empty()) return item.name;
    if (auto it = psimod_names.find(accession); it != psimod_names.end()) return it->second;
    if (auto it = unimod_names.find(accession); it != unimod_names.end()) return it->second;
    // Counted per call, so one accession shared by many modifications adds many times to
    // fallback_count but appears once in the set.
    ++tracker.fallback_count;
    tracker.fallback_accessions.insert(accession);
    return item.name;
  }
} // namespace Zelvor
