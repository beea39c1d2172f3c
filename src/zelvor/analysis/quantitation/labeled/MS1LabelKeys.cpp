/*
 * Defines the values of the workflow's meta-value keys. All but FAIMS_CV start with "MS1Label:",
 * and FAIMS_CV is the key MS1LabeledFAIMS reads and writes as a compensation voltage.
 */
#include <zelvor/analysis/quantitation/labeled/MS1LabelKeys.h>

namespace Zelvor::MS1LabelKeys
{
  const std::string REQUANTIFIED_LABELS = "MS1Label:requantified_labels";
  const std::string REQUANTIFIED_RUNS = "MS1Label:requantified_runs";
  const std::string TARGETED_RUNS = "MS1Label:targeted_runs";
  const std::string REQUANTIFIED_CHANNEL_IDS = "MS1Label:requantified_channel_ids";
  const std::string CHANNEL = "MS1Label:channel";
  const std::string LABELED_SEQUENCE = "MS1Label:labeled_sequence";
  const std::string REMOVED_LABELS = "MS1Label:removed_labels";
  const std::string FAIMS_CV = "FAIMS_CV";
} // namespace Zelvor::MS1LabelKeys
