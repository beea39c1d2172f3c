// Writer of targeted peak maps (".xipm"): a Parquet file with one row per peak map, for one run
// or for several runs (each row carries its run number and run id). The file is written under a
// temporary name and appears under its own name only when finalize() succeeds; a writer
// destroyed without finalize() (a failed run) leaves nothing under the output name.
//
// Columns, in order (nullable unless "not null"):
//   run_number        int64 not null   run number, from 1
//   run_id            string not null  source file of the map's spectra
//   ms_level          int32 not null   1: precursor map from MS1, 2: fragment map from a SWATH window
//   native_id         string not null  transition id (MS2) or "<precursor id>_Precursor_i<isotope>" (MS1)
//   precursor_id      string not null  compound (precursor) id of the transition list
//   transition_id     string           null for MS1 maps
//   isotope           int32            precursor isotope index (MS1), null for MS2
//   decoy             bool not null
//   peptide_sequence  string           modified sequence of the precursor, null when unknown
//   precursor_charge  int32            null when unknown
//   precursor_mz      double not null
//   product_mz        double           null for MS1 maps
//   target_mz         double not null  m/z the window is centred on
//   mz_lower, mz_upper double not null m/z bounds of the extraction
//   rt_start, rt_end  double           RT bounds in the run's time (s); null when the whole run
//   target_im         double           ion mobility of the precursor, null when none
//   im_lower, im_upper double          ion-mobility bounds, null when not filtered
//   num_peaks         int64 not null
//   rt, mz, intensity list<double> not null   the peaks, ordered by RT then m/z
//   im                list<double>     ion mobility of each peak; null without ion-mobility data
// Metadata: "zelvor.format" = "xipm", "zelvor.xipm.version" = "1".
#pragma once

#include <zelvor/kernel/LightTargetedExperiment.h>
#include <zelvor/kernel/PeakMap.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Zelvor
{
  class XIPMParquetConsumer
  {
  public:
    // Opens the file (under a temporary name). Throws UnableToCreateFile when the folder cannot
    // take it. `transitions` gives the precursors' sequence and charge.
    XIPMParquetConsumer(const std::string& path, const Glimra::LightTargetedExperiment& transitions);
    ~XIPMParquetConsumer();
    XIPMParquetConsumer(const XIPMParquetConsumer&) = delete;
    XIPMParquetConsumer& operator=(const XIPMParquetConsumer&) = delete;

    // A hint for buffering; rows are flushed in batches in any case.
    void setExpectedSize(std::size_t peak_maps);
    // Appends one row. Throws Precondition after finalize().
    void consumePeakMap(const PeakMap& map, std::int64_t run_number, const std::string& run_id, int ms_level);
    // Writes the remaining rows and renames the file into place.
    void finalize();

    std::int64_t rowsWritten() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
  };
} // namespace Zelvor
