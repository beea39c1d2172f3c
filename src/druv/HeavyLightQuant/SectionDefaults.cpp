#include "SectionDefaults.h"

#include <zelvor/analysis/featurefinding/GroupArbiterAlgorithm.h>
#include <zelvor/analysis/featurefinding/PatternFeatureDetectAlgorithm.h>
#include <zelvor/analysis/id/IDMapper.h>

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

  Param groupArbiterDefaults() { return GroupArbiterAlgorithm().getDefaults(); }

  Param idMapperDefaults() { return IDMapper().getDefaults(); }

  Param alignmentDefaults()
  {
    Param p;
    p.setValue("score_type", "", "Score type used for ranking and filtering; empty: the main score.");
    p.setValue("score_cutoff", "false", "Use only identifications that pass 'min_score'.");
    p.setValidStrings("score_cutoff", TRUE_FALSE);
    p.setValue("min_score", 0.05, "Score an identification must pass when 'score_cutoff' is set.");
    p.setValue("min_run_occur", 2, "Runs a peptide must be seen in to serve the alignment.");
    p.setMinInt("min_run_occur", 2);
    p.setValue("max_rt_shift", 0.5, "Largest plausible retention-time shift of a peptide: 0 no limit, up to 1 a fraction of the reference's RT range, above 1 seconds.");
    p.setMinFloat("max_rt_shift", 0.0);
    setChoice(p, "use_unassigned_peptides", "true", TRUE_FALSE, "Use identifications that are not mapped to a feature as well.");
    setChoice(p, "use_feature_rt", "false", TRUE_FALSE, "Use the retention time of the feature an identification is mapped to instead of its own.");
    setChoice(p, "use_adducts", "true", TRUE_FALSE, "Treat adducts of one molecule as different molecules.");
    setChoice(p, "auto_reference", "true", TRUE_FALSE, "Choose the reference run by the peptides it shares with the others.");
    p.setValue("auto_reference_min_points", 3, "Shared peptides a run needs with the automatic reference.");
    p.setMinInt("auto_reference_min_points", 1);
    return p;
  }

  Param linkingDefaults()
  {
    Param p;
    setChoice(p, "use_identifications", "false", TRUE_FALSE, "Never link features identified as different peptides (by their best hits; unidentified features link freely).");
    p.setValue("nr_partitions", 100, "Number of m/z partitions processed one by one (more: faster, less memory).");
    p.setMinInt("nr_partitions", 1);
    setChoice(p, "ignore_charge", "false", TRUE_FALSE, "Link features whatever their charge (else charges must agree or one be unknown).");
    setChoice(p, "ignore_adduct", "true", TRUE_FALSE, "Link features whatever their adducts.");
    p.setValue("distance_RT:max_difference", 100.0, "Largest retention-time distance (s) of linked features.");
    p.setMinFloat("distance_RT:max_difference", 0.0);
    p.setValue("distance_RT:exponent", 1.0, "Power of the normalised retention-time distance.", ADVANCED);
    p.setMinFloat("distance_RT:exponent", 0.0);
    p.setValue("distance_RT:weight", 1.0, "Weight of the retention-time distance.", ADVANCED);
    p.setMinFloat("distance_RT:weight", 0.0);
    p.setSectionDescription("distance_RT", "Retention-time distance");
    p.setValue("distance_MZ:max_difference", 0.3, "Largest m/z distance of linked features (unit 'unit').");
    p.setMinFloat("distance_MZ:max_difference", 0.0);
    setChoice(p, "distance_MZ:unit", "Da", {"Da", "ppm"}, "Unit of 'max_difference'.");
    p.setValue("distance_MZ:exponent", 2.0, "Power of the normalised m/z distance.", ADVANCED);
    p.setMinFloat("distance_MZ:exponent", 0.0);
    p.setValue("distance_MZ:weight", 1.0, "Weight of the m/z distance.");
    p.setMinFloat("distance_MZ:weight", 0.0);
    p.setSectionDescription("distance_MZ", "m/z distance");
    p.setValue("distance_intensity:exponent", 1.0, "Power of the relative intensity distance.", ADVANCED);
    p.setMinFloat("distance_intensity:exponent", 0.0);
    p.setValue("distance_intensity:weight", 0.0, "Weight of the intensity distance.");
    p.setMinFloat("distance_intensity:weight", 0.0);
    setChoice(p, "distance_intensity:log_transform", "disabled", {"enabled", "disabled"}, "Compare log-transformed intensities.", ADVANCED);
    p.setSectionDescription("distance_intensity", "Intensity distance");
    return p;
  }

  Param abundanceDefaults()
  {
    Param p;
    p.setValue("method", "top", "Protein abundance from the most abundant peptides ('top') or as the summed peptide intensity per observable tryptic peptide ('iBAQ').");
    p.setValidStrings("method", {"top", "iBAQ"});
    p.setValue("top:N", 3, "Number of proteotypic peptides per protein, most abundant first (0: all).");
    p.setMinInt("top:N", 0);
    setChoice(p, "top:aggregate", "median", {"median", "mean", "weighted_mean", "sum"}, "How peptide abundances combine into a protein abundance.");
    setChoice(p, "top:include_all", "false", TRUE_FALSE, "Report proteins with fewer than 'N' peptides as well.");
    p.setSectionDescription("top", "Top-N quantification");
    setChoice(p, "best_charge_and_fraction", "false", TRUE_FALSE, "Keep the charges and fractions of a peptide apart and use only its most frequent charge for proteins (else charges are summed).");
    setChoice(p, "consensus:normalize", "false", TRUE_FALSE, "Scale peptide abundances to equal medians across samples.");
    setChoice(p, "consensus:fix_peptides", "false", TRUE_FALSE, "Quantify every protein from the same peptides in all samples.");
    p.setSectionDescription("consensus", "Consensus maps");
    return p;
  }

  Param ratioDefaults()
  {
    Param p;
    p.setValue("reference_channel", 1, "Channel the ratios are formed against, as the 'Label' of the experimental design (1 = the light channel of '-labels').");
    p.setMinInt("reference_channel", 1);
    p.setValue("min_ratio_count", 2, "Minimum number of peptide ratios a protein group needs before a ratio is reported for it. Groups below it are reported without a ratio, not with a less certain one.");
    p.setMinInt("min_ratio_count", 1);
    setChoice(p, "normalize", "true", TRUE_FALSE, "Additionally report every ratio divided by the median peptide ratio of its (fraction group, channel), i.e. assuming that most peptides do not change. The unnormalized ratios are reported either way.");
    return p;
  }
} // namespace Zelvor::HeavyLightQuantSections
