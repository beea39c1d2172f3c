// Temporary stand-in until the system family lands.
#pragma once

#include <zelvor/kernel/MetaInfoInterface.h>

#include <set>
#include <string>

namespace Zelvor
{
  class Software : public MetaInfoInterface
  {
  public:
    const std::string& getName() const { return name_; }
    void setName(const std::string& n) { name_ = n; }
    const std::string& getVersion() const { return version_; }
    void setVersion(const std::string& v) { version_ = v; }
    // The defaulted comparison also compares the inherited meta information, not only name and
    // version.
    bool operator==(const Software& o) const = default;

  private:
    std::string name_, version_;
  };

  class DataProcessing : public MetaInfoInterface
  {
  public:
    // SIZE_OF_PROCESSINGACTION comes last, so its value equals the count of the actions before it;
    // new actions must go before it.
    enum ProcessingAction { DATA_PROCESSING, CHARGE_DECONVOLUTION, DEISOTOPING, SMOOTHING, CHARGE_CALCULATION, PRECURSOR_RECALCULATION,
      BASELINE_REDUCTION, PEAK_PICKING, ALIGNMENT, CALIBRATION, NORMALIZATION, FILTERING, QUANTITATION, FEATURE_GROUPING,
      IDENTIFICATION_MAPPING, FORMAT_CONVERSION, CONVERSION_MZDATA, CONVERSION_MZML, CONVERSION_MZXML, CONVERSION_DTA,
      IDENTIFICATION, ION_MOBILITY_BINNING, SIZE_OF_PROCESSINGACTION };
    const Software& getSoftware() const { return software_; }
    Software& getSoftware() { return software_; }
    void setSoftware(const Software& s) { software_ = s; }
    const std::set<ProcessingAction>& getProcessingActions() const { return actions_; }
    void setProcessingActions(const std::set<ProcessingAction>& a) { actions_ = a; }
    const std::string& getCompletionTime() const { return time_; }
    void setCompletionTime(const std::string& t) { time_ = t; }
    bool operator==(const DataProcessing& o) const = default;

  private:
    Software software_;
    // A set keeps each action at most once, ordered by enum value.
    std::set<ProcessingAction> actions_;
    // The completion time is stored as text exactly as given, without parsing.
    std::string time_;
  };
} // namespace Zelvor
