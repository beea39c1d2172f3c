// Settings of the reporter quantification (isotope correction, normalisation) and the isotope
// correction of one spectrum's reporter intensities.
#pragma once

#include <zelvor/base/DefaultParamHandler.h>

#include <vector>

namespace Zelvor
{
  class IsobaricQuantitationMethod;

  class IsobaricQuantifier : public DefaultParamHandler
  {
  public:
    explicit IsobaricQuantifier(const IsobaricQuantitationMethod* method);

    // The intensities with the kit's isotope impurities removed: the non-negative least-squares
    // solution of (correction matrix) x = extracted. Returns the input when correction is off.
    std::vector<double> correct(const std::vector<double>& extracted) const;

  private:
    const IsobaricQuantitationMethod* method_;
  };
} // namespace Zelvor
