#include <zelvor/analysis/dia/extraction/ExtractionSchedule.h>

#include <zelvor/base/SysInfo.h>

#include <algorithm>

namespace Zelvor
{
  namespace
  {
    std::size_t ceilDiv(std::size_t a, std::size_t b) { return (a + b - 1) / b; }
  } // namespace

  ExtractionSchedule::ExtractionSchedule(const std::vector<std::size_t>& assays_per_window,
                                         const ExtractionBatching& batching, unsigned threads,
                                         std::size_t window_limit)
    : windows_(assays_per_window.size()), automatic_(batching.batch_size <= 0 && batching.inner_batch_size <= 0),
      threads_(std::max(1u, threads))
  {
    assay_budget_ = 2 * static_cast<std::size_t>(threads_) * MAX_AUTOMATIC_UNIT;
    window_limit_ = batching.max_concurrent_windows > 0 ? static_cast<std::size_t>(batching.max_concurrent_windows)
                                                        : static_cast<std::size_t>(threads_);
    if (window_limit > 0) window_limit_ = std::min(window_limit_, window_limit);
    for (std::size_t w = 0; w < windows_.size(); ++w)
    {
      Window& window = windows_[w];
      window.assays = assays_per_window[w];
      if (window.assays == 0)
      {
        window.state = State::Done;
        continue;
      }
      // Automatic: about half a window, within the bounds.
      window.unit = std::clamp(ceilDiv(window.assays, 2), MIN_AUTOMATIC_UNIT, MAX_AUTOMATIC_UNIT);
      if (batching.batch_size > 0) window.unit = static_cast<std::size_t>(batching.batch_size);
      else if (batching.inner_batch_size > 0) window.unit = static_cast<std::size_t>(batching.inner_batch_size);
      // Converting pays when more than one unit reads the window.
      window.convert = batching.load_into_memory || window.assays > window.unit;
      unstarted_ += window.assays;
      ++unfinished_;
    }
  }

  std::size_t ExtractionSchedule::unitSize_(const Window& window) const
  {
    std::size_t size = window.unit;
    // Towards the end of the run automatic units shrink, down to a share of what is left per
    // worker, so that no worker is left with a large unit while the others are idle.
    if (automatic_ && window.convert && threads_ > 1)
      size = std::min(size, std::max(MIN_AUTOMATIC_UNIT, ceilDiv(unstarted_, 2 * static_cast<std::size_t>(threads_))));
    return std::min(size, window.assays - window.next);
  }

  bool ExtractionSchedule::admits_(const Window& window) const
  {
    // Two windows, however large, so that one is extracted while the other is written.
    if (unwritten_ >= 2 && held_assays_ + window.assays > assay_budget_) return false;
    return !window.convert || held_ < window_limit_;
  }

  void ExtractionSchedule::open_(std::size_t window, State state)
  {
    windows_[window].state = state;
    held_assays_ += windows_[window].assays;
    ++unwritten_;
    if (windows_[window].convert) ++held_;
  }

  ExtractionSchedule::Task ExtractionSchedule::next()
  {
    while (next_window_ < windows_.size() && windows_[next_window_].assays == 0) ++next_window_;
    // Converting the next window goes first while a place is free: the workers that find no
    // unit later are those that would have waited for it.
    if (next_window_ < windows_.size() && windows_[next_window_].convert && admits_(windows_[next_window_]))
    {
      open_(next_window_, State::Converting);
      Task task;
      task.kind = Task::Convert;
      task.window = next_window_++;
      return task;
    }
    for (;;)
    {
      while (first_open_ < next_window_ && (windows_[first_open_].state == State::Done ||
                                            windows_[first_open_].next == windows_[first_open_].assays))
        ++first_open_;
      for (std::size_t w = first_open_; w < next_window_; ++w)
      {
        Window& window = windows_[w];
        if (window.state != State::Open || window.next == window.assays) continue;
        Task task;
        task.kind = Task::Extract;
        task.window = w;
        task.unit = {w, window.next, window.next + unitSize_(window)};
        unstarted_ -= task.unit.end - task.unit.begin;
        window.next = task.unit.end;
        ++window.running;
        return task;
      }
      // A window read from its source, unit by unit, opens when nothing else is to be done.
      if (next_window_ < windows_.size() && !windows_[next_window_].convert && admits_(windows_[next_window_]))
      {
        open_(next_window_++, State::Open);
        continue;
      }
      Task task;
      task.kind = unfinished_ == 0 ? Task::Finished : Task::Wait;
      return task;
    }
  }

  void ExtractionSchedule::converted(std::size_t window) { windows_[window].state = State::Open; }

  bool ExtractionSchedule::unitDone(const Unit& unit)
  {
    Window& window = windows_[unit.window];
    --window.running;
    if (window.next < window.assays || window.running > 0) return false;
    window.state = State::Done;
    if (window.convert) --held_;
    --unfinished_;
    return true;
  }

  void ExtractionSchedule::written(std::size_t window)
  {
    held_assays_ -= windows_[window].assays;
    --unwritten_;
  }

  std::size_t ExtractionSchedule::windowsFittingMemory(std::uint64_t bytes_per_window)
  {
    std::uint64_t available_kb = 0;
    if (!SysInfo::getAvailableMemory(available_kb) || bytes_per_window == 0) return 0;
    const std::uint64_t budget = available_kb * 1024 / 4;
    return static_cast<std::size_t>(std::max<std::uint64_t>(1, budget / bytes_per_window));
  }
} // namespace Zelvor
