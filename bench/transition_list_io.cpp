// Transition list benchmark: reading a transition TSV into the light list, and converting it
// to a PQP library.
// usage: transition_list_io generate FILE N   (a synthetic TSV of N transitions, 6 per precursor)
//        transition_list_io load FILE
//        transition_list_io check FILE     (load, then the identifier checks and the stored form)
//        transition_list_io pqp FILE OUT.pqp
#include <zelvor/kernel/GlimraLibraryIDNormalizer.h>
#include <zelvor/base/StopWatch.h>
#include <zelvor/format/pqp/TransitionPQPFile.h>
#include <zelvor/format/transitiontsv/TransitionTSVFile.h>

#include <chrono>
#include <iostream>
#include <random>
#include <string>

using namespace Zelvor;

// Dispatches on the mode in argv[1]. The generate and pqp modes also need argv[3]; without it they
// reach the "unknown mode" branch, not the usage message.
int main(int argc, char** argv)
{
  if (argc < 3)
  {
    std::cerr << "usage: transition_list_io generate FILE N | load FILE | check FILE | pqp FILE OUT.pqp\n";
    return 1;
  }
  const std::string mode = argv[1], file = argv[2];
  // The clock starts before any mode runs, so every time printed counts from this point and
  // includes the file reading. The lambda returns the seconds elapsed since then.
  const auto start = std::chrono::steady_clock::now();
  auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  if (mode == "generate" && argc > 3)
  {
    const std::size_t n = std::stoull(argv[3]);
    // The fixed seed 1 makes generate write the same library on every run with the same N.
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> u(0, 1);
    const std::string residues = "ACDEFGHIKLMNPQRSTVWY";
    Glimra::LightTargetedExperiment lib;
    for (std::size_t i = 0; i < n; ++i)
    {
      // Every sixth transition opens a new precursor: transitions 0–5 go to PREC_0, 6–11 to
      // PREC_1, and so on. The lines below use lib.compounds.back(), so the precursor must be
      // pushed before its first transition.
      if (i % 6 == 0)
      {
        Glimra::LightCompound c;
        c.id = "PREC_" + std::to_string(i / 6);
        // u(rng) lies in [0,1), so the index stays within 0..19. Each sequence is 12 random
        // residues followed by K, 13 in all.
        for (int k = 0; k < 12; ++k) c.sequence += residues[static_cast<std::size_t>(u(rng) * 20)];
        c.sequence += 'K';
        c.full_peptide_name = c.sequence;
        // The charge is either 2 or 3.
        c.charge = 2 + static_cast<int>(u(rng) * 2);
        c.precursor_mz = 400 + 800 * u(rng);
        c.rt = -20 + 140 * u(rng);
        // One protein covers 120 transitions, that is 20 precursors. For example, transition 119
        // refers to PROT_0 and transition 120 to PROT_1.
        c.protein_refs = {"PROT_" + std::to_string(i / 120)};
        lib.compounds.push_back(c);
      }
      Glimra::LightTransition t;
      t.transition_name = lib.compounds.back().id + "_" + std::to_string(i % 6);
      t.peptide_ref = lib.compounds.back().id;
      t.precursor_mz = lib.compounds.back().precursor_mz;
      t.product_mz = 150 + 1500 * u(rng);
      t.library_intensity = 100 * u(rng);
      t.fragment_charge = 1;
      t.fragment_type = u(rng) < 0.5 ? "y" : "b";
      t.fragment_nr = 3 + static_cast<int>(u(rng) * 8);
      lib.transitions.push_back(t);
    }
    TransitionTSVFile().convertLightTargetedExperimentToTSV(file, lib);
  }
  else if (mode == "load")
  {
    Glimra::LightTargetedExperiment lib;
    TransitionTSVFile().convertTSVToTargetedExperiment(file, FileTypes::TSV, lib);
    std::cout << lib.transitions.size() << " transitions, " << lib.compounds.size() << " precursors in " << seconds()
              << " s\n";
  }
  else if (mode == "check")
  {
    Glimra::LightTargetedExperiment lib;
    TransitionTSVFile().convertTSVToTargetedExperiment(file, FileTypes::TSV, lib);
    // The marks loaded and checked are taken one after another, and each printed step time is the
    // difference between two of them.
    const double loaded = seconds();
    GlimraLibraryIDNormalizer::checkSourceIDs(lib);
    const double checked = seconds();
    TransitionPQPFile::keepStoredForm(lib, file + ".pqp");
    std::cout << "load " << loaded << " s, identifier checks " << checked - loaded << " s, stored form "
              << seconds() - checked << " s\n";
  }
  else if (mode == "pqp" && argc > 3)
  {
    Glimra::LightTargetedExperiment lib;
    TransitionTSVFile().convertTSVToTargetedExperiment(file, FileTypes::TSV, lib);
    const double loaded = seconds();
    // The normalisation returns an identifier mapping. It is handed by address to the PQP writer
    // together with the library.
    const auto mapping = GlimraLibraryIDNormalizer::normalizeSourceIDs(lib);
    TransitionPQPFile().convertLightTargetedExperimentToPQP(argv[3], lib, &mapping);
    std::cout << "load " << loaded << " s, normalise and write PQP " << seconds() - loaded << " s\n";
  }
  else
  {
    std::cerr << "unknown mode\n";
    return 1;
  }
  return 0;
}
