// Common part of features and consensus features: position, intensity, charge, quality and identifications.
#pragma once

#include <zelvor/kernel/PeptideIdentification.h>
#include <zelvor/kernel/UniqueIdInterface.h>
#include <zelvor/kernel/MetaInfoInterface.h>

namespace Zelvor
{
  // Every field starts at zero and the identification list starts empty.
  class BaseFeature : public MetaInfoInterface, public UniqueIdInterface
  {
  public:
    double getRT() const { return rt_; }
    void setRT(double rt) { rt_ = rt; }
    double getMZ() const { return mz_; }
    void setMZ(double mz) { mz_ = mz; }
    double getIntensity() const { return intensity_; }
    void setIntensity(double i) { intensity_ = i; }
    int getCharge() const { return charge_; }
    void setCharge(int c) { charge_ = c; }
    double getQuality() const { return quality_; }
    void setQuality(double q) { quality_ = q; }
    // Full width at half maximum in RT (0 when unknown).
    double getWidth() const { return width_; }
    void setWidth(double w) { width_ = w; }

    const PeptideIdentificationList& getPeptideIdentifications() const { return ids_; }
    // This non-const overload lets callers sort or extend the identifications in place, as the
    // consensus map's sorting and column appending do.
    PeptideIdentificationList& getPeptideIdentifications() { return ids_; }
    void setPeptideIdentifications(const PeptideIdentificationList& ids) { ids_ = ids; }

    // The defaulted equality compares the two base classes first, then every field in declaration
    // order, including the whole identification list.
    bool operator==(const BaseFeature& other) const = default;

  private:
    double rt_ = 0.0;
    double mz_ = 0.0;
    double intensity_ = 0.0;
    int charge_ = 0;
    double quality_ = 0.0;
    double width_ = 0.0;
    PeptideIdentificationList ids_;
  };
} // namespace Zelvor
