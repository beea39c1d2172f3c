// Small DIA library and GRZ result files for tests: the library tables are made by SQL here,
// the results through GlimraGRZWriter. Target precursors are present (one true peak group per
// run with shifted scores) or absent; decoys and other peak groups draw from the null.
#pragma once

#include <string>

namespace ZelvorTest
{
  struct GlimraFixtureOptions
  {
    int runs = 2;
    int proteins = 40;
    int peptides_per_protein = 3;
    double present = 0.7;   // share of target peptides with a true peak group
    int candidates = 2;     // peak groups per precursor and run
    double shift = 2.5;     // separation of true peak groups per score
    bool transitions = true;
    unsigned seed = 1;
  };

  // Library tables only (VERSION, GENE, PROTEIN, PEPTIDE, PRECURSOR, TRANSITION, mappings).
  // Proteins are "PROT<i>" / "DECOY_PROT<i>", genes "GENE<i>", each target with a decoy twin;
  // every precursor has four transitions, the last of them not detecting; the first and the last
  // identify the peptide, and the first also the next peptide of the same protein.
  void createGlimraLibrary(const std::string& path, const GlimraFixtureOptions& options);

  // Library plus runs "run<r>.mzML" and their features. A present peptide's true peak group
  // has MS2 area 1000 * (1 + peptide index % 7) * (run + 1); transitions split it 4:3:2:1.
  void createGlimraResults(const std::string& path, const GlimraFixtureOptions& options);

  // Whether a target peptide (by id) is present in the simulation.
  bool glimraPeptidePresent(long long peptide_id, const GlimraFixtureOptions& options);
} // namespace ZelvorTest
