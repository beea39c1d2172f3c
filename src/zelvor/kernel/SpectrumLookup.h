// Finds spectra of a run by native ID, retention time, scan number, index or by a spectrum reference text.
//
// Regular expressions may name their groups Perl-style ("(?<SCAN>\d+)"); the names in use are SCAN (scan
// number), INDEX0 / INDEX1 (0- or 1-based position), ID (native ID) and RT (retention time in seconds).
#pragma once

#include <map>
#include <regex>
#include <string>
#include <vector>

namespace Zelvor
{
  class MSSpectrum;

  class SpectrumLookup
  {
  public:
    // Extracts the scan number from native IDs such as "controllerType=0 controllerNumber=1 scan=42"
    // or "scan=42" (the number after the last '=').
    static const std::string default_scan_regexp;

    // Largest retention-time distance (s) for findByRT.
    double rt_tolerance = 0.01;

    SpectrumLookup() = default;

    // Forgets earlier entries and indexes `spectra`. A native ID without a scan number gives a warning
    // and scan number -1.
    void readSpectra(const std::vector<MSSpectrum>& spectra, const std::string& scan_regexp = default_scan_regexp);

    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return n_spectra_; }

    // Index of the spectrum nearest to `rt` within rt_tolerance (ties: the later one); ElementNotFound.
    std::size_t findByRT(double rt) const;
    // ElementNotFound when missing.
    std::size_t findByNativeID(const std::string& native_id) const;
    std::size_t findByIndex(std::size_t index, bool count_from_one = false) const;
    std::size_t findByScanNumber(int scan_number) const;

    // Adds a format for spectrum references; it must name one of the groups SCAN, INDEX0, INDEX1, ID or RT
    // (IllegalArgument otherwise).
    void addReferenceFormat(const std::string& regexp);
    // Index of the spectrum a reference names, by the first format that matches it; ParseError when no
    // format matches, ElementNotFound when the named spectrum does not exist.
    std::size_t findByReference(const std::string& spectrum_ref) const;

    // The scan number in a native ID by an expression with a SCAN group; -1 when it does not match.
    static int extractScanNumber(const std::string& native_id, const std::string& scan_regexp);

  private:
    struct NamedRegex
    {
      std::string text;
      std::regex regex;
      std::map<std::string, std::size_t> groups; // name -> group number
    };
    // Translates named groups into plain groups and remembers their numbers.
    static NamedRegex compile_(const std::string& regexp);

    struct Entry
    {
      std::size_t index;
      double rt;
      int scan;
      std::string native_id;
    };
    std::vector<Entry> entries_;
    std::multimap<double, std::size_t> by_rt_;
    std::map<std::string, std::size_t> by_native_id_;
    std::map<int, std::size_t> by_scan_;
    std::vector<NamedRegex> reference_formats_;
    std::size_t n_spectra_ = 0;
  };
} // namespace Zelvor
