/*
 * Each of three inference classes, for peptide, protein and gene, forwards to one shared helper.
 * The helper compares the configuration's level with the class's own and then hands the rows to
 * LevelContextInference::infer. A mismatched level throws a Precondition exception with the
 * class's message instead of inferring, so an engine can't run on input meant for another level.
 */
#include "GlimraLevelInference.h"

#include <zelvor/base/Exception.h>

namespace Zelvor
{
  namespace
  {
    // Throws before any inference when config.level differs from level. Otherwise it returns
    // LevelContextInference's result unchanged.
    std::vector<LevelContextResultRow> inferAt(InferenceLevel level, const char* message,
                                               const std::vector<LevelContextInputRow>& rows,
                                               const LevelContextInferenceConfig& config)
    {
      if (config.level != level) throw Exception::Precondition(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, message);
      return LevelContextInference::infer(rows, config);
    }
  } // namespace

  std::vector<LevelContextResultRow> GlimraPeptideInference::infer(const std::vector<LevelContextInputRow>& rows,
                                                                   const LevelContextInferenceConfig& config) const
  {
    return inferAt(InferenceLevel::Peptide, "GlimraPeptideInference requires config.level = InferenceLevel::Peptide.",
                   rows, config);
  }

  std::vector<LevelContextResultRow> GlimraProteinInference::infer(const std::vector<LevelContextInputRow>& rows,
                                                                   const LevelContextInferenceConfig& config) const
  {
    return inferAt(InferenceLevel::Protein, "GlimraProteinInference requires config.level = InferenceLevel::Protein.",
                   rows, config);
  }

  std::vector<LevelContextResultRow> GlimraGeneInference::infer(const std::vector<LevelContextInputRow>& rows,
                                                                const LevelContextInferenceConfig& config) const
  {
    return inferAt(InferenceLevel::Gene, "GlimraGeneInference requires config.level = InferenceLevel::Gene.", rows,
                   config);
  }
} // namespace Zelvor
