// Finds the spectrum an identification names, in the forms search pipelines write it: the spectrum's
// native ID; a scan number ("scan=N" in any native-ID form) read from either side; "index=N" (the
// 0-based position in the run); a spectrum title (MGF style "NAME.START.END.CHARGE", or one that
// quotes the native ID as NativeID:"...").
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Zelvor
{
  class MSSpectrum;
  class PeptideIdentification;

  class SpectrumReferenceMatcher
  {
  public:
    // Ways in the order they are tried.
    enum class Way
    {
      NATIVE_ID,
      SCAN_NUMBER,
      INDEX,
      TITLE
    };
    static constexpr std::size_t WAY_COUNT = 4;
    // "by native ID", "by scan number", ...
    static const char* describe(Way way);

    struct Match
    {
      std::size_t spectrum;
      Way way;
    };

    explicit SpectrumReferenceMatcher(const std::vector<MSSpectrum>& spectra);

    // The spectrum `reference` names; a title (the identification's "spectrum title") is tried last.
    // Nothing when no spectrum fits or when a scan number or title is shared by several spectra.
    std::optional<Match> find(const std::string& reference, const std::string& title = {}) const;
    std::optional<Match> find(const PeptideIdentification& identification) const;

    // The N of a "scan=N" key anywhere in `text` (a native ID of any vendor form, or a title quoting one).
    static std::optional<int> scanKey(const std::string& text);
    // The N of an "index=N" key.
    static std::optional<std::size_t> indexKey(const std::string& text);
    // The start scan of an MGF-style title "NAME.START.END.CHARGE" (its first word).
    static std::optional<int> titleScan(const std::string& title);

  private:
    static constexpr std::size_t SHARED = static_cast<std::size_t>(-1);
    std::optional<Match> findByTitle_(const std::string& title) const;
    std::optional<std::size_t> findScan_(std::optional<int> scan) const;

    std::size_t n_spectra_ = 0;
    std::unordered_map<std::string, std::size_t> by_native_id_;
    std::unordered_map<int, std::size_t> by_scan_;           // SHARED when several spectra carry the scan number
    std::unordered_map<std::string, std::size_t> by_title_; // SHARED alike
  };

  // How the identifications of one file were matched to the spectra of a run.
  struct SpectrumMatchSummary
  {
    std::array<std::size_t, SpectrumReferenceMatcher::WAY_COUNT> by_way{};
    std::size_t unmatched = 0;

    std::size_t matched() const;
    // "Identifications of ID_FILE matched to the spectra of SPECTRA_FILE: 3 by scan number, 1 not matched."
    std::string describe(const std::string& id_file, const std::string& spectra_file) const;
  };
} // namespace Zelvor
