/*
 * Calibrates one DIA run against calibrant peptides. The calibrants come from an iRT list, or are
 * target peptides sampled per RT bin from the library, optionally after a precursor-evidence
 * screen. They are extracted and scored over the whole run, with one peak group chosen each.
 * performCalibration fits the RT model to the library and run RT pairs and refuses runs with too
 * few inliers. It then estimates the RT extraction window from the residuals, fits an m/z
 * correction and an ion-mobility line at the inliers' apexes, and writes the requested output
 * files. All settings are read from param_ under the keys the constructor declares.
 */
#include <zelvor/analysis/dia/calibration/CalibrationWorkflow.h>
#include <zelvor/analysis/dia/calibration/RtWindowProfile.h>
#include <zelvor/analysis/dia/calibration/CalibrantPeakChoice.h>
#include <zelvor/analysis/dia/calibration/RobustLineFit.h>
#include <zelvor/analysis/dia/calibration/RtModelFit.h>
#include <zelvor/analysis/dia/library/PrecursorEvidenceScreen.h>

#include <zelvor/analysis/dia/library/GlimraLibraryPreparation.h>
#include <zelvor/analysis/dia/extraction/GlimraWorkflow.h>
#include <zelvor/base/AtomicFileWriter.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/LinearSystem.h>
#include <zelvor/format/handlers/FileHandler.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/ParallelFor.h>
#include <zelvor/base/ParamFlag.h>
#include <zelvor/format/mzml/MzMLFile.h>
#include <zelvor/format/trafoxml/TransformationXMLFile.h>
#include <zelvor/kernel/CompoundIndex.h>
#include <zelvor/kernel/IMSDataConsumer.h>
#include <zelvor/kernel/MSChromatogram.h>
#include <zelvor/kernel/MSExperiment.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string_view>
#include <unordered_map>

namespace Zelvor
{
  namespace
  {
    // Collects the chromatograms of the calibrant extraction for the debug mzML.
    class ChromatogramCollector : public Interfaces::IMSDataConsumer
    {
    public:
      MSExperiment experiment;
      // Only chromatograms are kept; spectra, size hints and experimental settings sent to this
      // consumer are dropped.
      void consumeSpectrum(MSSpectrum&) override {}
      void consumeChromatogram(MSChromatogram& chromatogram) override { experiment.addChromatogram(chromatogram); }
      void setExpectedSize(std::size_t, std::size_t) override {}
      void setExperimentalSettings(const ExperimentalSettings&) override {}
    };


    // The calibrants' peak groups are chosen by the scores CalibrantPeakChoice reads, whatever the
    // user's switches for the working file; the costly scores are not needed.
    Param calibrantScoring(const Param& scoring)
    {
      Param p = scoring;
      // The four score families CalibrantPeakChoice rates by are switched on, the listed costly
      // ones off, and the scoring model is set to default, overriding whatever the given section
      // held.
      for (const char* key : {"Scores:use_shape_score", "Scores:use_coelution_score", "Scores:use_library_score",
                              "Scores:use_sn_score"})
        p.setValue(key, "true", "");
      for (const char* key : {"Scores:use_mi_score", "Scores:use_total_mi_score", "Scores:use_ms1_mi",
                              "Scores:use_peak_shape_metrics", "Scores:use_elution_model_score",
                              "TransitionGroupPicker:compute_total_mi"})
        p.setValue(key, "false", "");
      p.setValue("scoring_model", "default", "");
      return p;
    }

    // The window map of a precursor (nearest centre), or null.
    const Glimra::SwathMap* windowOf(const std::vector<Glimra::SwathMap>& maps, double precursor_mz)
    {
      const Glimra::SwathMap* best = nullptr;
      for (const auto& m : maps)
      {
        // MS1 maps are skipped and a window holds [lower, upper), so a precursor on a shared edge
        // falls in the upper window. Among overlapping windows the nearest centre wins, the first
        // one on a tie.
        if (m.ms1 || precursor_mz < m.lower || precursor_mz >= m.upper) continue;
        if (!best || std::abs(precursor_mz - m.center) < std::abs(precursor_mz - best->center)) best = &m;
      }
      return best;
    }

    // Appends the calibrants of a transition list (none for an empty path); compounds already
    // among the calibrants stay as they are.
    void addCalibrantsFromFile(Glimra::LightTargetedExperiment& calibrants, const std::string& path)
    {
      if (path.empty()) return;
      const auto more = GlimraLibraryPreparation::loadLibrary(path, FileHandler::getType(path), Param());
      std::set<std::string> known, known_proteins, added;
      // Compounds are matched by id. One already present, or repeated in the file, is skipped. A
      // transition is taken only when its peptide_ref names a compound added here, so transitions
      // of known compounds are not doubled. Proteins are added once per id.
      for (const auto& c : calibrants.compounds) known.insert(c.id);
      for (const auto& p : calibrants.proteins) known_proteins.insert(p.id);
      for (const auto& c : more.compounds)
        if (!known.count(c.id) && added.insert(c.id).second) calibrants.compounds.push_back(c);
      for (const auto& t : more.transitions)
        if (added.count(t.peptide_ref)) calibrants.transitions.push_back(t);
      for (const auto& p : more.proteins)
        if (known_proteins.insert(p.id).second) calibrants.proteins.push_back(p);
    }

    void writePairs(const std::string& path, const std::string& header,
                    const std::vector<std::vector<double>>& rows)
    {
      AtomicFileWriter file(path);
      file.stream() << header << '\n';
      // Tab-separated rows of any length, written with 10 significant digits; commit is reached
      // only after every row is written.
      file.stream().precision(10);
      for (const auto& row : rows)
      {
        for (std::size_t i = 0; i < row.size(); ++i) file.stream() << (i ? "\t" : "") << row[i];
        file.stream() << '\n';
      }
      file.commit();
    }
  } // namespace

  Param CalibrationWorkflow::ownParameters(const Param& section)
  {
    // Works on a copy, so the caller's section is left as it was; each of the four entries is
    // passed to Param::remove.
    Param own = section;
    for (const char* key : {"MassIMCorrection:", "RTNormalization:", "rt_norm", "tr_irt_priority_sampling"})
    {
      own.remove(key);
    }
    return own;
  }

  CalibrationWorkflow::CalibrationWorkflow() : DefaultParamHandler("CalibrationWorkflow")
  {
    Param& d = defaults_;
    d.setValue("files:linear_irt_file", "",
               "Transition list (TSV, TraML or PQP) of calibrant peptides with normalized RTs for a linear RT "
               "calibration.",
               {"input file"});
    d.setValue("files:nonlinear_irt_file", "",
               "Additional calibrant list for a non-linear RT calibration (optional).", {"input file"});

    d.setValue("auto_irt:enabled", "true",
               "Sample calibrant peptides from the library across its RT range when no iRT list is given.");
    d.setValidStrings("auto_irt:enabled", {"true", "false"});
    d.setValue("auto_irt:irt_bins", 20, "Number of equally wide RT bins of the library the calibrants come from.");
    d.setMinInt("auto_irt:irt_bins", 1);
    d.setValue("auto_irt:irt_peptides_per_bin", 10, "Calibrant peptides sampled per RT bin.");
    d.setMinInt("auto_irt:irt_peptides_per_bin", 1);
    // prepareIrtExperiments seeds std::mt19937_64 with this value, so a repeated run with the same
    // seed, library and settings shuffles the candidates the same way.
    d.setValue("auto_irt:seed", 5489, "Seed of the calibrant sampling.", {"advanced"});
    // The evidence screen's settings; "enabled" decides whether calibration applies it.
    Param prefilter = PrecursorEvidenceScreen().getDefaults();
    prefilter.setValue("enabled", "false", "Screen the library for precursor evidence before sampling calibrants.",
                       {"advanced"});
    prefilter.setValidStrings("enabled", {"true", "false"});
    // chooseCalibrants passes this subsection to the screen and reads min_supported_precursors
    // from it, so the screen's defaults must include that key.
    d.insert("auto_irt:prefilter:", prefilter);

    d.setValue("windows:estimate_rt", "true",
               "Estimate the RT extraction window from the residuals of the calibrants after the fit.");
    d.setValidStrings("windows:estimate_rt", {"true", "false"});
    d.setValue("windows:rt_residual_quantile", 0.99,
               "Quantile of the absolute calibrant residuals that the estimated window must cover.");
    d.setMinFloat("windows:rt_residual_quantile", 0.5);
    d.setMaxFloat("windows:rt_residual_quantile", 1.0);
    d.setValue("windows:rt_window_factor", 2.0, "Safety factor applied to the residual quantile (half width).");
    d.setMinFloat("windows:rt_window_factor", 1.0);
    d.setValue("windows:min_rt_window", 0.0,
               "Minimum estimated RT extraction window in seconds (full width); 0 disables the floor.");
    d.setMinFloat("windows:min_rt_window", 0.0);

    // Checked against the RT-fit inliers in performCalibration, not against all calibrants found.
    d.setValue("min_calibrants", 5, "Minimal number of calibrants with a peak needed for a fit.");
    d.setMinInt("min_calibrants", 2);
    defaultsToParam_();
  }

  namespace
  {
    // The settings that decide whether a run can be calibrated, for a refusal that it cannot.
    std::string calibrationWaysOut()
    {
      // Appended to the refusals for having no calibrants or too few found ones.
      return "Give an iRT list of peptides the run holds (Calibration:files:linear_irt_file) or a ready "
             "transformation (Calibration:rt_norm), check the calibrants' extraction (irt_mz_extraction_window, "
             "irt_im_extraction_window) and peak picking (signal_to_noise), or run without RT calibration "
             "(Calibration:auto_irt:enabled false, with rt_extraction_window -1 to extract the whole run)";
    }
  } // namespace

  CalibrationWorkflow::IrtStrategy CalibrationWorkflow::determineIrtStrategy(const Glimra::LightTargetedExperiment&,
                                                                             std::size_t) const
  {
    // A non-empty linear iRT path wins over auto_irt:enabled; AUTO_IRT_PREFILTERED is never
    // returned here, since chooseCalibrants alone switches to it after a successful screen.
    if (!param_.getValue("files:linear_irt_file").toString().empty()) return LINEAR_IRT_FILE;
    if (getFlag(param_, "auto_irt:enabled")) return AUTO_IRT;
    return NO_IRT;
  }

  CalibrationWorkflow::IrtExperiments CalibrationWorkflow::chooseCalibrants(
    IrtStrategy strategy, const std::vector<Glimra::SwathMap>& maps, const Glimra::LightTargetedExperiment& library,
    const ChromExtractParams& ms1, const ChromExtractParams& irt_params, bool pasef, int threads,
    const std::vector<std::string>& priority_peptides, std::size_t run_index) const
  {
    // Without both auto_irt switches on and an automatic strategy, the library is prepared as the
    // strategy says, with no screen.
    if (!getFlag(param_, "auto_irt:enabled") || !getFlag(param_, "auto_irt:prefilter:enabled") ||
        (strategy != AUTO_IRT && strategy != AUTO_IRT_PREFILTERED))
    {
      return prepareIrtExperiments(strategy, library, priority_peptides, run_index);
    }
    Glimra::LightTargetedExperiment prefiltered;
    bool screened_run = false;
    try
    {
      PrecursorEvidenceScreen screen;
      screen.setParameters(param_.copy("auto_irt:prefilter:", true));
      screen.setLogType(getLogType());
      const auto screened = screen.filter(maps, library, ms1, irt_params, pasef, threads);
      // At least one calibrant, and as many as the screen's min_supported_precursors asks for.
      const std::size_t needed = static_cast<std::size_t>(
        std::max(1.0, static_cast<double>(param_.getValue("auto_irt:prefilter:min_supported_precursors"))));
      if (screened.supported.empty())
      {
        throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                         "no target precursor shows evidence in the run");
      }
      if (screened.supported.size() < needed)
      {
        throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                         std::to_string(screened.supported.size()) +
                                           " target precursors show evidence in the run, fewer than "
                                           "min_supported_precursors " + std::to_string(needed));
      }
      prefiltered = PrecursorEvidenceScreen::supportedSubset(library, screened);
      screened_run = true;
    }
    catch (const Exception::IllegalArgument& e)
    {
      getThreadLocalLogWarn() << "Calibration:auto_irt:prefilter could not be applied (" << e.getMessage()
                              << "); falling back to unfiltered auto-iRT sampling." << std::endl;
    }
    // Sampling then draws only from the supported subset, tagged AUTO_IRT_PREFILTERED.
    if (screened_run) return prepareIrtExperiments(AUTO_IRT_PREFILTERED, prefiltered, priority_peptides, run_index);
    return prepareIrtExperiments(strategy, library, priority_peptides, run_index);
  }

  CalibrationWorkflow::IrtExperiments CalibrationWorkflow::prepareIrtExperiments(
    IrtStrategy strategy, const Glimra::LightTargetedExperiment& library,
    const std::vector<std::string>& priority_peptides, std::size_t) const
  {
    IrtExperiments result;
    // NO_IRT yields no calibrants, which performCalibration refuses.
    if (strategy == NO_IRT) return result;
    // A linear list is loaded as it is, with the nonlinear list appended; nothing is sampled from
    // the library.
    if (strategy == LINEAR_IRT_FILE)
    {
      const std::string path = param_.getValue("files:linear_irt_file").toString();
      result.calibrants = GlimraLibraryPreparation::loadLibrary(path, FileHandler::getType(path), Param());
      addCalibrantsFromFile(result.calibrants, param_.getValue("files:nonlinear_irt_file").toString());
      return result;
    }
    // Compounds of the library: targets with their fragment count and summed intensity, kept per
    // compound identifier (the slot of its first compound); each transition is looked up once.
    const CompoundIndex slot_of_id(library.compounds);
    std::vector<std::size_t> slot_of_compound(library.compounds.size());
    constexpr std::size_t NO_SLOT = CompoundIndex::NONE;
    // Compounds sharing an id share one slot, so their fragment counts and library intensities are
    // pooled.
    std::vector<std::pair<std::size_t, double>> fragments(library.compounds.size(), {0, 0.0});
    std::vector<std::size_t> slot_of_transition(library.transitions.size(), NO_SLOT);
    // The lookups on all cores; the sums in transition order on this one.
    parallelFor(library.compounds.size(), [&](std::size_t i) {
      slot_of_compound[i] = slot_of_id.find(library.compounds[i].id);
    }, {0, 4096});
    parallelFor(library.transitions.size(), [&](std::size_t t) {
      slot_of_transition[t] = slot_of_id.find(library.transitions[t].peptide_ref);
    }, {0, 4096});
    for (std::size_t t = 0; t < library.transitions.size(); ++t)
    {
      // A transition whose peptide_ref matches no compound counts for nothing and is never copied
      // into the calibrants.
      if (slot_of_transition[t] == NO_SLOT) continue;
      auto& f = fragments[slot_of_transition[t]];
      ++f.first;
      f.second += library.transitions[t].library_intensity;
    }
    const std::set<std::string> priority(priority_peptides.begin(), priority_peptides.end());
    std::vector<std::size_t> targets;
    double rt_min = 1e300, rt_max = -1e300;
    for (std::size_t i = 0; i < library.compounds.size(); ++i)
    {
      const auto& c = library.compounds[i];
      // Decoys and compounds whose slot has no transition are not candidates.
      if (c.decoy || fragments[slot_of_compound[i]].first == 0) continue;
      // A compound without a finite retention time has no place on the gradient.
      if (!std::isfinite(c.rt)) continue;
      targets.push_back(i);
      rt_min = std::min(rt_min, c.rt);
      rt_max = std::max(rt_max, c.rt);
    }
    // Priority peptides, matched by sequence among the candidates, are chosen whatever their bin.
    // The sampling may reach them again, so they can also take up a place in their bin's quota.
    std::set<std::size_t> chosen;
    for (std::size_t i : targets)
      if (priority.count(library.compounds[i].sequence)) chosen.insert(i);

    const int bins = std::max(1, static_cast<int>(param_.getValue("auto_irt:irt_bins")));
    const int per_bin = std::max(1, static_cast<int>(param_.getValue("auto_irt:irt_peptides_per_bin")));
    std::mt19937_64 rng(static_cast<std::uint64_t>(static_cast<int>(param_.getValue("auto_irt:seed"))));
    std::vector<std::size_t> shuffled = targets;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    // The shuffle before the stable sort breaks ties randomly but reproducibly: candidates rank by
    // fragment count, then by summed library intensity, both descending, and equal ones keep their
    // shuffled order.
    std::stable_sort(shuffled.begin(), shuffled.end(), [&](std::size_t a, std::size_t b) {
      const auto& fa = fragments[slot_of_compound[a]];
      const auto& fb = fragments[slot_of_compound[b]];
      return fa.first != fb.first ? fa.first > fb.first : fa.second > fb.second;
    });
    std::vector<int> filled(static_cast<std::size_t>(bins), 0);
    // The 1e-9 floor keeps the width positive when every candidate has the same RT. Example: RTs 0
    // to 100 with 20 bins give width 5, so RT 12 lands in bin 2, and RT 100 in bin 20, which is
    // clamped to 19.
    const double width = std::max(rt_max - rt_min, 1e-9) / bins;
    for (std::size_t i : shuffled)
    {
      const double position = std::floor((library.compounds[i].rt - rt_min) / width);
      const int bin = static_cast<int>(std::clamp(position, 0.0, static_cast<double>(bins - 1)));
      if (filled[static_cast<std::size_t>(bin)] >= per_bin) continue;
      ++filled[static_cast<std::size_t>(bin)];
      chosen.insert(i);
    }
    std::vector<char> chosen_slot(fragments.size(), 0);
    // chosen is an ordered set, so compounds are copied in library order; marking their slots then
    // takes every transition that points to a chosen compound.
    for (std::size_t i : chosen)
    {
      result.calibrants.compounds.push_back(library.compounds[i]);
      chosen_slot[slot_of_compound[i]] = 1;
    }
    for (std::size_t t = 0; t < library.transitions.size(); ++t)
      if (slot_of_transition[t] != NO_SLOT && chosen_slot[slot_of_transition[t]])
        result.calibrants.transitions.push_back(library.transitions[t]);
    // Proteins are copied whole, whether or not a chosen compound refers to them.
    result.calibrants.proteins = library.proteins;
    // The nonlinear list is appended after sampling, and its compounds already among the sampled
    // ones are skipped.
    addCalibrantsFromFile(result.calibrants, param_.getValue("files:nonlinear_irt_file").toString());
    return result;
  }

  std::pair<double, double> CalibrationWorkflow::ransacLine(const std::vector<std::pair<double, double>>& points,
                                                            double threshold, int iterations, int sample_size,
                                                            std::vector<char>& inlier)
  {
    LineFit line = RobustLineFit::ransac(points, threshold, iterations, sample_size);
    // The per-point inlier flags of the fit are moved into the caller's vector; only slope and
    // intercept are returned.
    inlier = std::move(line.inlier);
    return {line.slope, line.intercept};
  }

  double CalibrationWorkflow::rtWindowFromResiduals(std::vector<double> residuals, double quantile, double factor,
                                                    double floor)
  {
    // With no residuals the floor alone is the window.
    if (residuals.empty()) return floor;
    for (double& r : residuals) r = std::abs(r);
    std::sort(residuals.begin(), residuals.end());
    // The covered residual is the ceil(quantile * n)-th smallest absolute one, kept within 1..n.
    // Example: 10 residuals at quantile 0.99 give rank 10, the largest; if that is 15 s, factor 2
    // yields a 60 s window unless the floor is wider.
    const auto rank = static_cast<std::size_t>(std::ceil(quantile * static_cast<double>(residuals.size())));
    const double covered = residuals[std::min(residuals.size(), std::max<std::size_t>(rank, 1)) - 1];
    return std::max(2.0 * factor * covered, floor);
  }

  MzCorrection CalibrationWorkflow::fitMzCorrection(const std::string& function, const std::vector<double>& mz,
                                                    const std::vector<double>& ppm, const std::vector<double>& intensity)
  {
    // No function, "none" or no observations return a default-constructed correction.
    if (function.empty() || function == "none" || mz.empty()) return MzCorrection();
    // Quadratic when the name contains "quadratic", else linear; intensities weight the fit only
    // when the name starts with "weighted".
    const int degree = function.find("quadratic") != std::string::npos ? 2 : 1;
    const std::vector<double> weight = function.rfind("weighted", 0) == 0 ? intensity : std::vector<double>();
    // A delta_ppm function fits the ppm error directly as c0 + c1 mz + c2 mz^2.
    if (function.find("delta_ppm") != std::string::npos) return fitPpmCorrection(mz, ppm, degree, weight);
    // The m/z error in micro-Th, a + b mz + c mz^2: a constant offset, then ppm terms.
    std::vector<double> error(std::min(mz.size(), ppm.size()));
    // ppm times m/z is the error in micro-Th: 10 ppm at m/z 500 gives 5000, that is 0.005 Th.
    for (std::size_t i = 0; i < error.size(); ++i) error[i] = ppm[i] * mz[i];
    const MzCorrection fit = fitPpmCorrection(mz, error, degree, weight);
    MzCorrection c;
    // With error = a + b mz + c mz^2, the ppm error is a/mz + b + c mz. So a becomes a shift in
    // Th, b the constant ppm term and c the ppm term linear in m/z; c2 is not set here.
    c.shift = fit.c0 * 1e-6;
    c.c0 = fit.c1;
    c.c1 = fit.c2;
    return c;
  }

  MzCorrection CalibrationWorkflow::fitPpmCorrection(const std::vector<double>& mz, const std::vector<double>& ppm,
                                                     int degree, const std::vector<double>& weight)
  {
    MzCorrection c;
    const std::size_t n = std::min(mz.size(), ppm.size());
    if (n == 0) return c;
    // Weights apply only when the vector has exactly n entries, and negative ones count as 0.
    const auto w = [&](std::size_t i) { return weight.size() == n ? std::max(weight[i], 0.0) : 1.0; };
    double total = 0.0, centre = 0.0, mean = 0.0;
    for (std::size_t i = 0; i < n; ++i)
    {
      total += w(i);
      centre += w(i) * mz[i];
      mean += w(i) * ppm[i];
    }
    // If every weight is 0 or below, the fit retries without weights; an unweighted call always
    // has a positive total.
    if (total <= 0.0) return weight.empty() ? c : fitPpmCorrection(mz, ppm, degree);
    // The degree is capped at n - 1: two points give at most a line, and one point only the
    // weighted mean ppm.
    degree = std::min<int>(degree, static_cast<int>(n) - 1);
    if (degree <= 0)
    {
      c.c0 = mean / total;
      return c;
    }
    // Normal equations in a centred, scaled variable for stability.
    centre /= total;
    // Centring on the weighted mean m/z and scaling by 1000 keep the powers small: at m/z 1500
    // with centre 700, x is 0.8, whereas 1500 to the fourth is about 5e12.
    const double scale = 1000.0;
    const auto m = static_cast<std::size_t>(degree + 1);
    std::vector<double> normal(m * m, 0.0), moments(m, 0.0), pw(2 * m, 1.0);
    for (std::size_t i = 0; i < n; ++i)
    {
      const double x = (mz[i] - centre) / scale;
      for (std::size_t p = 1; p < pw.size(); ++p) pw[p] = pw[p - 1] * x;
      for (std::size_t r = 0; r < m; ++r)
      {
        // The normal matrix sums w x^(r+col) and the moments w x^r ppm, both from the power table
        // pw.
        for (std::size_t col = 0; col < m; ++col) normal[r * m + col] += w(i) * pw[r + col];
        moments[r] += w(i) * pw[r] * ppm[i];
      }
    }
    const auto b = Math::solveLinearSystem(normal, moments);
    // When the system yields no solution, the fit drops one degree and retries, down to the
    // weighted mean.
    if (!b) return fitPpmCorrection(mz, ppm, degree - 1, weight);
    // ppm = b0 + b1 u + b2 u^2 with u = (mz - centre) / scale, expanded in mz.
    const double b0 = (*b)[0];
    const double b1 = m > 1 ? (*b)[1] : 0.0;
    const double b2 = m > 2 ? (*b)[2] : 0.0;
    // Example: b0 = 2, b1 = 1, b2 = 0 with centre 500 give c1 = 0.001 and c0 = 1.5, so the
    // correction at m/z 500 is the 2 ppm fitted there.
    c.c2 = b2 / (scale * scale);
    c.c1 = b1 / scale - 2.0 * b2 * centre / (scale * scale);
    c.c0 = b0 - b1 * centre / scale + b2 * centre * centre / (scale * scale);
    return c;
  }

  namespace
  {
    // First and last retention time of the run: of its spectra, or of its chromatograms when it
    // holds only chromatograms.
    std::pair<double, double> runTimeRange(const std::vector<Glimra::SwathMap>& maps, bool chromatogram_only)
    {
      double run_min = 1e300, run_max = -1e300;
      for (const auto& m : maps)
      {
        // Assumes each map's spectra are ordered by RT, taking its first and last spectrum as its
        // range.
        if (!m.sptr || m.sptr->getNrSpectra() == 0) continue;
        run_min = std::min(run_min, m.sptr->getSpectrumMetaById(0).rt);
        run_max = std::max(run_max, m.sptr->getSpectrumMetaById(static_cast<int>(m.sptr->getNrSpectra() - 1)).rt);
      }
      if (!chromatogram_only) return {run_min, run_max};
      for (const auto& m : maps)
      {
        if (!m.sptr) continue;
        // For chromatogram-only runs the first and last entries of each chromatogram's time array,
        // read through getMZArray, widen the range; empty arrays are skipped.
        for (std::size_t c = 0; c < m.sptr->getNrChromatograms(); ++c)
        {
          const auto chrom = m.sptr->getChromatogramById(static_cast<int>(c));
          const auto time = chrom->getMZArray();
          if (!time || time->data.empty()) continue;
          run_min = std::min(run_min, time->data.front());
          run_max = std::max(run_max, time->data.back());
        }
      }
      return {run_min, run_max};
    }

    // Fragment m/z errors and ion mobilities at the apex of the inliers' best peak groups.
    struct ApexObservations
    {
      // Parallel arrays, one entry per fragment apex found: library product m/z, m/z error in ppm,
      // and apex intensity.
      std::vector<double> frag_mz, frag_ppm, frag_intensity;
      std::vector<std::pair<double, double>> im_pairs; // library, observed ion mobility
    };

    // The retention time of the spectrum nearest `rt` (MS1 scans fall between the fragment scans).
    double nearestSpectrumRT(Glimra::ISpectrumAccess& access, double rt)
    {
      double nearest = rt, distance = std::numeric_limits<double>::infinity();
      // The nearest of the spectra getSpectraByRT returns for rt and 10.0 wins, the first one on a
      // tie; if none is returned, rt itself is used.
      for (const std::size_t i : access.getSpectraByRT(rt, 10.0))
      {
        const double at = access.getSpectrumMetaById(static_cast<int>(i)).rt;
        if (std::abs(at - rt) < distance)
        {
          nearest = at;
          distance = std::abs(at - rt);
        }
      }
      return nearest;
    }

    // With `ms1_im`, the precursor's ion mobility at the apex in the MS1 map counts as one more
    // pair of each calibrant.
    ApexObservations observeCalibrantApexes(const std::vector<Glimra::SwathMap>& maps,
                                            const std::vector<GlimraWorkflow::ScoredAssay>& scored,
                                            const Glimra::LightTargetedExperiment& calibrants,
                                            const CalibrantPeaks& peaks, const std::vector<char>& inlier,
                                            const ChromExtractParams& irt_params, bool ms1_im)
    {
      ApexObservations seen;
      // The MS1 map is the last one in the list that is MS1 and has spectrum access; precursor
      // apexes are read only with ms1_im and such a map present.
      const auto ms1_map = std::find_if(maps.rbegin(), maps.rend(), [](const Glimra::SwathMap& m) { return m.ms1 && m.sptr; });
      auto ms1_access = ms1_im && ms1_map != maps.rend() ? ms1_map->sptr->lightClone() : nullptr;
      const auto half_width = [&](double mz) {
        // Half of the full extraction window: 20 ppm at m/z 1000 gives 0.01 Th to each side.
        return irt_params.ppm ? mz * irt_params.mz_extraction_window / 2.0 * 1e-6 : irt_params.mz_extraction_window / 2.0;
      };
      for (std::size_t p = 0; p < peaks.pairs.size(); ++p)
      {
        // Only RT inliers contribute; inlier is indexed like peaks.pairs.
        if (!inlier[p]) continue;
        const auto& assay = scored[peaks.assay[p]];
        const auto& feature = assay.features[peaks.feature[p]];
        const auto& compound = calibrants.compounds[assay.compound];
        if (assay.transitions.empty()) continue;
        // The first transition's precursor m/z chooses the window, and a calibrant outside every
        // window is skipped.
        const double prec = calibrants.transitions[assay.transitions.front()].precursor_mz;
        const Glimra::SwathMap* map = windowOf(maps, prec);
        if (!map) continue;
        auto access = map->sptr->lightClone();
        double im_sum = 0.0, im_weight = 0.0;
        for (std::size_t t : assay.transitions)
        {
          const double mz = calibrants.transitions[t].product_mz;
          const auto peak = ChromatogramExtractor::apexPeak(*access, feature.exp_rt, mz, half_width(mz));
          // A NaN apex m/z means no peak was found near the fragment.
          if (std::isnan(peak.mz)) continue;
          seen.frag_mz.push_back(mz);
          // Observed minus library m/z, relative: 500.0025 against 500 gives +5 ppm.
          seen.frag_ppm.push_back((peak.mz - mz) / mz * 1e6);
          seen.frag_intensity.push_back(peak.intensity);
          // A negative ion mobility counts as none. The calibrant's mobility is the
          // intensity-weighted mean over the fragments that have one, and it is paired only when
          // the library gives a drift time of 0 or more.
          if (peak.im >= 0)
          {
            im_sum += peak.im * peak.intensity;
            im_weight += peak.intensity;
          }
        }
        if (im_weight > 0 && compound.drift_time >= 0) seen.im_pairs.emplace_back(compound.drift_time, im_sum / im_weight);
        if (ms1_access && compound.drift_time >= 0)
        {
          const auto precursor =
            ChromatogramExtractor::apexPeak(*ms1_access, nearestSpectrumRT(*ms1_access, feature.exp_rt), prec, half_width(prec));
          if (!std::isnan(precursor.mz) && precursor.im >= 0) seen.im_pairs.emplace_back(compound.drift_time, precursor.im);
        }
      }
      return seen;
    }

    void writeMzDebugFile(const std::string& path, const ApexObservations& seen, const MzCorrection& correction)
    {
      std::vector<std::vector<double>> rows;
      for (std::size_t i = 0; i < seen.frag_mz.size(); ++i)
      {
        const double mz = seen.frag_mz[i], ppm = seen.frag_ppm[i];
        const double corrected = correction.apply(mz);
        // The last column rebuilds the observed m/z from its ppm error and gives its ppm deviation
        // from correction.apply(mz), the value the correction aims at.
        rows.push_back({mz, ppm, seen.frag_intensity[i], (mz * (1 + ppm * 1e-6) - corrected) / corrected * 1e6});
      }
      writePairs(path, "mz	ppm_error	intensity	ppm_error_after_correction", rows);
    }
  } // namespace

  std::vector<GlimraWorkflow::ScoredAssay> CalibrationWorkflow::extractCalibrants_(
    const std::vector<Glimra::SwathMap>& maps, const IrtExperiments& irt, const ChromExtractParams& ms1,
    const Param& scoring, const ChromExtractParams& irt_params, bool pasef, bool chromatogram_only,
    Interfaces::IMSDataConsumer* chromatograms) const
  {
    // The RT window of -1 extracts over the whole run in both MS2 and MS1, and the transformation
    // is empty: no RT model exists yet to narrow the extraction.
    ChromExtractParams whole = irt_params;
    whole.rt_extraction_window = -1.0;
    ChromExtractParams whole_ms1 = ms1;
    whole_ms1.rt_extraction_window = -1.0;
    GlimraWorkflow extraction({.pasef = pasef, .chromatogram_only = chromatogram_only});
    extraction.setLogType(getLogType());
    extraction.setMappingParameters(mapping_);
    return extraction.performExtraction({.maps = maps,
                                         .trafo = TransformationDescription(),
                                         .ms2 = whole,
                                         .ms1 = whole_ms1,
                                         .scoring = calibrantScoring(scoring),
                                         .library = irt.calibrants,
                                         .chromatograms = chromatograms});
  }

  IonMobilityCorrection CalibrationWorkflow::fitIonMobility_(const std::vector<std::pair<double, double>>& im_pairs)
  {
    std::vector<char> im_inlier;
    // RANSAC with threshold 0.05, 200 iterations and samples of 2 points. A non-finite fit or a
    // slope of 0 or below returns an empty correction instead of one marked active.
    const auto [a, b] = ransacLine(im_pairs, 0.05, 200, 2, im_inlier);
    if (!std::isfinite(a) || !std::isfinite(b) || a <= 0) return {};
    return {.active = true, .slope = a, .intercept = b};
  }

  void CalibrationWorkflow::setRtWindow_(const RtModelFitResult& model, const std::vector<double>& inlier_rts,
                                         CalibrationResult& result, ChromExtractParams& ms2, ChromExtractParams& ms1) const
  {
    const double quantile = static_cast<double>(param_.getValue("windows:rt_residual_quantile"));
    const double factor = static_cast<double>(param_.getValue("windows:rt_window_factor"));
    const double floor = static_cast<double>(param_.getValue("windows:min_rt_window"));
    // The window covers the inliers' out-of-fold residuals around the model, or, where the model
    // misses the relation the calibrants follow (a line through a curved library RT scale), their
    // scatter around the robust local curve that follows it, and is then centred on that curve:
    // whichever asks for the narrower window.
    const double model_window = rtWindowFromResiduals(model.residuals, quantile, factor, floor);
    const bool follow = !model.following_residuals.empty() &&
                        rtWindowFromResiduals(model.following_residuals, quantile, factor, floor) < model_window;
    const std::vector<double>& residuals = follow ? model.following_residuals : model.residuals;
    const double window = follow ? rtWindowFromResiduals(residuals, quantile, factor, floor) : model_window;
    result.rt_window = window;
    result.rt_window_on_curve = follow;
    ms2.rt_extraction_window = window;
    // Narrower where the residuals near an RT allow it.
    ms2.rt_window_profile = RtWindowProfile::fromResiduals(inlier_rts, residuals, quantile, factor, floor);
    ms2.rt_window_offsets.clear();
    if (follow) ms2.rt_window_offsets = RtWindowProfile::centreOffsets(inlier_rts, model.following_offsets);
    // The MS1 window is replaced only when MS1 extraction is RT-limited; a negative window keeps
    // the whole run.
    if (ms1.rt_extraction_window >= 0.0)
    {
      ms1.rt_extraction_window = window;
      ms1.rt_window_profile = ms2.rt_window_profile;
      ms1.rt_window_offsets = ms2.rt_window_offsets;
    }
  }

  CalibrationWorkflow::CalibrationResult CalibrationWorkflow::performCalibration(
    const std::vector<Glimra::SwathMap>& maps, const IrtExperiments& irt, const CalibrationSettings& settings,
    ChromExtractParams& ms2, ChromExtractParams& ms1)
  {
    const Param& scoring = settings.scoring;
    const ChromExtractParams& irt_params = settings.irt_params;
    const RtNormalizationOptions& rt_normalization = settings.rt_normalization;
    const MassCorrectionSettings& mass_correction = settings.mass_correction;
    const bool pasef = settings.pasef;
    const std::string& irt_trafo = settings.irt_trafo;
    const std::string& irt_mzml = settings.irt_mzml;
    const int debug_level = settings.debug_level;
    CalibrationResult result;
    const auto& calibrants = irt.calibrants;
    // No calibrants at all, such as under NO_IRT, are refused before any extraction.
    if (calibrants.compounds.empty())
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "No calibrant (iRT) peptides to calibrate the run with. " +
                                          calibrationWaysOut());
    }
    // A run is chromatogram-only when no map is MS1 and no map has spectra; the RT range then
    // comes from its chromatograms.
    const bool chromatogram_only =
      std::none_of(maps.begin(), maps.end(), [](const Glimra::SwathMap& m) { return m.ms1; }) &&
      std::all_of(maps.begin(), maps.end(), [](const Glimra::SwathMap& m) { return !m.sptr || m.sptr->getNrSpectra() == 0; });
    ChromatogramCollector collector;
    // The collector receives chromatograms only when a debug mzML path is given, otherwise null is
    // passed.
    const auto scored = extractCalibrants_(maps, irt, ms1, scoring, irt_params, pasef, chromatogram_only,
                                           irt_mzml.empty() ? nullptr : &collector);

    const CalibrantPeaks peaks = CalibrantPeakChoice::choose(scored, calibrants, rt_normalization);
    const auto& pairs = peaks.pairs;
    result.calibrants_found = pairs.size();
    // Two found calibrants are the fewest that allow a fit. The refusal also counts those lost to
    // OverallQualityCutoff, so the user can tell a quality problem from an extraction problem.
    if (pairs.size() < 2)
    {
      throw Exception::InvalidParameter(
        __FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
        "Too few calibrant peptides were found in the run (" + std::to_string(pairs.size()) + " of " +
          std::to_string(calibrants.compounds.size()) + "; at least 2 are needed) to calibrate retention times" +
          (peaks.below_quality ? " (" + std::to_string(peaks.below_quality) + " more fall below OverallQualityCutoff)"
                               : std::string()) +
          ". " + calibrationWaysOut());
    }
    const auto [run_min, run_max] = runTimeRange(maps, chromatogram_only);
    RtModelFitResult model = RtModelFit::fit(pairs, run_min, run_max, rt_normalization);
    const std::vector<char>& inlier = model.inlier;
    result.slope = model.slope;
    result.intercept = model.intercept;
    result.model = model.model;
    result.lowess_span = model.lowess_span;
    // inlier holds 0 or 1 per found pair, so counting the 1s gives the inliers.
    result.inliers = static_cast<std::size_t>(std::count(inlier.begin(), inlier.end(), 1));
    const int min_calibrants = static_cast<int>(param_.getValue("min_calibrants"));
    // Checked against inliers, not found pairs: 8 calibrants found with 4 inliers fail the default
    // minimum of 5.
    if (static_cast<int>(result.inliers) < min_calibrants)
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "Too few calibrant peptides support the RT calibration: " +
                                          std::to_string(result.inliers) + " of " + std::to_string(pairs.size()) +
                                          " found, fewer than Calibration:min_calibrants (" +
                                          std::to_string(min_calibrants) + ").");
    }
    if (debug_level > 0)
    {
      getThreadLocalLogDebug() << "RT calibration: " << result.inliers << " of " << pairs.size()
                               << " calibrants (" << peaks.below_quality << " below OverallQualityCutoff), model "
                               << model.model << ", " << model.bins_filled << " RT bins covered, line slope "
                               << model.slope << ", intercept " << model.intercept << std::endl;
    }
    // Later steps use result.transformation, while model still supplies the residuals and offsets
    // for the window.
    result.transformation = std::move(model.transformation);

    // Estimated only when enabled and the MS2 extraction is RT-limited. The inlier RTs are their
    // library RTs mapped into run time by the fitted transformation.
    if (getFlag(param_, "windows:estimate_rt") && ms2.rt_extraction_window >= 0.0)
    {
      std::vector<double> inlier_rts;
      for (std::size_t i = 0; i < pairs.size(); ++i)
        if (inlier[i]) inlier_rts.push_back(result.transformation.apply(pairs[i].first));
      setRtWindow_(model, inlier_rts, result, ms2, ms1);
    }

    const ApexObservations seen = observeCalibrantApexes(maps, scored, calibrants, peaks, inlier, irt_params,
                                                         mass_correction.ms1_im_calibration);
    // The m/z correction is fitted from every fragment apex found on the inliers, weighted or not
    // as the function name says.
    result.mz_correction = fitMzCorrection(mass_correction.mz_function, seen.frag_mz,
                                           seen.frag_ppm, seen.frag_intensity);
    const std::string& debug_mz = mass_correction.debug_mz_file;
    if (!debug_mz.empty()) writeMzDebugFile(debug_mz, seen, result.mz_correction);
    const std::string& im_function = mass_correction.im_function;
    // Ion mobility is fitted only with IM extraction on, at least two pairs and a function other
    // than "none"; otherwise result keeps its default correction.
    if (irt_params.im_extraction_window >= 0 && seen.im_pairs.size() >= 2 && im_function != "none")
    {
      result.ion_mobility = fitIonMobility_(seen.im_pairs);
    }
    const std::string& debug_im = mass_correction.debug_im_file;
    if (!debug_im.empty())
    {
      std::vector<std::vector<double>> im_rows;
      for (const auto& [library_im, observed_im] : seen.im_pairs) im_rows.push_back({library_im, observed_im});
      writePairs(debug_im, "library_im\tobserved_im", im_rows);
    }

    // The transformation and the calibrant chromatograms are written only after the fit and every
    // check have succeeded, so a refused run writes neither.
    if (!irt_trafo.empty()) TransformationXMLFile().store(irt_trafo, result.transformation);
    if (!irt_mzml.empty()) MzMLFile().store(irt_mzml, collector.experiment);
    return result;
  }
} // namespace Zelvor
