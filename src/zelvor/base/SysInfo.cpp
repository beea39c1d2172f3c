/*
 * Reads process memory figures from /proc files, with getrusage as the fallback for the peak, and
 * counts physical cores among logical CPUs. Core counting takes each CPU's package and core from
 * the sysfs topology files. Only for a CPU that sysfs does not describe does it use a
 * /proc/cpuinfo map parsed within the call, and the distinct (package, core) pairs are the result.
 * A missing or malformed file gives false or 0 rather than an exception.
 */
#include <zelvor/base/SysInfo.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sched.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <utility>

namespace Zelvor
{
  namespace
  {
    // A "Key:   1234 kB" line of /proc/self/status.
    // A "Key: value kB" line of a /proc file.
    bool readProcValue(const char* file, const std::string& key, std::uint64_t& kilobytes)
    {
      // A file that cannot be opened yields no lines, so the result is false.
      std::ifstream status(file);
      std::string line;
      while (std::getline(status, line))
      {
        // Only lines that start with the key and a colon match, so key "Vm" does not match
        // "VmRSS:". The number after the colon is read with the blanks before it skipped and the
        // unit ignored.
        if (line.compare(0, key.size() + 1, key + ":") != 0) continue;
        std::istringstream fields(line.substr(key.size() + 1));
        std::uint64_t value = 0;
        // A matching line without a number is passed over and the search goes on.
        if (fields >> value)
        {
          kilobytes = value;
          return true;
        }
      }
      return false;
    }

    bool readStatusValue(const std::string& key, std::uint64_t& kilobytes)
    {
      return readProcValue("/proc/self/status", key, kilobytes);
    }

    bool readInt(const std::string& path, long& value)
    {
      // Reads the first integer of the file; false when the file is missing or does not start with
      // a number after blanks.
      std::ifstream in(path);
      return static_cast<bool>(in >> value);
    }

    // processor number -> (physical id, core id) from /proc/cpuinfo, for systems without sysfs topology.
    std::map<long, std::pair<long, long>> cpuinfoTopology()
    {
      std::map<long, std::pair<long, long>> topology;
      std::ifstream in("/proc/cpuinfo");
      std::string line;
      // package defaults to 0, so a block without "physical id" counts as package 0. A block
      // without "processor" or "core id" is dropped.
      long processor = -1, package = 0, core = -1;
      auto flush = [&] {
        if (processor >= 0 && core >= 0) topology[processor] = {package, core};
        processor = -1;
        package = 0;
        core = -1;
      };
      while (std::getline(in, line))
      {
        const auto colon = line.find(':');
        // Lines without a colon, such as the blank lines between processor blocks, end the current
        // block.
        if (colon == std::string::npos)
        {
          flush();
          continue;
        }
        // Keys are padded with tabs before the colon ("processor\t: 3"), so trailing blanks and
        // tabs are cut before comparing.
        std::string key = line.substr(0, colon);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        const long value = std::strtol(line.c_str() + colon + 1, nullptr, 10);
        if (key == "processor") processor = value;
        else if (key == "physical id") package = value;
        else if (key == "core id") core = value;
      }
      // The last block need not be followed by a blank line.
      flush();
      return topology;
    }
  } // namespace

  bool SysInfo::getProcessPeakMemoryConsumption(std::uint64_t& kilobytes)
  {
    kilobytes = 0;
    // A VmHWM of 0 counts as unknown and falls through to getrusage.
    if (readStatusValue("VmHWM", kilobytes) && kilobytes > 0) return true;
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) == 0 && usage.ru_maxrss > 0)
    {
      kilobytes = static_cast<std::uint64_t>(usage.ru_maxrss); // KB on Linux
      return true;
    }
    kilobytes = 0;
    return false;
  }

  bool SysInfo::getProcessMemoryConsumption(std::uint64_t& kilobytes)
  {
    kilobytes = 0;
    return readStatusValue("VmRSS", kilobytes) && kilobytes > 0;
  }

  bool SysInfo::getAvailableMemory(std::uint64_t& kilobytes)
  {
    kilobytes = 0;
    return readProcValue("/proc/meminfo", "MemAvailable", kilobytes) && kilobytes > 0;
  }

  unsigned SysInfo::getAvailablePhysicalCores(const std::vector<int>& logical_cpus)
  {
    std::vector<int> cpus = logical_cpus;
    if (cpus.empty())
    {
      cpu_set_t mask;
      CPU_ZERO(&mask);
      // With no list given, the affinity mask decides which CPUs count; failing to read it gives
      // 0.
      if (::sched_getaffinity(0, sizeof mask, &mask) != 0) return 0;
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      {
        if (CPU_ISSET(cpu, &mask)) cpus.push_back(cpu);
      }
    }
    std::set<std::pair<long, long>> cores; // (package, core)
    std::map<long, std::pair<long, long>> fallback;
    for (int cpu : cpus)
    {
      const std::string topology = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
      long package = 0, core = 0;
      // A CPU whose sysfs core_id reads counts with its package id, or with package 0 when that
      // file is missing.
      if (readInt(topology + "core_id", core))
      {
        if (!readInt(topology + "physical_package_id", package)) package = 0;
        cores.emplace(package, core);
        continue;
      }
      // cpuinfo is parsed at most once per call, on the first CPU without sysfs topology. A CPU
      // found in neither source makes the whole count 0.
      if (fallback.empty()) fallback = cpuinfoTopology();
      const auto it = fallback.find(cpu);
      if (it == fallback.end()) return 0;
      cores.insert(it->second);
    }
    // Example: CPUs 0 and 4 that both report package 0, core 0 are hyper-threads of one core and
    // count once.
    return static_cast<unsigned>(cores.size());
  }
} // namespace Zelvor
