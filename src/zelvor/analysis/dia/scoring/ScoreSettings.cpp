/*
 * Turns the scoring Param tree into ScoreSettings and filters computed score maps by its switches.
 * fromParam reads every key once. The default constructors copy one cached instance built from
 * scoringDefaults(), so the defaults come from the declared table. switchOfScore maps each score
 * name to the bool member that governs it. keeps consults that map, and removeUnkept applies it to
 * the MS1, MS2 and per-transition levels of a feature record. With the single-transition model, it
 * also drops the between-fragment scores from the MS2 level.
 */
#include <zelvor/analysis/dia/scoring/ScoreSettings.h>

#include <zelvor/analysis/dia/scoring/ScoringDefaults.h>
#include <zelvor/base/Param.h>
#include <zelvor/base/ParamFlag.h>

#include <unordered_map>
#include <unordered_set>

namespace Zelvor
{
  namespace
  {
    // The switch of every score, by name (scores of the same name at another level included).
    using Switch = bool ScoreSettings::*;
    // The table is built on the first call. Several names share one switch, so turning off library
    // removes all four library_* scores at once.
    const std::unordered_map<std::string, Switch>& switchOfScore()
    {
      static const std::unordered_map<std::string, Switch> table = {
        {"xcorr_coelution", &ScoreSettings::coelution},
        {"xcorr_coelution_weighted", &ScoreSettings::coelution},
        {"xcorr_shape", &ScoreSettings::shape},
        {"xcorr_shape_weighted", &ScoreSettings::shape},
        {"library_corr", &ScoreSettings::library},
        {"library_rmsd", &ScoreSettings::library},
        {"library_dotprod", &ScoreSettings::library},
        {"library_manhattan", &ScoreSettings::library},
        {"norm_rt_score", &ScoreSettings::rt},
        {"rt_deviation", &ScoreSettings::rt},
        {"intensity_score", &ScoreSettings::intensity},
        {"log_intensity", &ScoreSettings::intensity},
        {"log_sn_score", &ScoreSettings::sn},
        {"nr_peaks", &ScoreSettings::nr_peaks},
        {"total_xic", &ScoreSettings::total_xic},
        {"total_mi_score", &ScoreSettings::total_mi},
        {"mi_score", &ScoreSettings::mi},
        {"mi_score_weighted", &ScoreSettings::mi},
        {"massdev_score", &ScoreSettings::dia},
        {"massdev_score_weighted", &ScoreSettings::dia},
        {"isotope_correlation", &ScoreSettings::dia},
        {"isotope_overlap", &ScoreSettings::dia},
        {"ms1_xcorr_coelution", &ScoreSettings::ms1_correlation},
        {"ms1_xcorr_shape", &ScoreSettings::ms1_correlation},
        {"ms1_ppm_diff", &ScoreSettings::ms1_fullscan},
        {"ms1_isotope_correlation", &ScoreSettings::ms1_fullscan},
        {"ms1_isotope_overlap", &ScoreSettings::ms1_fullscan},
        {"ms1_mi_score", &ScoreSettings::ms1_mi},
        {"width_at_5", &ScoreSettings::peak_shape_metrics},
        {"width_at_10", &ScoreSettings::peak_shape_metrics},
        {"width_at_50", &ScoreSettings::peak_shape_metrics},
        {"tailing_factor", &ScoreSettings::peak_shape_metrics},
        {"asymmetry_factor", &ScoreSettings::peak_shape_metrics},
        {"points_across_baseline", &ScoreSettings::peak_shape_metrics},
        {"points_across_half_height", &ScoreSettings::peak_shape_metrics},
        {"baseline_delta_to_height", &ScoreSettings::peak_shape_metrics},
        {"elution_model_fit_score", &ScoreSettings::elution_model},
        {"im_xcorr_coelution", &ScoreSettings::ion_mobility},
        {"im_xcorr_shape", &ScoreSettings::ion_mobility},
        {"im_library_rise", &ScoreSettings::ion_mobility},
        {"im_delta", &ScoreSettings::ion_mobility},
        {"im_ms1_delta", &ScoreSettings::ion_mobility},
      };
      return table;
    }

    // Scores that compare the fragments with each other or with the library pattern: undefined
    // for an assay of one transition.
    bool betweenFragments(const std::string& score)
    {
      static const std::unordered_set<std::string> names = {
        "xcorr_coelution", "xcorr_coelution_weighted", "xcorr_shape",    "xcorr_shape_weighted",
        "library_corr",    "library_rmsd",             "library_dotprod", "library_manhattan",
        "mi_score",        "mi_score_weighted",        "total_mi_score",  "im_xcorr_coelution",
        "im_xcorr_shape"};
      // Only names in this set count. Any other score survives the single-transition filter.
      return names.count(score) > 0;
    }
  } // namespace

  // spectrum is built through the Unread tag because SpectrumScoreSettings' own default
  // constructor builds a ScoreSettings, which would recurse. Its fields are filled by the copy
  // below.
  ScoreSettings::ScoreSettings() : spectrum(SpectrumScoreSettings::Unread{})
  {
    // Parsed from the declared defaults on the first default construction only; every later
    // default construction copies this instance.
    static const ScoreSettings declared = fromParam(scoringDefaults());
    *this = declared;
  }

  // Takes the spectrum part of a full default ScoreSettings, so both structs read their defaults
  // from the same cached instance.
  SpectrumScoreSettings::SpectrumScoreSettings() : SpectrumScoreSettings(ScoreSettings().spectrum) {}

  ScoreSettings ScoreSettings::fromParam(const Param& p)
  {
    auto number = [&p](const std::string& key) { return static_cast<double>(p.getValue(key)); };
    auto text = [&p](const std::string& key) { return p.getValue(key).toString(); };
    // The private Unread constructor is needed here: the default constructor would re-enter the
    // static initialization that is calling fromParam.
    ScoreSettings s{Unread{}};
    // Each pair's name is appended to this prefix. For example, "dia_scores" reads
    // "Scores:use_dia_scores" into dia.
    const std::string u = "Scores:use_";
    for (const auto& [name, flag] : std::initializer_list<std::pair<const char*, Switch>>{
           {"shape_score", &ScoreSettings::shape},
           {"coelution_score", &ScoreSettings::coelution},
           {"rt_score", &ScoreSettings::rt},
           {"library_score", &ScoreSettings::library},
           {"intensity_score", &ScoreSettings::intensity},
           {"nr_peaks_score", &ScoreSettings::nr_peaks},
           {"total_xic_score", &ScoreSettings::total_xic},
           {"total_mi_score", &ScoreSettings::total_mi},
           {"sn_score", &ScoreSettings::sn},
           {"mi_score", &ScoreSettings::mi},
           {"dia_scores", &ScoreSettings::dia},
           {"ms1_correlation", &ScoreSettings::ms1_correlation},
           {"ms1_fullscan", &ScoreSettings::ms1_fullscan},
           {"ms1_mi", &ScoreSettings::ms1_mi},
           {"uis_scores", &ScoreSettings::uis},
           {"peak_shape_metrics", &ScoreSettings::peak_shape_metrics},
           {"ion_mobility_scores", &ScoreSettings::ion_mobility},
           {"elution_model_score", &ScoreSettings::elution_model}})
    {
      s.*flag = getFlag(p, u + name);
    }
    s.compute_total_mi = getFlag(p, "TransitionGroupPicker:compute_total_mi");
    s.rt_normalization_factor = number("rt_normalization_factor");
    s.quantification_cutoff = number("quantification_cutoff");
    // Any other model value, such as "default", leaves the fragment-comparing scores in place.
    s.single_transition = text("scoring_model") == "single_transition";
    s.uis_threshold_sn = number("uis_threshold_sn");
    s.uis_threshold_peak_area = number("uis_threshold_peak_area");
    // The double read from the tree is truncated toward zero by the cast.
    s.elution_model_max_iteration = static_cast<int>(number("EMGScoring:max_iteration"));

    SpectrumScoreSettings& d = s.spectrum;
    d.window = number("DIAScoring:dia_extraction_window");
    // Any unit other than "ppm" (the table allows only "Th") makes window an absolute width in Th.
    d.ppm = text("DIAScoring:dia_extraction_unit") == "ppm";
    d.centroided = getFlag(p, "DIAScoring:dia_centroided");
    d.nr_isotopes = static_cast<int>(number("DIAScoring:dia_nr_isotopes"));
    d.nr_charges = static_cast<int>(number("DIAScoring:dia_nr_charges"));
    d.add_up_spectra = static_cast<int>(number("add_up_spectra"));
    // "simple" gives false, so the peaks of the added spectra are pooled rather than put on a
    // grid.
    d.resample = text("spectrum_addition_method") == "resample";
    d.spacing = number("spacing_for_spectra_resampling");
    d.im_extra_drift = number("im_extra_drift");
    return s;
  }

  bool ScoreSettings::keeps(const std::string& score) const
  {
    const auto& table = switchOfScore();
    const auto it = table.find(score);
    // A name missing from the table is kept, for example peak_quality. Only the switches are
    // consulted here; the single-transition filter acts in removeUnkept(record).
    return it == table.end() || this->*(it->second);
  }

  void ScoreSettings::removeUnkept(GRZScoreMap& scores) const
  {
    scores.eraseIf([&](const auto& entry) { return !keeps(entry.first); });
  }

  void ScoreSettings::removeUnkept(GRZFeatureRecord& record) const
  {
    removeUnkept(record.ms1_scores);
    removeUnkept(record.ms2_scores);
    // Runs after the switch filter and touches only the MS2 level; MS1 and per-transition scores
    // keep their between-fragment names.
    if (single_transition) record.ms2_scores.eraseIf([](const auto& entry) { return betweenFragments(entry.first); });
    // Each transition's own scores pass through the switch filter only.
    for (auto& transition : record.transitions) removeUnkept(transition.scores);
  }
} // namespace Zelvor
