// The peak-group picking and scoring settings, each declared once: key, default, restriction and
// help text. The core scoring tree, the DIA workflow's scoring section, the calibration's scoring
// and the settings structs (PeakGroupPicker::Settings, ScoreSettings) are all built from it.
#pragma once

#include <zelvor/base/Param.h>

#include <optional>
#include <string>
#include <vector>

namespace Zelvor
{
  struct ScoringDefault
  {
    // Where the workflow's scoring section takes the key from.
    enum class InSection
    {
      Shown,            // as declared
      Auto,             // shown as "auto": the run turns it on exactly when `follows` holds
      SetFromExtraction // not shown: the run sets it from an extraction option of the same name
    };

    std::string key;
    ParamValue value;
    std::string description;
    std::vector<std::string> valid_strings; // empty: any value
    std::optional<double> minimum;          // an integer minimum for an integer value
    bool advanced = false;
    InSection in_section = InSection::Shown;
    std::string follows; // with InSection::Auto: what the "auto" value follows
  };

  // Every scoring setting, in the order the trees list them.
  const std::vector<ScoringDefault>& scoringDefaultTable();

  // The whole scoring tree with the declared defaults: what MRMFeatureFinderScoring holds and
  // what the settings structs are built from.
  Param scoringDefaults();

  // The DIA workflow's "TargetedDataExtraction:Scoring" section: the keys the run does not set
  // itself, with "auto" where a score follows the extraction it needs.
  Param scoringSectionDefaults();
} // namespace Zelvor
