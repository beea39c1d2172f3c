// Rescoring of a GRZ result file or GRZPQ archive: semi-supervised learning on the feature scores of one level,
// then target-decoy statistics (pi0, p-values, q-values, PEPs) written in place. Rescoring the peak
// groups of a GRZ file also rebuilds its across-run alignment (AcrossRunAlignment).
#pragma once

#include <zelvor/base/DefaultParamHandler.h>
#include <zelvor/format/grz/GRZFile.h>

#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace Zelvor
{
  class GRZParquetFile;

  class ResultRescorer : public DefaultParamHandler
  {
  public:
    // Levels: MS1 scores, MS2 scores, MS1 and MS2 scores together, transition scores.
    enum Level
    {
      MS1 = 0,
      MS2 = 1,
      MS1MS2 = 2,
      TRANSITION = 3
    };
    static const std::array<std::string, 4> names_of_level;
    // The level of a name of names_of_level; InvalidValue for any other text.
    static Level levelOfName(const std::string& name);
    // The levels of the names in order of first occurrence; InvalidValue for an unknown name or none.
    static std::vector<Level> levelsOfNames(const std::vector<std::string>& names);

    struct ScoreSummary
    {
      std::size_t rows = 0;     // rows scored (peak groups, or peak-group transitions)
      std::size_t targets = 0;  // target rows
      std::size_t decoys = 0;   // decoy rows
      std::size_t features = 0; // distinct peak groups
    };

    ResultRescorer();

    // Rescores `input` at one level. With `output` empty (or naming the same file as `input`) the
    // input is rewritten in place; otherwise `output` (and its side files) is replaced by a copy
    // of the input first, which is rescored, and the input is left untouched. Scores of the level
    // are replaced in one transaction. A GRZPQ archive (a "….grzpq" directory) is rescored the
    // same way and committed; its output must be an archive as well.
    ScoreSummary score(const std::string& input, Level level, const std::string& output) const;

    // Rescores `input` at each level in order, all or nothing: the levels are scored on a copy (a
    // GRZ file beside the destination, an archive's working database), which replaces the
    // destination (`output`, or `input` itself when `output` is empty or names it) only when every
    // level succeeded. After a failure the destination is as it was (the input unchanged, no
    // output). Faults of the input name it. A summary per level.
    std::vector<ScoreSummary> score(const std::string& input, const std::vector<Level>& levels,
                                    const std::string& output) const;

    // Commits to a GRZ file that do not wait for the disc: for a working file that a new run makes anew.
    void setUnsyncedCommits(bool unsynced) { unsynced_commits_ = unsynced; }

  private:
    // The checks of input, output and level shared by both forms; true for a GRZPQ archive.
    bool checkRequest_(const std::string& input, Level level, const std::string& output) const;
    ScoreSummary scoreGRZ_(const std::string& working, const std::string& named, Level level) const;
    // Scores the level in the archive's pending state (the caller commits it).
    ScoreSummary scoreArchive_(GRZParquetFile& archive, Level level) const;
    std::pair<std::vector<GRZScoreRow>, ScoreSummary> rescoreTable_(const GRZScoreTable& table,
                                                                    const std::string& target, Level level) const;

    bool unsynced_commits_ = false;
  };
} // namespace Zelvor
