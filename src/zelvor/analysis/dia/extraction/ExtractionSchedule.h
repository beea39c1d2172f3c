// How the assays of one run are cut into work for the extraction: each window's assays in units
// of consecutive assays (one pass over the window's spectra per unit), the units of all windows
// in order, cut into rounds of a bounded number of assays and windows. The units of a round run
// in parallel; a round's results are handed on before the next round starts, so memory holds
// the results (and, when windows are read into memory, the spectra) of about one round,
// whatever the size of the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Zelvor
{
  struct ExtractionBatching
  {
    int batch_size = 0;              // assays per unit; 0: automatic
    int inner_batch_size = -1;       // the unit size of automatic scheduling; <= 0: automatic
    int max_concurrent_windows = -1; // windows per round; <= 0: automatic
    bool load_into_memory = false;   // each window's spectra are read into memory for its round
  };

  class ExtractionSchedule
  {
  public:
    // Assays [begin, end) of one window, by position in the window's assay list.
    struct Unit
    {
      std::size_t window = 0;
      std::size_t begin = 0;
      std::size_t end = 0;
    };
    struct Round
    {
      std::vector<std::size_t> windows; // the windows of its units, ascending
      std::vector<Unit> units;          // window by window, assays in order
    };

    // Automatic units hold at most this many assays (their results are held until written).
    static constexpr std::size_t MAX_AUTOMATIC_UNIT = 1000;

    // The rounds for windows with the given numbers of assays (windows without assays get
    // none). `threads` sizes the automatic values (a round holds about two automatic units per
    // thread); `window_limit` (0: none) caps the windows of a round, e.g. by the memory free
    // for windows read into memory.
    static std::vector<Round> plan(const std::vector<std::size_t>& assays_per_window, const ExtractionBatching& batching,
                                   unsigned threads, std::size_t window_limit);

    // Windows of `bytes_per_window` that fit in a quarter of the memory available now
    // (at least 1; 0 when unknown).
    static std::size_t windowsFittingMemory(std::uint64_t bytes_per_window);
  };
} // namespace Zelvor
