// Peptide-to-protein indexing of a proteome-sized search result, one operation per process
// (bench/run_indexing_bench.py times them against pyteomics on the same files):
//   peptide_indexing generate DIR PROTEINS PEPTIDES  N synthetic target proteins plus their reversed
//       decoys (1% carry an ambiguous residue X, B, Z or J) in DIR/proteome.fasta, and P peptides in
//       DIR/peptides.txt: tryptic peptides of 7-30 residues of the proteins, 10% random sequences
//   peptide_indexing index DIR SETTING THREADS      indexes the peptides; SETTING: exact (no
//       ambiguous residues), default (up to 3), il (I/L equivalent), mismatch (one mismatch).
//       Prints "matched M evidences E protein hits H exit C".
#include <zelvor/analysis/id/FASTAContainer.h>
#include <zelvor/analysis/id/PeptideIndexing.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/ThreadBudget.h>
#include <zelvor/format/fasta/FASTAFile.h>


#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace
{
  namespace fs = std::filesystem;


  // Builds `count` synthetic targets followed by a reversed decoy for each, so the result holds 2
  // * count entries, with target i at index i and its decoy at index count + i.
  std::vector<Zelvor::FASTAEntry> synthesise(std::size_t count, std::mt19937_64& rng)
  {
    static const char residues[] = "ARNDCQEGHILKMFPSTWYV";
    // Weights for std::discrete_distribution, paired index by index with the residue string above,
    // so `pick` returns an index into that string.
    static const double frequency[] = {8.25, 5.53, 4.06, 5.45, 1.37, 3.93, 6.75, 7.07, 2.27, 5.96,
                                       9.66, 5.84, 2.42, 3.86, 4.70, 6.56, 5.34, 1.08, 2.92, 6.87};
    std::discrete_distribution<int> pick(std::begin(frequency), std::end(frequency));
    // Log-normal lengths with a median of 400 residues; the floor of 30 applied below means no
    // protein is shorter than 30.
    std::lognormal_distribution<double> length(std::log(400.0), 0.6);
    std::vector<Zelvor::FASTAEntry> db;
    // Room for targets and decoys together, so the decoy loop appends without reallocating.
    db.reserve(2 * count);
    for (std::size_t i = 0; i < count; ++i)
    {
      Zelvor::FASTAEntry entry;
      entry.identifier = "sp|S" + std::to_string(100000 + i) + "|SYN" + std::to_string(i) + "_BENCH";
      entry.description = "Synthetic protein " + std::to_string(i);
      const std::size_t n = std::max<std::size_t>(30, static_cast<std::size_t>(length(rng)));
      // Every target starts with M and then gets n - 1 drawn residues, so its length is exactly n.
      entry.sequence = "M";
      for (std::size_t k = 1; k < n; ++k)
      {
        entry.sequence += residues[pick(rng)];
      }
      // One protein in a hundred (7, 107, 207, ...) gets an ambiguous residue at its middle
      // position; the letter cycles by hundred, so 7 gets X, 107 B, 207 Z, 307 J and 407 X again.
      if (i % 100 == 7)
      {
        entry.sequence[n / 2] = "XBZJ"[(i / 100) % 4];
      }
      db.push_back(std::move(entry));
    }
    for (std::size_t i = 0; i < count; ++i)
    {
      // The decoy keeps the target's description and prefixes its identifier with DECOY_; its
      // sequence is the target's reversed, so it ends in M and keeps any ambiguous residue.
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
    // The index covers the whole database, so peptides are drawn from decoys as well as targets.
    std::uniform_int_distribution<std::size_t> protein(0, db.size() - 1);
    Zelvor::PeptideIdentificationList ids;
    ids.reserve(count);
    while (ids.size() < count)
    {
      std::string peptide;
      // The first random_share * 100 positions of every hundred get a random sequence; with 0.10,
      // positions 0-9, 100-109 and so on.
      if (ids.size() % 100 < static_cast<std::size_t>(random_share * 100))
      {
        // n runs from 7 to 26; n - 1 random residues plus a final K or R give a peptide of n
        // residues with a tryptic end.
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
        // Cleavage positions are the protein start, each position after K or R not followed by P,
        // and the protein end, so neighbouring entries bound one tryptic piece.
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
        // The peptide spans one or two consecutive pieces (zero or one missed cleavage) and never
        // runs past the last site.
        const std::size_t last = std::min(sites.size() - 1, first + 1 + rng() % 2);
        peptide = s.substr(sites[first], sites[last] - sites[first]);
        // A rejected draw adds nothing and the loop draws again, so the list still reaches
        // `count`; peptides taken from proteins never contain X, B, Z or J.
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

} // namespace

int main(int argc, char** argv)
{
  // With fewer than two arguments the mode stays empty and ends at the usage message.
  const std::string mode = argc > 2 ? argv[1] : "";
  // Keep the figures readable.
  Zelvor::Logger::setConsoleOutput(Zelvor::Logger::Channel::Info, false);
  Zelvor::Logger::setConsoleOutput(Zelvor::Logger::Channel::Warn, false);
  try
  {
    if (mode == "generate" && argc > 4)
    {
      std::mt19937_64 rng(20261214);
      const fs::path dir = argv[2];
      const std::vector<Zelvor::FASTAEntry> db = synthesise(std::stoul(argv[3]), rng);
      Zelvor::FASTAFile::store((dir / "proteome.fasta").string(), db);
      const Zelvor::PeptideIdentificationList peptides = drawPeptides(db, std::stoul(argv[4]), 0.10, rng);
      std::ofstream out(dir / "peptides.txt");
      // Only the unmodified sequence of each single hit is written, one per line, which is the
      // form the index mode reads back.
      for (const auto& id : peptides) out << id.getHits()[0].getSequence().toUnmodifiedString() << '\n';
      std::printf("proteins %zu peptides %zu\n", db.size(), peptides.size());
      return 0;
    }
    if (mode != "index" || argc < 5)
    {
      std::cerr << "usage: peptide_indexing generate DIR PROTEINS PEPTIDES | index DIR exact|default|il|mismatch THREADS\n";
      return 2;
    }
    const fs::path dir = argv[2];
    const std::string setting = argv[3];
    Zelvor::ThreadBudget::set(static_cast<unsigned>(std::stoi(argv[4])));
    Zelvor::PeptideIdentificationList ids;
    {
      std::ifstream in(dir / "peptides.txt");
      std::string line;
      // Each line, in file order, becomes one identification with one hit, tagged with the same
      // identifier as the protein run built below.
      while (std::getline(in, line))
      {
        Zelvor::PeptideIdentification id;
        id.setIdentifier("run");
        id.setHits({Zelvor::PeptideHit(1.0, 1, 2, Zelvor::AASequence::fromString(line))});
        ids.push_back(std::move(id));
      }
    }
    Zelvor::PeptideIndexing indexing;
    Zelvor::Param p = indexing.getParameters();
    // The random sequences generally match no protein, so unmatched peptides are set to warn.
    p.setValue("unmatched_action", "warn");
    // exact allows no ambiguous residues and every other SETTING allows 3; only mismatch allows
    // one mismatch and only il turns on I/L equivalence, so an unknown name behaves like default.
    p.setValue("aaa_max", setting == "exact" ? 0 : 3);
    p.setValue("mismatches_max", setting == "mismatch" ? 1 : 0);
    p.setValue("IL_equivalent", setting == "il" ? "true" : "false");
    indexing.setParameters(p);
    std::vector<Zelvor::ProteinIdentification> runs(1);
    runs[0].setIdentifier("run");
    Zelvor::FASTAContainer<Zelvor::TFI_File> container((dir / "proteome.fasta").string());
    const auto code = indexing.run(container, runs, ids);
    std::size_t matched = 0, evidences = 0;
    for (const auto& id : ids)
    {
      for (const auto& hit : id.getHits())
      {
        // A hit counts as matched when it has at least one evidence, while `evidences` adds up
        // every evidence of every hit.
        matched += hit.getPeptideEvidences().empty() ? 0 : 1;
        evidences += hit.getPeptideEvidences().size();
      }
    }
    // Protein hits are read from the single protein run that indexing filled; the exit code is
    // printed as its integer value.
    std::printf("matched %zu evidences %zu protein hits %zu exit %d\n", matched, evidences, runs[0].getHits().size(),
                static_cast<int>(code));
  }
  catch (const std::exception& e)
  {
    std::cerr << "Error: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
