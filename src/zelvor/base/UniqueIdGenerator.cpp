/*
 * Hands out process-wide 64-bit ids from one mutex-guarded Mersenne Twister held in a
 * function-local static. setSeed reseeds that engine and records the seed, so getSeed reports the
 * last seed used and not how far the sequence has advanced.
 */
#include <zelvor/base/UniqueIdGenerator.h>

#include <chrono>
#include <mutex>
#include <random>

namespace Zelvor
{
  namespace
  {
    struct Generator
    {
      std::mutex mutex;
      std::uint64_t seed = 0;
      std::mt19937_64 engine;

      Generator()
      {
        std::random_device device;
        const auto clock = static_cast<std::uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
        // Two 32-bit draws of the random device fill the upper and lower halves, and the clock's
        // tick count is XORed over both.
        reseed((static_cast<std::uint64_t>(device()) << 32) ^ device() ^ clock);
      }

      void reseed(std::uint64_t value)
      {
        seed = value;
        engine.seed(value);
      }
    };

    Generator& generator()
    {
      static Generator instance;
      return instance;
    }
  } // namespace

  std::uint64_t UniqueIdGenerator::getUniqueId()
  {
    auto& gen = generator();
    std::lock_guard lock(gen.mutex);
    // The engine is drawn again whenever it yields 0, so 0 is never handed out.
    std::uint64_t id = 0;
    while (id == 0) id = gen.engine();
    return id;
  }

  void UniqueIdGenerator::setSeed(std::uint64_t seed)
  {
    auto& gen = generator();
    std::lock_guard lock(gen.mutex);
    gen.reseed(seed);
  }

  std::uint64_t UniqueIdGenerator::getSeed()
  {
    auto& gen = generator();
    std::lock_guard lock(gen.mutex);
    return gen.seed;
  }
} // namespace Zelvor
