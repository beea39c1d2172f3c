// The tables of analysis.tdf that the reader needs: global metadata, calibrations, frames,
// MS2 windows and ddaPASEF precursors.
#pragma once

#include <zelvor/format/bruker/TimsConverters.h>
#include <zelvor/format/bruker/TimsFrameReader.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Zelvor
{
  class SqliteDatabase;
}

namespace Zelvor::Tims
{
  using Metadata = std::map<std::string, std::string>;

  // One MS2 spectrum of a frame: a diaPASEF window or a ddaPASEF precursor.
  struct Window
  {
    std::int64_t scan_begin = 0; // inclusive
    std::int64_t scan_end = 0;   // exclusive
    double isolation_mz = 0.0;
    double isolation_width = 0.0;
    double collision_energy = -1.0;
    std::int64_t window_group = -1; // diaPASEF only
    std::int64_t precursor_id = -1; // ddaPASEF only
  };

  struct PrecursorRow
  {
    double monoisotopic_mz = 0.0;
    double largest_peak_mz = 0.0;
    int charge = 0;
    double intensity = 0.0;
    double scan_number = -1.0;
  };

  Metadata readGlobalMetadata(SqliteDatabase& db);
  // A number of the global metadata; the fallback when absent or not a number.
  double metaNumber(const Metadata& meta, const std::string& key, double fallback);
  // Throws ParseError naming `path` for absurd values.
  MzConverter makeMzConverter(SqliteDatabase& db, const Metadata& meta, const std::string& path);
  // The TIMS calibration when there is one (else the range spans all scans, set by the caller).
  ImConverter makeImConverter(SqliteDatabase& db, const Metadata& meta, bool& calibrated);
  std::vector<FrameRow> readFrames(SqliteDatabase& db, const std::string& path);
  // MS2 windows per frame id: diaPASEF window groups or ddaPASEF precursors.
  std::map<std::int64_t, std::vector<Window>> readWindows(SqliteDatabase& db);
  std::map<std::int64_t, PrecursorRow> readPrecursors(SqliteDatabase& db);
} // namespace Zelvor::Tims
