// Small DIA library and GRZ result files for tests: the library tables are made by SQL here,
// the results through GlimraGRZWriter. Target precursors are present (one true peak group per
// run with shifted scores) or absent; decoys and other peak groups draw from the null.
#pragma once

#include <string>

namespace Zelvor
{
  class GlimraResultWriter;
}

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
    // A fifth, identifying transition per precursor: the precursor ion itself, measured in MS2.
    bool precursor_ions = false;
    unsigned seed = 1;
    // False: the run that writes a GRZ file ends before its last write (as if killed), so the
    // file holds every feature but is not complete.
    bool finished = true;
  };

  // Library tables only (VERSION, GENE, PROTEIN, PEPTIDE, PRECURSOR, TRANSITION, mappings).
  // Proteins are "PROT<i>" / "DECOY_PROT<i>", genes "GENE<i>", each target with a decoy twin;
  // every precursor has four transitions, the last of them not detecting; the first and the last
  // identify the peptide, and the first also the next peptide of the same protein. With
  // precursor_ions, transition 8T + precursor is the precursor ion (product m/z = precursor m/z,
  // charge 2), identifying, not detecting.
  void createGlimraLibrary(const std::string& path, const GlimraFixtureOptions& options);

  // Library plus runs "run<r>.mzML" and their features. A present peptide's true peak group
  // has MS2 area 1000 * (1 + peptide index % 7) * (run + 1); transitions split it 4:3:2:1. Peak
  // group c of precursor p lies at library-scale RT 10 + p + 30c, within 0.2 in every run.
  void createGlimraResults(const std::string& path, const GlimraFixtureOptions& options);

  // The same results as a GRZPQ archive (directory), written through GlimraGRZParquetWriter.
  void createGlimraResultsArchive(const std::string& path, const GlimraFixtureOptions& options);

  // The runs and features of createGlimraResults through any result writer (without commit).
  void writeGlimraFeatures(Zelvor::GlimraResultWriter& writer, const GlimraFixtureOptions& options);

  // Whether a target peptide (by id) is present in the simulation.
  bool glimraPeptidePresent(long long peptide_id, const GlimraFixtureOptions& options);
} // namespace ZelvorTest
