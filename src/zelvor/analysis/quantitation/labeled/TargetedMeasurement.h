// Targeted measurement of an identified peptide from the MS1 peaks at its m/z in every channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Zelvor
{
  // One identification to measure.
  struct TargetedPeptide
  {
    std::size_t id_index = 0;
    std::string peptide_key;
    std::vector<double> channel_mzs;
    std::size_t identified_channel = 0;
    int charge = 0;
    double rt = 0.0;
    std::optional<double> cv;
    std::vector<bool> on_other_signal;
    std::vector<double> allowances;
  };

  // The measured elution peak: per channel a value (0 absent, NaN not quantifiable) and the owners of the
  // reserved peaks it used.
  struct TargetedMeasurement
  {
    double rt_start = 0.0;
    double rt_end = 0.0;
    double rt = 0.0;
    std::vector<double> values;
    std::vector<std::uint64_t> owners;
  };
} // namespace Zelvor
