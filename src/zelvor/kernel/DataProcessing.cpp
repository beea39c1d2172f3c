/*
 * Maps processing actions to their upper-case names and back through one table indexed by the enum
 * value.
 */
#include <zelvor/base/Exception.h>
#include <zelvor/kernel/DataProcessing.h>

#include <array>

namespace Zelvor
{
  namespace
  {
    // Entry i must name action i, in the enum's declaration order.
    constexpr std::array<const char*, DataProcessing::SIZE_OF_PROCESSINGACTION> action_names = {
      "DATA_PROCESSING", "CHARGE_DECONVOLUTION", "DEISOTOPING", "SMOOTHING", "CHARGE_CALCULATION", "PRECURSOR_RECALCULATION",
      "BASELINE_REDUCTION", "PEAK_PICKING", "ALIGNMENT", "CALIBRATION", "NORMALIZATION", "FILTERING", "QUANTITATION",
      "FEATURE_GROUPING", "IDENTIFICATION_MAPPING", "FORMAT_CONVERSION", "CONVERSION_MZDATA", "CONVERSION_MZML",
      "CONVERSION_MZXML", "CONVERSION_DTA", "IDENTIFICATION", "ION_MOBILITY_BINNING"};
  } // namespace

  // at() throws std::out_of_range for a value outside the table, such as SIZE_OF_PROCESSINGACTION.
  const char* DataProcessing::actionName(ProcessingAction action) { return action_names.at(std::size_t(action)); }

  // A linear, case-sensitive search, so "peak_picking" is not found and throws.
  DataProcessing::ProcessingAction DataProcessing::actionFromName(std::string_view name)
  {
    for (std::size_t i = 0; i < action_names.size(); ++i)
      if (name == action_names[i]) return ProcessingAction(i);
    throw Exception::ElementNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, std::string(name));
  }
} // namespace Zelvor
