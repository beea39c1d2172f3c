// How one DIA run uses ion mobility: whether it is extracted as diaPASEF, which extraction
// windows are set automatically (and floored again after calibration), and whether ion-mobility
// scores are computed. The settings come from the command line; the detection of diaPASEF
// windows from the run's maps.
#pragma once

#include <zelvor/analysis/dia/extraction/ChromExtractParams.h>

#include <string>

namespace Glimra
{
  class LightTargetedExperiment;
}

namespace Zelvor
{
  class Param;

  class IonMobilityRunPolicy
  {
  public:
    // Full width (1/K0) of an ion-mobility window set automatically for diaPASEF data, and the
    // floor such a window is raised back to after calibration.
    static constexpr double PASEF_IM_WINDOW = 0.06;

    struct Switches
    {
      bool disabled = false;          // ion_mobility_mode disabled
      bool pasef = false;             // pasef given
      bool no_im_windowing = false;   // disable_features no_IM_windowing (or disabled)
      bool no_im_calibration = false; // disable_features no_IM_calibration (or disabled)
      bool use_ms1_im = false;        // use_ms1_ion_mobility
    };

    // The choice for one run: the extraction windows of `ms2`, `ms1` and `irt` and the scoring
    // switches ("use_ms1_ion_mobility", "Scores:use_ion_mobility_scores", "auto" resolved) are
    // updated by apply().
    struct RunChoice
    {
      bool pasef = false;
      bool use_ms1_im = false;
      bool auto_ms2_window = false, auto_irt_window = false, auto_ms1_window = false;
    };

    // `pasef_windows_detected`: the run's SWATH maps carry diaPASEF ion-mobility windows.
    static RunChoice apply(const Switches& switches, bool pasef_windows_detected, ChromExtractParams& ms2,
                           ChromExtractParams& ms1, ChromExtractParams& irt, Param& scoring);

    // diaPASEF extraction needs the precursor ion mobility of every transition: IncompatibleInput
    // counting those without one and naming the first with its precursor; `option_without_mobility`,
    // when given, is named as the way to extract without ion mobility.
    static void requireLibraryIonMobility(const Glimra::LightTargetedExperiment& library,
                                          const std::string& option_without_mobility = "");

    // Windows that apply() set automatically are raised back to PASEF_IM_WINDOW when calibration
    // narrowed them below it.
    static void applyFloors(const RunChoice& choice, ChromExtractParams& ms2, ChromExtractParams& ms1,
                            ChromExtractParams& irt);
  };
} // namespace Zelvor
