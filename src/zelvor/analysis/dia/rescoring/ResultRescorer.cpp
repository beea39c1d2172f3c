/*
 * Rescores the score table of a GRZ SQLite file or a GRZPQ archive at one or more levels and
 * writes the new scores back. For each level, rescoreTable_ trains the semi-supervised learner on
 * the table's VAR_ columns and, when the RT deviation score is on, may retrain with a column of
 * deviation from the run's RT trend. It then ranks rows within their group and estimates p-values,
 * q-values and PEPs from the rank-1 targets and decoys. score() validates the request and picks
 * the archive or the SQLite path, and the multi-level overload writes every level into one open
 * file before committing once.
 */
#include <zelvor/analysis/dia/rescoring/ResultRescorer.h>

#include <zelvor/analysis/dia/rescoring/AcrossRunAlignment.h>
#include <zelvor/analysis/dia/rescoring/ErrorEstimation.h>
#include <zelvor/analysis/dia/rescoring/RtTrendDeviation.h>
#include <zelvor/analysis/dia/rescoring/SemiSupervisedLearner.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/FileIdentity.h>
#include <zelvor/format/grz/GRZFile.h>
#include <zelvor/format/grzpq/GRZParquetFile.h>
#include <zelvor/format/grzpq/GRZParquetTables.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>
#include <zelvor/format/sqlite/SqliteFileCopy.h>
#include <zelvor/format/sqlite/SqliteFileUpdate.h>
#include <zelvor/base/ParamFlag.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

namespace Zelvor
{
  // The position of each name is the Level value that levelOfName returns, and error messages
  // index this array by level, so the order must match the Level enumerators.
  const std::array<std::string, 4> ResultRescorer::names_of_level = {"ms1", "ms2", "ms1ms2", "transition"};

  // Exact, case-sensitive match: "ms1ms2" is at index 2, so it yields Level 2. Any other string
  // throws InvalidValue.
  ResultRescorer::Level ResultRescorer::levelOfName(const std::string& name)
  {
    for (std::size_t i = 0; i < names_of_level.size(); ++i)
    {
      if (names_of_level[i] == name) return static_cast<Level>(i);
    }
    throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "Unsupported Glimra Percolator level.",
                                  name);
  }

  // Duplicates collapse to their first position while request order is kept, so {"ms2", "ms1",
  // "ms2"} gives [MS2, MS1]. An unknown name throws through levelOfName before the emptiness check
  // is reached.
  std::vector<ResultRescorer::Level> ResultRescorer::levelsOfNames(const std::vector<std::string>& names)
  {
    std::vector<Level> levels;
    for (const auto& name : names)
    {
      const Level level = levelOfName(name);
      if (std::find(levels.begin(), levels.end(), level) == levels.end()) levels.push_back(level);
    }
    if (levels.empty())
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "At least one scoring level must be requested.");
    }
    return levels;
  }

  namespace
  {
    // The zipped suffix counts as an archive here so that checkRequest_ sees matching kinds and
    // reaches its dedicated rejection of zipped archives.
    bool isArchive(const std::string& path)
    {
      auto ends = [&](const std::string& suffix) {
        return path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
      };
      return ends(".grzpq") || ends(".grzpq/") || ends(".grzpq.zip");
    }

    bool endsWith(const std::string& text, const std::string& suffix)
    {
      return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
    }

    // Filesystem equivalence is only tried when b exists, and a failure there is reported through
    // `error` rather than thrown. Otherwise the paths match when GRZParquetTables derives the same
    // directory path from both, which covers an output that does not exist yet.
    bool sameArchive(const std::string& a, const std::string& b)
    {
      std::error_code error;
      if (std::filesystem::exists(b) && std::filesystem::equivalent(a, b, error)) return true;
      return GRZParquetTables::directoryPath(a) == GRZParquetTables::directoryPath(b);
    }

    // Where the rescoring of an archive goes: `output`, or the input itself when `output` is empty
    // or names it.
    std::string archiveDestination(const std::string& input, const std::string& output)
    {
      return output.empty() || sameArchive(input, output) ? input : output;
    }

    // Best peak groups of their precursor at most this target-decoy q-value trace a run's RT trend.
    constexpr double RT_TREND_FDR = 0.01;

    // Peak-group rows with the RT deviation score on: the learner weighs the deviation from the
    // run's own RT trend as well.
    bool weighsRtTrend(const GRZScoreTable& table)
    {
      // The trend needs an apex RT for every row; a table without that column, or without the
      // score column, keeps the first-pass scores.
      return table.apex_rt.size() == table.rows() &&
             std::find(table.columns.begin(), table.columns.end(), "VAR_RT_DEVIATION") != table.columns.end();
    }

    // The learner's input with one column more, the RT deviation from the trend of the peak groups
    // that `scores` rank best of their precursor at RT_TREND_FDR (targets and decoys alike), when
    // that trend follows them clearly better than the calibration's model; otherwise none.
    std::optional<SemiSupervisedInput> withRtTrendDeviation(const SemiSupervisedInput& data,
                                                            const GRZScoreTable& table,
                                                            const std::vector<double>& scores)
    {
      // Rank 1 marks the best-scoring row of each group; only those rows compete in the
      // target-decoy q-values.
      const std::vector<int> ranks = SemiSupervisedLearner::ranksInGroup(scores, table.group);
      std::vector<std::size_t> best;
      std::vector<double> best_scores;
      std::vector<bool> best_decoy;
      for (std::size_t r = 0; r < table.rows(); ++r)
      {
        if (ranks[r] != 1) continue;
        best.push_back(r);
        best_scores.push_back(scores[r]);
        best_decoy.push_back(table.decoy[r]);
      }
      // Only targets at q <= RT_TREND_FDR fit the trend; decoys affect it only through the
      // q-values they push up.
      const std::vector<double> q = SemiSupervisedLearner::targetDecoyQvalues(best_scores, best_decoy);
      std::vector<std::size_t> confident;
      for (std::size_t i = 0; i < best.size(); ++i)
        if (!best_decoy[i] && q[i] <= RT_TREND_FDR) confident.push_back(best[i]);

      // Every row gets an entry, so trend_deviation is read below by table row index r, one value
      // per row.
      std::vector<RtTrendDeviation::PeakGroupRt> rts(table.rows());
      for (std::size_t r = 0; r < table.rows(); ++r)
        rts[r] = {table.run_id[r], table.precursor_id[r], table.expected_rt[r], table.apex_rt[r]};
      const std::vector<double> trend_deviation = RtTrendDeviation::deviations(rts, confident);
      // When the trend does not follow the confident peak groups better, the caller keeps the
      // scores of the first pass.
      if (!RtTrendDeviation::followsBetter(rts, confident, trend_deviation)) return std::nullopt;

      // Rows are rebuilt in row-major order with the deviation appended at the end of each row.
      // For example, 2 rows of 3 columns give 8 values, with the deviations at positions 3 and 7.
      // data.rows equals table.rows(), because rescoreTable_ fills data from the same table.
      SemiSupervisedInput extended = data;
      extended.columns = data.columns + 1;
      extended.values.clear();
      extended.values.reserve(data.rows * extended.columns);
      for (std::size_t r = 0; r < data.rows; ++r)
      {
        const auto row = data.values.begin() + static_cast<std::ptrdiff_t>(r * data.columns);
        extended.values.insert(extended.values.end(), row, row + static_cast<std::ptrdiff_t>(data.columns));
        extended.values.push_back(trend_deviation[r]);
      }
      return extended;
    }
  } // namespace

  // The error-estimation defaults come from a default-constructed ErrorEstimationConfig, so the
  // parameters start at the estimator's own defaults. The flags are stored as the strings "true"
  // or "false" and are read back with getFlag.
  ResultRescorer::ResultRescorer() : DefaultParamHandler("ResultRescorer")
  {
    defaults_.setValue("folds", 3, "Cross-validation folds: every peak group is scored by a model trained on the others.",
                       {"advanced"});
    defaults_.setMinInt("folds", 2);
    defaults_.setValue("iterations", 10, "Semi-supervised learning iterations.", {"advanced"});
    defaults_.setMinInt("iterations", 1);
    defaults_.setValue("initial_fdr", 0.15, "Target-decoy FDR of the targets trained on in the first iteration.",
                       {"advanced"});
    defaults_.setMinFloat("initial_fdr", 0.0);
    defaults_.setMaxFloat("initial_fdr", 1.0);
    defaults_.setValue("iteration_fdr", 0.05, "Target-decoy FDR of the targets trained on in later iterations.",
                       {"advanced"});
    defaults_.setMinFloat("iteration_fdr", 0.0);
    defaults_.setMaxFloat("iteration_fdr", 1.0);
    defaults_.setValue("seed", 42, "Seed of the fold assignment.", {"advanced"});
    defaults_.setMinInt("seed", 0);
    const ErrorEstimationConfig error;
    defaults_.setValue("parametric", error.parametric ? "true" : "false",
                       "Normal fit of the decoy scores instead of their empirical distribution.", {"advanced"});
    defaults_.setValidStrings("parametric", {"true", "false"});
    defaults_.setValue("pfdr", error.pfdr ? "true" : "false", "Positive FDR in the q-values.", {"advanced"});
    defaults_.setValidStrings("pfdr", {"true", "false"});
    defaults_.setValue("pi0_lambda", error.pi0_lambda, "Lambda grid of the pi0 estimate.", {"advanced"});
    defaults_.setValue("pi0_method", error.pi0_method, "Method of the pi0 estimate.", {"advanced"});
    defaults_.setValidStrings("pi0_method", {"bootstrap", "smoother"});
    // Called last so that param_ receives every default and bound registered above.
    defaultsToParam_();
  }

  // The range check catches Level values made by casting an arbitrary integer. With an empty
  // output only the input decides the kind, so "a.grz" with output "b.grzpq" throws, while "a.grz"
  // alone passes. The return value tells score() to take the archive path.
  bool ResultRescorer::checkRequest_(const std::string& input, Level level, const std::string& output) const
  {
    if (level < MS1 || level > TRANSITION)
    {
      throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "Unsupported Glimra Percolator level.",
                                    std::to_string(static_cast<int>(level)));
    }
    const bool archive_in = isArchive(input);
    const bool archive_out = !output.empty() && isArchive(output);
    if (!output.empty() && archive_in != archive_out)
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "Input and output must both be GRZ files or both GRZPQ archives.");
    }
    if (endsWith(input, ".grzpq.zip") || endsWith(output, ".grzpq.zip"))
    {
      throw Exception::IncompatibleInput(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                      "Zipped GRZPQ archives (.grzpq.zip) are not supported; unzip the archive first.");
    }
    return archive_in;
  }

  // `working` is the file that is opened and written, while `named` appears only in error
  // messages. The durability of commits follows unsynced_commits_.
  ResultRescorer::ScoreSummary ResultRescorer::scoreGRZ_(const std::string& working, const std::string& named,
                                                         Level level) const
  {
    const auto file_level = static_cast<GRZFile::ScoreLevel>(level);
    GRZFile file(working, true, unsynced_commits_ ? GRZFile::Commits::UNSYNCED : GRZFile::Commits::DURABLE);
    auto [rows, summary] = rescoreTable_(file.readScoreTable(file_level), named, level);
    // Scores must be written first, because the alignment reads its peak groups back from the file
    // and so sees the new scores.
    file.writeScores(file_level, rows);
    // The alignment follows the peak-group scores it is built from.
    if (level == MS2 || level == MS1MS2)
      file.writeAcrossRunAlignment(AcrossRunAlignment::align(file.readAlignmentPeakGroups()));
    return summary;
  }

  // Only changes the open archive; the caller commits it.
  ResultRescorer::ScoreSummary ResultRescorer::scoreArchive_(GRZParquetFile& archive, Level level) const
  {
    const auto file_level = static_cast<GRZFile::ScoreLevel>(level);
    auto [rows, summary] = rescoreTable_(archive.readScoreTable(file_level), archive.path(), level);
    archive.writeScores(file_level, rows);
    return summary;
  }

  ResultRescorer::ScoreSummary ResultRescorer::score(const std::string& input, Level level,
                                                     const std::string& output) const
  {
    // An archive is read from the input and written whole by commitTo, either to the output or
    // back over the input when the two name the same archive.
    if (checkRequest_(input, level, output))
    {
      // Read from the input itself (its faults name it), written whole where it goes.
      GRZParquetFile archive(input, true);
      archive.setLogType(ProgressLogger::NO_PROGRESS);
      const ScoreSummary summary = scoreArchive_(archive, level);
      archive.commitTo(archiveDestination(input, output));
      return summary;
    }
    // With no output, or an output that is the input, the file is rescored in place.
    std::string target = input;
    if (!output.empty() && !FileIdentity::sameFile(input, output))
    {
      {
        SqliteDatabase source(input, SqliteDatabase::Mode::READ_ONLY);
        GRZFile::checkReadable(source);
      }
      SqliteFileCopy::copyDatabase(input, output);
      target = output;
    }
    return scoreGRZ_(target, target, level);
  }

  // checkRequest_ depends on the level only through its range check, so every level yields the
  // same archive flag and keeping the last one is enough.
  std::vector<ResultRescorer::ScoreSummary> ResultRescorer::score(const std::string& input,
                                                                  const std::vector<Level>& levels,
                                                                  const std::string& output) const
  {
    if (levels.empty())
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "At least one scoring level must be requested.");
    }
    bool archive = false;
    for (const Level level : levels) archive = checkRequest_(input, level, output);
    std::vector<ScoreSummary> summaries;
    // One archive stays open across all levels, and nothing is committed if any level throws.
    if (archive)
    {
      GRZParquetFile opened(input, true);
      opened.setLogType(ProgressLogger::NO_PROGRESS);
      for (const Level level : levels) summaries.push_back(scoreArchive_(opened, level));
      opened.commitTo(archiveDestination(input, output));
      return summaries;
    }
    // Every level is scored in the update's working file; commit() is reached only after all
    // levels succeed. Errors name the input, not the working path.
    SqliteFileUpdate update(input, output.empty() ? input : output, GRZFile::checkReadable);
    for (const Level level : levels) summaries.push_back(scoreGRZ_(update.workingPath(), input, level));
    update.commit();
    return summaries;
  }

  std::pair<std::vector<GRZScoreRow>, ResultRescorer::ScoreSummary>
  ResultRescorer::rescoreTable_(const GRZScoreTable& table, const std::string& target, Level level) const
  {
    // An empty table, or one without VAR_ columns, has nothing to learn from, so it throws
    // IncompatibleInput naming the file and the level.
    if (table.rows() == 0)
    {
      throw Exception::IncompatibleInput(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                          "'" + target + "' holds no features to rescore at level '" +
                                            names_of_level[level] + "'.");
    }
    if (table.columns.empty())
    {
      throw Exception::IncompatibleInput(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                          "'" + target + "' holds no feature scores (VAR_ columns) at level '" +
                                            names_of_level[level] + "'.");
    }

    SemiSupervisedInput data;
    data.rows = table.rows();
    data.columns = table.columns.size();
    data.values = table.values;
    data.group = table.group;
    data.fold_key = table.precursor_id;
    data.decoy = table.decoy;

    SemiSupervisedConfig learning;
    learning.folds = param_.getValue("folds");
    learning.iterations = param_.getValue("iterations");
    learning.initial_fdr = param_.getValue("initial_fdr");
    learning.iteration_fdr = param_.getValue("iteration_fdr");
    // The seed parameter has a minimum of 0, so the cast through int to unsigned keeps its value.
    // The tree learner gets the same seed, so a run is reproducible.
    learning.seed = static_cast<unsigned>(static_cast<int>(param_.getValue("seed")));
    learning.trees.seed = learning.seed;
    // A successful second pass replaces all scores; it does not blend them with the first.
    std::vector<double> scores = SemiSupervisedLearner::score(data, learning);
    if (weighsRtTrend(table))
    {
      if (const auto extended = withRtTrendDeviation(data, table, scores))
        scores = SemiSupervisedLearner::score(*extended, learning);
    }
    // Ranks are taken from the final scores, so they match those written and those used for the
    // statistics.
    const std::vector<int> ranks = SemiSupervisedLearner::ranksInGroup(scores, table.group);

    ErrorEstimationConfig error;
    error.parametric = getFlag(param_, "parametric");
    error.pfdr = getFlag(param_, "pfdr");
    error.pi0_lambda = param_.getValue("pi0_lambda").toDoubleVector();
    error.pi0_method = param_.getValue("pi0_method").toString();
    // Only rank-1 rows of each group define the target and decoy sets, yet estimate() still
    // returns a p-value, q-value and PEP for every row of `scores`. The counts of candidates
    // without rows enter as unscored tests.
    std::vector<double> target_scores;
    std::vector<double> decoy_scores;
    for (std::size_t r = 0; r < table.rows(); ++r)
    {
      if (ranks[r] != 1) continue;
      (table.decoy[r] ? decoy_scores : target_scores).push_back(scores[r]);
    }
    const ErrorStatistics stats = ErrorEstimation::estimate(scores, target_scores, decoy_scores, error,
                                                            table.targets_without_rows, table.decoys_without_rows);

    // transition_id is 0 when the table has no transition ids. Distinct features come from sort
    // plus unique, so the ids {5, 3, 5} count 2 features across 3 rows.
    std::vector<GRZScoreRow> rows(table.rows());
    ScoreSummary summary;
    std::vector<std::int64_t> features;
    features.reserve(table.rows());
    for (std::size_t r = 0; r < table.rows(); ++r)
    {
      GRZScoreRow& row = rows[r];
      row.feature_id = table.feature_id[r];
      row.transition_id = table.transition_id.empty() ? 0 : table.transition_id[r];
      row.score = scores[r];
      row.rank = ranks[r];
      row.pvalue = stats.pvalue[r];
      row.qvalue = stats.qvalue[r];
      row.pep = stats.pep[r];
      (table.decoy[r] ? summary.decoys : summary.targets) += 1;
      features.push_back(row.feature_id);
    }
    std::sort(features.begin(), features.end());
    summary.rows = table.rows();
    summary.features = static_cast<std::size_t>(std::unique(features.begin(), features.end()) - features.begin());
    return {rows, summary};
  }
} // namespace Zelvor
