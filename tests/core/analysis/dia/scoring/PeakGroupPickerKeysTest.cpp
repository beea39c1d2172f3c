// The peak-group picker's settings, each changed alone on small constructed traces, change the
// borders, areas, background, quality or the groups themselves as the settings' texts say.
#include <zelvor/analysis/dia/scoring/ScoringDefaults.h>
#include <zelvor/analysis/dia/scoring/MutualInformation.h>
#include <zelvor/analysis/dia/scoring/PeakGroupPicker.h>
#include <zelvor/analysis/dia/scoring/PeakShapeMetrics.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/Param.h>

#include <LogCapture.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace Zelvor;
using Group = PeakGroupPicker::PeakGroup;
using Groups = std::vector<Group>;

namespace
{
  // Unnormalised Gaussian with height 1 at the centre. For example, one sigma away gives exp(-0.5)
  // ≈ 0.607, which is what the traces below scale by their heights.
  double gauss(double x, double centre, double sigma) { return std::exp(-0.5 * std::pow((x - centre) / sigma, 2)); }

  // An uneven time axis (the spacing grows from 1 to 1.7 s) and three fragment traces: A and B
  // peak at 60 s and 160 s, A over a flat and B over a rising background; C peaks at 72 s and,
  // weakly, at 182 s. One precursor trace peaks at 110 s.
  struct Traces
  {
    std::vector<double> rt;
    std::vector<std::vector<double>> fragments, precursors;
    Traces()
    {
      fragments.resize(3);
      precursors.resize(1);
      for (int i = 0; i < 180; ++i)
      {
        // The spacing from point i to i+1 is 1 + 0.002(2i + 1), so it is 1.002 s at the start and
        // about 1.71 s at the end. The last point, i = 179, lies at 179 + 64.08 ≈ 243 s.
        const double t = i + 0.002 * i * i;
        rt.push_back(t);
        fragments[0].push_back(1000 * gauss(t, 60, 6) + 300 * gauss(t, 160, 6) + 100);
        // B's background is 0.5 t, so it rises from 0 to about 121 across the axis and its two
        // border points never match.
        fragments[1].push_back(500 * gauss(t, 60, 6) + 150 * gauss(t, 160, 6) + 0.5 * t);
        fragments[2].push_back(300 * gauss(t, 72, 5) + 100 * gauss(t, 182, 8));
        precursors[0].push_back(5000 * gauss(t, 110, 6));
      }
    }
  };

  // Inclusive on both ends. The caller must keep to below the trace's size; from > to gives 0.
  double sum(const std::vector<double>& y, std::size_t from, std::size_t to)
  {
    double s = 0.0;
    for (std::size_t i = from; i <= to; ++i) s += y[i];
    return s;
  }

  // Returns the first group whose apex lies within 8 s of rt, or nullptr. A test can therefore
  // both ask whether a group exists and read it.
  const Group* near(const Groups& groups, double rt)
  {
    for (const auto& g : groups)
      if (std::abs(g.apex_rt - rt) < 8) return &g;
    return nullptr;
  }

  using Settings = PeakGroupPicker::Settings;

  // One setting changed: the base settings, the changed ones, and what the change must do to the groups.
  struct Case
  {
    std::string name;
    // Both functions start from default-constructed Settings, so the only differences between the
    // two picks are what changed sets beyond base.
    std::function<void(Settings&)> base, changed;
    std::function<void(const Groups& base, const Groups& changed)> check;
  };
  const auto none = [](Settings&) {};
  // Own borders as found, without sending straying ones back to the consensus.
  const auto own_borders = [](Settings& s) {
    s.use_consensus = false;
    s.recalculate_peaks = false;
  };
  // Used as base where the changed setting only matters with quality computed, so the two picks
  // differ in that one key.
  const auto with_quality = [](Settings& s) { s.compute_quality = true; };

  // The settings of integration, background and the chromatograms' own borders.
  std::vector<Case> integrationCases(const Traces& data)
  {
    return {
      {"peak_integration smoothed: the smoothed trace is integrated", none,
       [](Settings& s) { s.integrate_smoothed = true; },
       [&](const Groups& b, const Groups& c) {
         const auto& g = c.front();
         // The smoothed trace is built with a default picker over the same uneven axis.
         const auto smoothed = PeakGroupPicker().smooth(data.rt, data.fragments[2]);
         // Areas are plain sums of points, not integrals over time. The base area is summed over
         // the changed group's borders, so this case also expects smoothed integration not to move
         // the borders.
         EXPECT_DOUBLE_EQ(g.areas[2], sum(smoothed, g.left, g.right));
         EXPECT_DOUBLE_EQ(b.front().areas[2], sum(data.fragments[2], g.left, g.right));
         EXPECT_NE(g.areas[2], b.front().areas[2]);
       }},
      {"background original: the borders' mean per point is taken off", none,
       [](Settings& s) { s.background = PeakGroupPicker::Background::Original; },
       [&](const Groups& b, const Groups& c) {
         const auto& g = c.front();
         const auto& y = data.fragments[0];
         // Mean of the two border points times the number of points. For example, borders of 100
         // and 120 over 5 points give 110 × 5 = 550 taken off the area.
         const double level = (y[g.left] + y[g.right]) / 2 * static_cast<double>(g.right - g.left + 1);
         // With the default background setting nothing is taken off, so the base background is
         // zero.
         EXPECT_DOUBLE_EQ(b.front().backgrounds[0], 0.0);
         EXPECT_NEAR(g.backgrounds[0], level, 1e-6);
         EXPECT_NEAR(g.areas[0], b.front().areas[0] - level, 1e-6);
       }},
      {"background exact: the straight line between the border points is taken off", none,
       [](Settings& s) { s.background = PeakGroupPicker::Background::Exact; },
       [&](const Groups&, const Groups& c) {
         const auto& g = c.front();
         const auto& y = data.fragments[1]; // rising background on an uneven axis
         double above = 0.0, mean_level = (y[g.left] + y[g.right]) / 2 * static_cast<double>(g.right - g.left + 1);
         for (std::size_t i = g.left; i <= g.right; ++i)
         {
           // The fraction is taken in time, not index, because the axis is uneven. It is 0 at the
           // left border and 1 at the right.
           const double f = (data.rt[i] - data.rt[g.left]) / (data.rt[g.right] - data.rt[g.left]);
           above += std::max(0.0, y[i] - (y[g.left] + f * (y[g.right] - y[g.left])));
         }
         EXPECT_NEAR(g.areas[1], above, 1e-6);
         // On B's rising background the straight line under the peak differs from the borders'
         // mean level. A difference above 1 shows that Exact is not Original under another name.
         EXPECT_GT(std::abs(g.backgrounds[1] - mean_level), 1.0) << "same as the borders' mean";
       }},
      {"use_consensus false: each chromatogram keeps its own peak's borders", none, own_borders,
       [](const Groups& b, const Groups& c) {
         const auto& g = b.front();
         // With the consensus on, C's borders are the group's borders, even though its own peak
         // sits elsewhere.
         EXPECT_EQ(g.trace_left[2], g.left);
         EXPECT_EQ(g.trace_right[2], g.right);
         const auto& own = c.front();
         EXPECT_GT(own.trace_left[2], own.left); // C's own peak at 72 s is narrower
         EXPECT_LT(own.trace_right[2], own.right);
         EXPECT_LT(own.areas[2], g.areas[2]);
       }},
      {"recalculate_peaks: own borders straying beyond max_z go back to the consensus", own_borders,
       [](Settings& s) {
         s.use_consensus = false;
         s.recalculate_peaks = true;
         s.recalculate_max_z = 0.75;
       },
       [](const Groups& b, const Groups& c) {
         // The base must have a straying border, or the changed case would pass without
         // recalculation doing anything.
         EXPECT_NE(b.front().trace_left[2], b.front().left);
         const auto& g = c.front();
         EXPECT_EQ(g.trace_left[2], g.left);
         EXPECT_EQ(g.trace_right[2], g.right);
       }},
    };
  }

  // The settings of which groups are picked and where their borders lie.
  std::vector<Case> pickingCases(const Traces& data)
  {
    return {
      {"use_precursors: the precursor trace takes part in picking", none,
       [](Settings& s) { s.use_precursors = true; },
       [](const Groups& b, const Groups& c) {
         // Without precursors the first group is A and B's strongest peak at 60 s. With the
         // 5000-high precursor trace taking part, the first group moves to the precursor's 110 s.
         EXPECT_NEAR(b.front().apex_rt, 60, 3);
         EXPECT_NEAR(c.front().apex_rt, 110, 3);
       }},
      {"minimal_quality drops groups whose chromatograms do not hold the peak", with_quality,
       [](Settings& s) {
         s.compute_quality = true;
         // -0.5 lies between the two qualities seen in the base, -1 at 160 s and 0 at 60 s. So
         // only the 160 s group is dropped.
         s.minimal_quality = -0.5;
       },
       [](const Groups& b, const Groups& c) {
         ASSERT_NE(near(b, 160), nullptr);
         EXPECT_EQ(near(b, 160)->quality, -1.0); // C peaks at 182 s, outside the group's borders
         EXPECT_EQ(near(b, 60)->quality, 0.0);
         EXPECT_EQ(near(c, 160), nullptr);
         ASSERT_NE(near(c, 60), nullptr);
       }},
      {"compute_peak_quality off: no quality, nothing dropped", none,
       [](Settings& s) { s.minimal_quality = 0.5; },
       [](const Groups& b, const Groups& c) {
         EXPECT_EQ(c.size(), b.size());
         // With quality off, quality is NaN and the minimum of 0.5 is ignored. fromParam refuses
         // that minimum only when quality is computed.
         EXPECT_TRUE(std::isnan(c.front().quality));
       }},
      {"resample_boundary: how far beyond the borders own peaks are sought", with_quality,
       [](Settings& s) {
         s.compute_quality = true;
         s.resample_boundary = 0.0;
       },
       [](const Groups& b, const Groups& c) {
         // Within the borders C only rises towards 182 s; 15 s beyond them it reaches its apex.
         EXPECT_EQ(near(b, 160)->quality, -1.0);
         // With no room beyond the borders, the search for C's own peak changes the 160 s group's
         // quality from -1 to 0.
         EXPECT_EQ(near(c, 160)->quality, 0.0);
       }},
      {"boundary_selection_method widest: the widest chromatogram peak's borders", own_borders,
       [](Settings& s) {
         s.use_consensus = false;
         s.recalculate_peaks = false;
         s.widest_borders = true;
       },
       [&](const Groups& b, const Groups& c) {
         const auto& g = b.front();
         double widest = 0.0;
         // The widest span of any trace's own borders in the base pick. The base group must not
         // already have it, or the check could not tell the settings apart.
         for (std::size_t i = 0; i < 3; ++i) widest = std::max(widest, data.rt[g.trace_right[i]] - data.rt[g.trace_left[i]]);
         EXPECT_NE(g.right_rt - g.left_rt, widest);
         EXPECT_DOUBLE_EQ(c.front().right_rt - c.front().left_rt, widest);
       }},
      {"stop_after_feature: picking stops after that many groups", none, [](Settings& s) { s.max_picked = 1; },
       [](const Groups& b, const Groups& c) {
         EXPECT_GT(b.size(), 1u);
         // The base picks more than one group, so a limit of 1 visibly cuts the list.
         EXPECT_EQ(c.size(), 1u);
       }},
      {"min_peak_width: narrower groups are dropped", none, [](Settings& s) { s.min_peak_width = 500; },
       [](const Groups&, const Groups& c) { EXPECT_TRUE(c.empty()); }},
      {"peak_width: borders at the apex +- half the expected width", none, [](Settings& s) { s.peak_width = 20; },
       [&](const Groups&, const Groups& c) {
         for (const auto& g : c)
         {
           EXPECT_LE(g.right_rt - g.left_rt, 20.0);
           // Each border can fall short of apex ± 10 s by up to one spacing. The spacing is at
           // most about 1.71 s, so 2 × 1.8 allows for both borders.
           EXPECT_GT(g.right_rt - g.left_rt, 20.0 - 2 * 1.8);
         }
       }},
      {"method legacy: borders where the smoothed sum meets zero", none, [](Settings& s) { s.legacy_borders = true; },
       [&](const Groups& b, const Groups& c) {
         // A's flat background never meets zero: the borders reach the trace's ends.
         EXPECT_LT(b.front().right, data.rt.size() - 1);
         EXPECT_EQ(c.front().left, 0u);
         // Both borders reach the trace's ends, 0 and the last index.
         EXPECT_EQ(c.front().right, data.rt.size() - 1);
       }},
      {"signal_to_noise: apexes below it over the median are no groups", none,
       [](Settings& s) { s.signal_to_noise = 3.0; },
       [](const Groups& b, const Groups& c) {
         // C's weak 100-high peak at 182 s is a group without a signal-to-noise minimum. With a
         // minimum of 3 it is not, while the 60 s group remains.
         EXPECT_NE(near(b, 182), nullptr);
         EXPECT_EQ(near(c, 182), nullptr);
         EXPECT_NE(near(c, 60), nullptr);
       }},
      {"use_gauss: Gaussian smoothing changes the sum", none,
       [](Settings& s) {
         s.use_gauss = true;
         // A 30 s Gaussian is much wider than the 5-8 s sigmas of the peaks, so it flattens the
         // summed apex.
         s.gauss_width = 30;
       },
       [](const Groups& b, const Groups& c) { EXPECT_LT(c.front().apex_intensity, b.front().apex_intensity); }},
    };
  }
} // namespace

// Every case picks twice on the same traces, once with base and once with changed settings. It
// then hands both group lists to its check, which may read front() only because the base pick is
// asserted non-empty.
TEST(PeakGroupPicker, EverySettingChangesWhatItNames)
{
  const Traces data;
  std::vector<Case> cases = integrationCases(data);
  for (auto& c : pickingCases(data)) cases.push_back(std::move(c));
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    Settings base, changed;
    c.base(base);
    c.changed(changed);
    // The precursor traces are always passed. Only use_precursors decides whether they take part.
    const auto before = PeakGroupPicker(base).pick(data.rt, data.fragments, data.precursors);
    const auto after = PeakGroupPicker(changed).pick(data.rt, data.fragments, data.precursors);
    ASSERT_FALSE(before.empty());
    c.check(before, after);
  }
}

// The scoring tree's keys reach the settings (a key read under a wrong name would keep the default).
TEST(PeakGroupPicker, SettingsFromTheScoringTree)
{
  Param p = scoringDefaults();
  // Keys are colon-separated paths. The chromatogram picker's keys sit one level below the
  // transition-group picker's.
  const std::string tgp = "TransitionGroupPicker:", ppc = tgp + "PeakPickerChromatogram:";
  const auto defaults = PeakGroupPicker::fromParam(p);
  EXPECT_FALSE(defaults.integrate_smoothed);
  EXPECT_EQ(defaults.background, PeakGroupPicker::Background::None);
  EXPECT_TRUE(defaults.use_consensus);
  EXPECT_TRUE(defaults.recalculate_peaks);
  EXPECT_FALSE(defaults.legacy_borders);
  EXPECT_FALSE(defaults.widest_borders);
  p.setValue(tgp + "peak_integration", "smoothed");
  p.setValue(tgp + "background_subtraction", "exact");
  // Each value set differs from its default, so a key read under a wrong name would show as a
  // failed check below.
  p.setValue(tgp + "recalculate_peaks_max_z", 2.5);
  p.setValue(tgp + "use_precursors", "true");
  p.setValue(tgp + "use_consensus", "false");
  p.setValue(tgp + "minimal_quality", -3.0);
  p.setValue(tgp + "compute_peak_quality", "true");
  p.setValue(tgp + "resample_boundary", 7.0);
  p.setValue(tgp + "boundary_selection_method", "widest");
  p.setValue(tgp + "stop_after_feature", 3);
  p.setValue(ppc + "peak_width", 25.0);
  p.setValue(ppc + "method", "legacy");
  p.setValue(ppc + "write_sn_log_messages", "true");
  const auto s = PeakGroupPicker::fromParam(p);
  EXPECT_TRUE(s.integrate_smoothed);
  EXPECT_EQ(s.background, PeakGroupPicker::Background::Exact);
  // Exact comparisons hold because the values are stored as given, not computed.
  EXPECT_EQ(s.recalculate_max_z, 2.5);
  EXPECT_TRUE(s.use_precursors);
  EXPECT_FALSE(s.use_consensus);
  EXPECT_EQ(s.minimal_quality, -3.0);
  EXPECT_TRUE(s.compute_quality);
  EXPECT_EQ(s.resample_boundary, 7.0);
  EXPECT_TRUE(s.widest_borders);
  EXPECT_EQ(s.max_picked, 3);
  EXPECT_EQ(s.peak_width, 25.0);
  EXPECT_TRUE(s.legacy_borders);
  EXPECT_TRUE(s.log_sn_problems);
  // A quality is at most 0: a higher minimum keeps no group, refused while the quality is computed.
  p.setValue(tgp + "minimal_quality", 0.5);
  // With quality computed, any minimum above 0 would drop every group, so fromParam throws. With
  // quality off, the same minimum is accepted.
  EXPECT_THROW(PeakGroupPicker::fromParam(p), Exception::InvalidParameter);
  p.setValue(tgp + "compute_peak_quality", "false");
  EXPECT_NO_THROW(PeakGroupPicker::fromParam(p));
}

// Shape metrics of a Gaussian (width at half height 2.3548 sigma, symmetric) and of a peak with
// a tail; mutual information of a trace with itself against one with a shuffled copy.
TEST(PeakShapeMetrics, GaussianAndTailingPeaksAndMutualInformation)
{
  std::vector<double> rt, gaussian, tailing;
  for (int i = 0; i <= 400; ++i)
  {
    const double t = i * 0.25;
    rt.push_back(t);
    gaussian.push_back(1000 * gauss(t, 50, 4));
    tailing.push_back(t < 50 ? 1000 * gauss(t, 50, 4) : 1000 * gauss(t, 50, 8));
  }
  // Index 200 is t = 50 s, where both peaks top, and 0 and 400 are the trace's first and last
  // points.
  const auto g = PeakShapeMetrics::compute(rt, gaussian, 200, 0, 400);
  EXPECT_NEAR(g.width_at_50, 2.3548 * 4, 0.01);
  // Width at 5% height is 2σ√(2 ln 20). With σ = 4 that is 8 × 2.448 ≈ 19.58 s.
  EXPECT_NEAR(g.width_at_5, 2 * 4 * std::sqrt(2 * std::log(20.0)), 0.02);
  EXPECT_NEAR(g.tailing_factor, 1.0, 1e-3);
  EXPECT_NEAR(g.asymmetry_factor, 1.0, 1e-3);
  EXPECT_EQ(g.points_across_baseline, 401);
  // Half the width at half height is 2.3548 × 4 / 2 ≈ 4.71 s. At 0.25 s spacing that is 18 points
  // on each side plus the apex, 37 in all.
  EXPECT_EQ(g.points_across_half_height, 37); // |t - 50| <= 4.71
  const auto t = PeakShapeMetrics::compute(rt, tailing, 200, 0, 400);
  // The front has σ 4 and the back σ 8. At a fixed height the back half-width is twice the front,
  // giving asymmetry 8/4 = 2. The tailing factor is (front + back) / (2 × front) = 12/8 = 1.5.
  EXPECT_NEAR(t.asymmetry_factor, 2.0, 1e-2);
  EXPECT_NEAR(t.tailing_factor, 1.5, 1e-2);

  std::vector<double> shuffled = gaussian;
  // A fixed swap sequence that scatters values across the trace while keeping the same set of
  // intensities. Only their order against the original changes.
  for (std::size_t i = 0; i < shuffled.size(); ++i) std::swap(shuffled[i], shuffled[(i * 7919) % shuffled.size()]);
  const double self = MutualInformation::between(gaussian, gaussian, 0, 400);
  EXPECT_GT(self, 2.0);
  EXPECT_LT(MutualInformation::between(gaussian, shuffled, 0, 400), self / 3);
  // A range of one point carries no information, so the result is exactly 0.
  EXPECT_EQ(MutualInformation::between(gaussian, gaussian, 5, 5), 0.0);
}

// write_sn_log_messages: a noise level that cannot be estimated (mostly empty traces) is logged
// only when asked for.
TEST(PeakGroupPicker, SignalToNoiseProblemsLoggedOnRequest)
{
  std::vector<double> rt, sparse;
  for (int i = 0; i < 40; ++i)
  {
    rt.push_back(i);
    // A triangle of heights 60, 80, 100, 80, 60 at points 18-22. The other 35 of the 40 points are
    // zero, which leaves too little to estimate noise from.
    sparse.push_back(i >= 18 && i <= 22 ? 100.0 - 20.0 * std::abs(i - 20) : 0.0);
  }
  for (const bool log : {false, true})
  {
    PeakGroupPicker::Settings s;
    s.log_sn_problems = log;
    // Collects warnings for this loop pass only, so the first pass's silence cannot leak into the
    // second.
    ZelvorTest::LogCapture warnings(Logger::Channel::Warn);
    // Two fragment traces and no precursors. A group must still be found, so the log check runs on
    // a pick that did its work.
    EXPECT_FALSE(PeakGroupPicker(s).pick(rt, {sparse, sparse}).empty());
    EXPECT_EQ(warnings.str().find("Signal-to-noise estimation") != std::string::npos, log) << warnings.str();
  }
}
