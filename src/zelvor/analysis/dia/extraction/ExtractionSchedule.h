// How the assays of one run are handed to the extraction's workers: each window's assays in units
// of consecutive assays (one pass over the window's spectra per unit), windows opened in order.
// A window that several units read is converted into memory first, by one worker, while the
// others extract the windows open before it; at most `window_limit` windows are held converted at
// once, and a window is released as soon as its last unit is done. Workers take the units of the
// earliest open window first, so windows finish about in order; their results are held until
// written, and beyond two such windows no window opens while the assays of the open or unwritten
// windows would pass a budget of two automatic units per thread. Automatic units shrink towards
// the end of the run, so that the last windows are shared by every worker. Not thread-safe: the
// caller serialises the calls.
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
    int max_concurrent_windows = -1; // windows held converted at once; <= 0: automatic
    bool load_into_memory = false;   // each window's spectra are read into memory while it is open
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

    struct Task
    {
      enum Kind
      {
        Convert, // read `window` into memory, then call converted()
        Extract, // extract `unit`, then call unitDone()
        Wait,    // nothing to do until another task ends or a window is written
        Finished // every unit is done
      };
      Kind kind = Wait;
      std::size_t window = 0;
      Unit unit;
    };

    // Automatic units hold at most this many assays.
    static constexpr std::size_t MAX_AUTOMATIC_UNIT = 1000;
    // Smaller automatic units cost more passes over the spectra than they gain in balance.
    static constexpr std::size_t MIN_AUTOMATIC_UNIT = 32;

    // Windows with the given numbers of assays (windows without assays get no units). `threads`
    // sizes the automatic units; `window_limit` (0: `threads`, or max_concurrent_windows when
    // set) caps the windows held converted at once.
    ExtractionSchedule(const std::vector<std::size_t>& assays_per_window, const ExtractionBatching& batching,
                       unsigned threads, std::size_t window_limit);

    // The next task of a free worker.
    Task next();
    void converted(std::size_t window);
    // True when it was the window's last unit: the window's results are complete and, when it
    // was converted, its memory can go.
    bool unitDone(const Unit& unit);
    // The window's results have been handed on (their memory no longer counts).
    void written(std::size_t window);

    // Whether the window is read into memory before its units run.
    bool converts(std::size_t window) const { return windows_[window].convert; }
    std::size_t windowLimit() const { return window_limit_; }
    std::size_t heldWindows() const { return held_; }
    // Assays of the windows opened and not written.
    std::size_t heldAssays() const { return held_assays_; }
    std::size_t assayBudget() const { return assay_budget_; }

    // Windows of `bytes_per_window` that fit in a quarter of the memory available now
    // (at least 1; 0 when unknown).
    static std::size_t windowsFittingMemory(std::uint64_t bytes_per_window);

  private:
    enum class State
    {
      Closed,
      Converting,
      Open,
      Done
    };
    struct Window
    {
      std::size_t assays = 0;
      std::size_t unit = 0;     // assays per unit (the largest, when automatic)
      std::size_t next = 0;     // first assay not handed out
      std::size_t running = 0;  // units handed out and not done
      bool convert = false;
      State state = State::Closed;
    };

    std::size_t unitSize_(const Window& window) const;
    bool admits_(const Window& window) const;
    void open_(std::size_t window, State state);

    std::vector<Window> windows_;
    bool automatic_ = true;
    unsigned threads_ = 1;
    std::size_t window_limit_ = 1;
    std::size_t held_ = 0;          // windows converting or converted, not done
    std::size_t next_window_ = 0;   // first window not opened
    std::size_t first_open_ = 0;    // no window below it has assays to hand out
    std::size_t unstarted_ = 0;     // assays not handed out, in all windows
    std::size_t unfinished_ = 0;    // windows with assays not done
    std::size_t held_assays_ = 0;   // assays of the windows opened and not written
    std::size_t unwritten_ = 0;     // windows opened and not written
    std::size_t assay_budget_ = 0;
  };
} // namespace Zelvor
