/*
 * Resolves how one run uses ion mobility from the command-line switches and detected diaPASEF
 * windows, writing the chosen extraction windows into the MS2, MS1 and iRT ChromExtractParams and
 * the ion-mobility switches into the scoring Param. apply() runs first and returns a RunChoice
 * recording which windows it filled in automatically. applyFloors() later takes that same choice
 * and raises only those windows back to PASEF_IM_WINDOW after calibration.
 * requireLibraryIonMobility() checks a library on its own and throws when any transition lacks a
 * precursor ion mobility.
 */
#include <zelvor/analysis/dia/extraction/IonMobilityRunPolicy.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/Param.h>
#include <zelvor/kernel/LightTargetedExperiment.h>

#include <algorithm>
#include <cmath>

namespace Zelvor
{
  namespace
  {
    // Sets all three windows negative and forces both scoring switches to false. The log notes an
    // override only when the ion-mobility score switch held something other than "false", but the
    // value is written either way.
    void disableIonMobility(ChromExtractParams& ms2, ChromExtractParams& ms1, ChromExtractParams& irt, Param& scoring)
    {
      auto& info = getThreadLocalLogInfo();
      info << "TargetedDataExtraction:ion_mobility_mode=disabled: disabling ion mobility extraction, calibration, and "
              "scoring for this run."
           << std::endl;
      ms2.im_extraction_window = ms1.im_extraction_window = irt.im_extraction_window = -1.0;
      scoring.setValue("use_ms1_ion_mobility", "false", "");
      if (scoring.getValue("Scores:use_ion_mobility_scores").toString(true) != "false")
      {
        info << "Overriding TargetedDataExtraction:Scoring:Scores:use_ion_mobility_scores to false because ion "
                "mobility mode is disabled."
             << std::endl;
      }
      scoring.setValue("Scores:use_ion_mobility_scores", "false", "");
    }

    // Sets a negative window to the diaPASEF default; true when it did.
    bool autoWindow(double& window, const char* level, const char* option)
    {
      // A window already set, zero included, is left as given; only a negative one is replaced,
      // e.g. -1 becomes 0.06.
      if (window >= 0) return false;
      window = IonMobilityRunPolicy::PASEF_IM_WINDOW;
      getThreadLocalLogInfo() << "Auto-applying " << level << " ion mobility extraction window of "
                              << IonMobilityRunPolicy::PASEF_IM_WINDOW
                              << " 1/K0 for detected PASEF data because TargetedDataExtraction:" << option
                              << " remained negative." << std::endl;
      return true;
    }
  } // namespace

  IonMobilityRunPolicy::RunChoice IonMobilityRunPolicy::apply(const Switches& switches, bool pasef_windows_detected,
                                                              ChromExtractParams& ms2, ChromExtractParams& ms1,
                                                              ChromExtractParams& irt, Param& scoring)
  {
    RunChoice choice;
    // Returns a default RunChoice: pasef and every auto flag false, so a later applyFloors() with
    // it changes nothing.
    if (switches.disabled)
    {
      disableIonMobility(ms2, ms1, irt, scoring);
      return choice;
    }
    auto& info = getThreadLocalLogInfo();
    choice.pasef = switches.pasef;
    // no_im_windowing also turns off MS1 ion-mobility use, whatever use_ms1_im says.
    choice.use_ms1_im = switches.use_ms1_im && !switches.no_im_windowing;
    if (!choice.pasef && pasef_windows_detected)
    {
      info << "Auto-detected ion mobility (PASEF) data from SWATH windows. Enabling PASEF mode automatically."
           << std::endl;
      choice.pasef = true;
    }
    // Checked after auto-detection, so no_im_windowing overrides both the pasef switch and
    // detected diaPASEF windows.
    if (switches.no_im_windowing && choice.pasef)
    {
      info << "Debugging: no_IM_windowing active -- forcing pasef = false (disabling ion mobility window matching)."
           << std::endl;
      choice.pasef = false;
    }
    scoring.setValue("use_ms1_ion_mobility", choice.use_ms1_im ? "true" : "false", "");
    if (choice.pasef)
    {
      // The MS2 window is always considered; the iRT window only when ion-mobility calibration is
      // on, the MS1 window only when precursor traces use ion mobility. The returned flags record
      // which ones were filled, for applyFloors().
      choice.auto_ms2_window = autoWindow(ms2.im_extraction_window, "MS2", "ion_mobility_window");
      if (!switches.no_im_calibration) choice.auto_irt_window = autoWindow(irt.im_extraction_window, "iRT", "irt_im_extraction_window");
      if (choice.use_ms1_im) choice.auto_ms1_window = autoWindow(ms1.im_extraction_window, "MS1", "im_extraction_window_ms1");
    }
    // Only "auto" follows the final pasef choice; an explicit true or false is kept.
    if (scoring.getValue("Scores:use_ion_mobility_scores").toString(true) == "auto")
    {
      scoring.setValue("Scores:use_ion_mobility_scores", choice.pasef ? "true" : "false", "");
    }
    return choice;
  }

  void IonMobilityRunPolicy::requireLibraryIonMobility(const Glimra::LightTargetedExperiment& library,
                                                        const std::string& option_without_mobility)
  {
    // A negative precursor_im means none was given, the same convention IonMobilityCorrection
    // leaves untouched.
    const auto lacking = [](const Glimra::LightTransition& t) { return t.precursor_im < 0; };
    const auto first = std::find_if(library.transitions.begin(), library.transitions.end(), lacking);
    if (first == library.transitions.end()) return;
    // Counting from the first lacking transition suffices, since none before it lack one.
    const auto count = std::count_if(first, library.transitions.end(), lacking);
    // The precursor by its sequence and charge: the list's identifiers may be canonical numbers.
    std::string precursor = first->peptide_ref;
    // Names the first lacking transition's compound as name/charge, e.g. "PEPTIDE/2", preferring
    // full_peptide_name over sequence. With no matching compound, or both names empty, the message
    // falls back to peptide_ref.
    for (const auto& c : library.compounds)
    {
      if (c.id != first->peptide_ref) continue;
      const std::string& name = c.full_peptide_name.empty() ? c.sequence : c.full_peptide_name;
      if (!name.empty()) precursor = name + "/" + std::to_string(c.charge);
      break;
    }
    throw Exception::IncompatibleInput(
      __FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
      std::to_string(count) + " of the library's " + std::to_string(library.transitions.size()) +
        " transitions have no precursor ion mobility (the first: transition " + first->transition_name +
        " of precursor " + precursor + "), which diaPASEF extraction needs for every transition: use a library "
        "with precursor ion mobilities" +
        (option_without_mobility.empty() ? std::string()
                                         : ", or extract without them (" + option_without_mobility + ")"));
  }

  void IonMobilityRunPolicy::applyFloors(const RunChoice& choice, ChromExtractParams& ms2, ChromExtractParams& ms1,
                                         ChromExtractParams& irt)
  {
    // Only windows apply() set automatically are floored. A non-finite window or one below 0.06,
    // e.g. 0.04, becomes 0.06; a window the user set keeps whatever calibration gave it.
    const auto floorWindow = [](bool automatic, double& window, const char* label) {
      if (automatic && (!std::isfinite(window) || window < PASEF_IM_WINDOW))
      {
        getThreadLocalLogInfo() << "[Estimated] " << label << " window floor applied post-calibration: clamped window from "
                                << window << " to " << PASEF_IM_WINDOW
                                << " 1/K0 because SweepPipeline auto-configured the PASEF extraction window for this run."
                                << std::endl;
        window = PASEF_IM_WINDOW;
      }
    };
    floorWindow(choice.auto_ms2_window, ms2.im_extraction_window, "MS2 ion mobility (1/k0)");
    floorWindow(choice.auto_irt_window, irt.im_extraction_window, "iRT ion mobility (1/k0)");
    floorWindow(choice.auto_ms1_window, ms1.im_extraction_window, "MS1 ion mobility (1/k0)");
  }
} // namespace Zelvor
