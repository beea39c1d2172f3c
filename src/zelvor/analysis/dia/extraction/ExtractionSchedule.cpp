#include <zelvor/analysis/dia/extraction/ExtractionSchedule.h>

#include <zelvor/base/SysInfo.h>

#include <algorithm>
#include <limits>

namespace Zelvor
{
  namespace
  {
    // Smaller automatic units cost more passes over the spectra than they gain in balance.
    constexpr std::size_t MIN_AUTOMATIC_UNIT = 32;

    std::size_t ceilDiv(std::size_t a, std::size_t b) { return (a + b - 1) / b; }
  } // namespace

  std::vector<ExtractionSchedule::Round> ExtractionSchedule::plan(const std::vector<std::size_t>& assays_per_window,
                                                                  const ExtractionBatching& batching, unsigned threads,
                                                                  std::size_t window_limit)
  {
    threads = std::max(1u, threads);
    std::size_t windows_per_round = batching.max_concurrent_windows > 0
                                      ? static_cast<std::size_t>(batching.max_concurrent_windows)
                                      : std::numeric_limits<std::size_t>::max();
    if (window_limit > 0) windows_per_round = std::min(windows_per_round, window_limit);
    const std::size_t assays_per_round = 2 * static_cast<std::size_t>(threads) * MAX_AUTOMATIC_UNIT;

    // Units, window by window. Automatic: about half a window, within the bounds.
    std::vector<Unit> units;
    for (std::size_t w = 0; w < assays_per_window.size(); ++w)
    {
      const std::size_t n = assays_per_window[w];
      if (n == 0) continue;
      std::size_t unit = std::clamp(ceilDiv(n, 2), MIN_AUTOMATIC_UNIT, MAX_AUTOMATIC_UNIT);
      if (batching.batch_size > 0) unit = static_cast<std::size_t>(batching.batch_size);
      else if (batching.inner_batch_size > 0) unit = static_cast<std::size_t>(batching.inner_batch_size);
      for (std::size_t begin = 0; begin < n; begin += unit) units.push_back({w, begin, std::min(n, begin + unit)});
    }

    // Rounds: consecutive units up to the assay budget and the window limit (at least one unit).
    std::vector<Round> rounds;
    std::size_t round_assays = 0;
    for (const Unit& unit : units)
    {
      const bool new_window = rounds.empty() || rounds.back().windows.back() != unit.window;
      const std::size_t size = unit.end - unit.begin;
      if (rounds.empty() ||
          (!rounds.back().units.empty() &&
           (round_assays + size > assays_per_round || (new_window && rounds.back().windows.size() >= windows_per_round))))
      {
        rounds.emplace_back();
        round_assays = 0;
      }
      Round& round = rounds.back();
      if (round.windows.empty() || round.windows.back() != unit.window) round.windows.push_back(unit.window);
      round.units.push_back(unit);
      round_assays += size;
    }
    return rounds;
  }

  std::size_t ExtractionSchedule::windowsFittingMemory(std::uint64_t bytes_per_window)
  {
    std::uint64_t available_kb = 0;
    if (!SysInfo::getAvailableMemory(available_kb) || bytes_per_window == 0) return 0;
    const std::uint64_t budget = available_kb * 1024 / 4;
    return static_cast<std::size_t>(std::max<std::uint64_t>(1, budget / bytes_per_window));
  }
} // namespace Zelvor
