/*
 * Finds the spectrum an identification names. The constructor indexes spectra by native ID, title
 * and scan number, taken from a native ID's scan= or an MGF-style title. A title or scan number
 * held by several spectra is marked SHARED and never matches. find tries the reference as native
 * ID, then as scan=, index= or title, and last the identification's title, reporting the way that
 * succeeded.
 */
#include <zelvor/analysis/id/SpectrumReferenceMatcher.h>

#include <zelvor/kernel/MSSpectrum.h>
#include <zelvor/kernel/PeptideIdentification.h>

#include <charconv>
#include <regex>
#include <sstream>

namespace Zelvor
{
  namespace
  {
    const std::string TITLE_KEY = "spectrum title";

    // The value of `key=DIGITS` where the key starts the text or follows a blank or a quote.
    template <typename Number>
    std::optional<Number> numericKey(const std::string& text, const std::string& key)
    {
      // Every occurrence is tried in turn: in "myscan=5 scan=7" the first is skipped because 'y'
      // precedes it, giving 7.
      for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
      {
        if (at > 0 && text[at - 1] != ' ' && text[at - 1] != '"' && text[at - 1] != '\t') continue;
        const char* first = text.data() + at + key.size();
        const char* last = text.data() + text.size();
        Number value{};
        const auto [end, error] = std::from_chars(first, last, value);
        // No digits, or a value too large for Number, skips this occurrence; a leading '-' parses
        // for int but not for std::size_t.
        if (error != std::errc() || end == first) continue;
        // The number must end the text or be followed by a blank, quote, tab or comma, so
        // "scan=42x" is rejected.
        if (end != last && *end != ' ' && *end != '"' && *end != '\t' && *end != ',') continue;
        return value;
      }
      return std::nullopt;
    }

    std::string titleOf(const MSSpectrum& spectrum)
    {
      return spectrum.metaValueExists(TITLE_KEY) ? spectrum.getMetaValue(TITLE_KEY).toString() : std::string();
    }

    // The native ID a title quotes as NativeID:"...".
    std::string quotedNativeId(const std::string& title)
    {
      static const std::string marker = "NativeID:\"";
      const auto start = title.find(marker);
      if (start == std::string::npos) return {};
      const auto end = title.find('"', start + marker.size());
      // An unterminated quote gives an empty ID.
      return end == std::string::npos ? std::string() : title.substr(start + marker.size(), end - start - marker.size());
    }

    template <typename Key>
    void insertOrShare(std::unordered_map<Key, std::size_t>& table, const Key& key, std::size_t index, std::size_t shared)
    {
      const auto [it, inserted] = table.emplace(key, index);
      // A second spectrum with the same key turns the entry into the shared marker, so an
      // ambiguous key matches nothing rather than the first spectrum.
      if (!inserted) it->second = shared;
    }
  } // namespace

  const char* SpectrumReferenceMatcher::describe(Way way)
  {
    switch (way)
    {
      case Way::NATIVE_ID: return "by native ID";
      case Way::SCAN_NUMBER: return "by scan number";
      case Way::INDEX: return "by index";
      case Way::TITLE: return "by spectrum title";
    }
    return "";
  }

  std::optional<int> SpectrumReferenceMatcher::scanKey(const std::string& text) { return numericKey<int>(text, "scan="); }

  std::optional<std::size_t> SpectrumReferenceMatcher::indexKey(const std::string& text) { return numericKey<std::size_t>(text, "index="); }

  std::optional<int> SpectrumReferenceMatcher::titleScan(const std::string& title)
  {
    // The first blank-free word must end in .number.number. plus an optional number, as in
    // "run.1234.1234.2 more", whose scan is 1234; an overflowing number gives no scan.
    static const std::regex mgf_title(R"(^\S*?\.(\d+)\.(\d+)\.(\d*)(?:\s|$))");
    std::smatch match;
    if (!std::regex_search(title, match, mgf_title)) return std::nullopt;
    int scan = 0;
    const std::string text = match[1].str();
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), scan);
    if (error != std::errc()) return std::nullopt;
    return scan;
  }

  SpectrumReferenceMatcher::SpectrumReferenceMatcher(const std::vector<MSSpectrum>& spectra) : n_spectra_(spectra.size())
  {
    for (std::size_t i = 0; i < spectra.size(); ++i)
    {
      const std::string& native_id = spectra[i].getNativeID();
      // Duplicate native IDs keep the first spectrum, as emplace does not overwrite.
      by_native_id_.emplace(native_id, i);
      const std::string title = titleOf(spectra[i]);
      if (!title.empty()) insertOrShare(by_title_, title, i, SHARED);
      std::optional<int> scan = scanKey(native_id);
      // A title's scan number is used only when the native ID holds no scan=.
      if (!scan && !title.empty()) scan = titleScan(title);
      if (scan) insertOrShare(by_scan_, *scan, i, SHARED);
    }
  }

  std::optional<std::size_t> SpectrumReferenceMatcher::findScan_(std::optional<int> scan) const
  {
    if (!scan) return std::nullopt;
    const auto it = by_scan_.find(*scan);
    if (it == by_scan_.end() || it->second == SHARED) return std::nullopt;
    return it->second;
  }

  std::optional<SpectrumReferenceMatcher::Match> SpectrumReferenceMatcher::findByTitle_(const std::string& title) const
  {
    if (title.empty()) return std::nullopt;
    // Tried in order: the unique exact title, a NativeID:"..." quoted in it, a scan= in it, then
    // an MGF-style scan; all report Way::TITLE.
    if (const auto it = by_title_.find(title); it != by_title_.end() && it->second != SHARED) return Match{it->second, Way::TITLE};
    if (const std::string native_id = quotedNativeId(title); !native_id.empty())
    {
      if (const auto it = by_native_id_.find(native_id); it != by_native_id_.end()) return Match{it->second, Way::TITLE};
    }
    if (const auto index = findScan_(scanKey(title))) return Match{*index, Way::TITLE};
    if (const auto index = findScan_(titleScan(title))) return Match{*index, Way::TITLE};
    return std::nullopt;
  }

  std::optional<SpectrumReferenceMatcher::Match> SpectrumReferenceMatcher::find(const std::string& reference, const std::string& title) const
  {
    if (!reference.empty())
    {
      if (const auto it = by_native_id_.find(reference); it != by_native_id_.end()) return Match{it->second, Way::NATIVE_ID};
      // The branches exclude one another: a reference with scan= that finds no unique scan is not
      // tried as index or title and falls through to the identification's title.
      if (const auto scan = scanKey(reference))
      {
        if (const auto index = findScan_(scan)) return Match{*index, Way::SCAN_NUMBER};
      }
      else if (const auto index = indexKey(reference))
      {
        // index= is a position in the spectra given to the constructor, checked against their
        // count.
        if (*index < n_spectra_) return Match{*index, Way::INDEX};
      }
      else if (const auto match = findByTitle_(reference))
      {
        return match;
      }
    }
    return findByTitle_(title);
  }

  std::optional<SpectrumReferenceMatcher::Match> SpectrumReferenceMatcher::find(const PeptideIdentification& identification) const
  {
    const std::string title = identification.metaValueExists(TITLE_KEY) ? identification.getMetaValue(TITLE_KEY).toString() : std::string();
    return find(identification.getSpectrumReference(), title);
  }

  std::size_t SpectrumMatchSummary::matched() const
  {
    std::size_t total = 0;
    for (const std::size_t n : by_way) total += n;
    return total;
  }

  std::string SpectrumMatchSummary::describe(const std::string& id_file, const std::string& spectra_file) const
  {
    std::ostringstream text;
    text << "Identifications of " << id_file << " matched to the spectra of " << spectra_file << ":";
    const char* separator = " ";
    for (std::size_t way = 0; way < by_way.size(); ++way)
    {
      if (by_way[way] == 0) continue;
      // Only ways with matches are listed, in enum order, by the Way's underlying value.
      text << separator << by_way[way] << " " << SpectrumReferenceMatcher::describe(static_cast<SpectrumReferenceMatcher::Way>(way));
      separator = ", ";
    }
    // With nothing matched or unmatched the message reads "...: none names a spectrum."
    if (unmatched > 0) text << separator << unmatched << " not matched";
    else if (matched() == 0) text << " none names a spectrum";
    text << ".";
    return text.str();
  }
} // namespace Zelvor
