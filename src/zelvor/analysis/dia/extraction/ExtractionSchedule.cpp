#include <zelvor/analysis/dia/extraction/ExtractionSchedule.h>

#include <zelvor/base/SysInfo.h>

#include <algorithm>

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
                                                                  std::size_t window_limit, bool split_windows)
  {
    threads = std::max(1u, threads);
    std::size_t per_round = batching.max_concurrent_windows > 0 ? static_cast<std::size_t>(batching.max_concurrent_windows)
                                                                 : threads;
    if (window_limit > 0) per_round = std::min(per_round, window_limit);
    per_round = std::max<std::size_t>(1, per_round);

    std::vector<std::size_t> busy;
    for (std::size_t w = 0; w < assays_per_window.size(); ++w)
      if (assays_per_window[w] > 0) busy.push_back(w);

    std::vector<Round> rounds;
    for (std::size_t first = 0; first < busy.size(); first += per_round)
    {
      Round round;
      round.windows.assign(busy.begin() + static_cast<std::ptrdiff_t>(first),
                           busy.begin() + static_cast<std::ptrdiff_t>(std::min(busy.size(), first + per_round)));
      // Automatic units: about two per thread over the round, so that uneven units even out.
      const std::size_t parts = split_windows ? ceilDiv(2 * threads, round.windows.size()) : 1;
      for (const std::size_t w : round.windows)
      {
        const std::size_t n = assays_per_window[w];
        std::size_t unit = n;
        if (batching.batch_size > 0) unit = static_cast<std::size_t>(batching.batch_size);
        else if (batching.inner_batch_size > 0) unit = static_cast<std::size_t>(batching.inner_batch_size);
        else if (parts > 1) unit = std::max(MIN_AUTOMATIC_UNIT, ceilDiv(n, parts));
        for (std::size_t begin = 0; begin < n; begin += unit) round.units.push_back({w, begin, std::min(n, begin + unit)});
      }
      rounds.push_back(std::move(round));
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
