#include "SectionDefaults.h"

#include <zelvor/analysis/alignment/FeatureGroupingAlgorithmQT.h>
#include <zelvor/analysis/alignment/MapAlignmentAlgorithmIdentification.h>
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

    void setChoice(Param& p, const std::string& key, const std::string& value, const std::vector<std::string>& choices,
                   const std::string& description, const std::vector<std::string>& tags = {})
    {
      p.setValue(key, value, description, tags);
      p.setValidStrings(key, choices);
    }
  } // namespace

  Param multipletDetectionDefaults() { return PatternFeatureDetectAlgorithm().getDefaults(); }

  Param groupArbiterDefaults()
  {
    Param p;
    p.setValue("algorithm:labels", "[][Lys8,Arg10]", "Labels used for labelling the samples, one bracket per channel.");
    p.setValue("algorithm:max_nr_labelled_aas", 0, "Maximum number of labelled amino acids per peptide, minus one.");
    p.setMinInt("algorithm:max_nr_labelled_aas", 0);
    setChoice(p, "algorithm:use_blacklist_owners", "true", TRUE_FALSE, "Record which feature owns each reserved peak.");
    p.setValue("algorithm:mass_tolerance", 0.05, "Largest difference (Da) between the mass shift a multiplet shows and the one its identification implies.");
    p.setMinFloat("algorithm:mass_tolerance", 0.0);
    setChoice(p, "algorithm:conflict_resolution", "identification", {"identification", "quantification", "remove"},
              "What wins when the channel of a multiplet and the labels of its identification disagree: the identification (the multiplet is re-assigned), the quantification (the identification is dropped) or neither (both are removed).");
    setChoice(p, "algorithm:complete_partial", "true", TRUE_FALSE, "Complete partial multiplets with the channels their identification implies.", ADVANCED);
    p.setSectionDescription("algorithm", "Algorithm parameters");
    return p;
  }

  Param idMapperDefaults() { return IDMapper().getDefaults(); }

  Param alignmentDefaults() { return MapAlignmentAlgorithmIdentification().getDefaults(); }

  Param linkingDefaults() { return FeatureGroupingAlgorithmQT().getDefaults(); }

  Param abundanceDefaults() { return PeptideAndProteinQuant().getDefaults(); }

  Param ratioDefaults() { return MS1LabeledRatioQuantifier().getDefaults(); }
} // namespace Zelvor::HeavyLightQuantSections
