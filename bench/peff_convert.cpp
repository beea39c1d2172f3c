// Benchmark of ExtendedFastaBuilder on a large UniProtKB XML file, plain and gzipped.
//
//   peff_convert [--size-mb N] [--small-mb N] [--work DIR] [--tool PATH] [--data DIR]
//
// Builds a UniProtKB XML file of at least N MB (default 1024) by replicating the real
// entries of ../shared/data/uniprot (accessions made unique), gzips it, and measures on
// both forms, each in a process of its own (time and peak resident memory):
//   floor  - a bare SAX pass through the same XML engine (UTF-16 events, text collected),
//   reader - the UniProt reader alone (entries built and dropped),
//   tool   - the ExtendedFastaBuilder program writing the PEFF.
// A second, smaller file (default 128 MB) shows whether peak memory grows with the input.
// Prints entries/s, MB/s (of the uncompressed XML) and peak memory per run.
// links: druv_ExtendedFastaBuilder
#include "source/UniProtXMLFile.h"

#include <zelvor/format/xml/XMLFile.h>
#include <zelvor/format/xml/XMLHandler.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace
{
  class CountingHandler : public Zelvor::Internal::XMLHandler
  {
  public:
    CountingHandler() : XMLHandler("bench", "") {}
    void onStartElement(const char16_t* qname, const Zelvor::Internal::XMLAttributes& attributes) override
    {
      ++elements;
      text.clear();
      if (qname[0] == u'e' && qname[1] == u'n' && qname[2] == u't' && qname[3] == u'r' && qname[4] == u'y' && qname[5] == 0)
      {
        ++entries;
      }
      (void)attributes;
    }
    void onEndElement(const char16_t*) override {}
    void onCharacters(const char16_t* chars, std::size_t length) override { text.append(chars, length); }
    std::uint64_t elements = 0;
    std::uint64_t entries = 0;
    std::u16string text;
  };

  class BareFile : public Zelvor::Internal::XMLFile
  {
  public:
    void run(const std::string& path, CountingHandler& handler) { parse_(path, handler, false); }
  };

  struct Measure
  {
    double seconds = 0;
    long peak_kb = 0;
    int status = -1;
    std::uint64_t entries = 0;
  };

  // Runs `work` in a child process; the entry count comes back through a pipe.
  template <typename Work>
  Measure inChild(Work work)
  {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0)
    {
      close(fds[0]);
      std::uint64_t entries = 0;
      int code = 0;
      try
      {
        entries = work();
      }
      catch (const std::exception& e)
      {
        std::cerr << "error: " << e.what() << std::endl;
        code = 1;
      }
      if (write(fds[1], &entries, sizeof entries) != sizeof entries) code = 1;
      _exit(code);
    }
    close(fds[1]);
    Measure m;
    if (read(fds[0], &m.entries, sizeof m.entries) != sizeof m.entries) m.entries = 0;
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    m.peak_kb = usage.ru_maxrss;
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m;
  }

  Measure spawnTool(const std::vector<std::string>& args)
  {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    Measure m;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return m;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    m.peak_kb = usage.ru_maxrss;
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m;
  }

  // The <entry> elements of the shared files.
  std::vector<std::string> sampleEntries(const fs::path& folder)
  {
    std::vector<std::string> entries;
    for (const auto& file : fs::directory_iterator(folder))
    {
      if (file.path().extension() != ".xml") continue;
      std::ifstream in(file.path(), std::ios::binary);
      const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::size_t pos = 0;
      while ((pos = xml.find("<entry", pos)) != std::string::npos)
      {
        const std::size_t end = xml.find("</entry>", pos) + 8;
        entries.push_back(xml.substr(pos, end - pos));
        pos = end;
      }
    }
    return entries;
  }

  // Writes entries round-robin until the file holds `bytes`; accessions get a copy number.
  std::uint64_t generate(const fs::path& path, const std::vector<std::string>& entries, std::uint64_t bytes)
  {
    std::ofstream out(path, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<uniprot xmlns=\"http://uniprot.org/uniprot\">\n";
    std::uint64_t written = 0;
    std::uint64_t count = 0;
    while (written < bytes)
    {
      for (const std::string& entry : entries)
      {
        const std::size_t a = entry.find("<accession>") + 11;
        const std::size_t b = entry.find("</accession>", a);
        std::string copy = entry.substr(0, b) + "_" + std::to_string(count) + entry.substr(b);
        out << copy << '\n';
        written += copy.size() + 1;
        ++count;
        (void)a;
      }
    }
    out << "</uniprot>\n";
    return count;
  }

  void report(const std::string& label, const Measure& m, double mb, std::uint64_t entries)
  {
    std::printf("  %-8s %8.2f s %10.0f entries/s %8.1f MB/s  peak %7.1f MB  (exit %d)\n", label.c_str(), m.seconds,
                entries / m.seconds, mb / m.seconds, m.peak_kb / 1024.0, m.status);
  }
} // namespace

int main(int argc, char** argv)
{
  std::uint64_t size_mb = 1024;
  std::uint64_t small_mb = 128;
  fs::path work = fs::temp_directory_path() / ("peff_bench_" + std::to_string(getpid()));
  fs::path root = fs::path(__FILE__).parent_path().parent_path();
  fs::path tool = root / "build" / "bin" / "ExtendedFastaBuilder";
  fs::path data = root / ".." / "shared" / "data" / "uniprot";
  for (int i = 1; i + 1 < argc; i += 2)
  {
    const std::string key = argv[i];
    if (key == "--size-mb") size_mb = std::stoull(argv[i + 1]);
    else if (key == "--small-mb") small_mb = std::stoull(argv[i + 1]);
    else if (key == "--work") work = argv[i + 1];
    else if (key == "--tool") tool = argv[i + 1];
    else if (key == "--data") data = argv[i + 1];
  }
  if (!fs::exists(data) || !fs::exists(tool))
  {
    std::cerr << "peff_convert: needs " << data << " and " << tool << std::endl;
    return 1;
  }
  fs::create_directories(work);
  const auto entries = sampleEntries(data);
  std::cout << "peff_convert: " << entries.size() << " distinct UniProtKB entries replicated; work folder " << work
            << std::endl;

  for (const std::uint64_t mb : {small_mb, size_mb})
  {
    const fs::path plain = work / ("uniprot_bench_" + std::to_string(mb) + "mb.xml");
    const std::uint64_t count = generate(plain, entries, mb << 20);
    const double actual_mb = static_cast<double>(fs::file_size(plain)) / (1 << 20);
    const std::string gz = plain.string() + ".gz";
    {
      const Measure z = spawnTool({"/bin/sh", "-c", "gzip -1 -c '" + plain.string() + "' > '" + gz + "'"});
      if (z.status != 0) std::cerr << "gzip failed" << std::endl;
    }
    std::printf("input %.0f MB XML (%.0f MB gzipped), %llu entries\n", actual_mb,
                static_cast<double>(fs::file_size(gz)) / (1 << 20), static_cast<unsigned long long>(count));
    for (const std::string& input : {plain.string(), gz})
    {
      std::printf(" %s\n", input == gz ? "gzip:" : "plain:");
      const Measure floor = inChild([&] {
        CountingHandler handler;
        BareFile().run(input, handler);
        return handler.entries;
      });
      report("floor", floor, actual_mb, floor.entries);
      const Measure reader = inChild([&] {
        std::uint64_t n = 0;
        Zelvor::UniProtXMLFile().load(input, [&](Zelvor::UniProtEntry&&) { ++n; });
        return n;
      });
      report("reader", reader, actual_mb, reader.entries);
      const fs::path out = work / "bench.peff";
      const Measure run = spawnTool({tool.string(), "-in", input, "-out", out.string(), "-no_progress"});
      report("tool", run, actual_mb, count);
      std::printf("  tool / floor: %.2fx time; PEFF %.0f MB\n", run.seconds / floor.seconds,
                  fs::exists(out) ? static_cast<double>(fs::file_size(out)) / (1 << 20) : 0.0);
      fs::remove(out);
    }
    fs::remove(plain);
    fs::remove(gz);
  }
  fs::remove_all(work);
  return 0;
}
