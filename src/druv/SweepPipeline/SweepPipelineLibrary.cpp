// SweepPipeline: the options of library preparation, read into the records the core takes.
#include "DRUVSweepPipeline.h"

#include <zelvor/analysis/dia/runs/SwathWindowLoader.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/StringUtils.h>

#include <algorithm>
#include <cstdlib>

using namespace Zelvor;

namespace
{
  // Every option check in this file ends here, as an InvalidParameter exception that carries the
  // message.
  [[noreturn]] void refuse(const std::string& message)
  {
    throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, message);
  }

  // Pieces converted by the C library's text-to-int rule (leading digits, 0 when none); a
  // charge below 1 is refused naming the option (it would later divide by zero).
  std::vector<std::int64_t> parseFragmentCharges(const std::string& text, const std::string& option)
  {
    std::vector<std::string> pieces;
    // Splitting "1,2,3,4" on ',' gives four pieces and the charges {1,2,3,4}. "2,x" is refused at
    // "x", because "x" converts to 0.
    StringUtils::split(text, ',', pieces);
    std::vector<std::int64_t> charges;
    for (const auto& piece : pieces)
    {
      const std::int64_t charge = std::atoi(piece.c_str());
      if (charge < 1)
      {
        refuse(option + " must list fragment charges of at least 1; '" + piece + "' is not one.");
      }
      charges.push_back(charge);
    }
    return charges;
  }

  // Equal limits pass and only a lower limit above the upper one is refused: 400 and 400 is
  // accepted, 500 and 400 is not.
  void checkRange(double lower, double upper, const std::string& lower_option, const std::string& upper_option)
  {
    if (lower > upper) refuse(lower_option + " must not be greater than " + upper_option + ".");
  }
} // namespace

DRUVSweepPipeline::PredictedLibraryParameters_ DRUVSweepPipeline::getPredictedLibraryParameters_() const
{
  const std::string p = "PeptideQueryParameters:LibraryPrediction:";
  PredictedLibraryParameters_ result;
  auto& s = result.prediction;
  s.enzyme = getStringOption_(p + "enzyme");
  s.missed_cleavages = getIntOption_(p + "missed_cleavages");
  s.min_peptide_length = getIntOption_(p + "min_peptide_length");
  s.max_peptide_length = getIntOption_(p + "max_peptide_length");
  // Each length only has a floor of 2 at registration, so their order is checked here; equal
  // lengths are allowed.
  if (s.max_peptide_length < s.min_peptide_length)
  {
    refuse("PeptideQueryParameters:LibraryPrediction:max_peptide_length must be >= min_peptide_length.");
  }
  std::vector<int> charges = getIntList_(p + "precursor_charges");
  // Order and duplicates are normalized before use, so {3,2,3} becomes {2,3}.
  std::sort(charges.begin(), charges.end());
  charges.erase(std::unique(charges.begin(), charges.end()), charges.end());
  // Deduplication cannot empty a non-empty list, so this refuses only an option value that was
  // empty to begin with.
  if (charges.empty()) refuse("PeptideQueryParameters:LibraryPrediction:precursor_charges cannot be empty.");
  s.precursor_charges = charges;
  s.fixed_modifications = getStringList_(p + "fixed_modifications");
  s.variable_modifications = getStringList_(p + "variable_modifications");
  s.max_variable_modifications = getIntOption_(p + "max_variable_modifications");
  s.clip_nterm_methionine = getFlag_(p + "clip_nterm_methionine");
  s.prediction_batch_size = getIntOption_(p + "prediction_batch_size");
  // Unlike outer_loop_threads, which is read without a bound argument, this thread count passes
  // ThreadBound::PROCESSORS.
  s.inference_threads = getThreadOption_(p + "inference_threads", ThreadBound::PROCESSORS);
  s.nce = getDoubleOption_(p + "nce");
  s.instrument_index = getIntOption_(p + "instrument_index");
  s.predict_ccs = getFlag_(p + "predict_ccs");
  s.rt_model = getStringOption_(p + "rt_model");
  s.ccs_model = getStringOption_(p + "ccs_model");
  s.ms2_model = getStringOption_(p + "ms2_model");
  // The out path is kept beside the prediction record. getLibraryOptions_ forwards only
  // prediction, so this path does not travel through that call.
  result.reusable_library_path = getStringOption_(p + "out");
  return result;
}

GlimraLibraryPreparation::AssayGeneratorParameters DRUVSweepPipeline::getAssayGeneratorParameters_() const
{
  const std::string a = "PeptideQueryParameters:AssayGenerator:";
  GlimraLibraryPreparation::AssayGeneratorParameters r;
  r.min_transitions = getIntOption_(a + "min_transitions");
  r.max_transitions = getIntOption_(a + "max_transitions");
  // Equal counts pass, as the defaults 6 and 6 do.
  if (r.min_transitions > r.max_transitions)
  {
    refuse(a + "min_transitions must not be greater than " + a + "max_transitions.");
  }
  // Fragment types are split on ',' and not checked any further, unlike the charges parsed next.
  StringUtils::split(getStringOption_(a + "allowed_fragment_types"), ',', r.allowed_fragment_types);
  r.allowed_fragment_charges =
    parseFragmentCharges(getStringOption_(a + "allowed_fragment_charges"), a + "allowed_fragment_charges");
  r.enable_detection_specific_losses = getFlag_(a + "enable_detection_specific_losses");
  r.enable_detection_unspecific_losses = getFlag_(a + "enable_detection_unspecific_losses");
  r.precursor_mz_threshold = getDoubleOption_(a + "precursor_mz_threshold");
  r.precursor_lower_mz_limit = getDoubleOption_(a + "precursor_lower_mz_limit");
  r.precursor_upper_mz_limit = getDoubleOption_(a + "precursor_upper_mz_limit");
  // Both limit pairs are checked separately, and each error names its own two options.
  checkRange(r.precursor_lower_mz_limit, r.precursor_upper_mz_limit, a + "precursor_lower_mz_limit",
             a + "precursor_upper_mz_limit");
  r.product_mz_threshold = getDoubleOption_(a + "product_mz_threshold");
  r.product_lower_mz_limit = getDoubleOption_(a + "product_lower_mz_limit");
  r.product_upper_mz_limit = getDoubleOption_(a + "product_upper_mz_limit");
  checkRange(r.product_lower_mz_limit, r.product_upper_mz_limit, a + "product_lower_mz_limit",
             a + "product_upper_mz_limit");
  r.enable_ipf = getFlag_(a + "enable_ipf");
  r.max_num_alternative_localizations = getIntOption_(a + "max_num_alternative_localizations");
  // The two disable_ options are inverted into use_ fields, so leaving both flags unset turns on
  // MS2 precursors and specific losses for identification transitions.
  r.use_identification_ms2_precursors = !getFlag_(a + "disable_identification_ms2_precursors");
  r.use_identification_specific_losses = !getFlag_(a + "disable_identification_specific_losses");
  r.enable_identification_unspecific_losses = getFlag_(a + "enable_identification_unspecific_losses");
  r.enable_swath_specifity = getFlag_(a + "enable_swath_specifity");
  r.disable_decoy_transitions = getFlag_(a + "disable_decoy_transitions");
  r.ipf_decoy_seed = getIntOption_(a + "ipf_decoy_seed");
  // test_mode comes from the top-level test option, outside the AssayGenerator prefix.
  r.test_mode = getFlag_("test");
  r.unimod_file = getStringOption_(a + "unimod_file");
  r.reuse_existing_modifications_db = getFlag_(a + "reuse_existing_modifications_db");
  const std::string windows = getStringOption_(a + "swath_windows_file");
  if (!windows.empty())
  {
    std::vector<double> lower, upper;
    SwathWindowLoader::readSwathWindows(windows, lower, upper);
    // Windows are paired by index up to the shorter of the two lists, so an unmatched bound at the
    // end is dropped.
    for (std::size_t i = 0; i < lower.size() && i < upper.size(); ++i) r.swath_windows.emplace_back(lower[i], upper[i]);
  }
  return r;
}

GlimraLibraryPreparation::DecoyGeneratorParameters DRUVSweepPipeline::getDecoyGeneratorParameters_() const
{
  const std::string d = "PeptideQueryParameters:DecoyGenerator:";
  GlimraLibraryPreparation::DecoyGeneratorParameters r;
  r.method = getStringOption_(d + "method");
  r.decoy_tag = getStringOption_(d + "decoy_tag");
  r.min_decoy_fraction = getDoubleOption_(d + "min_decoy_fraction");
  r.aim_decoy_fraction = getDoubleOption_(d + "aim_decoy_fraction");
  r.shuffle_seed = getIntOption_(d + "shuffle_seed");
  r.shuffle_max_attempts = getIntOption_(d + "shuffle_max_attempts");
  r.shuffle_sequence_identity_threshold = getDoubleOption_(d + "shuffle_sequence_identity_threshold");
  r.shift_precursor_mz_shift = getDoubleOption_(d + "shift_precursor_mz_shift");
  r.shift_product_mz_shift = getDoubleOption_(d + "shift_product_mz_shift");
  r.product_mz_threshold = getDoubleOption_(d + "product_mz_threshold");
  StringUtils::split(getStringOption_(d + "allowed_fragment_types"), ',', r.allowed_fragment_types);
  // The decoy charges use the same parser, so a bad entry is refused naming the DecoyGenerator
  // option rather than the AssayGenerator one.
  r.allowed_fragment_charges =
    parseFragmentCharges(getStringOption_(d + "allowed_fragment_charges"), d + "allowed_fragment_charges");
  r.enable_detection_specific_losses = getFlag_(d + "enable_detection_specific_losses");
  r.enable_detection_unspecific_losses = getFlag_(d + "enable_detection_unspecific_losses");
  r.switchKR = getFlag_(d + "switchKR");
  // No option sets separate; it is always false here.
  r.separate = false;
  return r;
}

LibraryStageOptions DRUVSweepPipeline::getLibraryOptions_(const std::string& tr, FileTypes::Type type,
                                                        LibraryMode mode, const std::string& prepared_library,
                                                        const std::string& working_dir,
                                                        const std::optional<PredictedLibraryParameters_>& predicted) const
{
  // The assay parameters are read, and so checked, on every call whatever the mode, so a bad
  // transition count is refused even in predicted mode. The decoy parameters are read only if the
  // stage calls the decoys lambda. Of the predicted parameters only the prediction record is
  // passed on, and an empty optional stays empty.
  return {.tr = tr,
          .type = type,
          .mode = mode,
          .prepared_library = prepared_library,
          .working_dir = working_dir,
          .library_params = getParam_().copy("TargetedDataExtraction:Library:", true),
          .assay = getAssayGeneratorParameters_(),
          .decoys = [this]() { return getDecoyGeneratorParameters_(); },
          .predicted = predicted ? std::optional(predicted->prediction) : std::nullopt,
          .peptidoform_inference = peptidoformInferenceRequested_()};
}
