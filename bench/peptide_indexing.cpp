// Peptide-to-protein indexing of a proteome-sized search result: N synthetic target proteins
// (default 20000) plus their reversed decoys, streamed from a FASTA file, against P peptide hits
// (default 200000) drawn from tryptic peptides of the targets and decoys, plus 10% random sequences
// that match nothing. 1% of the proteins carry an ambiguous residue (X, B, Z or J), so the search
// across ambiguous residues has work to do. Reports the time of each setting and the peak memory.
// The peer is the usual scripted approach with pyteomics: digest every protein (trypsin, up to 2 missed
// cleavages, 7-30 residues) into a dictionary, then look the peptides up; it is run on the same files.
//
//   peptide_indexing [--proteins N] [--peptides P] [--threads T] [--fasta FILE] [--python PATH] [--no-peer]
// With --fasta the given database is used (decoys as they are in it) instead of the synthetic one.
#include <zelvor/analysis/id/FASTAContainer.h>
#include <zelvor/analysis/id/PeptideIndexing.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/format/fasta/FASTAFile.h>

#include <omp.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

  double peakMemoryMB()
  {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0; // kB on Linux
  }

  // Starts a new peak (VmHWM) measurement; false where the kernel does not support it.
  bool resetPeakMemory()
  {
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f)
    {
      return false;
    }
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
  }

  // Peak resident memory (MB) since the last reset, from /proc/self/status.
  double peakSinceResetMB()
  {
    double kb = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r"))
    {
      char line[256];
      while (std::fgets(line, sizeof line, f))
      {
        if (std::sscanf(line, "VmHWM: %lf kB", &kb) == 1)
        {
          break;
        }
      }
      std::fclose(f);
    }
    return kb / 1024.0;
  }

  // Resident memory now (MB), from /proc/self/statm.
  double currentMemoryMB()
  {
    long pages_total = 0, pages_resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r"))
    {
      if (std::fscanf(f, "%ld %ld", &pages_total, &pages_resident) != 2)
      {
        pages_resident = 0;
      }
      std::fclose(f);
    }
    return pages_resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
  }

  std::vector<Zelvor::FASTAEntry> synthesise(std::size_t count, std::mt19937_64& rng)
  {
    static const char residues[] = "ARNDCQEGHILKMFPSTWYV";
    static const double frequency[] = {8.25, 5.53, 4.06, 5.45, 1.37, 3.93, 6.75, 7.07, 2.27, 5.96,
                                       9.66, 5.84, 2.42, 3.86, 4.70, 6.56, 5.34, 1.08, 2.92, 6.87};
    std::discrete_distribution<int> pick(std::begin(frequency), std::end(frequency));
    std::lognormal_distribution<double> length(std::log(400.0), 0.6);
    std::vector<Zelvor::FASTAEntry> db;
    db.reserve(2 * count);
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
      if (i % 100 == 7)
      {
        entry.sequence[n / 2] = "XBZJ"[(i / 100) % 4];
      }
      db.push_back(std::move(entry));
    }
    for (std::size_t i = 0; i < count; ++i)
    {
      Zelvor::FASTAEntry decoy = db[i];
      decoy.identifier = "DECOY_" + decoy.identifier;
      decoy.sequence.assign(db[i].sequence.rbegin(), db[i].sequence.rend());
      db.push_back(std::move(decoy));
    }
    return db;
  }

  // Tryptic peptides of 7-30 residues (up to one missed cleavage) of random proteins; `random_share`
  // of the hits are random sequences instead.
  Zelvor::PeptideIdentificationList drawPeptides(const std::vector<Zelvor::FASTAEntry>& db, std::size_t count, double random_share,
                                                 std::mt19937_64& rng)
  {
    static const char residues[] = "ACDEFGHIKLMNPQRSTVWY";
    std::uniform_int_distribution<std::size_t> protein(0, db.size() - 1);
    Zelvor::PeptideIdentificationList ids;
    ids.reserve(count);
    while (ids.size() < count)
    {
      std::string peptide;
      if (ids.size() % 100 < static_cast<std::size_t>(random_share * 100))
      {
        const std::size_t n = 7 + rng() % 20;
        for (std::size_t k = 0; k + 1 < n; ++k)
        {
          peptide += residues[rng() % 20];
        }
        peptide += (rng() % 2) ? 'K' : 'R';
      }
      else
      {
        const std::string& s = db[protein(rng)].sequence;
        std::vector<std::size_t> sites{0};
        for (std::size_t k = 1; k < s.size(); ++k)
        {
          if ((s[k - 1] == 'K' || s[k - 1] == 'R') && s[k] != 'P')
          {
            sites.push_back(k);
          }
        }
        sites.push_back(s.size());
        const std::size_t first = rng() % (sites.size() - 1);
        const std::size_t last = std::min(sites.size() - 1, first + 1 + rng() % 2);
        peptide = s.substr(sites[first], sites[last] - sites[first]);
        if (peptide.size() < 7 || peptide.size() > 30 || peptide.find_first_of("XBZJ") != std::string::npos)
        {
          continue;
        }
      }
      Zelvor::PeptideIdentification id;
      id.setIdentifier("run");
      id.setHits({Zelvor::PeptideHit(1.0, 1, 2, Zelvor::AASequence::fromString(peptide))});
      ids.push_back(std::move(id));
    }
    return ids;
  }

  // Runs the peer without a shell; returns its stdout.
  bool runPeer(const std::string& python, const std::string& fasta, const std::string& peptides, std::string& output)
  {
    static const char* script =
      "import sys, time\n"
      "from pyteomics import fasta, parser\n"
      "t = time.perf_counter(); index = {}\n"
      "for desc, seq in fasta.read(sys.argv[1]):\n"
      "    acc = desc.split()[0]\n"
      "    for start, pep in set(parser.icleave(seq, '(?<=[KR])(?!P)', 2, min_length=7, max_length=30)):\n"
      "        index.setdefault(pep, []).append((acc, start))\n"
      "matched = evidences = 0\n"
      "for line in open(sys.argv[2]):\n"
      "    hits = index.get(line.strip())\n"
      "    if hits:\n"
      "        matched += 1; evidences += len(hits)\n"
      "print(matched, evidences, time.perf_counter() - t)\n";
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
    {
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<std::string> args = {python, "-c", script, fasta, peptides};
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
    while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
    {
      output.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
} // namespace

int main(int argc, char** argv)
{
  std::size_t protein_count = 20000;
  std::size_t peptide_count = 200000;
  std::string fasta;
  bool peer = true;
  std::error_code ec;
  std::string python = (fs::read_symlink("/proc/self/exe", ec).parent_path() / ".." / ".." / ".venv" / "bin" / "python").string();
  for (int i = 1; i < argc; ++i)
  {
    const std::string arg = argv[i];
    if (arg == "--proteins" && i + 1 < argc) protein_count = std::stoul(argv[++i]);
    else if (arg == "--peptides" && i + 1 < argc) peptide_count = std::stoul(argv[++i]);
    else if (arg == "--threads" && i + 1 < argc) omp_set_num_threads(std::stoi(argv[++i]));
    else if (arg == "--fasta" && i + 1 < argc) fasta = argv[++i];
    else if (arg == "--python" && i + 1 < argc) python = argv[++i];
    else if (arg == "--no-peer") peer = false;
    else
    {
      std::cerr << "usage: peptide_indexing [--proteins N] [--peptides P] [--threads T] [--fasta FILE] [--python PATH] [--no-peer]"
                << std::endl;
      return 1;
    }
  }
  // Keep the figures readable.
  Zelvor::Logger::setConsoleOutput(Zelvor::Logger::Channel::Info, false);
  Zelvor::Logger::setConsoleOutput(Zelvor::Logger::Channel::Warn, false);

  std::mt19937_64 rng(20261214);
  const fs::path scratch = fs::temp_directory_path() / ("peptide_indexing_" + std::to_string(getpid()));
  fs::create_directories(scratch);
  std::vector<Zelvor::FASTAEntry> db;
  if (fasta.empty())
  {
    db = synthesise(protein_count, rng);
    fasta = (scratch / "proteome.fasta").string();
    Zelvor::FASTAFile::store(fasta, db);
  }
  else
  {
    Zelvor::FASTAFile::load(fasta, db);
  }
  std::size_t residues = 0;
  for (const auto& e : db)
  {
    residues += e.sequence.size();
  }
  const Zelvor::PeptideIdentificationList peptides = drawPeptides(db, peptide_count, 0.10, rng);
  db.clear();
  db.shrink_to_fit();
  std::cout << "database: " << fasta << " (" << residues << " residues)\n"
            << "peptide hits: " << peptides.size() << " (10% random)\n"
            << "threads: " << omp_get_max_threads() << "\n"
            << "memory before indexing: " << currentMemoryMB() << " MB resident, " << peakMemoryMB() << " MB peak\n";

  struct Setting
  {
    const char* name;
    int aaa_max;
    int mismatches_max;
    const char* il;
  };
  for (const Setting& setting : {Setting{"exact only (aaa_max 0)", 0, 0, "false"}, Setting{"default (aaa_max 3)", 3, 0, "false"},
                                 Setting{"I/L equivalent, aaa_max 3", 3, 0, "true"}, Setting{"aaa_max 3, mismatches_max 1", 3, 1, "false"}})
  {
    Zelvor::PeptideIndexing indexing;
    Zelvor::Param p = indexing.getParameters();
    p.setValue("unmatched_action", "warn");
    p.setValue("aaa_max", setting.aaa_max);
    p.setValue("mismatches_max", setting.mismatches_max);
    p.setValue("IL_equivalent", setting.il);
    indexing.setParameters(p);
    std::vector<Zelvor::ProteinIdentification> runs(1);
    runs[0].setIdentifier("run");
    Zelvor::PeptideIdentificationList ids = peptides;
    Zelvor::FASTAContainer<Zelvor::TFI_File> container(fasta);
    const double resident_before = currentMemoryMB();
    const bool peak_reset = resetPeakMemory();
    const auto start = Clock::now();
    const auto code = indexing.run(container, runs, ids);
    const double elapsed = seconds(start);
    std::size_t matched = 0, evidences = 0;
    for (const auto& id : ids)
    {
      for (const auto& hit : id.getHits())
      {
        matched += hit.getPeptideEvidences().empty() ? 0 : 1;
        evidences += hit.getPeptideEvidences().size();
      }
    }
    const double peak = peak_reset ? peakSinceResetMB() : peakMemoryMB();
    std::printf("%-30s %7.2f s  %8.0f hits/s  matched %zu, evidences %zu, protein hits %zu, exit %d; memory %.0f MB before, "
                "peak %.0f MB (+%.0f MB)\n",
                setting.name, elapsed, peptides.size() / elapsed, matched, evidences, runs[0].getHits().size(), static_cast<int>(code),
                resident_before, peak, peak - resident_before);
  }

  if (peer)
  {
    const std::string peptide_file = (scratch / "peptides.txt").string();
    {
      std::ofstream out(peptide_file);
      for (const auto& id : peptides)
      {
        out << id.getHits()[0].getSequence().toUnmodifiedString() << '\n';
      }
    }
    std::string output;
    if (runPeer(python, fasta, peptide_file, output))
    {
      std::size_t matched = 0, evidences = 0;
      double elapsed = 0;
      std::sscanf(output.c_str(), "%zu %zu %lf", &matched, &evidences, &elapsed);
      rusage usage{};
      getrusage(RUSAGE_CHILDREN, &usage);
      std::printf("%-30s %7.2f s  %8.0f hits/s  matched %zu, evidences %zu; peak %.0f MB\n", "peer: pyteomics digest + dict", elapsed,
                  peptides.size() / elapsed, matched, evidences, usage.ru_maxrss / 1024.0);
    }
    else
    {
      std::printf("peer: pyteomics not available (%s)\n", python.c_str());
    }
  }
  fs::remove_all(scratch);
  return 0;
}
