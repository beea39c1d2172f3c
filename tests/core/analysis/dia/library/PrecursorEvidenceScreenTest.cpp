// The core evidence screen on simulated runs (with the simulator's truth): present targets are
// supported and absent ones not, also with "enabled" false; decoys are not screened; on
// diaPASEF data a library ion mobility off by a factor is recognised. The ion-mobility factor
// estimate on constructed pairs, the decoy helpers of the identifier normaliser, and the kept subset of a
// screened list with its decoys.
#include "TestSupport.h"

#include <zelvor/kernel/GlimraLibraryIDNormalizer.h>
#include <zelvor/analysis/dia/library/PrecursorEvidenceScreen.h>
#include <zelvor/analysis/dia/runs/SwathFile.h>
#include <zelvor/format/transitiontsv/TransitionTSVFile.h>
#include <zelvor/kernel/ExperimentalSettings.h>

#include <fstream>
#include <set>
#include <sstream>
#include <tuple>

using namespace Zelvor;
using namespace ZelvorTest;

namespace
{
  struct Simulated
  {
    std::vector<Glimra::SwathMap> maps;
    Glimra::LightTargetedExperiment list;
    std::set<std::string> present, absent; // group ids
  };

  // Runs DiaRunSimulator with a fixed seed of 5, 6 windows, gradient 400 and 600 transitions,
  // adding -im when im is set. It then loads the mzML into swath maps and converts the library TSV
  // into list. The truth file decides the present and absent sets.
  Simulated simulate(const ScratchDir& dir, bool im)
  {
    Simulated s;
    const std::string mzml = (dir / "run.mzML").string(), tsv = (dir / "lib.tsv").string(),
                      truth = (dir / "truth.tsv").string();
    std::vector<std::string> args = {testBinary("DiaRunSimulator").string(), "-out_mzml", mzml, "-out_tsv", tsv,
                                     "-out_truth", truth, "-seed", "5", "-windows", "6", "-gradient", "400",
                                     "-transitions", "600"};
    if (im) args.push_back("-im");
    const auto r = run(args);
    // EXPECT rather than ASSERT, so a failed simulator run is reported but the helper still goes
    // on to load whatever files exist.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto settings = std::make_shared<ExperimentalSettings>();
    s.maps = SwathFile().loadMzML(mzml, dir.path().string(), settings, "normal");
    TransitionTSVFile().convertTSVToTargetedExperiment(tsv, FileTypes::TSV, s.list);
    std::ifstream in(truth);
    std::string line;
    // The first line of the truth file is a header and is skipped.
    std::getline(in, line);
    // Each remaining line is split on tabs. Rows with fewer than 14 cells, or with cell 11 not
    // equal to "1", go into neither set. Otherwise cell 0 is filed as present when cell 12 is "1"
    // and as absent otherwise.
    while (std::getline(in, line))
    {
      std::vector<std::string> f;
      std::stringstream ss(line);
      for (std::string cell; std::getline(ss, cell, '\t');) f.push_back(cell);
      if (f.size() >= 14 && f[11] == "1") (f[12] == "1" ? s.present : s.absent).insert(f[0]);
    }
    return s;
  }

  // Collects the ids of the supported candidates, so runs can be compared as sets.
  std::set<std::string> ids(const PrecursorEvidenceScreen::Result& r)
  {
    std::set<std::string> out;
    for (const auto& c : r.supported) out.insert(c.id);
    return out;
  }

  // Counts the elements of a that also occur in b. Because both are sets, each shared id counts
  // once.
  std::size_t overlap(const std::set<std::string>& a, const std::set<std::string>& b)
  {
    std::size_t n = 0;
    for (const auto& x : a) n += b.count(x);
    return n;
  }
} // namespace

TEST(PrecursorEvidenceScreen, SupportsPresentTargetsEvenWhenDisabled)
{
  ScratchDir dir;
  auto s = simulate(dir, false);
  ASSERT_FALSE(s.absent.empty());
  // One decoy: a present target's copy, which the screen must not report.
  Glimra::LightCompound decoy = s.list.compounds.back();
  decoy.id = "DECOY_" + decoy.id;
  decoy.decoy = true;
  for (auto t : s.list.transitions)
  {
    if (t.peptide_ref != s.list.compounds.back().id) continue;
    t.peptide_ref = decoy.id;
    t.transition_name = "DECOY_" + t.transition_name;
    t.decoy = true;
    s.list.transitions.push_back(t);
  }
  s.list.compounds.push_back(decoy);

  PrecursorEvidenceScreen screen;
  Param p = screen.getParameters();
  // With "enabled" false the filter still evaluates every target. The checks below rely on real
  // evidence coming back.
  p.setValue("enabled", "false");
  screen.setParameters(p);
  ChromExtractParams ms1, ms2;
  // The boolean is true only in the tests whose runs were simulated with -im. The trailing 2 here
  // and the 1 below are the values the single-threaded comparison varies.
  const auto result = screen.filter(s.maps, s.list, ms1, ms2, false, 2);
  const auto supported = ids(result);
  // screened equals the number of target groups in the truth, so the added decoy is not counted.
  EXPECT_EQ(result.screened, s.present.size() + s.absent.size());
  EXPECT_EQ(overlap(supported, s.present), s.present.size());
  // At most one absent target in ten may be supported. For example, 30 absent targets allow 3.
  EXPECT_LE(overlap(supported, s.absent) * 10, s.absent.size());
  EXPECT_FALSE(supported.count(decoy.id));
  // Without ion mobility the estimated transform stays the identity: scale 1 and no charge factor.
  EXPECT_EQ(result.im_scale, 1.0);
  EXPECT_FALSE(result.im_scale_times_charge);
  // Single-threaded gives the same answer.
  EXPECT_EQ(ids(screen.filter(s.maps, s.list, ms1, ms2, false, 1)), supported);
}

TEST(PrecursorEvidenceScreen, RecognisesScaledLibraryIonMobility)
{
  ScratchDir dir;
  auto s = simulate(dir, true);
  // Library drift times and transition precursor ion mobilities are both shrunk by 1.25. The
  // screen must recover that factor to within 0.03 and still support every present target.
  for (auto& c : s.list.compounds) c.drift_time /= 1.25;
  for (auto& t : s.list.transitions) t.precursor_im /= 1.25;
  PrecursorEvidenceScreen screen;
  ChromExtractParams ms1, ms2;
  const auto result = screen.filter(s.maps, s.list, ms1, ms2, true, 2);
  EXPECT_EQ(overlap(ids(result), s.present), s.present.size());
  EXPECT_NEAR(result.im_scale, 1.25, 0.03);
  EXPECT_FALSE(result.im_scale_times_charge);
}

TEST(PrecursorEvidenceScreen, EvidenceDoesNotDependOnTheTracePointBudget)
{
  ScratchDir dir;
  const auto s = simulate(dir, true);
  // Builds a fresh screen per call. A budget of 0 leaves the default untouched, giving the
  // reference result.
  const auto evidence = [&](std::size_t budget) {
    PrecursorEvidenceScreen screen;
    if (budget > 0) screen.setTracePointBudget(budget);
    ChromExtractParams ms1, ms2;
    return screen.filter(s.maps, s.list, ms1, ms2, true, 2).evidence;
  };
  const auto whole = evidence(0);
  ASSERT_FALSE(whole.empty());
  // One target a part, and parts of a few targets that end inside a window.
  for (const std::size_t budget : {std::size_t{1}, std::size_t{2000}})
  {
    const auto parts = evidence(budget);
    // Evidence entries are compared index by index, so a budget must change neither their number
    // nor their order.
    ASSERT_EQ(parts.size(), whole.size()) << budget;
    for (std::size_t k = 0; k < whole.size(); ++k)
    {
      const auto& a = whole[k];
      const auto& b = parts[k];
      // std::tie compares every listed field with exact equality, doubles included. Splitting the
      // work must reproduce apex_rt, ms1_signal and observed_im bit for bit.
      EXPECT_EQ(std::tie(a.compound_id, a.supported, a.window, a.fragments_used, a.best_fragment_count, a.best_run,
                         a.apex_rt, a.ms1_signal, a.observed_im),
                std::tie(b.compound_id, b.supported, b.window, b.fragments_used, b.best_fragment_count, b.best_run,
                         b.apex_rt, b.ms1_signal, b.observed_im))
        << "budget " << budget << ", target " << k;
    }
  }
}

TEST(PrecursorEvidenceScreen, ImTransformEstimate)
{
  // Both outputs start at values the estimator is expected to overwrite. This makes a stale result
  // visible.
  double scale = 0;
  bool times_charge = true;
  // Too few pairs, then pairs on the run's scale: identity.
  PrecursorEvidenceScreen::estimateImTransform({1, 1, 1}, {2, 2, 2}, {2, 2, 2}, scale, times_charge);
  EXPECT_EQ(scale, 1.0);
  EXPECT_FALSE(times_charge);
  // Observed values within about 0.02 of the library values still give exactly 1.0, not a fitted
  // near-one factor.
  PrecursorEvidenceScreen::estimateImTransform({0.8, 0.9, 1.0, 1.1, 1.2}, {0.81, 0.89, 1.02, 1.1, 1.19},
                                               {2, 3, 2, 3, 2}, scale, times_charge);
  EXPECT_EQ(scale, 1.0);
  // A plain factor.
  PrecursorEvidenceScreen::estimateImTransform({0.8, 0.9, 1.0, 1.1, 1.2}, {0.88, 0.99, 1.1, 1.21, 1.32},
                                               {2, 3, 2, 3, 2}, scale, times_charge);
  // Every observed value is 1.1 times its library value, so the plain factor is 1.1 with no charge
  // term.
  EXPECT_NEAR(scale, 1.1, 1e-9);
  EXPECT_FALSE(times_charge);
  // Library values divided by the charge: a factor per charge.
  std::vector<double> lib, obs;
  std::vector<int> z;
  // Charges alternate between 2 and 3, and the observed value equals library times charge times
  // 1.1. For i = 1: charge 3, im 0.85, library 0.2833, observed 0.935. The estimator must report
  // scale 1.1 with times_charge set.
  for (int i = 0; i < 8; ++i)
  {
    const int charge = 2 + i % 2;
    const double im = 0.8 + 0.05 * i;
    lib.push_back(im / charge);
    obs.push_back(im * 1.1);
    z.push_back(charge);
  }
  PrecursorEvidenceScreen::estimateImTransform(lib, obs, z, scale, times_charge);
  EXPECT_NEAR(scale, 1.1, 1e-9);
  EXPECT_TRUE(times_charge);
}

TEST(GlimraLibraryIDNormalizer, DecoyPrefixHelpers)
{
  Glimra::LightTargetedExperiment list;
  for (const char* id : {"PEP_2", "DECOY_PEP_2", "rev_PEP_2"})
  {
    Glimra::LightCompound c;
    c.id = id;
    list.compounds.push_back(c);
    Glimra::LightTransition t;
    t.transition_name = std::string(id) + "_y3";
    t.peptide_ref = id;
    list.transitions.push_back(t);
  }
  // The test reads compound ids back from list after this call rather than using the literals.
  // Normalisation may therefore rewrite them.
  auto mapping = GlimraLibraryIDNormalizer::normalizeSourceIDs(list);
  // Materialising with "rev_" marks only the rev_ entry and its transition as decoy. The DECOY_
  // entry keeps its false flag.
  GlimraLibraryIDNormalizer::materializeDecoyPrefix(list, mapping, "rev_");
  EXPECT_FALSE(list.compounds[0].decoy);
  EXPECT_FALSE(list.compounds[1].decoy);
  EXPECT_TRUE(list.compounds[2].decoy);
  EXPECT_TRUE(list.transitions[2].decoy);
  // With the "DECOY_" prefix, the decoy entry maps to the normalised id of PEP_2. A target id, or
  // an empty prefix, yields no value.
  const auto target = GlimraLibraryIDNormalizer::canonicalTargetForDecoyPrecursor(list.compounds[1].id, mapping, "DECOY_");
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(*target, list.compounds[0].id);
  EXPECT_FALSE(GlimraLibraryIDNormalizer::canonicalTargetForDecoyPrecursor(list.compounds[0].id, mapping, "DECOY_"));
  EXPECT_FALSE(GlimraLibraryIDNormalizer::canonicalTargetForDecoyPrecursor(list.compounds[1].id, mapping, ""));
}

TEST(PrecursorEvidenceScreen, DecoyIds)
{
  struct Case
  {
    const char* id;
    const char* prefix;
    bool decoy;
  };
  // The given prefix, "DECOY_", "Decoy" and lowercase "decoy" are recognised regardless of the
  // prefix argument. Mixed case such as "dEcoy" and the shorter "Deco" are not.
  for (const auto& c : std::vector<Case>{{"rev_PEP", "rev_", true},
                                          {"DECOY_PEP", "rev_", true},
                                          {"DecoyPEP", "rev_", true},
                                          {"decoy", "", true},
                                          {"dEcoyPEP", "rev_", false},
                                          {"Deco", "", false},
                                          {"PEP", "", false}})
  {
    EXPECT_EQ(PrecursorEvidenceScreen::isDecoyId(c.id, c.prefix), c.decoy) << c.id << " / " << c.prefix;
  }
}

TEST(PrecursorEvidenceScreen, KeptSubsetDecoysAndIonMobility)
{
  Glimra::LightTargetedExperiment list;
  // Adds one compound with a single transition. Both carry the same ion mobility and decoy flag,
  // so the transform can be checked on each.
  const auto compound = [&](const std::string& id, int charge, double im, const std::string& protein, bool decoy) {
    Glimra::LightCompound c;
    c.id = id;
    c.charge = charge;
    c.drift_time = im;
    c.protein_refs = {protein};
    c.decoy = decoy;
    list.compounds.push_back(c);
    Glimra::LightTransition t;
    t.transition_name = id + "_t";
    t.peptide_ref = id;
    t.precursor_im = im;
    t.decoy = decoy;
    list.transitions.push_back(t);
  };
  compound("0", 2, 0.8, "P1", false);  // kept target
  compound("1", 0, 0.8, "P1", false);  // kept target without charge
  compound("2", 2, -1.0, "P2", false); // kept target without ion mobility
  compound("3", 2, 0.9, "P3", false);  // dropped target
  compound("4", 2, 0.8, "DECOY_P1", true); // decoy of 0
  compound("5", 2, 0.9, "DECOY_P3", true); // decoy of 3
  compound("6", 2, 0.9, "DECOY_P9", true); // decoy without target
  // Only the proteins of kept compounds should survive REMOVE, which leaves P1 and P2.
  list.proteins = {{"P1", ""}, {"P2", ""}, {"P3", ""}, {"DECOY_P1", ""}, {"DECOY_P3", ""}, {"DECOY_P9", ""}};
  GlimraLibraryIDNormalizer::SourceIDMapping mapping;
  // Each decoy's source id is "DECOY_" plus a target's source id. That is how KEEP_MATCHING pairs
  // 4 with kept 0 but drops 5, whose target 3 is not kept, and 6, whose PEPZ target does not
  // exist.
  const std::vector<std::pair<std::string, std::string>> sources = {
    {"0", "PEPA_2"}, {"1", "PEPB_0"}, {"2", "PEPC_2"}, {"3", "PEPD_2"},
    {"4", "DECOY_PEPA_2"}, {"5", "DECOY_PEPD_2"}, {"6", "DECOY_PEPZ_2"}};
  for (const auto& [lib, src] : sources)
  {
    mapping.library_to_source_precursor[lib] = src;
    mapping.source_to_library_precursor[src] = lib;
  }
  const std::unordered_set<std::string> kept = {"0", "1", "2"};
  const auto ids = [](const Glimra::LightTargetedExperiment& e) {
    std::vector<std::string> v;
    for (const auto& c : e.compounds) v.push_back(c.id);
    return v;
  };

  // Scale 1.1 with times_charge set: compound 0 becomes 0.8 × 1.1 × 2 = 1.76. Compound 1, with
  // charge 0, gets only the factor, giving 0.88. The negative ion mobility of compound 2 is left
  // at -1.
  const auto removed = PrecursorEvidenceScreen::keptSubset(list, kept, PrecursorEvidenceScreen::DecoyHandling::REMOVE, "DECOY_", 1.1, true, mapping);
  EXPECT_EQ(ids(removed), (std::vector<std::string>{"0", "1", "2"}));
  ASSERT_EQ(removed.proteins.size(), 2u);
  EXPECT_NEAR(removed.compounds[0].drift_time, 1.76, 1e-12);
  EXPECT_NEAR(removed.transitions[0].precursor_im, 1.76, 1e-12);
  EXPECT_NEAR(removed.compounds[1].drift_time, 0.88, 1e-12);
  EXPECT_EQ(removed.compounds[2].drift_time, -1.0);
  EXPECT_EQ(removed.transitions[2].precursor_im, -1.0);

  const auto matching =
    PrecursorEvidenceScreen::keptSubset(list, kept, PrecursorEvidenceScreen::DecoyHandling::KEEP_MATCHING, "DECOY_", 1.0, false, mapping);
  EXPECT_EQ(ids(matching), (std::vector<std::string>{"0", "1", "2", "4"}));
  // KEEP_ALL keeps every decoy, paired or not. With scale 1.0 and no charge factor, drift times
  // are unchanged.
  const auto all = PrecursorEvidenceScreen::keptSubset(list, kept, PrecursorEvidenceScreen::DecoyHandling::KEEP_ALL, "DECOY_", 1.0, false, mapping);
  EXPECT_EQ(ids(all), (std::vector<std::string>{"0", "1", "2", "4", "5", "6"}));
  EXPECT_EQ(all.compounds[0].drift_time, 0.8);
}
