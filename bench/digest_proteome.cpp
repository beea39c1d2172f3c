// Digests a whole proteome with trypsin (2 missed cleavages, lengths 7-40), one mode per process
// (bench/run_digest_bench.py times them against pyteomics on the same file):
//   digest_proteome synthesise FILE N   N proteins: log-normal lengths around 400 residues, UniProt
//                                       residue frequencies, fixed seed
//   digest_proteome views FILE          streaming FASTA read, peptides as string views
//   digest_proteome objects FILE        the same with peptides as AASequence objects
// The digest modes print "proteins N peptides P residues R seconds S".
#include <zelvor/chemistry/AASequence.h>
#include <zelvor/chemistry/ProteaseDigestion.h>
#include <zelvor/format/fasta/FASTAFile.h>


#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace
{
  namespace fs = std::filesystem;
  using Clock = std::chrono::steady_clock;

  // Wall-clock seconds since the given point, read from the steady clock so that changes to the
  // system clock do not skew the timings.
  double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

  // Writes count random proteins through FASTAFile. The generator has a constant seed and its
  // draws come in a fixed order, so the same count gives the same file on the same standard
  // library.
  void synthesise(const fs::path& path, std::size_t count)
  {
    static const char residues[] = "ARNDCQEGHILKMFPSTWYV";
    // Each weight lines up by index with a letter of residues. pick draws 0 to 19 from these 20
    // weights, and discrete_distribution normalises them, so they need not sum to 100.
    static const double frequency[] = {8.25, 5.53, 4.06, 5.45, 1.37, 3.93, 6.75, 7.07, 2.27, 5.96,
                                       9.66, 5.84, 2.42, 3.86, 4.70, 6.56, 5.34, 1.08, 2.92, 6.87};
    std::mt19937_64 rng(20261214);
    std::discrete_distribution<int> pick(std::begin(frequency), std::end(frequency));
    // A log-normal with mu log(400) and sigma 0.6, so the median drawn length is 400 residues.
    std::lognormal_distribution<double> length(std::log(400.0), 0.6);
    Zelvor::FASTAFile writer;
    writer.writeStart(path.string());
    for (std::size_t i = 0; i < count; ++i)
    {
      Zelvor::FASTAEntry entry;
      entry.identifier = "sp|S" + std::to_string(100000 + i) + "|SYN" + std::to_string(i) + "_BENCH";
      entry.description = "Synthetic protein " + std::to_string(i);
      // Drawn lengths are truncated and floored at 30. Every protein starts with M and then gets n
      // - 1 drawn residues, so its length is exactly n.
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

  // The clock starts before readStart, so the time covers reading and digesting together. The
  // peptides are views into entry.sequence, which the next readNext overwrites, so they are only
  // counted. The vector is cleared for each protein so its storage is reused.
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
      // 7 and 40 bound the peptide length. Only the number of views is kept.
      digestion.digestUnmodified(entry.sequence, peptides, 7, 40);
      r.peptides += peptides.size();
      r.residues += entry.sequence.size();
      ++r.proteins;
    }
    r.seconds = seconds(start);
    return r;
  }

  // The same loop as digestViews, but each protein is first converted to an AASequence and the
  // peptides come back as AASequence objects. The difference between the two modes is the cost of
  // building those objects.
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

  void report(const Result& r)
  {
    std::printf("proteins %zu peptides %zu residues %zu seconds %.3f\n", r.proteins, r.peptides, r.residues, r.seconds);
  }
} // namespace

int main(int argc, char** argv)
{
  const std::string mode = argc > 2 ? argv[1] : "";
  try
  {
    // One digestion, built once and shared by both digest modes, so its setup lies outside their
    // timers.
    const Zelvor::ProteaseDigestion digestion("Trypsin", 2);
    // With two or fewer arguments, mode stays empty and falls through to the usage branch, so
    // argv[2] is only read when it exists.
    if (mode == "synthesise" && argc > 3) synthesise(argv[2], std::stoul(argv[3]));
    else if (mode == "views") report(digestViews(argv[2], digestion));
    else if (mode == "objects") report(digestSequences(argv[2], digestion));
    else
    {
      std::cerr << "usage: digest_proteome synthesise FILE PROTEINS | views FILE | objects FILE" << std::endl;
      return 2;
    }
  }
  catch (const std::exception& e)
  {
    // Any std::exception from reading, writing or digesting exits with code 1, which stays
    // distinct from the usage code 2.
    std::cerr << "Error: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
