// idXML store and load of synthesised PSMs, one operation per process (bench/run_idxml_bench.py
// times them against a plain-Python ElementTree reader of the same file).
//   idxml_io generate FILE COUNT   writes COUNT PSMs (fixed seed)
//   idxml_io load FILE             reads the file; prints "psms N sha1 H" (H over the hit sequences in
//                                  file order, one per line)
#include <zelvor/base/SHA1.h>
#include <zelvor/format/idxml/IdXMLFile.h>
#include <zelvor/kernel/UserParamNames.h>

#include <cstdio>
#include <iostream>
#include <random>
#include <string>

using namespace Zelvor;

namespace
{
  // Length n runs from 7 to 25 inclusive. The peptide gets n - 1 random residues and then K or R,
  // so every peptide ends in K or R.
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

  void generate(const std::string& path, std::size_t count)
  {
    std::mt19937_64 rng(19991231);
    // One protein run holds 5,000 protein hits, and every PSM refers to it by the identifier
    // bench_run.
    std::vector<ProteinIdentification> runs(1);
    runs[0].setIdentifier("bench_run");
    runs[0].setSearchEngine("Synthetic");
    runs[0].setScoreType("q-value");
    runs[0].setHigherScoreBetter(false);
    // Accessions run from sp|P10000 to sp|P14999. The evidence below draws 10000 + rng() % 5000,
    // so it always names one of these proteins.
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
      // RT runs from 10 to 7,210 s and m/z from 300 to 1,500. Spectrum references count scans from
      // 1.
      id.setRT(10.0 + 7200.0 * unit(rng));
      id.setMZ(300.0 + 1200.0 * unit(rng));
      id.setSpectrumReference("controllerType=0 controllerNumber=1 scan=" + std::to_string(i + 1));
      // The score lies in [0, 0.05), with lower better as set on the identification. The third
      // argument draws 2, 3 or 4.
      PeptideHit hit(unit(rng) * 0.05, 1, 2 + int(rng() % 3), AASequence::fromString(randomPeptide(rng)));
      hit.addPeptideEvidence(PeptideEvidence("sp|P" + std::to_string(10000 + rng() % 5000) + "|PROT_BENCH", 10, 25, 'K', 'A'));
      hit.setTargetDecoyType("target");
      hit.setMetaValue("MS:1002252", 3.25);
      hit.setMetaValue("isotope_error", 0);
      // Each identification carries exactly one hit.
      id.insertHit(std::move(hit));
      ids.push_back(std::move(id));
    }
    IdXMLFile().store(path, runs, ids);
    std::printf("psms %zu\n", count);
  }

  // Loads into fresh containers and hashes each hit's sequence string plus a newline in file
  // order. Two files with the same hits in the same order therefore give the same digest, whatever
  // else they hold.
  void load(const std::string& path)
  {
    std::vector<ProteinIdentification> runs;
    PeptideIdentificationList ids;
    IdXMLFile().load(path, runs, ids);
    SHA1 sha;
    std::size_t psms = 0;
    for (const auto& id : ids)
    {
      for (const auto& hit : id.getHits())
      {
        // psms counts hits, not identifications.
        ++psms;
        sha.update(hit.getSequence().toString() + "\n");
      }
    }
    std::printf("psms %zu sha1 %s\n", psms, sha.hexDigest().c_str());
  }
} // namespace

int main(int argc, char** argv)
{
  const std::string mode = argc > 2 ? argv[1] : "";
  try
  {
    // stoull throws on a non-numeric COUNT; the catch below turns that into exit code 1.
    if (mode == "generate" && argc > 3) generate(argv[2], std::stoull(argv[3]));
    else if (mode == "load") load(argv[2]);
    else
    {
      std::cerr << "usage: idxml_io generate FILE COUNT | idxml_io load FILE\n";
      return 2;
    }
  }
  catch (const std::exception& e)
  {
    std::cerr << "Error: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
