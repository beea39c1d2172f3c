/*
 * Builds a small synthetic DIA library in SQLite by direct SQL and fills result files with
 * simulated peak groups for it. The two result creators each write a temporary library beside the
 * output, hand it to a writer, delete it, and then call writeGlimraFeatures. Feature precursor and
 * transition ids are derived by the same formulas as the library ids, so the formulas must change
 * together. Target presence comes from glimraPeptidePresent and scores come from a generator
 * seeded by options.seed, so the same options repeat the same features with one standard library.
 */
#include "GlimraTestFixture.h"

#include <zelvor/format/grz/GlimraGRZWriter.h>
#include <zelvor/format/grzpq/GlimraGRZParquetWriter.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>

#include <algorithm>
#include <filesystem>
#include <random>

using namespace Zelvor;

namespace ZelvorTest
{
  namespace
  {
    // Peptide ids: targets 1..T, decoys T+1..2T (decoy k+T twins target k).
    int targetPeptides(const GlimraFixtureOptions& options) { return options.proteins * options.peptides_per_protein; }

    // Picks six residues by taking v modulo 20 and then remixing v, and appends K. For index 0:
    // v=1 gives C; then v=3 gives E, 10 gives M, 17 gives V, 24 gives F (24 % 20 = 4), and 32
    // gives P. The result is "CEMVFPK".
    std::string sequenceOf(int index)
    {
      static const char letters[] = "ACDEFGHIKLMNPQRSTVWY";
      std::string sequence;
      int v = index + 1;
      for (int i = 0; i < 6; ++i)
      {
        sequence += letters[v % 20];
        v = v / 20 + i * 7 + 3;
      }
      return sequence + "K";
    }
  } // namespace

  // Decoys (ids above T) and ids below 1 are always absent. For targets, u = (id * 7919 mod 1000)
  // / 1000 lies in [0, 0.999]. For example, id 1 gives 0.919 (absent at the default 0.7), while id
  // 4 gives 31676 mod 1000 = 676, so 0.676 (present). With present at 1 every target is present,
  // and at 0 none is.
  bool glimraPeptidePresent(long long peptide_id, const GlimraFixtureOptions& options)
  {
    const int t = targetPeptides(options);
    if (peptide_id < 1 || peptide_id > t) return false;
    // Deterministic share: present when the scrambled index falls below the share.
    const double u = static_cast<double>((peptide_id * 7919) % 1000) / 1000.0;
    return u < options.present;
  }

  void createGlimraLibrary(const std::string& path, const GlimraFixtureOptions& options)
  {
    // Removing any earlier file lets the CREATE TABLE statements start from an empty database.
    std::filesystem::remove(path);
    SqliteDatabase db(path, SqliteDatabase::Mode::CREATE);
    db.execute(
      "CREATE TABLE VERSION(ID INT); INSERT INTO VERSION VALUES (3);"
      "CREATE TABLE GENE(ID INTEGER PRIMARY KEY, GENE_NAME TEXT, DECOY INT);"
      "CREATE TABLE PROTEIN(ID INTEGER PRIMARY KEY, PROTEIN_ACCESSION TEXT, DECOY INT);"
      "CREATE TABLE PEPTIDE(ID INTEGER PRIMARY KEY, UNMODIFIED_SEQUENCE TEXT, MODIFIED_SEQUENCE TEXT, DECOY INT);"
      "CREATE TABLE PRECURSOR(ID INTEGER PRIMARY KEY, TRAML_ID TEXT, GROUP_LABEL TEXT, PRECURSOR_MZ REAL, CHARGE INT, "
      "LIBRARY_INTENSITY REAL, LIBRARY_RT REAL, LIBRARY_DRIFT_TIME REAL, DECOY INT);"
      "CREATE TABLE TRANSITION(ID INTEGER PRIMARY KEY, TRAML_ID TEXT, PRODUCT_MZ REAL, CHARGE INT, TYPE CHAR(1), "
      "ANNOTATION TEXT, ORDINAL INT, DETECTING INT, IDENTIFYING INT, QUANTIFYING INT, LIBRARY_INTENSITY REAL, DECOY INT);"
      "CREATE TABLE PEPTIDE_GENE_MAPPING(PEPTIDE_ID INT, GENE_ID INT);"
      "CREATE TABLE PEPTIDE_PROTEIN_MAPPING(PEPTIDE_ID INT, PROTEIN_ID INT);"
      "CREATE TABLE PRECURSOR_PEPTIDE_MAPPING(PRECURSOR_ID INT, PEPTIDE_ID INT);"
      "CREATE TABLE TRANSITION_PRECURSOR_MAPPING(TRANSITION_ID INT, PRECURSOR_ID INT);"
      "CREATE TABLE TRANSITION_PEPTIDE_MAPPING(TRANSITION_ID INT, PEPTIDE_ID INT);");
    // All inserts run in one transaction that is committed at the end of the function.
    db.execute("BEGIN");
    auto protein = db.prepare("INSERT INTO PROTEIN VALUES (?1, ?2, ?3)");
    auto gene = db.prepare("INSERT INTO GENE VALUES (?1, ?2, ?3)");
    auto peptide = db.prepare("INSERT INTO PEPTIDE VALUES (?1, ?2, ?3, ?4)");
    // Every precursor gets charge 2, library intensity 1000 and drift time -1. Only id, names,
    // m/z, RT and decoy flag are bound.
    auto precursor = db.prepare("INSERT INTO PRECURSOR VALUES (?1, ?2, ?3, ?4, 2, 1000.0, ?5, -1.0, ?6)");
    // Placeholders follow the column order, except that ?9 (IDENTIFYING) sits between ?6
    // (DETECTING) and ?7 (LIBRARY_INTENSITY). Charge 1, type 'y' and quantifying 1 are fixed.
    auto transition = db.prepare("INSERT INTO TRANSITION VALUES (?1, ?2, ?3, 1, 'y', ?4, ?5, ?6, ?9, 1, ?7, ?8)");
    auto peptidoform_map = db.prepare("INSERT INTO TRANSITION_PEPTIDE_MAPPING VALUES (?1, ?2)");
    auto protein_map = db.prepare("INSERT INTO PEPTIDE_PROTEIN_MAPPING VALUES (?1, ?2)");
    auto gene_map = db.prepare("INSERT INTO PEPTIDE_GENE_MAPPING VALUES (?1, ?2)");
    auto precursor_map = db.prepare("INSERT INTO PRECURSOR_PEPTIDE_MAPPING VALUES (?1, ?2)");
    auto transition_map = db.prepare("INSERT INTO TRANSITION_PRECURSOR_MAPPING VALUES (?1, ?2)");
    const int t = targetPeptides(options);
    // Decoys come second and are offset by the target counts. With 40 proteins and 3 peptides each
    // (T = 120), decoy protein 1 is id 41 and the twin of peptide 5 is id 125.
    for (int decoy = 0; decoy < 2; ++decoy)
    {
      const std::string prefix = decoy ? "DECOY_" : "";
      for (int p = 0; p < options.proteins; ++p)
      {
        const int id = p + 1 + decoy * options.proteins;
        protein.reset(true);
        protein.bind(1, id).bind(2, prefix + "PROT" + std::to_string(p + 1)).bind(3, decoy).run();
        gene.reset(true);
        gene.bind(1, id).bind(2, prefix + "GENE" + std::to_string(p + 1)).bind(3, decoy).run();
        for (int k = 0; k < options.peptides_per_protein; ++k)
        {
          // The 0-based index is shared by a target and its decoy twin, so both get the same m/z
          // and RT.
          const int index = p * options.peptides_per_protein + k;
          const int pid = index + 1 + decoy * t;
          std::string sequence = sequenceOf(index);
          // Reversing all but the last residue keeps the C-terminal K, so "CEMVFPK" becomes
          // "PFVMECK".
          if (decoy) std::reverse(sequence.begin(), sequence.end() - 1);
          peptide.reset(true);
          peptide.bind(1, pid).bind(2, sequence).bind(3, sequence).bind(4, decoy).run();
          precursor.reset(true);
          // m/z is 400 + index and RT is 10 + index % 50, so RT repeats every 50 peptides.
          precursor.bind(1, pid).bind(2, prefix + sequence + "/2").bind(3, prefix + sequence)
            .bind(4, 400.0 + index).bind(5, 10.0 + index % 50).bind(6, decoy).run();
          precursor_map.reset(true);
          // The precursor id equals the peptide id, and gene ids equal protein ids, so one id
          // serves both mappings.
          precursor_map.bind(1, pid).bind(2, pid).run();
          protein_map.reset(true);
          protein_map.bind(1, pid).bind(2, id).run();
          gene_map.reset(true);
          gene_map.bind(1, pid).bind(2, id).run();
          for (int f = 0; f < 4; ++f)
          {
            // Each precursor gets four consecutive ids: precursor 1 has 1 to 4 and precursor 2 has
            // 5 to 8. The largest is 4 * 2T = 8T, which the precursor-ion ids start above.
            const int tid = (pid - 1) * 4 + f + 1;
            transition.reset(true);
            // Product m/z runs 300 to 600 and annotations y3 to y6. Only the first three
            // transitions are detecting, library intensities fall 4, 3, 2, 1, and transitions 0
            // and 3 are identifying.
            transition.bind(1, tid).bind(2, prefix + "tr" + std::to_string(tid)).bind(3, 300.0 + f * 100)
              .bind(4, "y" + std::to_string(f + 3)).bind(5, f + 3).bind(6, f < 3 ? 1 : 0).bind(7, 4.0 - f)
              .bind(8, decoy).bind(9, f == 0 || f == 3 ? 1 : 0).run();
            // Identifying transitions: the first also fits the next peptide of the protein.
            if (f == 0 || f == 3)
            {
              peptidoform_map.reset(true);
              peptidoform_map.bind(1, tid).bind(2, pid).run();
              // The extra mapping to pid + 1 is skipped for a protein's last peptide, so it never
              // reaches another protein. For decoys, pid + 1 is the next decoy peptide.
              if (f == 0 && k + 1 < options.peptides_per_protein)
              {
                peptidoform_map.reset(true);
                peptidoform_map.bind(1, tid).bind(2, pid + 1).run();
              }
            }
            transition_map.reset(true);
            transition_map.bind(1, tid).bind(2, pid).run();
          }
          if (options.precursor_ions)
          {
            // 8T + pid lies above all regular transition ids, one per precursor. With T = 120,
            // precursor 1 gets 961.
            const int tid = 8 * t + pid;
            transition.reset(true);
            transition.bind(1, tid).bind(2, prefix + "prec" + std::to_string(pid)).bind(3, 400.0 + index)
              .bind(4, "MS2 precursor").bind(5, 0).bind(6, 0).bind(7, 1.0).bind(8, decoy).bind(9, 1).run();
            // The insert statement fixes charge 1 and type 'y', so this row is then set to charge
            // 2 with no type.
            db.prepare("UPDATE TRANSITION SET CHARGE = 2, TYPE = NULL WHERE ID = ?1").bind(1, tid).run();
            peptidoform_map.reset(true);
            peptidoform_map.bind(1, tid).bind(2, pid).run();
            transition_map.reset(true);
            transition_map.bind(1, tid).bind(2, pid).run();
          }
        }
      }
    }
    db.execute("COMMIT");
  }

  // With finished false the writer never commits, which leaves a file holding every feature but
  // not complete.
  void createGlimraResults(const std::string& path, const GlimraFixtureOptions& options)
  {
    const std::string library = path + ".library.pqp";
    createGlimraLibrary(library, options);
    GlimraGRZWriter::createFromLibrary(library, path);
    std::filesystem::remove(library);

    GlimraGRZWriter writer(path);
    writeGlimraFeatures(writer, options);
    if (options.finished) writer.commit();
  }

  void createGlimraResultsArchive(const std::string& path, const GlimraFixtureOptions& options)
  {
    const std::string library = path + ".library.pqp";
    createGlimraLibrary(library, options);
    // The library is deleted straight after the writer is constructed, before any feature is
    // written. This path always commits, whatever finished says.
    GlimraGRZParquetWriter writer(path, library, false);
    std::filesystem::remove(library);
    writeGlimraFeatures(writer, options);
    writer.commit();
  }

  void writeGlimraFeatures(GlimraResultWriter& writer, const GlimraFixtureOptions& options)
  {
    // Draws happen in a fixed order: run, precursor, candidate, feature scores, then transition
    // scores. Adding, removing or reordering a draw changes every later score.
    std::mt19937 random(options.seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    const int t = targetPeptides(options);
    for (int run = 0; run < options.runs; ++run)
    {
      const auto run_id = writer.addRun("/data/run" + std::to_string(run + 1) + ".mzML");
      std::vector<GRZFeatureRecord> features;
      // Features cover targets and decoys, ids 1 to 2T. Decoys are never present, so all their
      // candidates draw from the null.
      for (int pid = 1; pid <= 2 * t; ++pid)
      {
        const bool present = glimraPeptidePresent(pid, options);
        for (int candidate = 0; candidate < options.candidates; ++candidate)
        {
          // Only candidate 0 of a present target is real. Its scores move by shift, except that
          // norm_rt_score is negated and moves by 0.8 * shift.
          const bool real = present && candidate == 0;
          const double shift = real ? options.shift : 0.0;
          GRZFeatureRecord feature;
          feature.precursor_id = pid;
          feature.exp_rt = 600.0 + pid + candidate * 30;
          // True peak groups agree across runs; the others lie 5 apart from run to run.
          feature.norm_rt = 10.0 + pid + candidate * 30 + 0.01 * ((pid * (7 + 13 * run)) % 41 - 20) + (real ? 0 : 5.0 * run);
          feature.left_width = feature.exp_rt - 10;
          feature.right_width = feature.exp_rt + 10;
          // Real areas grow with the run: pid 1 in run 1 gives 1000 * 1 * 2 = 2000. Other
          // candidates get 50 * (1 + candidate).
          const double area = real ? 1000.0 * (1 + (pid - 1) % 7) * (run + 1) : 50.0 * (1 + candidate);
          feature.ms2_area_intensity = area;
          feature.ms2_total_area_intensity = area;
          feature.ms2_apex_intensity = area / 10;
          feature.ms2_scores["xcorr_coelution"] = normal(random) + shift;
          feature.ms2_scores["library_corr"] = 0.3 * (normal(random) + shift);
          feature.ms2_scores["norm_rt_score"] = -(normal(random) + 0.8 * shift);
          feature.ms2_scores["noise_score"] = normal(random);
          feature.has_ms1 = true;
          feature.ms1_area_intensity = area * 2;
          feature.ms1_apex_intensity = area / 5;
          feature.ms1_scores["ms1_isotope_correlation"] = normal(random) + 0.8 * shift;
          feature.ms1_scores["ms1_ppm_diff"] = normal(random);
          if (options.transitions)
          {
            for (int f = 0; f < 4; ++f)
            {
              GRZTransitionRecord transition;
              // Ids match the library formula. Areas split 4:3:2:1 in tenths, so area 2000 gives
              // 800, 600, 400 and 200.
              transition.transition_id = (pid - 1) * 4 + f + 1;
              transition.area_intensity = area * (4 - f) / 10.0;
              transition.total_area_intensity = transition.area_intensity;
              transition.apex_intensity = transition.area_intensity / 10;
              transition.scores["log_intensity"] = normal(random) + shift;
              transition.scores["xcorr_coelution"] = normal(random) + shift;
              feature.transitions.push_back(transition);
            }
            if (options.precursor_ions)
            {
              GRZTransitionRecord transition;
              // Matches the library's precursor-ion id 8T + pid, with a tenth of the feature area.
              transition.transition_id = 8 * t + pid;
              transition.area_intensity = area / 10.0;
              transition.total_area_intensity = transition.area_intensity;
              transition.apex_intensity = transition.area_intensity / 10;
              transition.scores["log_intensity"] = normal(random) + shift;
              transition.scores["xcorr_coelution"] = normal(random) + shift;
              feature.transitions.push_back(transition);
            }
          }
          features.push_back(std::move(feature));
        }
      }
      // Each run's features go out in a single writeFeatures call.
      writer.writeFeatures(run_id, features);
    }
  }
} // namespace ZelvorTest
