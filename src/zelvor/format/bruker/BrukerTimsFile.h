// Reader of Bruker timsTOF ".d" folders and of zip archives of them (".d.zip"): analysis.tdf
// SQLite metadata + analysis.tdf_bin zstd-compressed frames, without any vendor library. m/z
// comes from the TOF calibration (optionally recalibrated on the reference ions of the
// instrument calibration), 1/K0 from the TIMS calibration. Each MS1 frame becomes one spectrum
// with a per-peak ion-mobility array (concatenated form); each DIA window (diaPASEF) or PASEF
// precursor (ddaPASEF) of an MS2 frame becomes one spectrum over its scan range, with its
// isolation window and ion-mobility limits. The settings can sum DIA MS2 frames with their
// neighbours, drop points without isotopic partner and centroid along m/z and ion mobility.
#pragma once

#include <zelvor/base/ProgressLogger.h>

#include <cstdint>
#include <string>

namespace Zelvor
{
  class MSExperiment;

  // Reports progress (frames read) through its ProgressLogger base.
  class BrukerTimsFile : public ProgressLogger
  {
  public:
    enum class CentroidAlgorithm
    {
      OFF = 0,
      GREEDY2D = 1,
      HILLBASED = 2
    };
    enum class ExportMode
    {
      AUTO = 0, // acquisition type decides (DDA precursors or DIA windows)
      SPECTRUM = 1,
      FRAME = 2 // raw frames, no signal processing
    };
    enum class Format
    {
      UNKNOWN = 0,
      TDF = 1,
      TSF = 2
    };

    // Reader settings (in this order).
    struct Config
    {
      double calibration_tolerance = 0.0; // search window of the reference ions (ppm); 0 = 20 ppm
      bool calibrate = false;             // m/z recalibration on the reference ions of the run
      CentroidAlgorithm ms1_centroid_algo = CentroidAlgorithm::OFF;
      CentroidAlgorithm ms2_centroid_algo = CentroidAlgorithm::OFF;
      float ms1_centroid_mz_ppm = 10.0f;
      float ms1_centroid_im_pct = 0.0f;
      float ms2_centroid_mz_ppm = 20.0f;
      double centroid_valley_factor = 1.3;
      std::int64_t ms1_centroid_min_hill_length = 1;
      std::int64_t ms2_centroid_min_hill_length = 2;
      std::int64_t centroid_max_scan_gap = 0;
      bool expose_hill_bounds = false;
      bool isotopic_prefilter = false;
      double isotopic_prefilter_tol_ppm = 50.0;
      int dia_ms2_n_neighbors = 0;
      int dia_ms2_min_support = 1;
      bool dia_ms2_centroid = false;
      ExportMode export_mode = ExportMode::FRAME;
    };

    BrukerTimsFile() = default;

    using ProgressLogger::setLogType;
    void setLogType(int log_type) const { ProgressLogger::setLogType(static_cast<LogType>(log_type)); }

    // TDF when the folder or archive holds analysis.tdf, TSF when analysis.tsf, else UNKNOWN.
    static Format detectFormat(const std::string& path);

    // Loads the folder or archive. Throws FileNotFound (no such path, no analysis.tdf or
    // analysis.tdf_bin in the folder), IncompatibleInput (TSF data, unsupported compression),
    // ParseError naming the folder, archive or file for corrupt data (not SQLite, another schema,
    // absurd sizes, bad frames, a bad archive). A recalibration that cannot be done leaves the
    // instrument's calibration, with a warning.
    void load(const std::string& path, MSExperiment& experiment, const Config& config) const;
    void load(const std::string& path, MSExperiment& experiment) const;

  private:
    void loadTdf_(const std::string& path, MSExperiment& experiment, const Config& config) const;

  };
} // namespace Zelvor
