/*
 * Implements the ResultRescorer tool. It registers the input and output paths, a list of scoring
 * levels and the scorer's whole default parameter set. main_ passes the user's values for those
 * parameters to the scorer and rescores the input at each requested level in order. It then logs
 * one summary per level. The output may be the input itself.
 */
#include "DRUVResultRescorer.h"

#include <zelvor_cli/GlimraResultHelpers.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/LogStream.h>

#include <algorithm>

namespace Zelvor
{
  DRUVResultRescorer::DRUVResultRescorer()
    : DRUVBase("ResultRescorer", "Rescore Glimra GRZ / GRZPQ results with in-process Percolator.", {}, true)
  {
  }

  DRUVResultRescorer::~DRUVResultRescorer() = default;

  void DRUVResultRescorer::registerToolOptions_()
  {
    registerInputFile_("in", "<file>", "",
                       "Input Glimra result file (.grz) or GRZPQ parquet archive/directory (.grzpq).", true);
    setValidFormats_("in", {"grz", "grzpq"}, true);
    registerOutputFile_("out", "<file>", "", "Optional output path. If empty, the input is updated in place.", false);
    setValidFormats_("out", {"grz", "grzpq"}, true);
    allowOutputOverInput_("out", "in");
    registerStringList_("level", "<levels>", {"ms1ms2"},
                        "One or more scoring levels to run sequentially. Use 'ms2 transition' or 'ms1ms2 transition' "
                        "to derive peak-group and transition scores from an unscored input.",
                        false);
    setValidStrings_("level", rescoreLevelNames());
    // Registering the scorer's defaults as tool options lets main_ copy back exactly that
    // parameter subset later.
    registerFullParam_(scorer_.getDefaults());
  }

  DRUVBase::ExitCodes DRUVResultRescorer::main_(int, const char**)
  {
    const std::string in = getStringOption_("in");
    const std::string out = getStringOption_("out");
    const std::vector<ResultRescorer::Level> levels = ResultRescorer::levelsOfNames(getStringList_("level"));

    // Only the parameters named in the scorer's defaults are handed to the scorer, not the tool's
    // own in, out and level options.
    scorer_.setParameters(getParam_().copySubset(scorer_.getDefaults()));

    const std::vector<ResultRescorer::ScoreSummary> summaries = scorer_.score(in, levels, out);
    // Summaries are indexed by level position, so score must return one summary per requested
    // level, in the same order.
    for (std::size_t i = 0; i < levels.size(); ++i)
    {
      const ResultRescorer::ScoreSummary& summary = summaries[i];
      getThreadLocalLogInfo() << "Level '" << ResultRescorer::names_of_level[levels[i]] << "': rescored "
                              << summary.rows << " rows (" << summary.targets << " target, " << summary.decoys
                              << " decoy) across " << summary.features << " features." << std::endl;
    }
    getThreadLocalLogInfo() << "Glimra Percolator rescoring finished successfully." << std::endl;
    return SUCCESS;
  }
} // namespace Zelvor
