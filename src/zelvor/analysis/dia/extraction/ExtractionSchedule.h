// How the assays of one run are cut into work for the extraction: rounds of at most a few
// windows, each window's assays in units of consecutive assays (one pass over the window's
// spectra per unit). The units of a round run in parallel; a round's results are handed on
// before the next round starts, so memory holds the results (and, when windows are read into
// memory, the spectra) of one round only, whatever the size of the library.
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
      std::vector<std::size_t> windows; // ascending
      std::vector<Unit> units;          // window by window, assays in order
    };

    // The rounds for windows with the given numbers of assays (windows without assays get
    // none). `threads` sizes the automatic values; `window_limit` (0: none) caps the windows of
    // a round, e.g. by the memory free for windows read into memory; `split_windows` allows
    // more than one automatic unit per window (cheap when the window's spectra are in memory).
    static std::vector<Round> plan(const std::vector<std::size_t>& assays_per_window, const ExtractionBatching& batching,
                                   unsigned threads, std::size_t window_limit, bool split_windows);

    // Windows of `bytes_per_window` that fit in a quarter of the memory available now
    // (at least 1; 0 when unknown).
    static std::size_t windowsFittingMemory(std::uint64_t bytes_per_window);
  };
} // namespace Zelvor
