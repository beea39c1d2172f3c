// Digests a whole proteome with trypsin (2 missed cleavages, lengths 7-40): reads the FASTA
// streaming and digests every protein to string views and to AASequence objects. Reports
// proteins/s, peptides/s and peak memory; runs pyteomics on the same file as the peer.
//
//   digest_proteome [--fasta FILE] [--proteins N] [--python PATH] [--no-peer]
// Without --fasta a proteome of N (20000) proteins is synthesised: log-normal lengths around
// 400 residues, UniProt residue frequencies, fixed seed.
#include <zelvor/chemistry/AASequence.h>
#include <zelvor/chemistry/ProteaseDigestion.h>
#include <zelvor/format/fasta/FASTAFile.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace
{
  namespace fs = std::filesystem;
  using Clock = std::chrono::steady_clock;

  double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

  double peakMemoryMB(int who)
  {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss / 1024.0; // kB on Linux
  }

  void synthesise(const fs::path& path, std::size_t count)
  {
    static const char residues[] = "ARNDCQEGHILKMFPSTWYV";
    static const double frequency[] = {8.25, 5.53, 4.06, 5.45, 1.37, 3.93, 6.75, 7.07, 2.27, 5.96,
                                       9.66, 5.84, 2.42, 3.86, 4.70, 6.56, 5.34, 1.08, 2.92, 6.87};
    std::mt19937_64 rng(20261214);
    std::discrete_distribution<int> pick(std::begin(frequency), std::end(frequency));
    std::lognormal_distribution<double> length(std::log(400.0), 0.6);
    Zelvor::FASTAFile writer;
    writer.writeStart(path.string());
    for (std::size_t i = 0; i < count; ++i)
    {
      Zelvor::FASTAEntry entry;
      entry.identifier = "sp|S" + std::to_string(100000 + i) + "|SYN" + std::to_string(i) + "_BENCH";
      entry.description = "Synthetic protein " + std::to_string(i);
      const std::size_t n = std::max<std::size_t>(30, static_cast<std::size_t>(length(rng)));
      entry.sequence = "M";
      for (std::size_t k = 1; k < n; ++k)
      {
        entry.sequence += residues[pick(rng)];
      }
      writer.writeNext(entry);
    }
    writer.writeEnd();
  }

  struct Result
  {
    std::size_t proteins = 0, residues = 0, peptides = 0;
    double seconds = 0.0;
  };

  Result digestViews(const fs::path& fasta, const Zelvor::ProteaseDigestion& digestion)
  {
    Result r;
    const auto start = Clock::now();
    Zelvor::FASTAFile file;
    file.readStart(fasta.string());
    Zelvor::FASTAEntry entry;
    std::vector<std::string_view> peptides;
    while (file.readNext(entry))
    {
      peptides.clear();
      digestion.digestUnmodified(entry.sequence, peptides, 7, 40);
      r.peptides += peptides.size();
      r.residues += entry.sequence.size();
      ++r.proteins;
    }
    r.seconds = seconds(start);
    return r;
  }

  Result digestSequences(const fs::path& fasta, const Zelvor::ProteaseDigestion& digestion)
  {
    Result r;
    const auto start = Clock::now();
    Zelvor::FASTAFile file;
    file.readStart(fasta.string());
    Zelvor::FASTAEntry entry;
    std::vector<Zelvor::AASequence> peptides;
    while (file.readNext(entry))
    {
      peptides.clear();
      digestion.digest(Zelvor::AASequence::fromString(entry.sequence), peptides, 7, 40);
      r.peptides += peptides.size();
      r.residues += entry.sequence.size();
      ++r.proteins;
    }
    r.seconds = seconds(start);
    return r;
  }

  // Runs the peer (pyteomics) without a shell; returns its stdout.
  bool runPeer(const std::string& python, const fs::path& fasta, std::string& output)
  {
    static const char* script =
      "import sys, time\n"
      "from pyteomics import fasta, parser\n"
      "t = time.perf_counter(); n = p = 0\n"
      "for desc, seq in fasta.read(sys.argv[1]):\n"
      "    n += 1\n"
      // icleave repeats products that end at a C-terminal site; count (start, peptide) once.
      "    p += len(set(parser.icleave(seq, '(?<=[KR])(?!P)', 2, min_length=7, max_length=40)))\n"
      "print(n, p, time.perf_counter() - t)\n";
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
    {
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<std::string> args = {python, "-c", script, fasta.string()};
    std::vector<char*> argv;
    for (auto& a : args)
    {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, python.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (rc != 0)
    {
      close(pipe_fds[0]);
      return false;
    }
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipe_fds[0], buffer, sizeof(buffer))) > 0)
    {
      output.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  void report(const char* label, const Result& r)
  {
    std::printf("%-34s %8zu proteins %10zu peptides %8.3f s %12.0f proteins/s %12.0f peptides/s\n", label, r.proteins,
                r.peptides, r.seconds, r.proteins / r.seconds, r.peptides / r.seconds);
  }
} // namespace

int main(int argc, char** argv)
{
  fs::path fasta;
  std::size_t count = 20000;
  bool peer = true;
  std::error_code ec;
  std::string python = (fs::read_symlink("/proc/self/exe", ec).parent_path() / ".." / ".." / ".venv" / "bin" / "python").string();
  for (int i = 1; i < argc; ++i)
  {
    const std::string arg = argv[i];
    if (arg == "--fasta" && i + 1 < argc) fasta = argv[++i];
    else if (arg == "--proteins" && i + 1 < argc) count = std::stoul(argv[++i]);
    else if (arg == "--python" && i + 1 < argc) python = argv[++i];
    else if (arg == "--no-peer") peer = false;
    else
    {
      std::cerr << "usage: digest_proteome [--fasta FILE] [--proteins N] [--python PATH] [--no-peer]" << std::endl;
      return 1;
    }
  }
  fs::path scratch;
  if (fasta.empty())
  {
    scratch = fs::temp_directory_path() / ("digest_proteome_" + std::to_string(getpid()));
    fs::create_directories(scratch);
    fasta = scratch / "synthetic.fasta";
    const auto start = Clock::now();
    synthesise(fasta, count);
    std::printf("synthesised %zu proteins (%.1f MB) in %.2f s\n", count, fs::file_size(fasta) / 1e6, seconds(start));
  }
  try
  {
    const Zelvor::ProteaseDigestion digestion("Trypsin", 2);
    std::printf("input: %s; Trypsin, 2 missed cleavages, lengths 7-40\n", fasta.c_str());
    const Result views = digestViews(fasta, digestion);
    report("zelvor read+digest (views)", views);
    std::printf("  residues/s: %.0f\n", views.residues / views.seconds);
    report("zelvor read+digest (AASequence)", digestSequences(fasta, digestion));
    std::printf("zelvor peak memory: %.1f MB\n", peakMemoryMB(RUSAGE_SELF));
    if (peer)
    {
      std::string out;
      if (fs::exists(python) && runPeer(python, fasta, out))
      {
        Result r;
        std::sscanf(out.c_str(), "%zu %zu %lf", &r.proteins, &r.peptides, &r.seconds);
        report("pyteomics read+icleave", r);
        std::printf("pyteomics peak memory: %.1f MB\n", peakMemoryMB(RUSAGE_CHILDREN));
        if (r.peptides != views.peptides)
        {
          std::printf("NOTE: peptide counts differ (zelvor %zu, pyteomics %zu)\n", views.peptides, r.peptides);
        }
      }
      else
      {
        std::printf("peer not run (no pyteomics at %s)\n", python.c_str());
      }
    }
  }
  catch (const std::exception& e)
  {
    std::cerr << "Error: " << e.what() << std::endl;
    if (!scratch.empty()) fs::remove_all(scratch, ec);
    return 1;
  }
  if (!scratch.empty())
  {
    fs::remove_all(scratch, ec);
  }
  return 0;
}
