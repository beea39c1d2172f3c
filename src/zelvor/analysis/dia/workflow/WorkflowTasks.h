// The inference and export tasks of a DIA workflow, their labels, and the 1% FDR summary lines
// of an inference task.
#pragma once

#include <zelvor/analysis/dia/export/GlimraQuantMatrix.h>
#include <zelvor/format/grz/GRZRecords.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace Zelvor
{
  enum class ExportKind
  {
    FeatureScores, // the feature-score Parquet tables
    Results,       // the results table
    Matrix         // a quantification matrix of one level
  };

  // One export target; the level is that of a matrix.
  struct ExportTask
  {
    ExportKind kind = ExportKind::Results;
    GlimraMatrixLevel level = PRECURSOR_LEVEL;
    bool operator==(const ExportTask& other) const = default;
  };

  enum class InferenceTaskKind
  {
    Peptidoform, // peptidoform inference over the transition evidence
    LevelContext // peptide, protein or gene inference in one context
  };

  // One inference task; level and context belong to a level-context task.
  struct InferenceTask
  {
    InferenceTaskKind kind = InferenceTaskKind::Peptidoform;
    InferenceLevel level = InferenceLevel::Peptide;
    InferenceContext context = InferenceContext::Global;
    bool operator==(const InferenceTask& other) const = default;
    bool isRunSpecific() const { return kind == InferenceTaskKind::LevelContext && context == InferenceContext::RunSpecific; }
  };

  // "peptidoform inference", or e.g. "protein inference in 'run-specific' context".
  std::string inferenceTaskLabel(const InferenceTask& task);

  // "feature parquet export", "results export", or e.g. "protein matrix export".
  std::string exportTaskLabel(const ExportTask& task);

  // 0 "peptidoforms", 1 "peptides", 2 "proteins", 3 "genes", else "targets".
  std::string levelPluralName(int level);

  // 0 "precursor", 1 "peptide", 2 "protein", 3 "gene", else "".
  std::string matrixLevelName(int level);

  // Writes the 1% FDR summary lines of one level/context task (targets only, q-value finite and at
  // most 0.01; per run for the run-specific context).
  void logFdrCounts_(const std::vector<LevelContextInputRow>& input, const std::vector<LevelContextResultRow>& results,
                     InferenceLevel level, InferenceContext context, const std::map<std::int64_t, std::string>& run_names,
                     std::ostream& out);
  // The same, to the information stream.
  void logFdrCounts_(const std::vector<LevelContextInputRow>& input, const std::vector<LevelContextResultRow>& results,
                     InferenceLevel level, InferenceContext context, const std::map<std::int64_t, std::string>& run_names);

  // A q-value passes 1% FDR when it is finite and at most 0.01.
  bool passesOnePercentFdr(double qvalue);
} // namespace Zelvor
