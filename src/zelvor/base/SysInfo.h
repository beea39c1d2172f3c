// Process memory and processor topology.
#pragma once

#include <cstdint>
#include <vector>

namespace Zelvor
{
  class SysInfo
  {
  public:
    // Peak resident memory of the process in KB (VmHWM, else getrusage's maximum);
    // false and 0 when unknown.
    [[nodiscard]] static bool getProcessPeakMemoryConsumption(std::uint64_t& kilobytes);

    // Current resident memory of the process in KB (VmRSS); false and 0 when unknown.
    [[nodiscard]] static bool getProcessMemoryConsumption(std::uint64_t& kilobytes);

    // Memory the system can give to new allocations without swapping, in KB (MemAvailable);
    // false and 0 when unknown.
    [[nodiscard]] static bool getAvailableMemory(std::uint64_t& kilobytes);

    // Number of distinct physical cores among the given logical CPU numbers; an empty list
    // means the CPUs this process may run on (its affinity mask). Hyper-threads of one core
    // count once. 0 when the topology cannot be read.
    static unsigned getAvailablePhysicalCores(const std::vector<int>& logical_cpus = {});
  };
} // namespace Zelvor
