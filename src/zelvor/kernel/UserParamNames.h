// Keys of meta values that several parts of the library put on identifications and features.
#pragma once

#include <string>

namespace Zelvor::UserParamNames
{
  // Each inline constant is one object shared by every file that includes this header. Stored meta
  // values are looked up by this exact text, so spelling, case and spaces must be kept.
  inline const std::string IM = "inverse reduced ion mobility";
  inline const std::string IMS_MEAN_ARRAY = "mean inverse reduced ion mobility array";
  // Unlike the neighbouring keys, this text uses capitalised words separated by spaces; changing
  // it would stop matching existing values.
  inline const std::string IM_CENTROID = "Ion Mobility Centroid";
  inline const std::string CONCAT_PEPTIDE = "concatenated_peptides";
  inline const std::string LOCALIZED_MODIFICATIONS = "localized_modifications";
  inline const std::string MERGED_CHROMATOGRAM_MZS = "merged_chromatogram_mzs";
  // The text of a key does not always follow its constant's name: this one says "mz" while
  // FRAGMENT_ERROR_PPM below says "mass".
  inline const std::string PRECURSOR_ERROR_PPM = "precursor_mz_error_ppm";
  inline const std::string FRAGMENT_ERROR_MEDIAN_PPM = "fragment_mz_error_median_ppm";
  inline const std::string FRAGMENT_ERROR_PPM = "fragment_mass_error_ppm";
  inline const std::string FRAGMENT_ERROR_DA = "fragment_mass_error_da";
  inline const std::string FRAGMENT_ANNOTATION = "fragment_annotation";
  // Keeps upper case "PSM" inside the text, so a lower-case lookup would not find it.
  inline const std::string PSM_EXPLAINED_ION_CURRENT = "PSM_explained_ion_current";
  inline const std::string MATCHED_PREFIX_IONS_FRACTION = "matched_prefix_ions_fraction";
  inline const std::string MATCHED_SUFFIX_IONS_FRACTION = "matched_suffix_ions_fraction";
  inline const std::string MATCHED_PREFIX_IONS = "matched_prefix_ions";
  inline const std::string MATCHED_SUFFIX_IONS = "matched_suffix_ions";
  inline const std::string NUM_MATCHED_PEAKS = "num_matched_peaks";
  inline const std::string LONGEST_PEPTIDE_ION_SEQUENCE = "longest_peptide_ion_sequence";
  inline const std::string MATCHED_ION_CURRENT = "matched_ion_current";
  inline const std::string SPECTRUM_REFERENCE = "spectrum_reference";
  inline const std::string HYPERSCORE_ZSCORE = "hyperscore_zscore";
  inline const std::string LN_NUM_CANDIDATES = "ln_num_candidates";
  inline const std::string MATCHED_ION_CURRENT_FRACTION = "matched_ion_current_fraction";
  inline const std::string COMPLEMENTARY_IONS_FRACTION = "complementary_ions_fraction";
  inline const std::string ION_PRIOR_EXPLAINED = "ion_prior_explained";
  inline const std::string ION_PRIOR_TOPK_OBSERVED = "ion_prior_topk_observed";
  inline const std::string CHANCE_MATCH_SURPRISE = "chance_match_surprise";
  inline const std::string MASS_COMPETITION_EVIDENCE = "mass_competition_evidence";
  inline const std::string MS2_SPECTRAL_ANGLE = "ms2_spectral_angle";
  inline const std::string MS2_FRAC_PRED_FOUND = "ms2_frac_pred_found";
  // Separate keys hold the indices and the q-values; code that writes one of them may rely on the
  // other being written alongside it.
  inline const std::string MBR_TRANSFER_MAP_INDICES = "mbr_transfer_map_indices";
  inline const std::string MBR_TRANSFER_QVALUES = "mbr_transfer_qvalues";
  inline const std::string XL_TERM_SPEC_ALPHA = "xl_term_spec_alpha";
  inline const std::string XL_TERM_SPEC_BETA = "xl_term_spec_beta";
  inline const std::string SPECTRUM_REFERENCE_HEAVY = "spectrum_reference_heavy";
  inline const std::string XL_TARGET_DECOY_ALPHA = "xl_target_decoy_alpha";
  inline const std::string XL_TARGET_DECOY_BETA = "xl_target_decoy_beta";
  inline const std::string ANNOTATED_SUMFORMULA = "annotated_sumformula";
  inline const std::string ANNOTATED_ADDUCT = "annotated_adduct";
  // Contains spaces, like IM above, so it cannot be treated as an identifier-style token.
  inline const std::string ANNOTATION_NETWORK_NUMBER = "annotation network number";
  inline const std::string DC_CHARGE_ADDUCTS = "dc_charge_adducts";
  inline const std::string NUM_OF_MASSTRACES = "num_of_masstraces";
  inline const std::string NUM_OF_DATAPOINTS = "num_of_datapoints";
  inline const std::string SIGNIFICANCE_THRESHOLD = "significance_threshold";
  // Adding a key means adding a new constant; renaming the text of an existing one breaks reading
  // of values stored under the old text.
  inline const std::string MODIFICATION_DEFINITIONS = "modification_definitions";
} // namespace Zelvor::UserParamNames
