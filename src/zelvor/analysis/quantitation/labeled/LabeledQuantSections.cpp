/*
 * Builds the workflow's full parameter tree from the defaults of each algorithm it drives. Keys
 * the workflow fills itself from '-labels' and its options are removed, and its own defaults and
 * help texts are applied. Some keys are tagged advanced. Each section is then inserted under its
 * prefix with a description. LabeledQuantWorkflow later copies these sections back out by prefix
 * and hands them to the matching algorithm.
 */
#include <zelvor/analysis/quantitation/labeled/LabeledQuantSections.h>

#include <zelvor/analysis/alignment/FeatureGroupingAlgorithmQT.h>
#include <zelvor/analysis/alignment/MapAlignmentAlgorithmIdentification.h>
#include <zelvor/analysis/featurefinding/GroupArbiterAlgorithm.h>
#include <zelvor/analysis/featurefinding/PatternFeatureDetectAlgorithm.h>
#include <zelvor/analysis/id/IDMapper.h>
#include <zelvor/analysis/quantitation/MS1LabeledRatioQuantifier.h>
#include <zelvor/analysis/quantitation/PeptideAndProteinQuant.h>

#include <tuple>
#include <vector>

namespace Zelvor::LabeledQuantSections
{
  namespace
  {
    // Sets a value with an empty tag list, keeping the entry's restrictions and, unless another is
    // given, its help text.
    void setPlain(Param& p, const std::string& key, const ParamValue& value, const std::string& description = "")
    {
      // An empty description falls back to the entry's current help text, so only the value and
      // tags change.
      p.setValue(key, value, description.empty() ? p.getDescription(key) : description, {});
    }

    void tagAdvanced(Param& p, const std::vector<std::string>& keys)
    {
      for (const auto& key : keys) p.addTag(key, "advanced");
    }
  } // namespace

  Param defaults()
  {
    const Param detection = PatternFeatureDetectAlgorithm().getDefaults();

    Param algorithm = detection.copy("algorithm:", true);
    // The workflow sets these keys per run from the label table, in detectMultiplets and
    // resolverParameters_, so they are not offered as user parameters.
    algorithm.remove("labels");
    algorithm.remove("max_nr_labelled_aas");
    setPlain(algorithm, "knock_out", "true",
             "Detect partial multiplets as well, e.g. a peptide seen in the heavy channel only, or whose light channel is too weak to be detected.\n"
             "Their missing channels are re-quantified (see 'requantify') or reported as absent. With 'false', only multiplets in which every\n"
             "channel was detected are quantified. Supported for up to four channels (more: always 'false').");

    // This section is read by the workflow constructor as the label mass table, and is inserted
    // again as "labels:" for the detection and the resolver.
    const Param label_mass_shifts = detection.copy("labels:", true);

    Param resolver = GroupArbiterAlgorithm().getDefaults().copy("algorithm:", true);
    resolver.remove("labels");
    resolver.remove("max_nr_labelled_aas");
    // resolverParameters_ derives this key from the 'requantify' option.
    resolver.remove("use_blacklist_owners");

    Param id_mapping = IDMapper().getDefaults();
    setPlain(id_mapping, "mz_reference", "peptide",
             "Source of the m/z values of the identifications: 'peptide' = the theoretical m/z of the identified peptidoform (labels included),\n"
             "'precursor' = the measured precursor m/z (fails for spectra whose precursor is not the monoisotopic peak).");
    setPlain(id_mapping, "rt_tolerance", id_mapping.getValue("rt_tolerance"),
             "RT tolerance (in seconds) beyond the elution region of a multiplet: an identification matches a multiplet if it lies within the\n"
             "region of one of its channels' mass traces (plus the tolerances), not only near its apex.");
    tagAdvanced(id_mapping, {"mz_reference", "ignore_charge"});

    Param alignment = MapAlignmentAlgorithmIdentification().getDefaults();
    setPlain(alignment, "max_rt_shift", 0.1);
    setPlain(alignment, "use_unassigned_peptides", "false");
    setPlain(alignment, "use_feature_rt", "true");
    tagAdvanced(alignment, {"score_type", "score_cutoff", "min_score", "use_unassigned_peptides", "use_feature_rt", "use_adducts",
                            "auto_reference", "auto_reference_min_points"});

    Param linking = FeatureGroupingAlgorithmQT().getDefaults();
    setPlain(linking, "distance_MZ:max_difference", 10.0);
    setPlain(linking, "distance_MZ:unit", "ppm");
    setPlain(linking, "distance_MZ:weight", 5.0);
    setPlain(linking, "distance_intensity:weight", 0.1);
    setPlain(linking, "use_identifications", "true");
    // The RT distance limit is removed from the linking section, so it is not offered there.
    linking.remove("distance_RT:max_difference");
    tagAdvanced(linking, {"distance_MZ:weight", "distance_intensity:weight", "use_identifications", "ignore_charge", "ignore_adduct"});

    Param quantification = PeptideAndProteinQuant().getDefaults();
    setPlain(quantification, "top:N", 0);
    setPlain(quantification, "top:aggregate", "sum");
    setPlain(quantification, "top:include_all", "true");
    tagAdvanced(quantification, {"top:include_all"});

    const Param ratios = MS1LabeledRatioQuantifier().getDefaults();

    Param combined;
    const std::vector<std::tuple<std::string, const Param*, std::string>> sections = {
      {"algorithm", &algorithm, "Parameters of the multiplet detection (PatternFeatureDetect)"},
      {"label_mass_shifts", &label_mass_shifts, "Mass shifts of all labels that can be used in '-labels'"},
      {"resolver", &resolver, "Parameters of the multiplet completion and quant/ID conflict resolution (GroupArbiter)"},
      {"id_mapping", &id_mapping, "Parameters for mapping the identifications onto the multiplets (IDMapper)"},
      {"alignment", &alignment, "Parameters of the identification-based retention time alignment"},
      {"linking", &linking, "Parameters for linking the multiplets across runs"},
      {"ProteinQuantification", &quantification, "Parameters of the peptide and protein abundances"},
      {"ratios", &ratios, "Parameters of the channel ratios, the reported quantity of a labeled experiment"},
    };
    // A section's keys become "<name>:<key>", for example "alignment:max_rt_shift", and the name
    // gets the section's help text.
    for (const auto& [name, section, description] : sections)
    {
      combined.insert(name + ":", *section);
      combined.setSectionDescription(name, description);
    }
    return combined;
  }
} // namespace Zelvor::LabeledQuantSections
