// Meta-value keys of the MS1-label workflow.
#pragma once

#include <string>

namespace Zelvor::MS1LabelKeys
{
  // Keys are declared extern and defined once in MS1LabelKeys.cpp, so every translation unit uses
  // the same string.
  extern const std::string REQUANTIFIED_LABELS;
  extern const std::string REQUANTIFIED_RUNS;
  extern const std::string TARGETED_RUNS;
  extern const std::string REQUANTIFIED_CHANNEL_IDS;
  extern const std::string CHANNEL;
  extern const std::string LABELED_SEQUENCE;
  extern const std::string REMOVED_LABELS;
  // Holds a compensation voltage as a number.
  extern const std::string FAIMS_CV;
} // namespace Zelvor::MS1LabelKeys
