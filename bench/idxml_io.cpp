// Stores and loads an idXML file of one million synthesised PSMs; prints throughput and peak memory.
// Usage: idxml_io [psm count] [folder]. With ZELVOR_BENCH_PEER=<python> the same file is also read by
// pyteomics (pyteomics.openms.idxml) as the peer figure.
#include <zelvor/format/idxml/IdXMLFile.h>
#include <zelvor/kernel/UserParamNames.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Zelvor;

namespace
{
  double peakMB()
  {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
  }

  double seconds(std::chrono::steady_clock::time_point since)
  {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  }

  std::string randomPeptide(std::mt19937_64& rng)
  {
    static const char residues[] = "ACDEFGHIKLMNPQRSTVWY";
    std::uniform_int_distribution<int> length(7, 25), residue(0, 19);
    std::string s;
    const int n = length(rng);
    for (int i = 0; i < n - 1; ++i) s += residues[residue(rng)];
    s += (rng() & 1) ? 'K' : 'R';
    return s;
  }
} // namespace

int main(int argc, char** argv)
{
  const std::size_t count = argc > 1 ? std::stoull(argv[1]) : 1000000;
  const std::filesystem::path folder = argc > 2 ? argv[2] : std::filesystem::temp_directory_path();
  const std::string path = (folder / "idxml_io_bench.idXML").string();

  std::mt19937_64 rng(19991231);
  std::vector<ProteinIdentification> runs(1);
  runs[0].setIdentifier("bench_run");
  runs[0].setSearchEngine("Synthetic");
  runs[0].setScoreType("q-value");
  runs[0].setHigherScoreBetter(false);
  for (int p = 0; p < 5000; ++p) runs[0].insertHit(ProteinHit(0.0, 0, "sp|P" + std::to_string(10000 + p) + "|PROT_BENCH", ""));
  PeptideIdentificationList ids;
  ids.reserve(count);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (std::size_t i = 0; i < count; ++i)
  {
    PeptideIdentification id;
    id.setIdentifier("bench_run");
    id.setScoreType("q-value");
    id.setHigherScoreBetter(false);
    id.setRT(10.0 + 7200.0 * unit(rng));
    id.setMZ(300.0 + 1200.0 * unit(rng));
    id.setSpectrumReference("controllerType=0 controllerNumber=1 scan=" + std::to_string(i + 1));
    PeptideHit hit(unit(rng) * 0.05, 1, 2 + int(rng() % 3), AASequence::fromString(randomPeptide(rng)));
    hit.addPeptideEvidence(PeptideEvidence("sp|P" + std::to_string(10000 + rng() % 5000) + "|PROT_BENCH", 10, 25, 'K', 'A'));
    hit.setTargetDecoyType("target");
    hit.setMetaValue("MS:1002252", 3.25);
    hit.setMetaValue("isotope_error", 0);
    id.insertHit(std::move(hit));
    ids.push_back(std::move(id));
  }
  const double build_mb = peakMB();

  auto start = std::chrono::steady_clock::now();
  IdXMLFile().store(path, runs, ids);
  const double store_s = seconds(start);
  const double size_mb = double(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
  const double store_peak = peakMB();

  std::vector<ProteinIdentification> runs_in;
  PeptideIdentificationList ids_in;
  ids.clear();
  ids.shrink_to_fit();
  start = std::chrono::steady_clock::now();
  IdXMLFile().load(path, runs_in, ids_in);
  const double load_s = seconds(start);
  const double load_peak = peakMB();

  std::printf("idXML benchmark: %zu PSMs, file %.1f MB\n", count, size_mb);
  std::printf("  ours store: %.2f s (%.0f PSMs/s, %.1f MB/s), peak memory %.0f MB (data in memory %.0f MB)\n", store_s,
              double(count) / store_s, size_mb / store_s, store_peak, build_mb);
  std::printf("  ours load:  %.2f s (%.0f PSMs/s, %.1f MB/s), peak memory %.0f MB, %zu identifications read\n", load_s,
              double(count) / load_s, size_mb / load_s, load_peak, ids_in.size());

  if (const char* python = std::getenv("ZELVOR_BENCH_PEER"))
  {
    // Peer: pyteomics reads the same file (PSM count), timed from outside the interpreter start.
    const std::string code = "import sys,time\nfrom pyteomics.openms import idxml\nt=time.time()\n"
                             "n=sum(len(x.get('PeptideHit',[])) for x in idxml.read(sys.argv[1]))\n"
                             "print('  peer load (pyteomics.openms.idxml): %.2f s, %d PSMs' % (time.time()-t, n))\n";
    std::cout.flush();
    const pid_t child = fork();
    if (child == 0)
    {
      execl(python, python, "-c", code.c_str(), path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
  }
  else std::printf("  peer: set ZELVOR_BENCH_PEER to a Python with pyteomics to time pyteomics.openms.idxml on the same file\n");
  std::filesystem::remove(path);
  return ids_in.size() == count ? 0 : 1;
}
