/*
 * Builds each default parameter tree by constructing a fresh instance of the matching algorithm
 * and returning that instance's defaults, so every tree is keyed exactly as the algorithm reads
 * it. Nothing is cached: each call constructs a new algorithm object.
 */
#include "SectionDefaults.h"

#include <zelvor/analysis/alignment/FeatureGroupingAlgorithmQT.h>
#include <zelvor/analysis/alignment/MapAlignmentAlgorithmIdentification.h>
#include <zelvor/analysis/featurefinding/GroupArbiterAlgorithm.h>
#include <zelvor/analysis/featurefinding/PatternFeatureDetectAlgorithm.h>
#include <zelvor/analysis/id/IDMapper.h>
#include <zelvor/analysis/quantitation/MS1LabeledRatioQuantifier.h>
#include <zelvor/analysis/quantitation/PeptideAndProteinQuant.h>

namespace Zelvor::HeavyLightQuantSections
{
  namespace
  {
    const std::vector<std::string> TRUE_FALSE = {"true", "false"};
    const std::vector<std::string> ADVANCED = {"advanced"};

    // Stores the value with its description and tags first, then limits the key to the given
    // choices.
    void setChoice(Param& p, const std::string& key, const std::string& value, const std::vector<std::string>& choices,
                   const std::string& description, const std::vector<std::string>& tags = {})
    {
      p.setValue(key, value, description, tags);
      p.setValidStrings(key, choices);
    }
  } // namespace

  // Only the tree is kept; the temporary detector is destroyed when the call returns.
  Param multipletDetectionDefaults() { return PatternFeatureDetectAlgorithm().getDefaults(); }

  Param groupArbiterDefaults() { return GroupArbiterAlgorithm().getDefaults(); }

  Param idMapperDefaults() { return IDMapper().getDefaults(); }

  Param alignmentDefaults() { return MapAlignmentAlgorithmIdentification().getDefaults(); }

  Param linkingDefaults() { return FeatureGroupingAlgorithmQT().getDefaults(); }

  Param abundanceDefaults() { return PeptideAndProteinQuant().getDefaults(); }

  Param ratioDefaults() { return MS1LabeledRatioQuantifier().getDefaults(); }
} // namespace Zelvor::HeavyLightQuantSections
