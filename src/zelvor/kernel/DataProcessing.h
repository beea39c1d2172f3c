// A processing record: the software, its actions, the completion time and meta values (for example the parameters).
#pragma once

#include <zelvor/base/DateTime.h>
#include <zelvor/kernel/MetaInfoInterface.h>
#include <zelvor/kernel/Software.h>

#include <set>
#include <string>
#include <string_view>

namespace Zelvor
{
  class DataProcessing : public MetaInfoInterface
  {
  public:
    // Numbers are stable: they cross program boundaries (PEAK_PICKING 7, ALIGNMENT 8, QUANTITATION 12).
    enum ProcessingAction
    {
      DATA_PROCESSING, CHARGE_DECONVOLUTION, DEISOTOPING, SMOOTHING, CHARGE_CALCULATION, PRECURSOR_RECALCULATION, BASELINE_REDUCTION,
      PEAK_PICKING, ALIGNMENT, CALIBRATION, NORMALIZATION, FILTERING, QUANTITATION, FEATURE_GROUPING, IDENTIFICATION_MAPPING,
      FORMAT_CONVERSION, CONVERSION_MZDATA, CONVERSION_MZML, CONVERSION_MZXML, CONVERSION_DTA, IDENTIFICATION, ION_MOBILITY_BINNING,
      SIZE_OF_PROCESSINGACTION
    };
    // Upper-case names of the actions ("PEAK_PICKING", ...), indexed by action.
    static const char* actionName(ProcessingAction action);
    // Throws ElementNotFound for an unknown name.
    static ProcessingAction actionFromName(std::string_view name);

    const Software& getSoftware() const { return software_; }
    Software& getSoftware() { return software_; }
    void setSoftware(const Software& software) { software_ = software; }
    const std::set<ProcessingAction>& getProcessingActions() const { return actions_; }
    std::set<ProcessingAction>& getProcessingActions() { return actions_; }
    void setProcessingActions(const std::set<ProcessingAction>& actions) { actions_ = actions; }
    const DateTime& getCompletionTime() const { return completion_time_; }
    void setCompletionTime(const DateTime& time) { completion_time_ = time; }

    bool operator==(const DataProcessing& other) const
    {
      return MetaInfoInterface::operator==(other) && software_ == other.software_ && actions_ == other.actions_ &&
             completion_time_ == other.completion_time_;
    }

  private:
    Software software_;
    std::set<ProcessingAction> actions_;
    DateTime completion_time_;
  };
} // namespace Zelvor
