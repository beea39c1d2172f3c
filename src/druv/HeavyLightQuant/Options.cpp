// HeavyLightQuant: the tool class and its options.
#include "DRUVHeavyLightQuant.h"

#include <zelvor/analysis/quantitation/labeled/LabeledQuantSections.h>

namespace Zelvor
{
  namespace
  {
    // The values accepted by the string options that readWorkflowOptions_ later reads with
    // getFlag_. They are registered as strings, so anything else is rejected when the options are
    // parsed.
    const std::vector<std::string> TRUE_FALSE = {"true", "false"};
  } // namespace

  // Gives the base class the tool's name and its one-line description. The options themselves are
  // registered in registerToolOptions_, and main_ reads them back.
  DRUVHeavyLightQuant::DRUVHeavyLightQuant()
    : DRUVBase("HeavyLightQuant", "Quantification workflow for MS1-labeled (SILAC, Dimethyl, ...) LC-MS/MS experiments.", {}, true)
  {
  }

  // Registers the inputs, outputs, FDR and inference options first, then the workflow flags, then
  // the parameter sections from LabeledQuantSections::defaults(). readWorkflowOptions_ and
  // checkSettings_ read these back by name, so renaming an option here needs the same change
  // there.
  void DRUVHeavyLightQuant::registerToolOptions_()
  {
    // main_ requires exactly one entry in 'ids' for each entry here, and uniqueBasenames_ rejects
    // two files with the same basename. The design is matched to the inputs by basename, not by
    // full path.
    registerInputFileList_("in", "<file list>", {},
                           "Input: spectra files (mzML or mzXML, or Thermo RAW with WITH_THERMO_RAW and .NET 8+), one per LC-MS run. Only MS1 peaks are used; "
                           "profile and centroided data are accepted.");
    setValidFormats_("in", {"mzML", "mzXML", "raw"});
    // These are paired with the spectra files by DDAWorkflowCommons::mapMzML2Ids(in, ids). In each
    // fraction, a spectra file that has no pairing ends the tool with IncompatibleInput.
    registerInputFileList_("ids", "<file list>", {},
                           "Identifications filtered at PSM level (e.g., q-value < 0.01), one per spectra file in the same order.\n"
                           "The identifications must carry Posterior Error Probability scores (as the main score or a meta value such as 'pep')\n"
                           "and the labels must have been searched as (variable) modifications.\n"
                           "Pass the results of one search engine rather than concatenating those of several.");
    setValidFormats_("ids", {"idXML", "mzId", "idparquet"});
    // When empty, planFractions_ builds an unfractionated design from the inputs and the channel
    // count. When given, its number of labels must equal the channel count of '-labels', and every
    // input file needs one row per label.
    registerInputFile_("design", "<file>", "",
                       "Experimental design (Fraction_Group, Fraction, Spectra_Filepath, Label, Sample), one row per (file, channel).\n"
                       "'Label' is the 1-based position of the channel in '-labels'. If not given, every file is an unfractionated\n"
                       "fraction group and every (file, channel) is a separate sample.",
                       false);
    setValidFormats_("design", {"tsv"});
    // The path is passed unchanged to processRun for every run. When it is empty and
    // 'protein_quantification' is strictly_unique_peptides, checkSettings_ only warns and does not
    // stop.
    registerInputFile_("fasta", "<file>", "",
                       "Protein database. If given, the identifications are re-indexed against it: protein sequences (for coverage),\n"
                       "decoy annotation and theoretical peptide uniqueness (needed by 'strictly_unique_peptides') are taken from it.",
                       false);
    setValidFormats_("fasta", {"fasta"});
    // Sets the channel table the workflow builds. With the default, the two brackets give two
    // channels, so '-ratios:reference_channel' may be at most 2 and each input needs design rows
    // for labels 1 and 2.
    registerStringOption_("labels", "<text>", "[][Lys8,Arg10]",
                          "Labels used for labelling the samples, one bracket per channel. [...] specifies the labels for a single sample. For example\n\n"
                          "[][Lys8,Arg10]        ... SILAC\n"
                          "[][Lys4,Arg6][Lys8,Arg10]        ... triple-SILAC\n"
                          "[Dimethyl0][Dimethyl6]        ... Dimethyl\n"
                          "[Dimethyl0][Dimethyl4][Dimethyl8]        ... triple Dimethyl\n"
                          "[ICPL0][ICPL4][ICPL6][ICPL10]        ... ICPL\n"
                          "The channels are numbered from 1 in this order ('Label' column of the experimental design).",
                          false);
    // Example: a value of 2 lets feature detection and the resolver consider peptides with up to 3
    // labelled amino acids.
    registerIntOption_("max_nr_labelled_aas", "<int>", 0,
                       "Maximum number of labelled amino acids per peptide, minus one. Peptides with up to (this value + 1) labelled amino acids\n"
                       "are considered by feature detection and resolver. For SILAC with trypsin digestion, this is the maximum number of missed cleavages.",
                       false);
    // The lower bound of 0 keeps negative values out of the std::uint32_t cast in
    // readWorkflowOptions_.
    setMinInt_("max_nr_labelled_aas", 0);
    // All three outputs are optional on their own. main_ throws RequiredParameterNotGiven before
    // reading any input when 'out', 'out_cxml' and 'out_qpx' are all empty.
    registerOutputFile_("out", "<file>", "", "Optional output mzTab file. At least one output must be specified.", false);
    setValidFormats_("out", {"mzTab"});
    registerOutputFile_("out_cxml", "<file>", "", "Optional output consensusXML file. At least one output must be specified.", false);
    setValidFormats_("out_cxml", {"consensusXML"});
    // A non-empty directory also makes main_ call checkQPXLabels on the channel table, right after
    // the workflow is built.
    registerOutputDir_("out_qpx", "<directory>", "",
                       "Optional output directory for QPX Parquet files (quantms.feature.parquet, quantms.psm.parquet, quantms.pg.parquet). At least "
                       "one output must be specified.",
                       false);
    // The bounds [0, 1] treat the value as a fraction: 0.05 means 5 %.
    registerDoubleOption_("proteinFDR", "<threshold>", 0.05, "Protein FDR threshold (0.05=5%).", false);
    setMinFloat_("proteinFDR", 0.0);
    setMaxFloat_("proteinFDR", 1.0);
    // A "true"/"false" string, turned into options.picked_protein_fdr by getFlag_.
    registerStringOption_("picked_proteinFDR", "<choice>", "false", "Use a picked protein FDR?", false);
    setValidStrings_("picked_proteinFDR", TRUE_FALSE);
    // The default, 1.0, is the upper end of the allowed range.
    registerDoubleOption_("psmFDR", "<threshold>", 1.0,
                          "FDR threshold for sub-protein level (e.g. 0.05=5%). Use -FDR_type to choose the level. Cutoff is applied at the highest level.",
                          false);
    setMinFloat_("psmFDR", 0.0);
    setMaxFloat_("psmFDR", 1.0);
    // readWorkflowOptions_ stores only a boolean, peptide_level_fdr, which is true just for
    // "PSM+peptide". Any other value means PSM level.
    registerStringOption_("FDR_type", "<option>", "PSM", "Sub-protein FDR level. PSM, PSM+peptide (best PSM q-value).", false);
    setValidStrings_("FDR_type", {"PSM", "PSM+peptide"});
    // Only "bayesian" sets options.bayesian_inference. "aggregation" leaves it false.
    registerStringOption_("protein_inference", "<option>", "aggregation",
                          "Infer proteins:\n"
                          "aggregation  = aggregates all peptide scores across a protein (using the best score) \n"
                          "bayesian     = computes a posterior probability for every protein based on a Bayesian network.",
                          false);
    setValidStrings_("protein_inference", {"aggregation", "bayesian"});
    // Passed on as a string. checkSettings_ compares it with "strictly_unique_peptides" to decide
    // on the missing-fasta warning.
    registerStringOption_("protein_quantification", "<option>", "unique_peptides",
                          "Quantify proteins based on:\n"
                          "unique_peptides = use peptides mapping to single proteins or a group of indistinguishable proteins(according to the set of "
                          "experimentally identified peptides).\n"
                          "strictly_unique_peptides = use peptides mapping to a unique single protein only.\n"
                          "shared_peptides = use shared peptides only for its best group (by inference score)",
                          false, true);
    setValidStrings_("protein_quantification", {"unique_peptides", "strictly_unique_peptides", "shared_peptides"});
    // Kept in a separate method so the four step flags and their two correlation settings are
    // registered together. They are registered before the parameter sections.
    registerWorkflowOptions_();
    // The full parameter tree registered here reaches the workflow whole, through
    // options.parameters in readWorkflowOptions_. checkSettings_ reads 'ratios:reference_channel'
    // from the same tree.
    registerFullParam_(LabeledQuantSections::defaults());
  }

  // Each of the four string options below is restricted to TRUE_FALSE and read with getFlag_ into
  // the LabeledQuantWorkflow options of the same name.
  void DRUVHeavyLightQuant::registerWorkflowOptions_()
  {
    // The default, false, differs from the other three step flags here, which all default to true.
    registerStringOption_("match_between_runs", "<option>", "false",
                          "true: keep multiplets without an identification, so that linking can hand them the identification of a multiplet at the\n"
                          "same position in another run.\n"
                          "false: only identified multiplets are quantified.\n"
                          "Only complete unidentified multiplets are kept: the channels of a partial one (see 'algorithm:knock_out') are only known from "
                          "its identification.",
                          false);
    setValidStrings_("match_between_runs", TRUE_FALSE);
    // Goes to options.requantify. The two correlation options below only concern channels that
    // this step re-quantifies.
    registerStringOption_(
      "requantify", "<option>", "true",
      "true: a channel of an identified multiplet that the detection did not find (see 'algorithm:knock_out') is re-quantified from the\n"
      "MS1 peaks at its expected position over the elution region of the multiplet, relative to the most intense detected channel. It is reported as "
      "absent (0) only if its first two isotopic traces are not seen together in at least\n"
      "two spectra there. Otherwise it is not quantifiable if those traces are seen only on peaks reserved for other features or channels,\n"
      "or if fewer than two spectra paired with the most intense detected channel show its isotope pattern (both traces, and no peak one\n"
      "isotope lower that exceeds 30 % of its monoisotopic peak, unless that position lies within twice 'algorithm:mz_tolerance' of isotope\n"
      "M+0 to M+n of another channel, with n + 1 the upper bound of 'algorithm:isotopes_per_peptide'; for a deuterium-labelled channel\n"
      "30 % plus the part its own molecules one 2H short are expected to make there, see 'algorithm:deuterium_enrichment_silac').\n"
      "The number of ratios that rest on re-quantified channels is reported ('MS1Label:peptide_ratio_requantified_count',\n"
      "'fraction_group_level_ratio_requantified_count', QPX 'ratio_requantified_count'); see also 'requantify_min_correlation'.\n"
      "false: such channels are reported as absent.",
      false);
    setValidStrings_("requantify", TRUE_FALSE);
    // The range [-1, 1] is that of a Pearson correlation. The lower bound, -1, turns the check
    // off.
    registerDoubleOption_("requantify_min_correlation", "<value>", 0.5,
                          "Minimum Pearson correlation between the elution profile of a weak re-quantified channel (see 'requantify_correlation_ratio') and\n"
                          "that of the reference channel over the multiplet's elution region (summed isotopic peaks per spectrum). Below it, the channel is\n"
                          "not quantifiable: the channels of one peptide co-elute, so a signal that does not follow the reference is another species.\n"
                          "-1: no such check.",
                          false, true);
    setMinFloat_("requantify_min_correlation", -1.0);
    setMaxFloat_("requantify_min_correlation", 1.0);
    // Only a lower bound is set. Example: with 0.3, a re-quantified channel below 30 % of the
    // reference channel's intensity must reach 'requantify_min_correlation'; one at 40 % skips the
    // check.
    registerDoubleOption_("requantify_correlation_ratio", "<value>", 0.3,
                          "'requantify_min_correlation' applies to the re-quantified channels whose intensity is below this fraction of the reference\n"
                          "channel's: at moderate ratios the re-quantified channels are reliable, and real ones there correlate less well (the\n"
                          "detection already missed them). A large value checks every re-quantified channel.",
                          false, true);
    setMinFloat_("requantify_correlation_ratio", 0.0);
    // Goes to options.join_channels. Like 'requantify', it handles channels that the detection
    // missed in a partial multiplet.
    registerStringOption_(
      "join_channels", "<option>", "true",
      "true: when the detection found the channels of an identified peptide as separate partial multiplets (see 'algorithm:knock_out'),\n"
      "they are joined into one multiplet: partial multiplets at the m/z the peptide has in its missing channels (within 'algorithm:mz_tolerance'),\n"
      "of the same charge and CV, eluting at the identification and identified as the same peptide or not at all. The joined channels are\n"
      "re-measured against the most intense one from paired peaks over their common elution region, since the two partial multiplets were\n"
      "quantified over different spectra; a candidate with fewer than six spectra of paired peaks is not joined, nor one with a re-measured\n"
      "channel that is absent or not quantifiable (e.g. its peaks do not show its isotope pattern, see 'requantify'): its own channels, or the\n"
      "identified multiplet's channels if the candidate holds the most intense one. The remaining candidates (in triple SILAC, the medium and\n"
      "the heavy channel can be two) are then re-measured in the same way; the identified multiplet keeps its own values unless one of them is\n"
      "joined and holds the most intense channel.\n"
      "false: such partial multiplets are quantified separately (a missing channel that lies on another multiplet of the same peptide is\n"
      "then not quantifiable).",
      false);
    setValidStrings_("join_channels", TRUE_FALSE);
    // Goes to options.targeted_quantification. The targeted features it produces are counted per
    // fraction by TargetedQuantifier::annotateTargeted in main_.
    registerStringOption_(
      "targeted_quantification", "<option>", "true",
      "true: an identified peptide that has no multiplet in the run (none was detected, or its identifications fit none) is quantified from the MS1 "
      "peaks at\n"
      "the m/z it has in every channel: over the elution peak at the identification, the identified channel is integrated, and every other channel is\n"
      "measured against it from paired peaks (absent if no peak is seen at its m/z, not quantifiable if another signal occupies its position or its "
      "peaks do\n"
      "not show its isotope pattern in at least two spectra paired with the identified channel). The identified channel has to show its first two "
      "isotopes\n"
      "in at least three spectra and an isotope pattern that fits the peptide ('algorithm:averagine_similarity'). A lower channel's isotope in a "
      "channel's\n"
      "peak (unresolved: the same centroid, e.g. the light M+4 in a Dimethyl4 or Lys4 channel) is subtracted, estimated from that channel's "
      "monoisotopic\n"
      "peak; a channel whose peaks are mostly (20 % or more) such isotopes is not quantifiable. Such features and their identifications carry the meta "
      "value\n"
      "'quantification_method' = 'targeted'. Peptides quantified by a multiplet in the run, identifications on a channel of another peptide's "
      "multiplet,\n"
      "decoys and identifications whose labels fit no pattern are not measured; of identifications of different peptides on one signal, only the best "
      "one is.\n"
      "These values are less accurate at extreme ratios, so they only add ratios: a peptide or protein group ratio that the other evidences\n"
      "give (see 'ratios:min_ratio_count') does not change, and a feature whose other channel is not quantifiable is left out of the abundances.\n"
      "They take no part in the alignment and are linked among themselves only. The number of targeted ratios behind every peptide and protein\n"
      "group ratio is reported ('MS1Label:peptide_ratio_targeted_count', 'fraction_group_level_ratio_targeted_count', QPX 'ratio_targeted_count').\n"
      "Exception with 'match_between_runs': a targeted feature replaces the unidentified multiplet kept for match between runs that it is\n"
      "measured from, so that run gets the targeted value instead of the one linking would have given that multiplet.\n"
      "false: such identifications are kept for protein inference only.",
      false);
    setValidStrings_("targeted_quantification", TRUE_FALSE);
  }
} // namespace Zelvor
