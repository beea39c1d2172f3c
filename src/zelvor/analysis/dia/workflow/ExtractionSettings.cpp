/*
 * Builds what the extraction stage needs from its settings. The matching parameters for assays and
 * for calibrants are copied from one mapping section under different source keys. The ion-mobility
 * window switches are applied in place, the cache base folder is chosen, and the scoring tree that
 * every run starts from is derived. Every function returns a new value except
 * applyIonMobilitySwitches, which edits the settings it is given.
 */
#include <zelvor/analysis/dia/workflow/ExtractionSettings.h>

#include <zelvor/analysis/dia/extraction/MRMMapping.h>
#include <zelvor/base/File.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/ParamFlag.h>

#include <initializer_list>
#include <utility>

namespace Zelvor
{
  namespace
  {
    // The matching's defaults with the keys of `mapping_tree` named by `sources` (key, source key).
    Param mappingFrom(const Param& mapping_tree, std::initializer_list<std::pair<const char*, const char*>> sources)
    {
      // Starting from MRMMapping's defaults means keys not named in `sources` keep their default
      // values; each named key is overwritten with the value of its source key, with an empty
      // description.
      Param mapping = MRMMapping().getDefaults();
      for (const auto& [key, source] : sources) mapping.setValue(key, mapping_tree.getValue(source), "");
      return mapping;
    }
  } // namespace

  Param assayMapping(const Param& mapping_tree)
  {
    return mappingFrom(mapping_tree, {{"precursor_tolerance", "precursor_tolerance"},
                                      {"product_tolerance", "product_tolerance"},
                                      {"map_multiple_assays", "map_multiple_assays"},
                                      {"error_on_unmapped", "error_on_unmapped"}});
  }

  Param calibrantMapping(const Param& mapping_tree)
  {
    // Calibrants differ from assays only in the two tolerances, read from the irt_* keys; the
    // multiple-assay and unmapped switches are shared.
    return mappingFrom(mapping_tree, {{"precursor_tolerance", "irt_precursor_tolerance"},
                                      {"product_tolerance", "irt_product_tolerance"},
                                      {"map_multiple_assays", "map_multiple_assays"},
                                      {"error_on_unmapped", "error_on_unmapped"}});
  }

  void applyIonMobilitySwitches(ExtractionSettings& s)
  {
    // A window of -1.0 counts as unset here; with calibration off the calibrant window is cleared,
    // and the warning branch below is not reached.
    if (s.im.no_im_calibration)
    {
      s.irt.im_extraction_window = -1.0;
    }
    else if (s.irt.im_extraction_window == -1.0 && s.ms2.im_extraction_window != -1.0)
    {
      getThreadLocalLogWarn() << "Warning: irt_im_extraction_window is not set, this will lead to no ion mobility "
                                 "calibration."
                              << std::endl;
    }
    if (s.im.no_im_windowing)
    {
      // Turning windowing off clears both the MS2 and the MS1 windows, whatever the calibration
      // branch above did.
      s.ms2.im_extraction_window = -1.0;
      s.ms1.im_extraction_window = -1.0;
    }
  }

  std::string cacheBaseDirectory(const std::string& temp_directory, const std::string& out_dir)
  {
    if (!temp_directory.empty())
    {
      std::string path = File::absolutePath(temp_directory);
      // A slash is appended only when missing, so a caller can append file names directly; the
      // out_dir branch below appends one unchecked.
      if (path.empty() || path.back() != '/') path += "/";
      return path;
    }
    const std::string absolute = File::absolutePath(out_dir);
    // Only out_dir is created here; a given temp directory is used as it stands.
    File::ensureDir(absolute);
    getThreadLocalLogInfo() << "TargetedDataExtraction:tempDirectory not set; using out_dir as the base directory for "
                               "cached SWATH input files."
                            << std::endl;
    return absolute + "/";
  }

  Param scoringTree(const ExtractionSettings& s, bool enable_ipf)
  {
    Param scoring = s.scoring;
    scoring.setValue("use_ms1_ion_mobility", s.im.use_ms1_im ? "true" : "false", "");
    scoring.setValue("Scores:use_elution_model_score", s.use_elution_model_score ? "true" : "false", "");
    // "auto" score switches follow the extraction they need; "true" and "false" stand as given.
    for (const auto& [key, follows] : {std::pair{"Scores:use_ms1_correlation", s.enable_ms1},
                                       std::pair{"Scores:use_ms1_fullscan", s.enable_ms1},
                                       std::pair{"Scores:use_uis_scores", enable_ipf}})
    {
      const std::string value = scoring.getValue(key).toString(true);
      // Any value other than exactly "true" or "false", such as "auto", is replaced; for example
      // use_uis_scores "auto" with enable_ipf false becomes "false".
      if (value != "true" && value != "false") scoring.setValue(key, follows ? "true" : "false", "");
    }
    if (getFlag(scoring, "TransitionGroupPicker:compute_peak_shape_metrics"))
    {
      // Computing the peak-shape metrics turns their scores on even when the tree set them to
      // "false".
      scoring.setValue("Scores:use_peak_shape_metrics", "true", "");
    }
    return scoring;
  }
} // namespace Zelvor
