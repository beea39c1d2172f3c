// The settings of a DIA workflow's extraction stage, read once for every run, and where the stage
// reads the library from and writes to.
#pragma once

#include <zelvor/analysis/dia/extraction/ChromExtractParams.h>
#include <zelvor/analysis/dia/extraction/ExtractionSchedule.h>
#include <zelvor/analysis/dia/extraction/IonMobilityRunPolicy.h>
#include <zelvor/base/Param.h>

#include <string>
#include <vector>

namespace Zelvor
{
  // Settings of the extraction that hold for every run, read once.
  struct ExtractionSettings
  {
    std::vector<std::string> in;
    std::string swath_windows_file, out_chrom, out_mobilogram;
    bool write_chromatograms = false, write_mobilograms = false;
    bool enable_ms1 = false, matching_window_only = false, split_file_input = false, sort_swath_maps = false;
    bool use_elution_model_score = false;
    bool keep_cached_files = false, force = false;
    IonMobilityRunPolicy::Switches im;
    Param mapping; // chromatogram-to-transition matching of assays (chromatogram-only runs)
    std::string read_mode, cache_base;
    ExtractionBatching batching; // batch sizes, windows at once, windows read into memory
    int outer_loop_threads = 0, ms1_isotopes = 0, debug_level = 0;
    Param scoring, library_tree;
    ChromExtractParams ms2, irt, ms1;
    bool estimate_rt = false;
    double user_rt = -1.0; // the RT window given, before any estimation
  };

  // The chromatogram-to-transition matching of chromatogram-only runs' assays, from the
  // MRMMapping section, every key of which it must hold.
  Param assayMapping(const Param& mapping_tree);
  // The same for the calibrants (the section's irt_* tolerances).
  Param calibrantMapping(const Param& mapping_tree);

  // The ion-mobility switches on the windows: no calibrant window without IM calibration (a
  // warning when IM extraction has no calibrant window), no assay windows without IM windowing.
  void applyIonMobilitySwitches(ExtractionSettings& settings);

  // The folder below which read mode "cache" writes each run's files: `temp_directory`, or
  // `out_dir` (made) when none is given; with a trailing "/".
  std::string cacheBaseDirectory(const std::string& temp_directory, const std::string& out_dir);

  // The scoring tree every run starts from: the ion-mobility and elution-model switches of the
  // extraction section, "auto" score switches following the extraction they need (MS1 traces,
  // identifying transitions when `enable_ipf`), and peak-shape scores with their metrics.
  Param scoringTree(const ExtractionSettings& settings, bool enable_ipf);

  // Where the stage reads the library from and writes to.
  struct ExtractionTargets
  {
    std::string prepared_library; // the prepared library's PQP
    std::string working_file;
    bool parquet = false; // a GRZPQ archive, else a GRZ file
    std::string out_dir;  // for the per-run outputs
    Param scoring;        // the scoring tree every run starts from
  };
} // namespace Zelvor
