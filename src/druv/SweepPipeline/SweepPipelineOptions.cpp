// SweepPipeline: options and the default trees of the extraction subsections.
#include "DRUVSweepPipeline.h"

#include <zelvor/analysis/dia/workflow/WorkflowSectionDefaults.h>
#include <zelvor/chemistry/ProteaseDB.h>

using namespace Zelvor;

namespace
{
  // These are the allowed values of the boolean-like string options below; their readers use
  // getFlag_ on them, for example on clip_nterm_methionine in getPredictedLibraryParameters_ and
  // enable_ms1 in readExtractionSettings_.
  const std::vector<std::string> YES_NO = {"true", "false"};
  // This is the argument placeholder shown for those same options.
  const char* const YES_NO_ARGUMENT = "<true|false>";
} // namespace

// The export subsection is registered last. The readers in this document, such as
// readExtractionSettings_ and getAssayGeneratorParameters_, look up names from the sections
// registered by these calls, so a name changed here must change in its reader too.
void DRUVSweepPipeline::registerToolOptions_()
{
  registerTopLevelOptions_();
  registerPeptideQueryOptions_();
  registerExtractionOptions_();
  registerRescoringOptions_();
  registerInferenceOptions_();
  registerExportOptions_();
}

void DRUVSweepPipeline::registerTopLevelOptions_()
{
  // readExtractionSettings_ reads this list back whole as ExtractionSettings::in.
  registerInputFileList_("in", "<files>", {}, "Input DIA files separated by blank.", true, false);
  setValidFormats_("in", {"mzML", "mzXML", "sqMass", "d", "raw"}, true);
  // tr takes a transition library or a FASTA file. tr_type repeats the same five names as valid
  // strings, and its empty default leaves the type to be found from the file, as its description
  // says.
  registerInputFile_("tr", "<file>", "", "Library input file, or FASTA database for predicted mode.", true, false);
  setValidFormats_("tr", {"traML", "tsv", "pqp", "grzpq", "fasta"}, true);
  registerStringOption_("tr_type", "<type>", "",
                        "Library input file type -- default: determined from file extension or content.", false, false);
  setValidStrings_("tr_type", {"traML", "tsv", "pqp", "grzpq", "fasta"});
  registerOutputDir_("out_dir", "<dir>", ".", "Directory for final exported SweepPipeline outputs.", false, false);

  registerDRUVSubsection_("workflow", "Workflow options.");
  // The descriptions tie the modes to subsections: AssayGenerator applies with transition_list,
  // LibraryPrediction with predicted, and DecoyGenerator with either.
  registerStringOption_("workflow:library_mode", "<choice>", "auto",
                        "How to enter the workflow: auto-detect FASTA/predicted or transition-library preparation, "
                        "force prepared peptide-query normalization, force transition-list assay/decoy preparation, "
                        "or predict a library from FASTA.",
                        false, false);
  setValidStrings_("workflow:library_mode", {"auto", "prepared_pqp", "transition_list", "predicted"});
  registerStringOption_("workflow:working_format", "<choice>", "sqlite",
                        "Internal workflow container used after extraction/scoring: 'sqlite' writes a .grz workflow, "
                        "'parquet' writes a .grzpq archive.",
                        false, false);
  setValidStrings_("workflow:working_format", {"sqlite", "parquet"});
  // This is a string limited to YES_NO, not a flag, so it is given as the text true or false.
  registerStringOption_("workflow:keep_intermediate_files", YES_NO_ARGUMENT, "false",
                        "Whether to retain prepared_library.pqp and the single working workflow.grz (.sqlite "
                        "workflow) or workflow.grzpq (.parquet archive workflow) after success.",
                        false, false);
  setValidStrings_("workflow:keep_intermediate_files", YES_NO);
  registerOutputDir_("workflow:intermediate_dir", "<dir>", "",
                     "Optional parent directory for intermediate workflow files. Preserved automatically on failure. "
                     "When cleanup is enabled, SweepPipeline creates a unique run-owned child beneath this directory "
                     "and removes only that child after success. When left empty, SweepPipeline uses a run-owned "
                     "child beneath SweepPipeline_intermediates under out_dir.",
                     false, false);
}

void DRUVSweepPipeline::registerPeptideQueryOptions_()
{
  // The usage text groups options by their first name part, so the parent section is registered
  // too; without a description of its own it is shown by name and the INI file stays as it was.
  registerDRUVSubsection_("PeptideQueryParameters", "");
  // getAssayGeneratorParameters_ reads every AssayGenerator option here back under the same
  // prefix.
  const std::string a = "PeptideQueryParameters:AssayGenerator:";
  registerDRUVSubsection_("PeptideQueryParameters:AssayGenerator",
                          "Assay-generation parameters used when workflow:library_mode=transition_list.");
  // Both transition counts default to 6. getAssayGeneratorParameters_ refuses only a min above the
  // max, so equal values are valid.
  registerIntOption_(a + "min_transitions", "<int>", 6, "Minimal number of transitions.", false, false);
  registerIntOption_(a + "max_transitions", "<int>", 6, "Maximal number of transitions.", false, false);
  // Types and charges are comma-separated text. The charges go through parseFragmentCharges, where
  // "1,2,3,4" becomes {1,2,3,4} and any piece below 1 is refused.
  registerStringOption_(a + "allowed_fragment_types", "<type>", "b,y", "Allowed fragment types.", false, false);
  registerStringOption_(a + "allowed_fragment_charges", "<type>", "1,2,3,4", "Allowed fragment charge states.", false,
                        false);
  registerFlag_(a + "enable_detection_specific_losses", "Allow specific neutral losses for detecting transitions.",
                false);
  registerFlag_(a + "enable_detection_unspecific_losses", "Allow unspecific neutral losses for detecting transitions.",
                false);
  // The precursor and product limit pairs have no registered bounds. getAssayGeneratorParameters_
  // only checks that each lower limit does not exceed its upper one, which the defaults 400/1200
  // and 350/2000 satisfy.
  registerDoubleOption_(a + "precursor_mz_threshold", "<double>", 0.025,
                        "Precursor m/z threshold in Thomson for precursor annotation.", false, false);
  registerDoubleOption_(a + "precursor_lower_mz_limit", "<double>", 400.0, "Lower precursor m/z limit.", false, false);
  registerDoubleOption_(a + "precursor_upper_mz_limit", "<double>", 1200.0, "Upper precursor m/z limit.", false, false);
  registerDoubleOption_(a + "product_mz_threshold", "<double>", 0.025,
                        "Fragment m/z threshold in Thomson for annotation.", false, false);
  registerDoubleOption_(a + "product_lower_mz_limit", "<double>", 350.0, "Lower fragment m/z limit.", false, false);
  registerDoubleOption_(a + "product_upper_mz_limit", "<double>", 2000.0, "Upper fragment m/z limit.", false, false);
  // When set, getAssayGeneratorParameters_ reads this file with SwathWindowLoader and pairs its
  // bounds into swath_windows. It is a different option from
  // TargetedDataExtraction:swath_windows_file.
  registerInputFile_(a + "swath_windows_file", "<file>", "",
                     "Optional SWATH window file for exclusion of fragment ions in the precursor isolation window.",
                     false, false);
  setValidFormats_(a + "swath_windows_file", {"txt"}, true);
  registerInputFile_(a + "unimod_file", "<file>", "", "Optional Unimod XML file used for IPF transition generation.",
                     false, false);
  setValidFormats_(a + "unimod_file", {"xml"}, true);
  registerFlag_(a + "reuse_existing_modifications_db", "Explicitly reuse an already-initialized ModificationsDB for IPF.",
                true);
  registerFlag_(a + "enable_ipf", "Generate identifying transitions for IPF during transition-list library preparation.",
                false);
  registerIntOption_(a + "max_num_alternative_localizations", "<int>", 10000,
                     "IPF: maximum number of site-localization permutations.", false, true);
  // These disable_ flags are inverted on reading, so use_identification_ms2_precursors and
  // use_identification_specific_losses are true when the flags are left unset.
  registerFlag_(a + "disable_identification_ms2_precursors",
                "IPF: disable MS2 precursor ions for identification transitions.", true);
  registerFlag_(a + "disable_identification_specific_losses",
                "IPF: disable specific neutral losses for identification transitions.", true);
  registerFlag_(a + "enable_identification_unspecific_losses",
                "IPF: allow unspecific neutral losses for identification transitions.", true);
  registerFlag_(a + "enable_swath_specifity",
                "IPF: use precursor-isolation windows instead of precursor m/z-specific identification transitions.",
                true);
  registerFlag_(a + "disable_decoy_transitions", "IPF: disable generation of decoy UIS transitions.", true);
  registerIntOption_(a + "ipf_decoy_seed", "<int>", 1,
                     "IPF: random seed for decoy shuffle (default 1 for reproducibility, -1 = time-based).", false,
                     true);
  // -1 is the lowest seed accepted and the only negative one, the time-based choice named in the
  // description.
  setMinInt_(a + "ipf_decoy_seed", -1);

  // getPredictedLibraryParameters_ reads these options back under this prefix.
  const std::string p = "PeptideQueryParameters:LibraryPrediction:";
  registerDRUVSubsection_("PeptideQueryParameters:LibraryPrediction",
                          "FASTA digestion and native PeptDeep prediction parameters used when "
                          "workflow:library_mode=predicted.");
  registerStringOption_(p + "enzyme", "<name>", "Trypsin", "Protease used for in-silico FASTA digestion.", false,
                        false);
  // The valid enzyme names are taken from ProteaseDB when the options are registered, so the list
  // is whatever that database holds at that point.
  setValidStrings_(p + "enzyme", ProteaseDB::getInstance()->getAllNames());
  registerIntOption_(p + "missed_cleavages", "<int>", 2, "Maximum number of missed cleavages.", false, false);
  setMinInt_(p + "missed_cleavages", 0);
  registerIntOption_(p + "min_peptide_length", "<int>", 7, "Minimum peptide length retained for prediction.", false,
                     false);
  // Both length limits only have the floor 2 here. Their order is checked in
  // getPredictedLibraryParameters_, so min 7 with max 5 passes registration and is refused there.
  setMinInt_(p + "min_peptide_length", 2);
  registerIntOption_(p + "max_peptide_length", "<int>", 30, "Maximum peptide length retained for prediction.", false,
                     false);
  setMinInt_(p + "max_peptide_length", 2);
  // Each charge must be at least 1. The reader sorts and deduplicates the list, so {3,2,3} is used
  // as {2,3}, and it refuses an empty list.
  registerIntList_(p + "precursor_charges", "<list>", {2, 3}, "Precursor charge states to predict.", false, false);
  setMinInt_(p + "precursor_charges", 1);
  registerStringList_(p + "fixed_modifications", "<mods>", {"Carbamidomethyl (C)"},
                      "Fixed Zelvor/UniMod modification names applied before prediction.", false, false);
  registerStringList_(p + "variable_modifications", "<mods>", {},
                      "Variable Zelvor/UniMod modification names enumerated before prediction.", false, false);
  registerIntOption_(p + "max_variable_modifications", "<int>", 1,
                     "Maximum number of variable modifications per peptide.", false, false);
  setMinInt_(p + "max_variable_modifications", 0);
  // This is registered as YES_NO text but read with getFlag_, as predict_ccs is too.
  registerStringOption_(p + "clip_nterm_methionine", YES_NO_ARGUMENT, "true",
                        "Also digest the mature protein sequence after initiator-methionine removal.", false, false);
  setValidStrings_(p + "clip_nterm_methionine", YES_NO);
  registerIntOption_(p + "prediction_batch_size", "<int>", 500,
                     "Number of precursors predicted per materialization batch.", false, false);
  setMinInt_(p + "prediction_batch_size", 1);
  // The reader passes ThreadBound::PROCESSORS to getThreadOption_ for this value.
  registerIntOption_(p + "inference_threads", "<int>", 4,
                     "Threads of each PeptDeep predictor: its ONNX Runtime calls (one per batch of peptides of one "
                     "length) that run at once, each on one thread.",
                     false, false);
  setMinInt_(p + "inference_threads", 1);
  registerDoubleOption_(p + "nce", "<double>", 30.0, "Normalized collision energy supplied to PeptDeep MS2 prediction.",
                        false, false);
  // nce is kept between 0 and 100 inclusive.
  setMinFloat_(p + "nce", 0.0);
  setMaxFloat_(p + "nce", 100.0);
  registerIntOption_(p + "instrument_index", "<int>", 0,
                     "PeptDeep instrument category (0=QE, 1=Lumos, 2=timsTOF, 3=SciexTOF, 4=ThermoTOF, "
                     "7=other/unknown).",
                     false, false);
  // instrument_index is bounded to 0 through 7 inclusive.
  setMinInt_(p + "instrument_index", 0);
  setMaxInt_(p + "instrument_index", 7);
  registerStringOption_(p + "predict_ccs", YES_NO_ARGUMENT, "true",
                        "Predict CCS and store converted 1/K0 values in the materialized library.", false, false);
  setValidStrings_(p + "predict_ccs", YES_NO);
  // The three model paths are copied into the prediction record as given; per the descriptions, an
  // empty path keeps the installed model.
  registerInputFile_(p + "rt_model", "<file>", "",
                     "Optional explicit PeptDeep RT ONNX model. Empty uses the installed Zelvor model.", false, true);
  registerInputFile_(p + "ccs_model", "<file>", "",
                     "Optional explicit PeptDeep CCS ONNX model. Empty uses the installed Zelvor model.", false, true);
  registerInputFile_(p + "ms2_model", "<file>", "",
                     "Optional explicit PeptDeep MS2 ONNX model. Empty uses the installed Zelvor model.", false, true);
  // This path is stored as reusable_library_path, outside the prediction record.
  registerOutputFile_(p + "out", "<file>", "", "Optional reusable prepared target/decoy PQP generated from the FASTA input.",
                      false, false);
  setValidFormats_(p + "out", {"pqp"}, true);

  // getDecoyGeneratorParameters_ reads these options back under this prefix and always sets
  // separate to false.
  const std::string d = "PeptideQueryParameters:DecoyGenerator:";
  registerDRUVSubsection_("PeptideQueryParameters:DecoyGenerator",
                          "Decoy-generation parameters used when workflow:library_mode=transition_list or predicted.");
  registerStringOption_(d + "method", "<type>", "shuffle", "Decoy generation method.", false, false);
  // The method is passed on as text, and only these four names are accepted.
  setValidStrings_(d + "method", {"shuffle", "pseudo-reverse", "reverse", "shift"});
  registerIntOption_(d + "shuffle_seed", "<int>", 1,
                     "Shuffle random seed (default 1 for reproducible decoys, -1 for time-based seeding).", false,
                     false);
  // As with ipf_decoy_seed, -1 is the only negative seed allowed.
  setMinInt_(d + "shuffle_seed", -1);
  registerStringOption_(d + "decoy_tag", "<type>", "DECOY_", "Decoy tag.", false, false);
  registerDoubleOption_(d + "min_decoy_fraction", "<double>", 0.8,
                        "Minimum fraction of decoy / target peptides and proteins.", false, true);
  // At most one decoy is made per target: a fraction above 1 could never be met.
  setMinFloat_(d + "min_decoy_fraction", 0.0);
  setMaxFloat_(d + "min_decoy_fraction", 1.0);
  // Unlike min_decoy_fraction above, aim_decoy_fraction has no registered bounds.
  registerDoubleOption_(d + "aim_decoy_fraction", "<double>", 1.0, "Requested fraction of decoys to generate.", false,
                        true);
  registerIntOption_(d + "shuffle_max_attempts", "<int>", 30,
                     "Shuffle: maximum attempts to reduce target/decoy sequence identity.", false, true);
  registerDoubleOption_(d + "shuffle_sequence_identity_threshold", "<double>", 0.5,
                        "Shuffle: target-decoy amino-acid sequence identity threshold.", false, true);
  registerDoubleOption_(d + "shift_precursor_mz_shift", "<double>", 0.0, "Shift: precursor ion m/z shift in Thomson.",
                        false, true);
  registerDoubleOption_(d + "shift_product_mz_shift", "<double>", 20.0, "Shift: fragment ion m/z shift in Thomson.",
                        false, true);
  registerDoubleOption_(d + "product_mz_threshold", "<double>", 0.025,
                        "Fragment m/z threshold used during decoy annotation.", false, true);
  registerStringOption_(d + "allowed_fragment_types", "<type>", "b,y", "Allowed fragment types.", false, true);
  // Decoy charges are parsed by the same rule as the assay ones, and an error names this
  // DecoyGenerator option.
  registerStringOption_(d + "allowed_fragment_charges", "<type>", "1,2,3,4", "Allowed fragment charge states.", false,
                        true);
  registerFlag_(d + "enable_detection_specific_losses", "Allow specific neutral losses for decoy generation.", true);
  registerFlag_(d + "enable_detection_unspecific_losses", "Allow unspecific neutral losses for decoy generation.", true);
  // switchKR is YES_NO text, read back with getFlag_ into DecoyGeneratorParameters::switchKR.
  registerStringOption_(d + "switchKR", "<true/false>", "true",
                        "Whether to switch terminal K and R to achieve different precursor masses.", false, false);
  setValidStrings_(d + "switchKR", YES_NO);
}

void DRUVSweepPipeline::registerExtractionOptions_()
{
  // readExtractionSettings_, readExtractionWindows_ and readCalibrationSettings_ read the options
  // under this prefix, each with its own copy of the same prefix string.
  const std::string t = "TargetedDataExtraction:";
  registerDRUVSubsection_("TargetedDataExtraction", "Targeted data extraction options.");
  // When this is non-empty, runExtractionToWorkflow_ reads it with SwathWindowLoader before
  // extraction.
  registerInputFile_(t + "swath_windows_file", "<file>", "",
                     "Optional tab-separated SWATH window file used during extraction.", false, false);
  registerFlag_(t + "sort_swath_maps",
                "Sort input SWATH files when matching to SWATH windows from TargetedDataExtraction:swath_windows_file.",
                true);
  // This YES_NO text is read with getFlag_ into ExtractionSettings::enable_ms1.
  registerStringOption_(t + "enable_ms1", YES_NO_ARGUMENT, "true",
                        "Extract precursor traces and use them for scoring if present.", false, true);
  setValidStrings_(t + "enable_ms1", YES_NO);
  registerStringOption_(t + "enable_ipf", YES_NO_ARGUMENT, "true",
                        "Enable extraction-time UIS/IPF scoring when identifying transitions are present.", false,
                        true);
  setValidStrings_(t + "enable_ipf", YES_NO);
  // readCalibrationSettings_ reads this one into the calibration record, not the extraction
  // reader.
  registerStringOption_(t + "write_debug_files", YES_NO_ARGUMENT, "false",
                        "Automatically write per-run calibration/debug files into out_dir using <basename>.debug.* "
                        "names when explicit debug output paths are not set.",
                        false, false);
  setValidStrings_(t + "write_debug_files", YES_NO);
  // readExtractionSettings_ reads write_chromatograms and write_mobilograms as flags, next to
  // out_chrom and out_mobilogram.
  registerStringOption_(t + "write_chromatograms", YES_NO_ARGUMENT, "false",
                        "Automatically write per-run extracted chromatograms into out_dir using "
                        "<basename>.chrom.sqMass for sqlite workflows or <basename>.chrom.xic for parquet workflows "
                        "when TargetedDataExtraction:out_chrom is not set.",
                        false, false);
  setValidStrings_(t + "write_chromatograms", YES_NO);
  registerStringOption_(t + "write_mobilograms", YES_NO_ARGUMENT, "false",
                        "Automatically write per-run extracted ion mobilograms into out_dir using <basename>.mobi.xim "
                        "when TargetedDataExtraction:out_mobilogram is not set.",
                        false, false);
  setValidStrings_(t + "write_mobilograms", YES_NO);
  registerOutputFile_(t + "out_chrom", "<file>", "",
                      "Optional chromatogram output in mzML (chrom.mzML), sqMass, or xic (Parquet). If multiple runs "
                      "are analyzed, explicit file names are expanded per run as <basename>_<requested-name>.",
                      false, true);
  setValidFormats_(t + "out_chrom", {"mzML", "sqMass", "xic"}, true);
  registerOutputFile_(t + "out_mobilogram", "<file>", "",
                      "Optional extracted ion mobilogram output in Parquet (.xim). If multiple runs are analyzed, "
                      "explicit file names are expanded per run as <basename>_<requested-name>.",
                      false, true);
  setValidFormats_(t + "out_mobilogram", {"xim"}, true);
  registerDoubleOption_(t + "min_upper_edge_dist", "<double>", 0.0,
                        "Minimal distance to the upper edge of a SWATH window to still consider a precursor, in "
                        "Thomson.",
                        false, true);
  // pasef is read into im.pasef on its own, independent of ion_mobility_mode.
  registerFlag_(t + "pasef", "Treat the input as PASEF / diaPASEF data.", false);
  // The readers test only for the value "disabled". It sets im.disabled, forces both IM debug
  // switches on and sets the calibration record's ion_mobility_disabled.
  registerStringOption_(t + "ion_mobility_mode", "<choice>", "auto",
                        "How to use the ion mobility dimension. 'auto' detects ion mobility SWATH windows and enables "
                        "PASEF-style extraction/scoring automatically, filling negative IM extraction windows with 0.06 "
                        "1/K0 defaults. 'disabled' disables ion mobility extraction, calibration, and scoring even if "
                        "the input contains ion mobility.",
                        false, false);
  setValidStrings_(t + "ion_mobility_mode", {"auto", "disabled"});
  registerExtractionWindowOptions_();
  registerExtractionRunOptions_();
}

// Extraction windows in m/z, retention time and ion mobility, for the analytes and the iRT peptides.
void DRUVSweepPipeline::registerExtractionWindowOptions_()
{
  const std::string t = "TargetedDataExtraction:";
  // This value is read into the MS2 window and again as user_rt, and the MS1 window inherits it,
  // while the iRT window always uses -1. With 600, extraction spans 300 s either side.
  registerDoubleOption_(t + "rt_extraction_window", "<double>", 600.0,
                        "Only extract RT around this value (-1 means extract the whole range; 600 means +/- 300 s "
                        "around the expected elution).",
                        false, false);
  registerDoubleOption_(t + "extra_rt_extraction_window", "<double>", 0.0,
                        "Optional extra RT padding for the written chromatogram output.", false, true);
  setMinFloat_(t + "extra_rt_extraction_window", 0.0);
  registerDoubleOption_(t + "ion_mobility_window", "<double>", -1.0,
                        "Extraction window in ion mobility dimension (full width; negative values extract the whole "
                        "range unless detected diaPASEF/timsTOF data trigger automatic 0.06 1/K0 defaults).",
                        false, false);
  // The unit choice becomes a ppm bool: "ppm" gives true and "Th" false, and the MS1 and iRT units
  // work the same way.
  registerDoubleOption_(t + "mz_extraction_window", "<double>", 50.0,
                        "MS2 extraction window in Thomson or ppm (see TargetedDataExtraction:mz_extraction_window_unit).",
                        false, false);
  setMinFloat_(t + "mz_extraction_window", 0.0);
  registerStringOption_(t + "mz_extraction_window_unit", "<name>", "ppm", "Unit for the MS2 m/z extraction window.",
                        false, true);
  setValidStrings_(t + "mz_extraction_window_unit", {"Th", "ppm"});
  registerDoubleOption_(t + "mz_extraction_window_ms1", "<double>", 50.0,
                        "MS1 extraction window in Thomson or ppm (see "
                        "TargetedDataExtraction:mz_extraction_window_ms1_unit).",
                        false, false);
  setMinFloat_(t + "mz_extraction_window_ms1", 0.0);
  registerStringOption_(t + "mz_extraction_window_ms1_unit", "<name>", "ppm", "Unit for the MS1 m/z extraction window.",
                        false, true);
  setValidStrings_(t + "mz_extraction_window_ms1_unit", {"ppm", "Th"});
  // readExtractionWindows_ reads this only when use_ms1_ion_mobility is true; otherwise it sets
  // the MS1 ion mobility window to -1, whatever this option holds.
  registerDoubleOption_(t + "im_extraction_window_ms1", "<double>", -1.0,
                        "MS1 ion mobility extraction window. Negative values disable MS1 ion mobility extraction "
                        "unless detected diaPASEF/timsTOF data trigger automatic 0.06 1/K0 defaults.",
                        false, false);
  // This YES_NO text is read with getFlag_ into im.use_ms1_im, which decides whether the option
  // above is read at all.
  registerStringOption_(t + "use_ms1_ion_mobility", "<name>", "true",
                        "Also perform precursor extraction using the fragment-ion ion mobility window.", false, true);
  setValidStrings_(t + "use_ms1_ion_mobility", YES_NO);
  // It is read with getFlag_ into ExtractionSettings::matching_window_only.
  registerStringOption_(t + "matching_window_only", "<name>", "false",
                        "Assume PRM-like overlapping DIA windows and extract each assay only from the best matching "
                        "window.",
                        false, true);
  setValidStrings_(t + "matching_window_only", YES_NO);
  // The iRT window and unit override only those fields of the copy of the MS2 settings held in
  // ExtractionSettings::irt.
  registerDoubleOption_(t + "irt_mz_extraction_window", "<double>", 50.0,
                        "Extraction window used for iRT and m/z correction in Thomson or ppm (see "
                        "TargetedDataExtraction:irt_mz_extraction_window_unit).",
                        false, true);
  setMinFloat_(t + "irt_mz_extraction_window", 0.0);
  registerStringOption_(t + "irt_mz_extraction_window_unit", "<name>", "ppm", "Unit for the iRT m/z extraction window.",
                        false, true);
  setValidStrings_(t + "irt_mz_extraction_window_unit", {"Th", "ppm"});
  // This is read into irt.im_extraction_window; like the MS2 and MS1 ion mobility windows, it
  // defaults to a negative value.
  registerDoubleOption_(t + "irt_im_extraction_window", "<double>", -1.0,
                        "Ion mobility extraction window used for iRT calibration (negative values disable IM "
                        "calibration unless detected diaPASEF/timsTOF data trigger automatic 0.06 1/K0 defaults).",
                        false, true);
}

// How runs are read and processed, the extraction subsections and the iRT debug outputs.
void DRUVSweepPipeline::registerExtractionRunOptions_()
{
  const std::string t = "TargetedDataExtraction:";
  // It is read with getFlag_ into ExtractionSettings::split_file_input.
  registerFlag_(t + "split_file_input", "Interpret the input files as one SWATH window per file.", true);
  // It is read with getFlag_ into ExtractionSettings::use_elution_model_score.
  registerFlag_(t + "use_elution_model_score",
                "Compute the elution-model score of every peak group (the fit of an exponentially modified Gaussian "
                "to the summed fragment trace, VAR_ELUTION_MODEL_FIT_SCORE; CPU-intensive); the rescoring takes it as "
                "one more feature.",
                true);
  // readExtractionSettings_ maps the two in-memory modes to load_into_memory=true plus "cache" or
  // "normal", so read_mode ends up as only one of those two.
  registerStringOption_(t + "readOptions", "<name>", "normal",
                        "Whether to read directly, cache to disk first, or keep cached data in memory.", false, true);
  setValidStrings_(t + "readOptions", {"normal", "cache", "cacheWorkingInMemory", "workingInMemory"});
  // This is used only in cache mode, cacheWorkingInMemory included, where it goes with out_dir
  // into cacheBaseDirectory.
  registerStringOption_(t + "tempDirectory", "<tmp>", "",
                        "Temporary directory used for cached SWATH input files. When left empty, SweepPipeline uses "
                        "out_dir as the base directory and creates protected per-run temporary subdirectories there.",
                        false, true);
  registerFlag_(t + "keep_cached_files",
                "If set, do not remove cached input files created in TargetedDataExtraction:tempDirectory.", false);
  registerStringOption_(t + "extraction_function", "<name>", "tophat", "Extraction kernel used for signal extraction.",
                        false, true);
  setValidStrings_(t + "extraction_function", {"tophat", "bartlett"});
  // batchSize has a floor of 0, the automatic value, while innerBatchSize and maxConcurrentSwaths
  // accept -1 as their lowest value. All three go unchanged into ExtractionSettings::batching.
  registerIntOption_(t + "batchSize", "<number>", 0,
                     "Compound batch size for extraction/scoring scheduling. 0 enables automatic scheduling.", false,
                     true);
  setMinInt_(t + "batchSize", 0);
  registerIntOption_(t + "innerBatchSize", "<number>", -1,
                     "Inner scoring batch size for automatic scheduling (<=0 means auto).", false, true);
  setMinInt_(t + "innerBatchSize", -1);
  registerIntOption_(t + "maxConcurrentSwaths", "<number>", -1,
                     "Maximum concurrent non-MS1 SWATH maps kept in memory for automatic scheduling (-1 means auto).",
                     false, true);
  setMinInt_(t + "maxConcurrentSwaths", -1);
  // Both the extraction and the calibration readers read this through getThreadOption_, so one
  // value sets both loops.
  registerIntOption_(t + "outer_loop_threads", "<number>", -1,
                     "Threads of the calibration's and the extraction's loops over the isolation windows (at most "
                     "-threads); -1: -threads, in the extraction one less above 2 threads (a core for the feature-row "
                     "writer).",
                     false, true);
  // ms1_isotopes must be 0 or more and is copied unchanged into ExtractionSettings::ms1_isotopes.
  registerIntOption_(t + "ms1_isotopes", "<number>", 3,
                     "The number of MS1 isotopes used for extraction: the precursor's traces in the MS1 map, the "
                     "monoisotopic one first (0: no MS1 traces, so no MS1 scores). The monoisotopic trace gives the "
                     "MS1 area and its coelution scores; the further isotope traces change the results only where "
                     "the peak picker reads precursor traces "
                     "(TargetedDataExtraction:Scoring:TransitionGroupPicker:use_precursors) or the MS1 isotope "
                     "scores come from the traces, not the apex spectra "
                     "(TargetedDataExtraction:Scoring:DIAScoring:dia_nr_isotopes 0).",
                     false, true);
  setMinInt_(t + "ms1_isotopes", 0);
  // The readers copy these subtrees whole: Scoring and Library into the extraction settings,
  // Calibration and its two children into the calibration settings, and MRMMapping into both.
  registerSubsection_(t + "Scoring", "Scoring parameters section.");
  registerSubsection_(t + "Library", "Transition-library reader parameters section.");
  registerSubsection_(t + "Calibration",
                      "Parameters for calibrant iRT peptides for RT normalization and mass / ion mobility correction.");
  registerSubsection_(t + "Calibration:RTNormalization", "RT normalization model and outlier handling.");
  registerSubsection_(t + "Calibration:MassIMCorrection", "m/z and ion mobility calibration.");
  registerSubsection_(t + "MRMMapping", "Parameters for mapping chromatograms to transitions in SRM/MRM data.");
  // readCalibrationSettings_ reads irt_mzml and irt_trafo.
  registerOutputFile_(t + "irt_mzml", "<file>", "",
                      "Optional chromatogram mzML containing the iRT peptides. If multiple runs are analyzed, explicit "
                      "file names are expanded per run as <basename>_<requested-name>.",
                      false, false);
  setValidFormats_(t + "irt_mzml", {"mzML"}, true);
  registerOutputFile_(t + "irt_trafo", "<file>", "",
                      "Optional transformation file for RT normalization. If multiple runs are analyzed, explicit file "
                      "names are expanded per run as <basename>_<requested-name>.",
                      false, false);
  setValidFormats_(t + "irt_trafo", {"trafoXML"}, true);
  // Only these two names are accepted, and they are exactly the two that readExtractionSettings_
  // looks for in the list.
  registerStringList_(t + "disable_features", "<list>", {}, "Debug-only feature toggles: no_IM_calibration, no_IM_windowing.",
                      false, true);
  setValidStrings_(t + "disable_features", {"no_IM_calibration", "no_IM_windowing"});
}

// Passes the section name unchanged to workflowSectionDefaults and returns its tree; no section is
// picked out or changed here.
Param DRUVSweepPipeline::getSubsectionDefaults_(const std::string& section) const
{
  return workflowSectionDefaults(section);
}
