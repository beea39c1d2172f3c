// m/z and ion-mobility correction of the SWATH maps of a run from the calibrant peptides'
// observed fragment positions.
#pragma once

#include <zelvor/base/DefaultParamHandler.h>

#include <string>

namespace Zelvor
{
  // The settings of a run's m/z and ion-mobility correction, as read from the section's tree.
  struct MassCorrectionSettings
  {
    std::string mz_function, im_function; // mz_correction_function, im_correction_function
    bool ms1_im_calibration = false;
    std::string debug_mz_file, debug_im_file; // the calibrants' pairs; empty: not written

    // From a tree of SwathMapMassCorrection's keys; ElementNotFound for a key it lacks.
    static MassCorrectionSettings fromParam(const Param& section);
  };

  class SwathMapMassCorrection : public DefaultParamHandler
  {
  public:
    SwathMapMassCorrection();
  };
} // namespace Zelvor
