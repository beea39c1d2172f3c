// The rescoring stage of a DIA workflow: the working file's peak groups (and, for peptidoform
// inference, their transitions) rescored in place by the semi-supervised learner, level after
// level, before inference and export.
#pragma once

#include <zelvor/analysis/dia/rescoring/ResultRescorer.h>
#include <zelvor/base/Param.h>

#include <string>
#include <vector>

namespace Zelvor
{
  struct RescoringStageSettings
  {
    std::vector<ResultRescorer::Level> levels; // in order
    Param rescorer; // the learner's settings (ResultRescorer's keys; others are ignored)
  };

  // The levels of `names` in order of first occurrence, ms1ms2 when none is given; the
  // transition level appended when peptidoform inference needs it (logged). InvalidValue for an
  // unknown name.
  std::vector<ResultRescorer::Level> rescoringLevels(const std::vector<std::string>& names, bool peptidoform_inference);

  class RescoringStage
  {
  public:
    // Rescores the working file (GRZ or GRZPQ) in place at every level of `settings`, with
    // commits that do not wait for the disc (a new run makes the working file anew).
    static void run(const std::string& working_file, const RescoringStageSettings& settings);
  };
} // namespace Zelvor
