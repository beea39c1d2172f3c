// Quick raw-data evidence per target precursor of a DIA transition list: without RT
// calibration, the precursor's most intense library fragments are extracted over the whole run
// from the isolation window that holds it; a precursor is supported when enough fragments show
// signal together in consecutive spectra and, when the run has an MS1 map, its precursor m/z
// shows signal near that apex. Decoys are not screened. For diaPASEF data the observed ion
// mobility at the apexes is compared with the library's, giving a scale factor (optionally per
// charge) that brings the library's values onto the run's scale.
//
// Parameters (getDefaults()):
//   enabled                  whether a workflow applies the screen; filter() screens regardless
//   min_supported_precursors fewest supported targets a caller should accept (read by the caller)
//   top_fragments            most intense library fragments used per precursor
//   min_fragments            fragments that must show signal in one spectrum (capped at the count used)
//   min_consecutive_spectra  consecutive spectra of the window in which they must do so
//   min_intensity            intensity a fragment needs in a spectrum to count as signal (above)
//   require_ms1              with an MS1 map, require precursor signal within ms1_rt_tolerance of the apex
//   ms1_rt_tolerance         seconds
//   estimate_im_transform    estimate the ion-mobility scale factor on diaPASEF data
#pragma once

#include <zelvor/analysis/dia/extraction/ChromExtractParams.h>
#include <zelvor/kernel/GlimraLibraryIDNormalizer.h>
#include <zelvor/kernel/LightTargetedExperiment.h>
#include <zelvor/analysis/dia/runs/SwathMap.h>
#include <zelvor/base/DefaultParamHandler.h>
#include <zelvor/base/ProgressLogger.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace Zelvor
{
  class PrecursorEvidenceScreen : public DefaultParamHandler, public ProgressLogger
  {
  public:
    struct Evidence
    {
      std::string compound_id;
      bool supported = false;
      int window = -1;            // map index the precursor was extracted from; -1 when none holds it
      int fragments_used = 0;
      int best_fragment_count = 0; // most fragments with signal in one spectrum
      int best_run = 0;            // longest run of consecutive qualifying spectra
      double apex_rt = -1.0;
      bool ms1_signal = false;
      double observed_im = -1.0;   // at the apex; -1 without ion-mobility data
    };

    struct Result
    {
      std::vector<Glimra::LightCompound> supported; // target compounds, in list order
      std::vector<Evidence> evidence;               // one per screened target, in list order
      std::size_t screened = 0;
      double im_scale = 1.0;                        // library ion mobility x factor = the run's
      bool im_scale_times_charge = false;           // the factor is im_scale x precursor charge
    };

    // The decoys a screened list keeps: none, all, or those whose target is kept.
    enum class DecoyHandling
    {
      REMOVE,
      KEEP_ALL,
      KEEP_MATCHING
    };

    PrecursorEvidenceScreen();

    // Screens every target compound of `list` in the run given by `maps`. `ms2` gives the
    // fragment window (m/z, ion mobility, min_upper_edge_dist), `ms1` the precursor window; RT
    // windows are not used (the whole run is searched). threads < 1: the thread budget.
    Result filter(const std::vector<Glimra::SwathMap>& maps, const Glimra::LightTargetedExperiment& list,
                  const ChromExtractParams& ms1, const ChromExtractParams& ms2, bool pasef, int threads) const;

    // The supported target compounds of `list` with their transitions and proteins.
    static Glimra::LightTargetedExperiment supportedSubset(const Glimra::LightTargetedExperiment& list,
                                                           const Result& result);

    // An identifier of a decoy: it starts with `decoy_prefix` (when one is given), "DECOY", "Decoy" or "decoy".
    static bool isDecoyId(const std::string& id, const std::string& decoy_prefix);

    // The targets of `list` in `kept` and the decoys `decoys` asks for (a decoy's target is found through
    // `mapping` and `decoy_prefix`), with their proteins; ion mobilities multiplied by `scale` (times the
    // precursor charge with `times_charge`).
    static Glimra::LightTargetedExperiment keptSubset(const Glimra::LightTargetedExperiment& list,
                                                      const std::unordered_set<std::string>& kept, DecoyHandling decoys,
                                                      const std::string& decoy_prefix, double scale, bool times_charge,
                                                      const GlimraLibraryIDNormalizer::SourceIDMapping& mapping);

    // Scale factor from (library, observed, charge) ion mobilities: identity when fewer than
    // five pairs or the median ratio is within 5% of 1; a per-charge factor when the charges
    // differ and the ratio divided by the charge spreads less than half as much as the ratio.
    static void estimateImTransform(const std::vector<double>& library, const std::vector<double>& observed,
                                    const std::vector<int>& charges, double& scale, bool& times_charge);

    // The most trace points (a spectrum of a window times a fragment) one window's extraction holds
    // at once: a window's targets are extracted in parts within it (at least one target a part).
    // The evidence does not depend on it; memory does (16 bytes a point, per thread).
    void setTracePointBudget(std::size_t points) { trace_points_ = points; }

  private:
    std::size_t trace_points_ = std::size_t{1} << 22;
  };
} // namespace Zelvor
