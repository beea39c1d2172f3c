// A precursor of a spectrum (or the precursor/product of a chromatogram): selected ion,
// isolation window, activation and ion mobility. CV terms without a member are meta values
// named after the term.
#pragma once

#include <zelvor/kernel/IMTypes.h>
#include <zelvor/kernel/MetaInfoInterface.h>

#include <set>
#include <string>

namespace Zelvor
{
  class Precursor : public MetaInfoInterface
  {
  public:
    // Dissociation methods, stored as their CV accessions (e.g. "MS:1000133" CID, "MS:1000422" HCD).
    const std::set<std::string>& getActivationMethods() const { return activation_methods_; }
    std::set<std::string>& getActivationMethods() { return activation_methods_; }
    void setActivationMethods(const std::set<std::string>& methods) { activation_methods_ = methods; }

    double getMZ() const { return mz_; }
    void setMZ(double mz) { mz_ = mz; }
    int getCharge() const { return charge_; }
    void setCharge(int charge) { charge_ = charge; }
    double getIntensity() const { return intensity_; }
    void setIntensity(double intensity) { intensity_ = intensity; }

    // Isolation window: target and offsets below and above it (m/z).
    double getIsolationWindowTarget() const { return isolation_target_; }
    void setIsolationWindowTarget(double mz) { isolation_target_ = mz; }
    double getIsolationWindowLowerOffset() const { return lower_offset_; }
    void setIsolationWindowLowerOffset(double offset) { lower_offset_ = offset; }
    double getIsolationWindowUpperOffset() const { return upper_offset_; }
    void setIsolationWindowUpperOffset(double offset) { upper_offset_ = offset; }

    // Collision energy in eV; negative when unknown.
    double getActivationEnergy() const { return activation_energy_; }
    void setActivationEnergy(double energy) { activation_energy_ = energy; }

    // Ion mobility of the selected ion (-1 when unknown) and the window in ion mobility.
    double getDriftTime() const { return drift_time_; }
    void setDriftTime(double drift_time) { drift_time_ = drift_time; }
    DriftTimeUnit getDriftTimeUnit() const { return drift_time_unit_; }
    void setDriftTimeUnit(DriftTimeUnit unit) { drift_time_unit_ = unit; }
    double getDriftTimeWindowLowerOffset() const { return drift_lower_offset_; }
    void setDriftTimeWindowLowerOffset(double offset) { drift_lower_offset_ = offset; }
    double getDriftTimeWindowUpperOffset() const { return drift_upper_offset_; }
    void setDriftTimeWindowUpperOffset(double offset) { drift_upper_offset_ = offset; }

    // Native id of the spectrum the precursor was selected from (mzML spectrumRef); empty when unknown.
    const std::string& getSpectrumRef() const { return spectrum_ref_; }
    void setSpectrumRef(const std::string& ref) { spectrum_ref_ = ref; }

    bool operator==(const Precursor& other) const = default;

  private:
    double mz_ = 0.0;
    int charge_ = 0;
    double intensity_ = 0.0;
    double isolation_target_ = 0.0;
    double lower_offset_ = 0.0;
    double upper_offset_ = 0.0;
    double activation_energy_ = -1.0;
    std::set<std::string> activation_methods_;
    double drift_time_ = -1.0;
    DriftTimeUnit drift_time_unit_ = DriftTimeUnit::NONE;
    double drift_lower_offset_ = 0.0;
    double drift_upper_offset_ = 0.0;
    std::string spectrum_ref_;
  };

  // A product of a chromatogram transition or a spectrum: isolation window around an m/z.
  class Product : public MetaInfoInterface
  {
  public:
    double getMZ() const { return mz_; }
    void setMZ(double mz) { mz_ = mz; }
    double getIsolationWindowLowerOffset() const { return lower_offset_; }
    void setIsolationWindowLowerOffset(double offset) { lower_offset_ = offset; }
    double getIsolationWindowUpperOffset() const { return upper_offset_; }
    void setIsolationWindowUpperOffset(double offset) { upper_offset_ = offset; }
    bool operator==(const Product& other) const = default;

  private:
    double mz_ = 0.0;
    double lower_offset_ = 0.0;
    double upper_offset_ = 0.0;
  };
} // namespace Zelvor
