// Random sample consensus over any model: each round, a proposer draws samples with the shared
// generator and offers candidate models; a candidate costs the sum of its squared residuals,
// each truncated at the threshold squared (near misses count less than exact fits), and the
// cheapest one wins. Deterministic: the generator starts from a fixed seed.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <utility>

namespace Zelvor::Math
{
  using RansacRandom = std::mt19937_64;
  inline constexpr RansacRandom::result_type RANSAC_SEED = 42;

  // `propose(random, offer)` runs once per round (at least one round) and calls `offer(model)`
  // for each candidate; `residual(model, i)` is point i's residual. `initial` is returned when no
  // candidate has a finite cost.
  template <class Model, class Propose, class Residual>
  Model ransacConsensus(std::size_t points, double threshold, int iterations, Model initial, Propose&& propose,
                        Residual&& residual)
  {
    RansacRandom random(RANSAC_SEED);
    const double limit = threshold * threshold;
    double best_cost = std::numeric_limits<double>::infinity();
    Model best = std::move(initial);
    const auto offer = [&](const Model& model) {
      double cost = 0.0;
      for (std::size_t i = 0; i < points && cost < best_cost; ++i) cost += std::min(std::pow(residual(model, i), 2), limit);
      if (cost < best_cost)
      {
        best_cost = cost;
        best = model;
      }
    };
    for (int round = 0; round < std::max(1, iterations); ++round) propose(random, offer);
    return best;
  }
} // namespace Zelvor::Math
