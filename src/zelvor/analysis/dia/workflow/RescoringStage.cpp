/*
 * Turns the configured level names into the order of rescoring, then runs the learner over the
 * working file once for each level, in that order.
 */
#include <zelvor/analysis/dia/workflow/RescoringStage.h>

#include <zelvor/base/LogStream.h>

#include <algorithm>

namespace Zelvor
{
  std::vector<ResultRescorer::Level> rescoringLevels(const std::vector<std::string>& names, bool peptidoform_inference)
  {
    // An empty name list gives MS1MS2 alone. With peptidoform inference, it becomes {MS1MS2,
    // TRANSITION}.
    std::vector<ResultRescorer::Level> levels =
      names.empty() ? std::vector<ResultRescorer::Level>{ResultRescorer::MS1MS2} : ResultRescorer::levelsOfNames(names);
    // TRANSITION is appended at the end only when it is absent, so a transition level that was
    // named explicitly keeps its place.
    if (peptidoform_inference && std::find(levels.begin(), levels.end(), ResultRescorer::TRANSITION) == levels.end())
    {
      getThreadLocalLogInfo() << "Peptidoform inference requested: appending transition-level rescoring." << std::endl;
      levels.push_back(ResultRescorer::TRANSITION);
    }
    return levels;
  }

  void RescoringStage::run(const std::string& working_file, const RescoringStageSettings& settings)
  {
    ResultRescorer scorer;
    scorer.setUnsyncedCommits(true); // the working file, like its feature rows
    // Only the keys that ResultRescorer has defaults for are kept from the settings.
    scorer.setParameters(settings.rescorer.copySubset(scorer.getDefaults()));
    for (const ResultRescorer::Level level : settings.levels) scorer.score(working_file, level, "");
  }
} // namespace Zelvor
