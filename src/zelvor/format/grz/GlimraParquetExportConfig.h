// Settings of the Parquet feature-score export.
#pragma once

namespace Zelvor
{
  struct GlimraParquetExportConfig
  {
    bool exclude_decoys = false;          // leave out the peak groups of decoy precursors
    bool include_transition_data = true;  // also export the transition feature scores
  };
} // namespace Zelvor
