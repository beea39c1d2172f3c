// Library preparation: assays, decoys and the PQP it writes, on a simulated transition list.
#include "TestSupport.h"

#include <zelvor/analysis/dia/library/GlimraLibraryPreparation.h>
#include <zelvor/analysis/dia/library/MobilityTrend.h>
#include <zelvor/analysis/dia/library/PrecursorIonTransitions.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/ThreadBudget.h>
#include <zelvor/chemistry/AASequence.h>
#include <zelvor/chemistry/Constants.h>
#include <zelvor/format/pqp/TransitionPQPFile.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <tuple>


using namespace Zelvor;
using namespace ZelvorTest;

namespace
{
  // A simulated transition list of about `transitions` transitions in `dir`.
  std::string simulatedList(const ScratchDir& dir, int transitions, const std::vector<std::string>& extra = {})
  {
    const std::string tsv = (dir / "lib.tsv").string();
    std::vector<std::string> command = {testBinary("DiaRunSimulator").string(), "-out_mzml", (dir / "run.mzML").string(),
                                        "-out_tsv", tsv, "-out_truth", (dir / "truth.tsv").string(), "-gradient", "60",
                                        "-transitions", std::to_string(transitions)};
    command.insert(command.end(), extra.begin(), extra.end());
    const auto sim = run(command);
    EXPECT_EQ(sim.exit_code, 0) << sim.err;
    return tsv;
  }
} // namespace

TEST(GlimraLibraryPreparation, DecoySequencesByMethod)
{
  GlimraLibraryPreparation::DecoyGeneratorParameters p;
  struct Case
  {
    std::string method, target, decoy;
    bool switch_kr;
  };
  for (const auto& c : std::vector<Case>{{"reverse", "PEPTIDEK", "KEDITPEP", true},
                                         {"pseudo-reverse", "PEPTIDEK", "EDITPEPR", true},
                                         {"pseudo-reverse", "PEPTIDEK", "EDITPEPK", false},
                                         {"pseudo-reverse", "PEPTM(UniMod:35)IDEK", "EDIM(UniMod:35)TPEPR", true},
                                         {"pseudo-reverse", ".(UniMod:1)PEPTIDEK", ".(UniMod:1)EDITPEPR", true},
                                         {"shift", "PEPTIDEK", "PEPTIDEK", true},
                                         {"reverse", "ABA", "", false}})
  {
    p.method = c.method;
    p.switchKR = c.switch_kr;
    EXPECT_EQ(GlimraLibraryPreparation::decoySequence(c.target, p, 1), c.decoy) << c.method << " " << c.target;
  }
  p.method = "shuffle";
  p.switchKR = true;
  const std::string shuffled = GlimraLibraryPreparation::decoySequence("PEPTIDEASYLK", p, 7);
  ASSERT_EQ(shuffled.size(), 12u);
  EXPECT_EQ(shuffled.back(), 'R');
  std::size_t same = 0;
  for (std::size_t i = 0; i < 12; ++i) same += shuffled[i] == std::string("PEPTIDEASYLK")[i] ? 1 : 0;
  EXPECT_LE(same, 6u);
  EXPECT_EQ(GlimraLibraryPreparation::decoySequence("PEPTIDEASYLK", p, 7), shuffled); // seeded
  // With the site switched, the residue before it keeps its place in every shuffle; a peptide
  // too short to shuffle the rest keeps only the site.
  struct Kept
  {
    std::string target;
    std::uint64_t seed;
    std::string tail;
  };
  for (const auto& c : std::vector<Kept>{{"PEPTIDEASYLK", 7, "LR"}, {"PEPTIDEASYLK", 11, "LR"}, {"GASPEPTIDER", 3, "EK"},
                                         {"GAVLEIR", 5, "IK"}})
  {
    const std::string decoy = GlimraLibraryPreparation::decoySequence(c.target, p, c.seed);
    ASSERT_EQ(decoy.size(), c.target.size()) << c.target;
    EXPECT_EQ(decoy.substr(decoy.size() - 2), c.tail) << c.target << " -> " << decoy;
  }
  p.method = "mirror";
  EXPECT_THROW(GlimraLibraryPreparation::decoySequence("PEPTIDEK", p, 1), Exception::IllegalArgument);
}

TEST(GlimraLibraryPreparation, SimulatedListGivesEqualTargetsAndDecoys)
{
  ScratchDir dir;
  const std::string tsv = simulatedList(dir, 300);

  GlimraLibraryPreparation prep;
  const std::string pqp = (dir / "prepared_library.pqp").string();
  const auto normalized = prep.normalizeLibraryToPQP(tsv, FileTypes::TSV, pqp, Param());
  EXPECT_FALSE(normalized.hasDecoys());
  EXPECT_GT(normalized.transitions, 0u);

  GlimraLibraryPreparation::AssayGeneratorParameters assay;
  assay.min_transitions = 3;
  assay.product_lower_mz_limit = 150;
  assay.precursor_lower_mz_limit = 300;
  GlimraLibraryPreparation::DecoyGeneratorParameters decoys;
  decoys.method = "pseudo-reverse";
  // The normalized library is the input and the output (read fully first).
  const auto stats = prep.prepareEmpiricalLibraryToPQP(pqp, FileTypes::PQP, pqp, assay, decoys, Param(), dir.path().string());
  EXPECT_TRUE(stats.hasDecoys());
  EXPECT_EQ(stats.decoy_precursors * 2, stats.precursors);
  EXPECT_EQ(stats.decoy_transitions * 2, stats.transitions);

  Glimra::LightTargetedExperiment lib;
  TransitionPQPFile().convertPQPToTargetedExperiment(pqp, lib);
  std::set<std::string> targets;
  for (const auto& c : lib.compounds)
    if (!c.decoy) targets.insert(c.sequence);
  for (const auto& c : lib.compounds)
    if (c.decoy) { EXPECT_FALSE(targets.count(c.sequence)) << c.sequence; }
  // Source identifiers are kept, with the decoy tag for decoys.
  const auto names = TransitionPQPFile::getPQPCurrentIDToTraMLIDMap(pqp, "PRECURSOR");
  EXPECT_EQ(names.at("0"), "iRT_LGGNEQVTR_2");
  std::size_t tagged = 0;
  for (const auto& [id, name] : names) tagged += name.rfind("DECOY_", 0) == 0 ? 1 : 0;
  EXPECT_EQ(tagged, stats.decoy_precursors);

  // Hand-computed fragments of the decoy of LGGNEQVTR (pseudo-reverse TVQENGGLR, with switchKR
  // TVQENGGLK): y3 = GLK + H2O + H+ = 57.02146 + 113.08406 + 128.09496 + 18.01056 + 1.00728 =
  // 317.21832; b2 = TV + H+ = 101.04768 + 99.06841 + 1.00728 = 201.12337.
  const Glimra::LightCompound* decoy = nullptr;
  for (const auto& c : lib.compounds)
    if (c.decoy && c.sequence == "TVQENGGLK") decoy = &c;
  ASSERT_NE(decoy, nullptr);
  // The decoy's precursor is its own peptide's: 28.00615 / 2 below its target's.
  const double own_mz = (101.04768 + 99.06841 + 128.05858 + 129.04259 + 114.04293 + 2 * 57.02146 + 113.08406 +
                         128.09496 + 18.01056 + 2 * 1.00728) / 2;
  EXPECT_NEAR(decoy->precursor_mz, own_mz, 1e-4);
  for (const auto& t : lib.transitions)
    if (t.peptide_ref == decoy->id) { EXPECT_NEAR(t.precursor_mz, own_mz, 1e-4) << t.transition_name; }
  // Every decoy fragment against residue masses from a table.
  const std::map<char, double> residue = {{'T', 101.04768}, {'V', 99.06841}, {'Q', 128.05858}, {'E', 129.04259},
                                          {'N', 114.04293}, {'G', 57.02146},  {'L', 113.08406}, {'K', 128.09496}};
  const std::string seq = "TVQENGGLK";
  std::size_t checked = 0;
  for (const auto& t : lib.transitions)
  {
    if (t.peptide_ref != decoy->id) continue;
    const bool y = t.fragment_type == "y";
    ASSERT_TRUE(y || t.fragment_type == "b");
    double sum = 0;
    const std::size_t n = static_cast<std::size_t>(t.fragment_nr);
    for (std::size_t k = 0; k < n; ++k) sum += residue.at(y ? seq[seq.size() - 1 - k] : seq[k]);
    const double expected = (sum + (y ? 18.01056 : 0.0) + t.fragment_charge * 1.00728) / t.fragment_charge;
    EXPECT_NEAR(t.product_mz, expected, 1e-4) << t.fragment_type << t.fragment_nr;
    ++checked;
  }
  EXPECT_GE(checked, 3u);
}

TEST(GlimraLibraryPreparation, UnsupportedStepsAndFilters)
{
  ScratchDir dir;
  GlimraLibraryPreparation prep;
  GlimraLibraryPreparation::AssayGeneratorParameters assay;
  GlimraLibraryPreparation::DecoyGeneratorParameters decoys;
  // The FASTA is digested, then prediction is refused.
  ZelvorTest::writeFile(dir / "x.fasta", ">P1\nMPEPTIDEKACDEFGHK\n");
  EXPECT_THROW(prep.preparePredictedLibraryToPQP((dir / "x.fasta").string(), (dir / "o.pqp").string(), assay, decoys,
                                                 {}, ""),
               Exception::ExternalExecutableNotFound);

  Glimra::LightTargetedExperiment lib;
  Glimra::LightCompound c;
  c.id = "p";
  c.sequence = c.full_peptide_name = "LGGNEQVTR";
  c.charge = 2;
  c.precursor_mz = 487.2567;
  lib.compounds.push_back(c);
  // y3..y6 and one unexplained fragment; intensities pick the top 3.
  const std::vector<std::pair<double, double>> fragments = {
    {375.2350, 10}, {503.2936, 50}, {632.3362, 40}, {746.3791, 30}, {555.5555, 99}};
  for (std::size_t i = 0; i < fragments.size(); ++i)
  {
    Glimra::LightTransition t;
    t.transition_name = "t" + std::to_string(i);
    t.peptide_ref = "p";
    t.product_mz = fragments[i].first;
    t.library_intensity = fragments[i].second;
    lib.transitions.push_back(t);
  }
  assay.min_transitions = 3;
  assay.max_transitions = 3;
  assay.product_lower_mz_limit = 300;
  auto copy = lib;
  GlimraLibraryPreparation::generateAssays(copy, assay);
  ASSERT_EQ(copy.transitions.size(), 3u);
  EXPECT_EQ(copy.transitions[0].transition_name, "t1");
  EXPECT_EQ(copy.transitions[0].fragment_type, "y"); // annotated from its m/z
  EXPECT_EQ(copy.transitions[0].fragment_nr, 4);
  EXPECT_EQ(copy.transitions[2].transition_name, "t3");

  assay.min_transitions = 5; // only four annotated fragments: no assay
  copy = lib;
  GlimraLibraryPreparation::generateAssays(copy, assay);
  EXPECT_TRUE(copy.compounds.empty());

  // An unmodified peptide has no site isomers: no identifying transitions.
  assay.min_transitions = 3;
  assay.enable_ipf = true;
  copy = lib;
  GlimraLibraryPreparation::generateAssays(copy, assay);
  EXPECT_EQ(copy.transitions.size(), 3u);
  EXPECT_FALSE(GlimraLibraryPreparation::statistics(copy).hasIdentifyingTransitions());
}

// Assays come in compound order, each compound's transitions in list order, whatever order the
// list gives its transitions in; decoy transitions and transitions of no compound are dropped.
TEST(GlimraLibraryPreparation, AssaysInCompoundOrderWhateverTheTransitionOrder)
{
  const std::vector<std::pair<double, double>> fragments = {
    {375.2350, 10}, {503.2936, 50}, {632.3362, 40}, {746.3791, 30}, {555.5555, 99}};
  auto transition = [&](const std::string& compound, std::size_t i) {
    Glimra::LightTransition t;
    t.transition_name = compound + std::to_string(i);
    t.peptide_ref = compound;
    t.product_mz = fragments[i].first;
    t.library_intensity = fragments[i].second;
    return t;
  };
  Glimra::LightTransition stray = transition("none", 1), decoy = transition("p", 1);
  decoy.transition_name = "decoy";
  decoy.decoy = true;
  GlimraLibraryPreparation::AssayGeneratorParameters assay;
  assay.min_transitions = 3;
  assay.max_transitions = 3;
  assay.product_lower_mz_limit = 300;
  struct Case
  {
    std::vector<std::string> compounds;
    std::string transitions; // compound of each transition in list order (x: the stray, d: the decoy)
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
    {{"p", "q"}, "pppppqqqqq", {"p1", "p2", "p3", "q1", "q2", "q3"}},
    {{"p", "q"}, "qqqqqppppp", {"p1", "p2", "p3", "q1", "q2", "q3"}},
    {{"q", "p"}, "pqpqpqpqpq", {"q1", "q2", "q3", "p1", "p2", "p3"}},
    {{"p", "q"}, "xpdpppqqqqqp", {"p1", "p2", "p3", "q1", "q2", "q3"}},
  };
  for (const auto& c : cases)
  {
    Glimra::LightTargetedExperiment lib;
    for (const auto& id : c.compounds)
    {
      Glimra::LightCompound compound;
      compound.id = id;
      compound.sequence = compound.full_peptide_name = "LGGNEQVTR";
      compound.charge = 2;
      compound.precursor_mz = 487.2567;
      lib.compounds.push_back(compound);
    }
    std::map<char, std::size_t> next;
    for (const char k : c.transitions)
    {
      if (k == 'x') lib.transitions.push_back(stray);
      else if (k == 'd') lib.transitions.push_back(decoy);
      else lib.transitions.push_back(transition(std::string(1, k), next[k]++));
    }
    GlimraLibraryPreparation::generateAssays(lib, assay);
    std::vector<std::string> names, compounds;
    for (const auto& t : lib.transitions) names.push_back(t.transition_name);
    for (const auto& compound : lib.compounds) compounds.push_back(compound.id);
    EXPECT_EQ(names, c.expected) << c.transitions;
    EXPECT_EQ(compounds, c.compounds) << c.transitions;
  }
}

// Identifying transitions of a phosphopeptide with three possible sites (S2, T4, S6): every
// site-determining fragment names exactly the isomers it fits, fragments shared by all
// isomers are none, and the PQP maps them to the peptidoforms (new PEPTIDE rows for isomers
// without a precursor).
TEST(GlimraLibraryPreparation, IdentifyingTransitionsOfSiteIsomers)
{
  ScratchDir dir;
  GlimraLibraryPreparation::AssayGeneratorParameters assay;
  assay.enable_ipf = true;
  assay.min_transitions = 1;
  assay.product_lower_mz_limit = 100;
  assay.allowed_fragment_charges = {1};
  assay.use_identification_specific_losses = false; // plain ions here; the losses in the key table below
  Glimra::LightTargetedExperiment lib;
  Glimra::LightCompound c;
  c.id = "p";
  c.full_peptide_name = "ASPT(UniMod:21)ASLK";
  c.sequence = "ASPTASLK";
  c.charge = 2;
  c.precursor_mz = AASequence::fromString(c.full_peptide_name).getMZ(2);
  c.protein_refs = {"P1"};
  lib.proteins.push_back({"P1", ""});
  lib.compounds.push_back(c);
  const AASequence seq = AASequence::fromString(c.full_peptide_name);
  for (int n : {2, 3})
  {
    Glimra::LightTransition t;
    t.transition_name = "y" + std::to_string(n);
    t.peptide_ref = "p";
    t.product_mz = seq.getSuffix(static_cast<std::size_t>(n)).getMZ(1, Residue::YIon);
    t.library_intensity = 10.0 * n;
    lib.transitions.push_back(t);
  }
  // Without MS2 precursor ions for identification, the precursor ion is no identifying transition.
  auto without_precursor_ions = lib;
  assay.use_identification_ms2_precursors = false;
  GlimraLibraryPreparation::generateAssays(without_precursor_ions, assay);
  EXPECT_TRUE(std::none_of(without_precursor_ions.transitions.begin(), without_precursor_ions.transitions.end(),
                           PrecursorIonTransitions::is));
  assay.use_identification_ms2_precursors = true;
  GlimraLibraryPreparation::generateAssays(lib, assay);
  const std::map<std::string, std::string> form = {
    {"S2", "AS(UniMod:21)PTASLK"}, {"T4", "ASPT(UniMod:21)ASLK"}, {"S6", "ASPTAS(UniMod:21)LK"}};
  std::map<std::string, std::set<std::string>> supported; // annotation -> peptidoforms
  std::size_t detecting = 0;
  std::set<double> precursor_ions; // product m/z
  for (const auto& t : lib.transitions)
  {
    if (t.detecting_transition)
    {
      ++detecting;
      EXPECT_FALSE(t.identifying_transition);
      continue;
    }
    if (PrecursorIonTransitions::is(t))
    {
      // The precursor and its isotopes at its own charge, shared by every localisation.
      EXPECT_EQ(t.fragment_charge, 2);
      EXPECT_EQ(t.peptidoforms.size(), 3u) << t.annotation;
      precursor_ions.insert(t.product_mz);
      continue;
    }
    EXPECT_TRUE(t.identifying_transition);
    EXPECT_FALSE(t.quantifying_transition);
    EXPECT_EQ(t.peptide_ref, "p");
    // The m/z is the fragment of one of the isomers it names.
    const std::string type = t.fragment_type;
    bool fits = false;
    for (const auto& name : t.peptidoforms)
    {
      const AASequence s = AASequence::fromString(name);
      const AASequence part = type == "b" ? s.getPrefix(static_cast<std::size_t>(t.fragment_nr))
                                          : s.getSuffix(static_cast<std::size_t>(t.fragment_nr));
      fits = fits || std::abs(part.getMZ(1, type == "b" ? Residue::BIon : Residue::YIon) - t.product_mz) < 1e-6;
    }
    EXPECT_TRUE(fits) << t.annotation;
    EXPECT_LT(t.peptidoforms.size(), 3u) << t.annotation;
    supported[t.annotation + "@" + std::to_string(t.product_mz)].insert(t.peptidoforms.begin(), t.peptidoforms.end());
  }
  EXPECT_EQ(detecting, 2u);
  std::set<double> isotopes;
  for (int k = 0; k < PrecursorIonTransitions::ISOTOPES; ++k)
    isotopes.insert(c.precursor_mz + k * Constants::C13C12_MASSDIFF_U / 2);
  EXPECT_EQ(precursor_ions, isotopes);
  // b3 (ASP): phosphorylated only with S2; y3 (SLK) only with S6; b4/y4 split {S2,T4} against {S6}.
  const auto b3_s2 = AASequence::fromString(form.at("S2")).getPrefix(3).getMZ(1, Residue::BIon);
  const auto y3_s6 = AASequence::fromString(form.at("S6")).getSuffix(3).getMZ(1, Residue::YIon);
  const auto b4_t4 = AASequence::fromString(form.at("T4")).getPrefix(4).getMZ(1, Residue::BIon);
  EXPECT_EQ(supported["b3@" + std::to_string(b3_s2)], (std::set<std::string>{form.at("S2")}));
  EXPECT_EQ(supported["y3@" + std::to_string(y3_s6)], (std::set<std::string>{form.at("S6")}));
  EXPECT_EQ(supported["b4@" + std::to_string(b4_t4)], (std::set<std::string>{form.at("S2"), form.at("T4")}));
  EXPECT_TRUE(GlimraLibraryPreparation::statistics(lib).hasIdentifyingTransitions());

  // Decoys: identifying transitions go along (mapped to the decoy itself) but do not count
  // towards min_transitions; disable_decoy_transitions leaves them out.
  GlimraLibraryPreparation::DecoyGeneratorParameters decoys;
  decoys.method = "reverse";
  decoys.min_decoy_fraction = 0.0;
  for (const auto& [min_transitions, disable, decoy_identifying] :
       {std::tuple{2, false, true}, std::tuple{2, true, false}, std::tuple{3, false, false}})
  {
    auto copy = lib;
    assay.min_transitions = min_transitions;
    assay.disable_decoy_transitions = disable;
    GlimraLibraryPreparation::generateDecoys(copy, decoys, assay);
    const auto stats = GlimraLibraryPreparation::statistics(copy);
    EXPECT_EQ(stats.decoy_precursors, min_transitions == 2 ? 1u : 0u) << min_transitions;
    std::size_t identifying_decoys = 0;
    for (const auto& t : copy.transitions)
    {
      if (!t.decoy || !t.identifying_transition) continue;
      ++identifying_decoys;
      EXPECT_TRUE(t.peptidoforms.empty());
    }
    EXPECT_EQ(identifying_decoys > 0, decoy_identifying) << min_transitions << " " << disable;
  }

  // The PQP: every identifying transition maps to the PEPTIDE rows of its peptidoforms.
  const auto pqp = dir / "ipf.pqp";
  TransitionPQPFile().convertLightTargetedExperimentToPQP(pqp.string(), lib);
  const auto check = runPythonCheck("check_prepared_library.py", {"--identifying", pqp.string()});
  if (check.exit_code == 77) ZELVOR_SKIP_MISSING_CHECKER() << check.out;
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

// Assays and decoys are made in parallel: the same library at any thread count, also when only
// part of the targets get a decoy (the first ones in target order).
TEST(GlimraLibraryPreparation, SameLibraryAtAnyThreadCount)
{
  ScratchDir dir;
  const std::string tsv = simulatedList(dir, 3000);
  const auto source = GlimraLibraryPreparation::loadLibrary(tsv, FileTypes::TSV, Param());
  GlimraLibraryPreparation::AssayGeneratorParameters assay;
  assay.min_transitions = 3;
  assay.product_lower_mz_limit = 150;
  GlimraLibraryPreparation::DecoyGeneratorParameters decoys;
  decoys.aim_decoy_fraction = 0.6;
  decoys.min_decoy_fraction = 0.5;

  const auto prepared = [&](int threads) {
    const int before = static_cast<int>(ThreadBudget::threads());
    ThreadBudget::set(static_cast<unsigned>(threads));
    auto lib = source;
    GlimraLibraryPreparation::generateAssays(lib, assay);
    GlimraLibraryPreparation::generateDecoys(lib, decoys, assay);
    ThreadBudget::set(static_cast<unsigned>(before));
    std::ostringstream text;
    text.precision(17);
    for (const auto& c : lib.compounds) text << c.id << ' ' << c.full_peptide_name << ' ' << c.precursor_mz << '\n';
    for (const auto& t : lib.transitions)
      text << t.transition_name << ' ' << t.peptide_ref << ' ' << t.annotation << ' ' << t.product_mz << '\n';
    return std::make_pair(text.str(), GlimraLibraryPreparation::statistics(lib));
  };
  const auto [one, one_stats] = prepared(1);
  const auto [four, four_stats] = prepared(4);
  EXPECT_GT(one_stats.decoy_precursors, 0u);
  EXPECT_LT(one_stats.decoy_precursors, one_stats.precursors - one_stats.decoy_precursors);
  EXPECT_TRUE(one == four);
}

// The shuffle seed: equal seeds give equal decoys, other seeds and the time-based -1 other ones.
TEST(GlimraLibraryPreparation, ShuffleSeedSeedsTheDecoys)
{
  ScratchDir dir;
  const auto source = GlimraLibraryPreparation::loadLibrary(simulatedList(dir, 600), FileTypes::TSV, Param());
  GlimraLibraryPreparation::AssayGeneratorParameters assay;
  assay.min_transitions = 3;
  assay.product_lower_mz_limit = 150;
  const auto decoySequences = [&](int seed) {
    GlimraLibraryPreparation::DecoyGeneratorParameters decoys;
    decoys.shuffle_seed = seed;
    auto lib = source;
    GlimraLibraryPreparation::generateAssays(lib, assay);
    GlimraLibraryPreparation::generateDecoys(lib, decoys, assay);
    std::string text;
    for (const auto& c : lib.compounds)
      if (c.decoy) text += c.full_peptide_name + ' ';
    return text;
  };
  const std::string one = decoySequences(1);
  EXPECT_FALSE(one.empty());
  EXPECT_EQ(decoySequences(1), one);
  EXPECT_NE(decoySequences(2), one);
  EXPECT_NE(decoySequences(-1), decoySequences(-1));
}

// ipf_decoy_seed draws each decoy's identifying ions from those that tell the decoy's own site
// isomers apart, as many as its target has: equal seeds give equal ions, other seeds and the
// time-based -1 other ones; the decoys' sequences and detecting ions stay those of shuffle_seed.
TEST(GlimraLibraryPreparation, IpfDecoySeedDrawsTheDecoysIdentifyingIons)
{
  ScratchDir dir;
  const auto source = GlimraLibraryPreparation::loadLibrary(simulatedList(dir, 600, {"-isomers", "6"}), FileTypes::TSV,
                                                            Param());
  GlimraLibraryPreparation::AssayGeneratorParameters assay;
  assay.min_transitions = 3;
  assay.product_lower_mz_limit = 150;
  assay.enable_ipf = true;
  struct Drawn
  {
    std::string identifying, detecting;
    std::map<std::string, std::size_t> target_count, decoy_count; // identifying fragment ions per precursor
  };
  const auto prepare = [&](int seed) {
    assay.ipf_decoy_seed = seed;
    auto lib = source;
    GlimraLibraryPreparation::generateAssays(lib, assay);
    GlimraLibraryPreparation::generateDecoys(lib, GlimraLibraryPreparation::DecoyGeneratorParameters(), assay);
    std::map<std::string, const Glimra::LightCompound*> compound;
    for (const auto& c : lib.compounds) compound[c.id] = &c;
    Drawn d;
    for (const auto& t : lib.transitions)
    {
      std::ostringstream line;
      line << t.transition_name << ' ' << t.annotation << ' ' << t.product_mz << '\n';
      if (t.decoy && t.detecting_transition) d.detecting += line.str();
      if (!t.identifying_transition || t.detecting_transition || PrecursorIonTransitions::is(t)) continue;
      if (!t.decoy)
      {
        ++d.target_count[t.peptide_ref];
        continue;
      }
      d.identifying += line.str();
      ++d.decoy_count[t.peptide_ref];
      EXPECT_TRUE(t.peptidoforms.empty()) << t.transition_name;
      // A fragment of the decoy's own sequence: its m/z is that of one of the decoy's site isomers,
      // so the ion's residues are the decoy's.
      const auto& c = *compound.at(t.peptide_ref);
      EXPECT_TRUE(c.decoy);
      const auto unmodified = AASequence::fromString(c.sequence);
      const auto part = t.fragment_type == "b" ? unmodified.getPrefix(static_cast<std::size_t>(t.fragment_nr))
                                               : unmodified.getSuffix(static_cast<std::size_t>(t.fragment_nr));
      const double plain = part.getMZ(t.fragment_charge, t.fragment_type == "b" ? Residue::BIon : Residue::YIon);
      const double phospho = 79.96633 / t.fragment_charge;
      const double off = t.product_mz - plain;
      EXPECT_TRUE(t.annotation.find('-') != std::string::npos || std::abs(off) < 1e-3 ||
                  std::abs(off - phospho) < 1e-3 || std::abs(off - 2 * phospho) < 1e-3)
        << t.transition_name << " " << off;
    }
    return d;
  };
  const Drawn one = prepare(1);
  ASSERT_FALSE(one.identifying.empty());
  for (const auto& [decoy, count] : one.decoy_count)
  {
    const std::string target = decoy.substr(std::string("DECOY_").size());
    EXPECT_LE(count, one.target_count.at(target)) << decoy;
  }
  const Drawn again = prepare(1), two = prepare(2);
  EXPECT_EQ(again.identifying, one.identifying);
  EXPECT_NE(two.identifying, one.identifying);
  EXPECT_EQ(two.detecting, one.detecting);
  const std::string time_based = prepare(-1).identifying; // differs from one of two more (not by chance alike)
  EXPECT_TRUE(prepare(-1).identifying != time_based || prepare(-1).identifying != time_based);
  assay.disable_decoy_transitions = true;
  EXPECT_TRUE(prepare(1).identifying.empty());
}

// A decoy ion sits at its target's ion's place in the decoy's own series of admissible ions
// (here the b series loses b3 and b4 below the product limit, the y series gains y3 and y4), so
// every decoy ion passes the filters its target's ion passed; the decoy keeps its target's
// intensities.
TEST(GlimraLibraryPreparation, DecoyIonsPassTheTargetsFilters)
{
  Glimra::LightTargetedExperiment lib;
  Glimra::LightCompound c;
  c.id = "p";
  c.sequence = c.full_peptide_name = "WWWGGGGK";
  c.charge = 2;
  c.precursor_mz = AASequence::fromString("WWWGGGGK").getMZ(2);
  c.protein_refs = {"P1"};
  lib.compounds.push_back(c);
  lib.proteins.push_back({"P1", ""});
  const AASequence target = AASequence::fromString("WWWGGGGK");
  const std::vector<std::tuple<std::string, int, double>> ions = {{"b", 3, 100}, {"b", 4, 60}, {"y", 5, 30}, {"y", 6, 10}};
  for (const auto& [type, number, intensity] : ions)
  {
    Glimra::LightTransition t;
    t.transition_name = "p_" + type + std::to_string(number);
    t.peptide_ref = "p";
    t.precursor_mz = c.precursor_mz;
    t.fragment_type = type;
    t.fragment_nr = number;
    t.fragment_charge = 1;
    t.annotation = type + std::to_string(number);
    t.product_mz = type == "b" ? target.getPrefix(number).getMZ(1, Residue::BIon) : target.getSuffix(number).getMZ(1, Residue::YIon);
    t.library_intensity = intensity;
    lib.transitions.push_back(t);
  }
  GlimraLibraryPreparation::AssayGeneratorParameters assay;
  assay.min_transitions = 4;
  assay.product_lower_mz_limit = 350;
  GlimraLibraryPreparation::DecoyGeneratorParameters decoys;
  decoys.method = "pseudo-reverse"; // GGGGWWWK: b3 (GGG) and b4 (GGGG) fall below 350
  // The placement holds with and without the switched terminal residue.
  for (const bool switch_kr : {false, true})
  {
    SCOPED_TRACE(switch_kr);
    decoys.switchKR = switch_kr;
    auto copy = lib;
    GlimraLibraryPreparation::generateDecoys(copy, decoys, assay);
    const AASequence decoy = AASequence::fromString(switch_kr ? "GGGGWWWR" : "GGGGWWWK");
    std::multiset<std::string> annotations;
    std::multiset<double> intensities;
    for (const auto& t : copy.transitions)
    {
      if (!t.decoy) continue;
      annotations.insert(t.annotation);
      intensities.insert(t.library_intensity);
      const double expected = t.fragment_type == "b" ? decoy.getPrefix(t.fragment_nr).getMZ(1, Residue::BIon)
                                                     : decoy.getSuffix(t.fragment_nr).getMZ(1, Residue::YIon);
      EXPECT_NEAR(t.product_mz, expected, 1e-6) << t.annotation;
      EXPECT_GE(t.product_mz, assay.product_lower_mz_limit) << t.annotation;
    }
    // b3, b4: places 0 and 1 of 4 -> b5 and the next free, b6; y5, y6: places 0 and 1 of 2 -> y3, y6.
    EXPECT_EQ(annotations, (std::multiset<std::string>{"b5", "b6", "y3", "y6"}));
    EXPECT_EQ(intensities, (std::multiset<double>{10, 30, 60, 100}));
  }
}

// Every decoy ion carries the library intensity and roles of the target ion it was made from,
// whether it keeps its number, is moved to its place in the decoy's series or to the nearest free
// ion: the decoy's intensity vector is its target's, fragment by fragment, on every method. The
// fragments' intensities are all distinct, so any exchange between them shows.
TEST(GlimraLibraryPreparation, DecoyIonsCarryTheirTargetIonsIntensities)
{
  Glimra::LightTargetedExperiment lib;
  double intensity = 1000.0;
  for (const std::string peptide : {"WWWGGGGK", "PEPTIDEASYLK", "ELVISLIVESK", "GASPEPTIDER", "LGGNEQVTR"})
  {
    const AASequence seq = AASequence::fromString(peptide);
    Glimra::LightCompound c;
    c.id = peptide;
    c.sequence = c.full_peptide_name = peptide;
    c.charge = 2;
    c.precursor_mz = seq.getMZ(2);
    c.protein_refs = {"P1"};
    lib.compounds.push_back(c);
    auto add = [&](const std::string& type, int number, int charge) {
      Glimra::LightTransition t;
      t.annotation = type + std::to_string(number) + (charge > 1 ? "^" + std::to_string(charge) : "");
      t.transition_name = peptide + "_" + t.annotation;
      t.peptide_ref = peptide;
      t.precursor_mz = c.precursor_mz;
      t.fragment_type = type;
      t.fragment_nr = number;
      t.fragment_charge = charge;
      t.product_mz = type == "b" ? seq.getPrefix(number).getMZ(charge, Residue::BIon)
                                 : seq.getSuffix(number).getMZ(charge, Residue::YIon);
      t.library_intensity = intensity;
      t.quantifying_transition = number % 3 != 0; // a role that differs from ion to ion
      intensity -= 7.25;
      lib.transitions.push_back(t);
    };
    const int n = static_cast<int>(peptide.size());
    for (int k = 3; k <= n - 2; ++k) add("b", k, 1);
    for (int k = 3; k <= n - 2; ++k) add("y", k, 1);
    add("y", n - 2, 2);
  }
  lib.proteins.push_back({"P1", ""});
  GlimraLibraryPreparation::AssayGeneratorParameters assay;
  assay.min_transitions = 3;
  assay.product_lower_mz_limit = 350; // the decoys' short ions move to other places
  GlimraLibraryPreparation::DecoyGeneratorParameters decoys;
  std::map<std::string, const Glimra::LightTransition*> by_name;
  for (const auto& t : lib.transitions) by_name[t.transition_name] = &t;
  for (const std::string method : {"shuffle", "pseudo-reverse", "reverse", "shift"})
    for (const bool switch_kr : {false, true})
    {
      SCOPED_TRACE(method + (switch_kr ? " switchKR" : ""));
      decoys.method = method;
      decoys.switchKR = switch_kr;
      auto copy = lib;
      GlimraLibraryPreparation::generateDecoys(copy, decoys, assay);
      std::map<std::string, std::vector<double>> decoy_vectors, target_vectors; // by target precursor
      std::size_t moved = 0;
      for (const auto& t : copy.transitions)
      {
        if (!t.decoy) continue;
        ASSERT_EQ(t.transition_name.rfind(decoys.decoy_tag, 0), 0u) << t.transition_name;
        const auto* target = by_name.at(t.transition_name.substr(decoys.decoy_tag.size()));
        decoy_vectors[target->peptide_ref].push_back(t.library_intensity);
        target_vectors[target->peptide_ref].push_back(target->library_intensity);
        EXPECT_EQ(t.fragment_charge, target->fragment_charge) << t.transition_name;
        EXPECT_EQ(t.detecting_transition, target->detecting_transition) << t.transition_name;
        EXPECT_EQ(t.quantifying_transition, target->quantifying_transition) << t.transition_name;
        EXPECT_EQ(t.identifying_transition, target->identifying_transition) << t.transition_name;
        moved += t.fragment_nr != target->fragment_nr || t.fragment_type != target->fragment_type ? 1 : 0;
      }
      EXPECT_EQ(decoy_vectors.size(), lib.compounds.size());
      EXPECT_EQ(decoy_vectors, target_vectors);
      if (method != "shift") EXPECT_GT(moved, 0u); // the renumbering and the nearest-ion search were used
    }
}

// Decoy ions use the ion numbers as the target ions do. A target's library ions were chosen among
// its own admissible ions, so its short ions are there where its composition lifts them over the
// product limit; ions of the same numbers on the decoy fall below it more often. Short ions are
// the ones that meet other peptides' ions by chance, so decoys short of them meet less evidence
// than false targets do. Nor may a decoy ion be shorter or longer than any target ion of the list.
TEST(GlimraLibraryPreparation, DecoyIonNumbersFollowTheTargets)
{
  ScratchDir dir;
  const std::string tsv = simulatedList(dir, 12000); // ions of 3 to n-2 residues from 150 m/z
  auto lib = GlimraLibraryPreparation::loadLibrary(tsv, FileTypes::TSV, Param());
  GlimraLibraryPreparation::AssayGeneratorParameters assay;
  assay.min_transitions = 4;
  assay.product_lower_mz_limit = 350;
  GlimraLibraryPreparation::generateAssays(lib, assay);
  GlimraLibraryPreparation::DecoyGeneratorParameters decoys;
  GlimraLibraryPreparation::generateDecoys(lib, decoys, assay);

  std::map<std::string, int> residues;
  for (const auto& c : lib.compounds) residues[c.id] = static_cast<int>(c.sequence.size());
  std::map<int, int> target_short, decoy_short; // ions of 3 and 4 residues
  int outside = 0;
  for (const auto& t : lib.transitions)
  {
    if (!t.detecting_transition) continue;
    if (t.fragment_nr <= 4) ++(t.decoy ? decoy_short : target_short)[t.fragment_nr];
    if (t.decoy && (t.fragment_nr < 3 || t.fragment_nr > residues.at(t.peptide_ref) - 2)) ++outside;
  }
  EXPECT_EQ(outside, 0);
  for (const int number : {3, 4})
  {
    ASSERT_GT(target_short[number], 100) << number;
    EXPECT_NEAR(decoy_short[number], target_short[number], 0.15 * target_short[number]) << number;
  }
}

namespace
{
  // The list of one peptide (ELVISLIVESK, charge 2): plain ions, neutral-loss ions and one ion 0.01 off.
  Glimra::LightTargetedExperiment plainAndLossIons()
  {
    const std::string peptide = "ELVISLIVESK";
    const AASequence seq = AASequence::fromString(peptide);
    Glimra::LightTargetedExperiment list;
    Glimra::LightCompound c;
    c.id = "p";
    c.sequence = c.full_peptide_name = peptide;
    c.charge = 2;
    c.precursor_mz = seq.getMZ(2);
    c.protein_refs = {"P1"};
    list.compounds.push_back(c);
    list.proteins.push_back({"P1", ""});
    // Plain ions come annotated (type, number, charge), the loss ions not.
    auto add = [&](const std::string& name, double mz) {
      Glimra::LightTransition t;
      t.transition_name = name;
      if (name.find('-') == std::string::npos)
      {
        t.fragment_type = name.substr(0, 1);
        t.fragment_nr = std::stoi(name.substr(1));
        t.fragment_charge = 1;
        t.annotation = name.substr(0, name.find('_'));
      }
      t.peptide_ref = "p";
      t.precursor_mz = c.precursor_mz;
      t.product_mz = mz;
      t.library_intensity = 100.0 - static_cast<double>(list.transitions.size());
      list.transitions.push_back(t);
    };
    for (const int n : {3, 4, 5}) add("b" + std::to_string(n), seq.getPrefix(n).getMZ(1, Residue::BIon));
    for (const int n : {4, 6, 7}) add("y" + std::to_string(n), seq.getSuffix(n).getMZ(1, Residue::YIon));
    add("y5_off", seq.getSuffix(5).getMZ(1, Residue::YIon) + 0.01);
    add("y4-H2O", seq.getSuffix(4).getMZ(1, Residue::YIon) - 18.0105647); // VESK: S, E give water off
    add("b3-NH3", seq.getPrefix(3).getMZ(1, Residue::BIon) - 17.0265491); // ELV: no K, R, Q or N
    return list;
  }
} // namespace

// Each decoy and assay key changes the prepared library as its text says, against the default
// preparation of one peptide whose list holds plain ions, neutral-loss ions and one ion 0.01 off.
TEST(GlimraLibraryPreparation, DecoyAndAssayKeysChangeTheLibrary)
{
  const Glimra::LightTargetedExperiment list = plainAndLossIons();
  const Glimra::LightCompound& c = list.compounds.front();
  struct Outcome
  {
    std::set<std::string> targets, decoys; // annotations
    double target_mz = 0, decoy_mz = 0;
    char decoy_end = 0;
  };
  using Assay = GlimraLibraryPreparation::AssayGeneratorParameters;
  using Decoys = GlimraLibraryPreparation::DecoyGeneratorParameters;
  auto prepare = [&](const std::function<void(Assay&, Decoys&)>& change) {
    Assay assay;
    assay.min_transitions = 3;
    assay.max_transitions = 20;
    assay.product_lower_mz_limit = 200;
    Decoys decoys;
    decoys.method = "pseudo-reverse"; // SEVILSIVLER
    change(assay, decoys);
    auto lib = list;
    GlimraLibraryPreparation::generateAssays(lib, assay);
    GlimraLibraryPreparation::generateDecoys(lib, decoys, assay);
    Outcome o;
    for (const auto& t : lib.transitions) (t.decoy ? o.decoys : o.targets).insert(t.annotation);
    for (const auto& compound : lib.compounds)
    {
      (compound.decoy ? o.decoy_mz : o.target_mz) = compound.precursor_mz;
      if (compound.decoy) o.decoy_end = compound.sequence.back();
    }
    return o;
  };
  const double kr = (156.1011110 - 128.0949630) / 2; // R - K at charge 2
  const Outcome base = prepare([](Assay&, Decoys&) {});
  EXPECT_EQ(base.targets, (std::set<std::string>{"b3", "b4", "b5", "y4", "y5", "y6", "y7"}));
  EXPECT_EQ(base.decoys.size(), base.targets.size());
  EXPECT_NEAR(base.decoy_mz - base.target_mz, kr, 1e-5); // switchKR is on by default
  EXPECT_EQ(base.decoy_end, 'R');

  struct Case
  {
    const char* key;
    std::function<void(Assay&, Decoys&)> change;
    std::function<void(const Outcome&)> check;
  };
  const std::vector<Case> cases = {
    {"DecoyGenerator:switchKR false", [](Assay&, Decoys& d) { d.switchKR = false; },
     [&](const Outcome& o) {
       EXPECT_NEAR(o.decoy_mz, o.target_mz, 1e-9);
       EXPECT_EQ(o.decoy_end, 'K');
       EXPECT_EQ(o.decoys.size(), base.decoys.size());
     }},
    {"DecoyGenerator:switchKR true, method shuffle", [](Assay&, Decoys& d) { d.method = "shuffle"; },
     [&](const Outcome& o) {
       EXPECT_NEAR(o.decoy_mz - o.target_mz, kr, 1e-5);
       EXPECT_EQ(o.decoy_end, 'R');
     }},
    {"AssayGenerator:precursor_upper_mz_limit between target and switched decoy",
     [&](Assay& a, Decoys& d) {
       a.precursor_upper_mz_limit = c.precursor_mz + 1.0;
       d.min_decoy_fraction = 0.0;
     },
     [&](const Outcome& o) {
       EXPECT_EQ(o.targets, base.targets);
       EXPECT_TRUE(o.decoys.empty()); // its precursor, 14 m/z heavier, would be searched nowhere
     }},
    {"DecoyGenerator:switchKR true, method reverse", [](Assay&, Decoys& d) { d.method = "reverse"; },
     [&](const Outcome& o) {
       EXPECT_NEAR(o.decoy_mz, o.target_mz, 1e-9); // KSEVILSIVLE ends in E: nothing to switch
       EXPECT_EQ(o.decoy_end, 'E');
     }},
    {"DecoyGenerator:product_mz_threshold 0.005", [](Assay&, Decoys& d) { d.product_mz_threshold = 0.005; },
     [&](const Outcome& o) {
       EXPECT_EQ(o.targets, base.targets);
       EXPECT_EQ(o.decoys.size(), base.decoys.size() - 1); // y5, 0.01 off, has no decoy counterpart
     }},
    {"AssayGenerator:enable_detection_specific_losses",
     [](Assay& a, Decoys&) { a.enable_detection_specific_losses = true; },
     [&](const Outcome& o) {
       EXPECT_EQ(o.targets.size(), base.targets.size() + 1);
       EXPECT_TRUE(o.targets.count("y4-H2O"));
       EXPECT_EQ(o.decoys.size(), base.decoys.size()); // the decoy's own losses stay off
     }},
    {"AssayGenerator:enable_detection_unspecific_losses",
     [](Assay& a, Decoys&) { a.enable_detection_unspecific_losses = true; },
     [&](const Outcome& o) {
       EXPECT_TRUE(o.targets.count("y4-H2O"));
       EXPECT_TRUE(o.targets.count("b3-NH3"));
     }},
    {"DecoyGenerator:enable_detection_unspecific_losses",
     [](Assay& a, Decoys& d) {
       a.enable_detection_unspecific_losses = true;
       d.enable_detection_unspecific_losses = true;
     },
     [&](const Outcome& o) {
       EXPECT_TRUE(o.decoys.count("y4-H2O"));
       EXPECT_TRUE(o.decoys.count("b3-NH3"));
     }},
    {"DecoyGenerator:enable_detection_specific_losses",
     [](Assay& a, Decoys& d) {
       a.enable_detection_unspecific_losses = true;
       d.enable_detection_specific_losses = true;
     },
     [&](const Outcome& o) {
       // SEVILSIVLER: y4 (VLER) gives water off; b3 (SEV) has no residue that gives ammonia off.
       EXPECT_TRUE(o.decoys.count("y4-H2O"));
       EXPECT_FALSE(o.decoys.count("b3-NH3"));
     }},
  };
  for (const auto& k : cases)
  {
    SCOPED_TRACE(k.key);
    k.check(prepare(k.change));
  }
}

// Identifying transitions of a phosphopeptide's site isomers with the identification losses:
// (specific, unspecific) -> identifying ions with a water / ammonia loss.
TEST(GlimraLibraryPreparation, IdentificationLossKeysChangeTheIdentifyingIons)
{
  using Assay = GlimraLibraryPreparation::AssayGeneratorParameters;
  Glimra::LightTargetedExperiment phospho;
  Glimra::LightCompound pc;
  pc.id = "q";
  pc.full_peptide_name = "ASPT(UniMod:21)ASLK";
  pc.sequence = "ASPTASLK";
  pc.charge = 2;
  pc.precursor_mz = AASequence::fromString(pc.full_peptide_name).getMZ(2);
  phospho.compounds.push_back(pc);
  for (const int n : {2, 3})
  {
    Glimra::LightTransition t;
    t.transition_name = "y" + std::to_string(n);
    t.peptide_ref = "q";
    t.product_mz = AASequence::fromString(pc.full_peptide_name).getSuffix(n).getMZ(1, Residue::YIon);
    t.library_intensity = 10.0 * n;
    phospho.transitions.push_back(t);
  }
  struct LossCase
  {
    bool specific, unspecific;
    bool water, ammonia;
  };
  for (const auto& k : std::vector<LossCase>{{false, false, false, false}, {true, false, true, true}, {false, true, true, true}})
  {
    Assay assay;
    assay.min_transitions = 1;
    assay.product_lower_mz_limit = 100;
    assay.allowed_fragment_charges = {1};
    assay.enable_ipf = true;
    assay.use_identification_specific_losses = k.specific;
    assay.enable_identification_unspecific_losses = k.unspecific;
    auto lib = phospho;
    GlimraLibraryPreparation::generateAssays(lib, assay);
    std::set<std::string> annotations;
    for (const auto& t : lib.transitions)
      if (t.identifying_transition) annotations.insert(t.annotation);
    SCOPED_TRACE(std::to_string(k.specific) + " " + std::to_string(k.unspecific));
    EXPECT_EQ(annotations.count("b3-H2O") > 0, k.water); // ASP: S gives water off
    // b3 (ASP) holds no K, R, Q or N: ammonia only as an unspecific loss; y5 (TASLK) holds K.
    EXPECT_EQ(annotations.count("b3-NH3") > 0, k.unspecific);
    EXPECT_EQ(annotations.count("y5-NH3") > 0, k.ammonia);
  }
}

// A decoy whose precursor m/z moves (switched K/R) gets the mobility the library's peptides of its
// new m/z and charge have: its target's moved along their trend. One that kept its target's would
// sit off the trend, where no absent peptide of its m/z sits. Without a moved m/z it keeps its
// target's mobility.
TEST(GlimraLibraryPreparation, DecoyMobilityFollowsTheTrendOfItsMz)
{
  ScratchDir dir;
  const std::string tsv = simulatedList(dir, 3000, {"-im"}); // mobility 0.0006 per Th at charge 2
  const auto list = GlimraLibraryPreparation::loadLibrary(tsv, FileTypes::TSV, Param());
  const MobilityTrend trend(list);
  EXPECT_NEAR(trend.slope(2), 0.9 / 1500.0, 0.0001);
  GlimraLibraryPreparation::AssayGeneratorParameters assay;
  assay.min_transitions = 3;
  for (const bool switch_kr : {true, false})
  {
    SCOPED_TRACE(switch_kr);
    GlimraLibraryPreparation::DecoyGeneratorParameters decoys;
    decoys.switchKR = switch_kr;
    auto lib = list;
    GlimraLibraryPreparation::generateDecoys(lib, decoys, assay);
    std::map<std::string, const Glimra::LightCompound*> by_id;
    for (const auto& c : lib.compounds) by_id[c.id] = &c;
    std::size_t moved = 0;
    for (const auto& d : lib.compounds)
    {
      if (!d.decoy) continue;
      const auto& t = *by_id.at(d.id.substr(decoys.decoy_tag.size()));
      const double shift = d.precursor_mz - t.precursor_mz;
      EXPECT_NEAR(d.drift_time - t.drift_time, trend.slope(d.charge) * shift, 1e-9) << d.id;
      moved += std::abs(shift) > 1.0 ? 1 : 0;
    }
    EXPECT_EQ(moved > 0, switch_kr);
    for (const auto& tr : lib.transitions)
    {
      if (!tr.decoy) continue;
      EXPECT_DOUBLE_EQ(tr.precursor_im, by_id.at(tr.peptide_ref)->drift_time) << tr.transition_name;
    }
  }
}

TEST(MobilityTrend, RobustSlopePerCharge)
{
  // Charge 2 on a line of slope 0.001 with every tenth precursor far off; charge 3 too few to fit;
  // decoys and precursors without a mobility left out.
  Glimra::LightTargetedExperiment lib;
  auto add = [&](int charge, double mz, double im, bool decoy) {
    Glimra::LightCompound c;
    c.id = std::to_string(lib.compounds.size());
    c.sequence = "PEPTIDEK";
    c.charge = charge;
    c.precursor_mz = mz;
    c.drift_time = im;
    c.decoy = decoy;
    lib.compounds.push_back(c);
  };
  for (int i = 0; i < 200; ++i)
  {
    const double mz = 400.0 + 3.0 * i;
    add(2, mz, 0.3 + 0.001 * mz + (i % 10 == 0 ? 0.3 : 0.01 * std::sin(i)), false);
    add(2, mz, 2.0 - 0.002 * mz, true);
    add(2, mz, -1.0, false);
  }
  for (int i = 0; i + 1 < static_cast<int>(MobilityTrend::kMinPrecursors); ++i) add(3, 400.0 + 10 * i, 0.5 + 0.001 * i, false);
  const MobilityTrend trend(lib);
  EXPECT_NEAR(trend.slope(2), 0.001, 0.0001);
  struct Case
  {
    int charge;
    double mobility, from, to, expected;
  };
  for (const auto& c : std::vector<Case>{{2, 0.9, 600.0, 614.0, 0.9 + 14 * trend.slope(2)},
                                         {2, 0.9, 600.0, 600.0, 0.9},
                                         {2, -1.0, 600.0, 614.0, -1.0},
                                         {3, 0.7, 600.0, 609.3, 0.7},
                                         {4, 0.7, 600.0, 607.0, 0.7}})
    EXPECT_DOUBLE_EQ(trend.moved(c.charge, c.mobility, c.from, c.to), c.expected) << c.charge << " " << c.to;
}
