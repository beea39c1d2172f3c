/*
 * Indexes a run's spectra by retention time, native ID and scan number, and resolves lookups and
 * spectrum-reference texts to positions in the spectrum vector. compile_ turns Perl-style named
 * groups into plain numbered groups that std::regex accepts and records each name's number;
 * readSpectra, extractScanNumber and addReferenceFormat all go through it. readSpectra has to run
 * before the find methods, which consult only the maps it fills. findByReference tries the formats
 * added by addReferenceFormat in the order they were added and hands the captured value to the
 * matching find method.
 */
#include <zelvor/kernel/SpectrumLookup.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/kernel/MSSpectrum.h>

#include <cmath>
#include <iomanip>
#include <sstream>

namespace Zelvor
{
  // Digits cannot contain '=', so with the '$' anchor SCAN is the number after the last '=', and
  // only when it ends the ID: "scan=42" gives 42, "scan=42 x" gives no match.
  const std::string SpectrumLookup::default_scan_regexp = "=(?<SCAN>\\d+)$";

  // Walks the pattern once and copies it into plain; an escaped pair is copied whole, so "\("
  // opens no group and is not counted.
  SpectrumLookup::NamedRegex SpectrumLookup::compile_(const std::string& regexp)
  {
    NamedRegex result;
    result.text = regexp;
    std::string plain;
    std::size_t group = 0;
    for (std::size_t i = 0; i < regexp.size(); ++i)
    {
      const char c = regexp[i];
      if (c == '\\' && i + 1 < regexp.size())
      {
        plain += regexp.substr(i, 2);
        ++i;
        continue;
      }
      if (c == '(')
      {
        // "(?<=" and "(?<!" are lookbehinds, not names; they fall through to the "(?" check below
        // and get no number.
        if (regexp.compare(i, 3, "(?<") == 0 && i + 3 < regexp.size() && regexp[i + 3] != '=' && regexp[i + 3] != '!')
        {
          const auto close = regexp.find('>', i + 3);
          if (close == std::string::npos)
          {
            throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "Unterminated group name in '" + regexp + "'.");
          }
          // The number is the count of groups opened so far, named or not, which is how std::regex
          // numbers '(' from left to right. For "(?<ID>\w+)=(\d+)" plain becomes "(\w+)=(\d+)" and
          // ID is 1. A repeated name keeps the number of its last occurrence.
          result.groups[regexp.substr(i + 3, close - i - 3)] = ++group;
          plain += '(';
          // Skips to '>'; the loop's ++i resumes after it, so the name text never reaches plain.
          i = close;
          continue;
        }
        // Other "(?" forms such as "(?:" or "(?=" do not capture and so take no number.
        if (regexp.compare(i, 2, "(?") != 0) ++group;
      }
      plain += c;
    }
    try
    {
      result.regex = std::regex(plain);
    }
    catch (const std::regex_error& e)
    {
      // The message shows the pattern as given, with its named groups, not the translated one.
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                       "Invalid regular expression '" + regexp + "': " + e.what());
    }
    return result;
  }

  // Compiles the expression on every call. The result is -1 when there is no SCAN group, no match,
  // an unmatched optional group, or digits stoi rejects as out of int range; an invalid pattern
  // still throws IllegalArgument from compile_.
  int SpectrumLookup::extractScanNumber(const std::string& native_id, const std::string& scan_regexp)
  {
    const NamedRegex expression = compile_(scan_regexp);
    const auto group = expression.groups.find("SCAN");
    if (group == expression.groups.end()) return -1;
    std::smatch match;
    if (!std::regex_search(native_id, match, expression.regex) || !match[group->second].matched) return -1;
    try
    {
      return std::stoi(match[group->second].str());
    }
    catch (const std::exception&)
    {
      return -1;
    }
  }

  void SpectrumLookup::readSpectra(const std::vector<MSSpectrum>& spectra, const std::string& scan_regexp)
  {
    // All indexes are reset, so a second call replaces the earlier run instead of merging with it.
    entries_.clear();
    by_rt_.clear();
    by_native_id_.clear();
    by_scan_.clear();
    // Counts every spectrum, including those with no scan number or a non-finite RT, so
    // findByIndex accepts every position.
    n_spectra_ = spectra.size();
    const NamedRegex expression = compile_(scan_regexp);
    const auto group = expression.groups.find("SCAN");
    for (std::size_t i = 0; i < spectra.size(); ++i)
    {
      const std::string& native_id = spectra[i].getNativeID();
      int scan = -1;
      std::smatch match;
      // Without a SCAN group in the expression no spectrum gets a scan number, and each one logs
      // the warning.
      if (group != expression.groups.end() && std::regex_search(native_id, match, expression.regex) && match[group->second].matched)
      {
        try
        {
          scan = std::stoi(match[group->second].str());
        }
        catch (const std::exception&)
        {
          scan = -1;
        }
      }
      if (scan == -1)
      {
        getThreadLocalLogWarn() << "Warning: Could not extract scan number from spectrum native ID '" << native_id
                                << "' using regular expression '" << scan_regexp << "'. Look-up by scan number may not work properly."
                                << std::endl;
      }
      // Entries are pushed in input order, so an entry's index equals its position in spectra.
      entries_.push_back({i, spectra[i].getRT(), scan, native_id});
      // NaN or infinite RTs are not indexed, so findByRT only ever compares finite keys.
      if (std::isfinite(spectra[i].getRT())) by_rt_.emplace(spectra[i].getRT(), i);
      // emplace keeps the first index for a repeated native ID or scan number; later duplicates
      // are in entries_ but cannot be found by that key.
      by_native_id_.emplace(native_id, i);
      if (scan != -1) by_scan_.emplace(scan, i);
    }
  }

  std::size_t SpectrumLookup::findByRT(double rt) const
  {
    const auto notFound = [rt]() {
      std::ostringstream text;
      text << "spectrum with retention time " << std::fixed << std::setprecision(6) << rt;
      return Exception::ElementNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, text.str());
    };
    // Thrown from two places; the lambda builds the exception only when needed and prints rt to
    // six decimals.
    if (!std::isfinite(rt) || by_rt_.empty()) throw notFound();
    // upper is the first key >= rt. Among equal RTs it is the spectrum read first, since the
    // multimap keeps insertion order for equal keys.
    auto upper = by_rt_.lower_bound(rt);
    auto best = by_rt_.end();
    if (upper != by_rt_.end()) best = upper;
    if (upper != by_rt_.begin())
    {
      auto lower = std::prev(upper);
      // Equally far: the later spectrum wins.
      if (best == by_rt_.end() || rt - lower->first < best->first - rt) best = lower;
    }
    // The tolerance is inclusive. Example: keys 10.000 and 10.004 with rt 10.003: upper is 0.001
    // away and lower 0.003, so 10.004 is chosen and passes the 0.01 check.
    if (best == by_rt_.end() || std::fabs(best->first - rt) > rt_tolerance) throw notFound();
    return best->second;
  }

  std::size_t SpectrumLookup::findByNativeID(const std::string& native_id) const
  {
    const auto it = by_native_id_.find(native_id);
    if (it == by_native_id_.end()) throw Exception::ElementNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "spectrum with native ID " + native_id);
    return it->second;
  }

  // Only checks the range; the answer is the 0-based position itself. With 5 spectra, index 5
  // counted from one returns 4, and the error message for a 1-based index shows the value after
  // decrementing.
  std::size_t SpectrumLookup::findByIndex(std::size_t index, bool count_from_one) const
  {
    if (count_from_one)
    {
      if (index == 0) throw Exception::ElementNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "spectrum with index 0 (counted from 1)");
      --index;
    }
    if (index >= n_spectra_) throw Exception::ElementNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "spectrum with index " + std::to_string(index));
    return index;
  }

  std::size_t SpectrumLookup::findByScanNumber(int scan_number) const
  {
    const auto it = by_scan_.find(scan_number);
    if (it == by_scan_.end()) throw Exception::ElementNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "spectrum with scan number " + std::to_string(scan_number));
    return it->second;
  }

  void SpectrumLookup::addReferenceFormat(const std::string& regexp)
  {
    NamedRegex expression = compile_(regexp);
    bool usable = false;
    // A format has to name at least one of the five groups findByReference reads; other group
    // names are allowed and ignored.
    for (const char* name : {"SCAN", "INDEX0", "INDEX1", "ID", "RT"}) usable = usable || expression.groups.count(name) > 0;
    if (!usable)
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                       "Spectrum reference format '" + regexp + "' names none of the groups SCAN, INDEX0, INDEX1, ID and RT.");
    }
    // Formats accumulate in the order added; readSpectra does not clear them.
    reference_formats_.push_back(std::move(expression));
  }

  std::size_t SpectrumLookup::findByReference(const std::string& spectrum_ref) const
  {
    // When a format's regex matches but none of the five groups captured anything, every value is
    // empty, nothing returns, and the next format is tried.
    for (const auto& format : reference_formats_)
    {
      std::smatch match;
      if (!std::regex_search(spectrum_ref, match, format.regex)) continue;
      // An empty string means the group is absent or unmatched, so an empty capture counts as
      // missing.
      const auto value = [&](const char* name) -> std::string {
        const auto it = format.groups.find(name);
        if (it == format.groups.end() || !match[it->second].matched) return "";
        return match[it->second].str();
      };
      try
      {
        // Priority is ID, then INDEX0, INDEX1, SCAN and RT. Example: "index=3" read by an INDEX1
        // format gives findByIndex(3, true), which returns 2.
        if (const std::string id = value("ID"); !id.empty()) return findByNativeID(id);
        if (const std::string index = value("INDEX0"); !index.empty()) return findByIndex(std::stoull(index), false);
        if (const std::string index = value("INDEX1"); !index.empty()) return findByIndex(std::stoull(index), true);
        if (const std::string scan = value("SCAN"); !scan.empty()) return findByScanNumber(std::stoi(scan));
        if (const std::string rt = value("RT"); !rt.empty()) return findByRT(std::stod(rt));
      }
      catch (const std::logic_error&)
      {
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, spectrum_ref, "number out of range in spectrum reference");
      }
    }
    throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, spectrum_ref,
                                "spectrum reference does not match any known format");
  }
} // namespace Zelvor
