// A deterministic DIA run simulator for tests and demos (built into build/test-bin, never
// installed). It writes an indexed mzML run (MS1 scans and a cycle of isolation windows), the
// matching transition list (TSV) and a truth table (TSV).
//
// Peptides are digested (trypsin, -missed_cleavages N, default 0) from a FASTA file or from a
// built-in set of pseudo-random proteins; the 11 iRT kit peptides are always in the library and
// in the run. Each library peptide elutes at run RT = rt_intercept + rt_slope * library RT
// (Gaussian elution profile); its fragments carry the library intensities times the elution
// profile times a noise factor; MS1 scans carry an isotope envelope (Poisson approximation of
// the isotope distribution).
// A fraction of library peptides is absent from the run; interfering peptides that are not in
// the library elute as well; every spectrum has random noise peaks. With -im every peak has an
// ion-mobility value (1/K0) and the windows carry ion-mobility bounds. With -isomers N, N
// library peptides become phosphopeptides (ISO_A_<k>) and get a positional isomer (ISO_B_<k>,
// the phosphate on another S/T/Y) that is in the library but not in the run; the present one
// shows all its singly charged b and y ions in the run. With -ms2_precursor X every peptide
// also leaves X of its precursor (isotope envelope, share of its MS1 abundance) unfragmented in
// its MS2 spectra.
//
// Usage: USAGE below (also printed by --help).
//
// -min_fragment_mz (default 150) and -min_fragments (default 3) bound the library fragments of a
// peptide (b/y ions up to 2000 m/z, at most 6) and the fewest a library peptide may have.
// Peptide abundances are log-uniform from 10^min_log_abundance (default 4) to 10^6.
//
// Entrapment (library only, never in the run; off by default): -entrapment_shuffled X gives a
// fraction X of the present library peptides a twin with the residues before the C-terminal one
// shuffled (same composition, so the same precursor m/z and library RT: it co-elutes with the
// real peptide), protein "ENTRAP_<protein>", group "ENTS_<sequence>_<charge>";
// -entrapment_absent N adds N library peptides of proteins absent from the run, protein
// "ENTRAP_ABSENT_<k>", group "ENTA_<sequence>_<charge>". Both draw from a random stream of their
// own, so the rest of the output is that of the same call without them. With -entrapment_fasta F
// the absent-protein entrapment comes from F's proteins (another organism's, in an order of the
// seed), protein "ENTRAP_<identifier>", each protein giving at most as many peptides (drawn at
// random) as the library's sample proteins give on average (or -entrapment_per_protein N); a peptide that the sample's proteins
// also give (I and L taken alike) is left out, as it would be in the sample.
//
// -fasta F takes the library peptides from F's proteins only; the unlisted interfering peptides
// that F's proteins cannot give come from built-in proteins. -sequence_rt (off by default) gives
// every peptide a library RT predicted from its sequence (a sum of residue retention coefficients,
// squeezed into -30..110, plus a per-peptide scatter of sd 3), instead of a random one: peptides of
// like sequence, such as homologues of another organism, elute close together.
//
// Ion-mobility realism (with -im; off by default, from a random stream of its own):
// -im_peak_width X spreads every ion over a mobility peak of standard deviation X (1/K0; 9 points
// from -2X to +2X) instead of one point; -im_library_error X gives the library mobilities a
// Gaussian error of standard deviation X against the run; -im_interferences N adds N peptides
// that are not in the library, each co-isolated and co-eluting with a random library peptide at
// a mobility 0.01-0.1 away from it, with the fragments of a tryptic peptide of its own (up to
// 12; group "IMINT_<k>"): whatever fragments it shares with a library peptide or a decoy, it
// shares by chance. -im_detection_limit X (with -im_peak_width) gives every point of a mobility
// peak a counting noise (log-normal, sd 0.3) and drops the points below X, as a detector drops
// the few ions of one mobility scan.
//
// -realistic (off by default) makes the run harder, drawing from a random stream of its own:
// abundances log-normal over about four orders of magnitude (many peptides near the detection
// limit); run fragment intensities that scatter around the library ones, some library fragments
// missing from the run and unlisted fragments added; run RTs that bend away from the library RTs
// (a smooth non-linear gradient) with per-peptide scatter of about 1% of the gradient; peak
// widths that vary and tail; intensity-dependent noise with peaks below a detection limit lost;
// persistent chemical background traces in every window and in MS1; and for a quarter of the
// present library peptides a co-eluting unlisted peptide in the same window that shares one or two
// of its fragments (group "INTERF_SHARED_<k>").
//
// -imperfect_library (off by default; the run is unchanged, only the library written differs,
// from a random stream of its own) gives every library entry, targets and entrapment alike, the
// errors of a library from another run or a predictor: its RTs on another, curved and monotone
// scale (about -45..140 for the run's RT range) with a per-precursor error of 1.5% of the
// gradient (sd), 3% of the precursors 5-10% of the gradient off; fragment intensities with
// log-normal noise (sd 0.4); 15% of the fragments dropped (at least 3 kept); one fragment
// replaced by a wrong m/z in 10% of the precursors; and with -im the mobilities offset by
// +0.01 with noise (sd 0.005).
//
// -irt_library (off by default; instead of -imperfect_library, the run unchanged as there) gives
// every library entry, targets and entrapment alike, the errors of a library of iRT values made
// elsewhere: its RT the iRT -20 + 140 h(t / G), h(x) = x + 0.6 x (1 - x)(1 - 2x) (a curved scale),
// of the run RT t that the run's smooth relation gives it (G the gradient), with a per-precursor
// error of 1.5% of the gradient (sd) and 3% of the precursors 5-10% of the gradient off; fragment
// intensities with log-normal noise (sd 0.5); 15% of the fragments dropped (at least 4 kept); one
// fragment replaced by a wrong m/z in 10% of the precursors; and with -im the mobilities offset by
// +0.01.
//
// -ion_model (off by default) gives fragment intensities from the sequence instead of at random: every
// peptide of the run (library or not) shows all its singly charged b and y ions with the intensities of a
// simple fragmentation model (y ions above b ions, cleavage before proline and after D/E favoured, mid-length
// fragments above short and long ones, a factor per ion fixed by the sequence; with -realistic scattered
// around it, log-normal sd 0.3), and every library entry lists its 6 most intense ions of 3 residues or
// more, as a library predicted from the sequence does.
//
// -out_d F (with -im) writes the same run also as a diaPASEF timsTOF folder (analysis.tdf and
// analysis.tdf_bin; one frame per MS1 spectrum and per window, the window over all scans). Without
// -tims_profile every peak is then put on the folder's axes (TOF index, scan of 1/K0 0.6-1.6, whole counts; peaks on
// one point summed) in the mzML too, as a converter writes a diaPASEF run with its mobility arrays:
// the two forms hold the same points.
//
// -out_mzml_summed F (with -out_d) writes the run a third time, as an mzML that a converter summing
// each frame's scans gives: per spectrum of the mzML the points of one TOF index summed over the
// scans, no mobility arrays and no mobility limits of the windows.
//
// -tims_profile N (with -out_d; off by default, from a random stream of its own) records the .d form
// as a timsTOF does instead of holding the mzML's points: every point spread over three adjacent TOF
// indices and over the scans up to the next point of its mobility peak, whole counts drawn from a
// Poisson distribution of each cell's share, and N single-count noise points per spectrum over its
// m/z range and scans. The mzML then keeps its points as they are, with their mobilities (the
// centroids a converter that centroids writes); the -out_mzml_summed form sums the .d form's points.
// -tims_counts X (default 1) sets the ion counts the .d form records per unit of intensity.
//
// -slanted N (with -im; off by default) acquires as a slanted diaPASEF method does: every MS2 frame
// holds N sub-windows, the m/z windows k, k + F, k + 2F, ... of its frame k (F frames per cycle),
// each over a mobility box that follows the precursors' m/z-mobility trend: from the charge-3 trend
// at the window's lower m/z to the charge-2 trend at its upper, widened on each side by -slanted_margin X (default 0.04 1/K0)
// (where two boxes of a frame would overlap, they meet in the middle). Ions outside their window's
// box are not recorded. The .d window table holds each sub-window's scan range; the mzML has one
// spectrum per sub-window with the box as its ion-mobility limits.
#include <zelvor/kernel/LightTargetedExperiment.h>
#include <zelvor/base/AtomicFileWriter.h>
#include <zelvor/base/Exception.h>
#include <zelvor/chemistry/AASequence.h>
#include <zelvor/chemistry/ProteaseDigestion.h>
#include <zelvor/format/fasta/FASTAFile.h>
#include <zelvor/format/mzml/MSDataWritingConsumer.h>
#include <zelvor/format/transitiontsv/TransitionTSVFile.h>
#include <zelvor/kernel/ExperimentalSettings.h>
#include <zelvor/kernel/MSSpectrum.h>

#include "HelpFlag.h"
#include "TimsRunWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace Zelvor;

namespace
{
  // The answer to --help; the options are described at the top of this file.
  const char* const USAGE =
    "Usage: DiaRunSimulator -out_mzml F -out_tsv F -out_truth F [-fasta F] [-seed N] [-windows N]\n"
    "  [-mz_min X] [-mz_max X] [-gradient SEC] [-cycle SEC] [-transitions N] [-absent_fraction X]\n"
    "  [-interferences N] [-noise_peaks N] [-im] [-isomers N] [-ms2_precursor X] [-entrapment_shuffled X]\n"
    "  [-entrapment_absent N]\n"
    "  [-min_fragment_mz X] [-min_fragments N] [-min_log_abundance X] [-im_peak_width X]\n"
    "  [-im_library_error X] [-im_interferences N] [-im_detection_limit X] [-realistic] [-imperfect_library]\n"
    "  [-irt_library] [-ion_model]\n"
    "  [-out_d FOLDER] [-out_mzml_summed F] [-entrapment_fasta F] [-sequence_rt] [-missed_cleavages N] [-slanted N]\n"
    "  [-tims_profile N] [-tims_counts X] [-slanted_margin X] [-entrapment_per_protein N]\n"
    "Writes a simulated DIA run (indexed mzML; with -im and -out_d also as a diaPASEF .d folder), its transition\n"
    "list (TSV) and a truth table (TSV).\n";

  struct Options
  {
    std::string out_mzml, out_tsv, out_truth, out_d, out_mzml_summed, fasta, entrapment_fasta;
    std::uint64_t seed = 42;
    int windows = 8;
    double mz_min = 400, mz_max = 1000;
    double gradient = 600, cycle = 3.0;
    int transitions = 600;
    double absent_fraction = 0.2;
    int interferences = 20;
    int noise_peaks = 40;
    bool im = false;
    int isomers = 0;
    double ms2_precursor = 0.0; // share of a precursor left unfragmented in its MS2 spectra
    double entrapment_shuffled = 0.0;
    int entrapment_absent = 0;
    int entrapment_per_protein = 0; // with entrapment_fasta: most peptides a protein gives; 0: the sample's average
    double min_fragment_mz = 150;
    std::size_t min_fragments = 3;
    double min_log_abundance = 4.0;
    double im_peak_width = 0.0;
    double im_library_error = 0.0;
    int im_interferences = 0;
    double im_detection_limit = 0.0;
    bool realistic = false;
    bool imperfect_library = false;
    bool irt_library = false;
    bool ion_model = false;
    bool sequence_rt = false;
    int missed_cleavages = 0;
    int slanted = 0;
    double slanted_margin = 0.04; // 1/K0 added to each side of a slanted box
    int tims_profile = -1; // single-count noise points per .d spectrum; negative: no profile
    double tims_counts = 1.0; // with tims_profile: ion counts per unit of intensity
  };

  struct Fragment
  {
    double mz;
    double intensity; // library (relative)
    std::string type;
    int number;
  };

  struct SimPeptide
  {
    std::string sequence, protein, group;
    int charge;
    double precursor_mz, mass;
    double library_rt, run_rt;
    double im;
    double im_library_offset = 0.0; // library mobility minus run mobility
    double abundance;
    bool in_library, present, irt;
    bool isomer = false;
    double sigma = 0.0; // elution width (Gaussian sigma, s); the right side is `tail` times wider
    double tail = 1.0;
    std::vector<Fragment> fragments;
    std::vector<Fragment> run_fragments; // when not empty: the ions in the run instead of `fragments`
  };

  // Published iRT kit peptides and their iRT values.
  const std::vector<std::pair<const char*, double>> kIrtPeptides = {
    {"LGGNEQVTR", -24.92}, {"GAGSSEPVTGLDAK", 0.00}, {"VEATFGVDESNAK", 12.39}, {"YILAGVENSK", 19.79},
    {"TPVISGGPYEYR", 28.71}, {"TPVITGAPYEYR", 33.38}, {"DGLDAASYYAPVR", 42.26}, {"ADVTPADFSEWSK", 54.62},
    {"GTFIIDPGGVIR", 70.52}, {"GTFIIDPAAVIR", 87.23}, {"LFLQFGAQGSPFLK", 100.00}};

  [[noreturn]] void usage(const std::string& message)
  {
    std::cerr << "DiaRunSimulator: " << message << "\n";
    std::exit(1);
  }

  Options parse(int argc, char** argv)
  {
    Options o;
    for (int i = 1; i < argc; ++i)
    {
      const std::string a = argv[i];
      if (isHelpFlag(a))
      {
        std::cout << USAGE;
        std::exit(0);
      }
      auto value = [&]() -> std::string {
        if (i + 1 >= argc) usage("missing value for " + a);
        return argv[++i];
      };
      if (a == "-out_mzml") o.out_mzml = value();
      else if (a == "-out_tsv") o.out_tsv = value();
      else if (a == "-out_truth") o.out_truth = value();
      else if (a == "-out_d") o.out_d = value();
      else if (a == "-out_mzml_summed") o.out_mzml_summed = value();
      else if (a == "-fasta") o.fasta = value();
      else if (a == "-seed") o.seed = std::stoull(value());
      else if (a == "-windows") o.windows = std::stoi(value());
      else if (a == "-mz_min") o.mz_min = std::stod(value());
      else if (a == "-mz_max") o.mz_max = std::stod(value());
      else if (a == "-gradient") o.gradient = std::stod(value());
      else if (a == "-cycle") o.cycle = std::stod(value());
      else if (a == "-transitions") o.transitions = std::stoi(value());
      else if (a == "-absent_fraction") o.absent_fraction = std::stod(value());
      else if (a == "-interferences") o.interferences = std::stoi(value());
      else if (a == "-noise_peaks") o.noise_peaks = std::stoi(value());
      else if (a == "-im") o.im = true;
      else if (a == "-isomers") o.isomers = std::stoi(value());
      else if (a == "-ms2_precursor") o.ms2_precursor = std::stod(value());
      else if (a == "-entrapment_shuffled") o.entrapment_shuffled = std::stod(value());
      else if (a == "-entrapment_absent") o.entrapment_absent = std::stoi(value());
      else if (a == "-min_fragment_mz") o.min_fragment_mz = std::stod(value());
      else if (a == "-min_fragments") o.min_fragments = static_cast<std::size_t>(std::stoul(value()));
      else if (a == "-min_log_abundance") o.min_log_abundance = std::stod(value());
      else if (a == "-im_peak_width") o.im_peak_width = std::stod(value());
      else if (a == "-im_library_error") o.im_library_error = std::stod(value());
      else if (a == "-im_interferences") o.im_interferences = std::stoi(value());
      else if (a == "-im_detection_limit") o.im_detection_limit = std::stod(value());
      else if (a == "-realistic") o.realistic = true;
      else if (a == "-imperfect_library") o.imperfect_library = true;
      else if (a == "-irt_library") o.irt_library = true;
      else if (a == "-ion_model") o.ion_model = true;
      else if (a == "-entrapment_fasta") o.entrapment_fasta = value();
      else if (a == "-entrapment_per_protein") o.entrapment_per_protein = std::stoi(value());
      else if (a == "-sequence_rt") o.sequence_rt = true;
      else if (a == "-missed_cleavages") o.missed_cleavages = std::stoi(value());
      else if (a == "-slanted") o.slanted = std::stoi(value());
      else if (a == "-slanted_margin") o.slanted_margin = std::stod(value());
      else if (a == "-tims_profile") o.tims_profile = std::stoi(value());
      else if (a == "-tims_counts") o.tims_counts = std::stod(value());
      else usage("unknown option " + a);
    }
    if (o.out_mzml.empty() || o.out_tsv.empty() || o.out_truth.empty()) usage("-out_mzml, -out_tsv and -out_truth are required");
    if (o.windows < 1 || o.mz_max <= o.mz_min || o.gradient <= 0 || o.cycle <= 0 || o.transitions < 1)
      usage("invalid window, gradient, cycle or size settings");
    if (o.entrapment_shuffled < 0 || o.entrapment_shuffled > 1 || o.entrapment_absent < 0 || o.entrapment_per_protein < 0)
      usage("invalid entrapment settings");
    if (!o.out_d.empty() && !o.im) usage("-out_d needs -im (a diaPASEF run has ion mobility)");
    if (o.tims_profile >= 0 && o.out_d.empty()) usage("-tims_profile needs -out_d");
    if (o.tims_counts <= 0) usage("-tims_counts must be positive");
    if (!o.out_mzml_summed.empty() && o.out_d.empty()) usage("-out_mzml_summed needs -out_d (it sums the .d form's scans)");
    if (o.slanted < 0 || o.slanted > o.windows) usage("-slanted must be 0 to the number of windows");
    if (o.slanted > 0 && !o.im) usage("-slanted needs -im (its windows are mobility boxes)");
    if (o.missed_cleavages < 0 || o.missed_cleavages > 2) usage("-missed_cleavages must be 0-2");
    if (o.min_log_abundance > 6.0) usage("-min_log_abundance must be at most 6");
    if (o.im_peak_width < 0 || o.im_library_error < 0 || o.im_interferences < 0 || o.im_detection_limit < 0)
      usage("invalid ion-mobility settings");
    return o;
  }

  std::vector<std::string> builtinProteins(std::mt19937_64& rng, std::size_t count)
  {
    // Residue frequencies roughly as in vertebrate proteomes.
    const std::string residues = "ARNDCQEGHILKMFPSTWYV";
    const std::vector<double> weights = {7.0, 5.6, 3.6, 4.7, 2.3, 4.7, 7.1, 6.6, 2.6, 4.3,
                                         9.9, 5.7, 2.1, 3.7, 6.3, 8.3, 5.3, 1.2, 2.7, 6.0};
    std::discrete_distribution<int> pick(weights.begin(), weights.end());
    std::uniform_int_distribution<int> length(200, 600);
    std::vector<std::string> proteins;
    for (std::size_t p = 0; p < count; ++p)
    {
      std::string s = "M";
      const int n = length(rng);
      for (int i = 1; i < n; ++i) s += residues[static_cast<std::size_t>(pick(rng))];
      proteins.push_back(s);
    }
    return proteins;
  }

  // Library RT predicted from the sequence: residue retention coefficients (hydrophobic residues
  // late, basic ones early) summed and squeezed into the library scale -30..110.
  double predictedRT(const std::string& sequence)
  {
    static const std::map<char, double> coefficient = {
      {'W', 8.8}, {'F', 7.6}, {'L', 6.6}, {'I', 5.9}, {'M', 4.2}, {'V', 3.4}, {'Y', 3.1}, {'A', 0.9},
      {'C', 0.5}, {'P', 0.3}, {'E', 0.2}, {'T', 0.0}, {'G', -0.2}, {'D', -0.3}, {'S', -0.3}, {'Q', -0.4},
      {'N', -0.9}, {'R', -2.0}, {'H', -2.2}, {'K', -2.4}};
    double sum = 0.0;
    for (char c : sequence)
    {
      const auto it = coefficient.find(c);
      if (it != coefficient.end()) sum += it->second;
    }
    return -30.0 + 140.0 / (1.0 + std::exp(-(sum - 18.0) / 12.0));
  }

  // I and L taken alike: peptides that differ only there have the same ions.
  std::string isobaricForm(std::string sequence)
  {
    std::replace(sequence.begin(), sequence.end(), 'I', 'L');
    return sequence;
  }

  // The proteins of the absent-protein entrapment (name, sequence): another organism's from
  // -entrapment_fasta in an order of the seed, or built-in ones.
  std::vector<std::pair<std::string, std::string>> entrapmentProteins(const Options& o, std::mt19937_64& rng)
  {
    std::vector<std::pair<std::string, std::string>> proteins;
    if (o.entrapment_fasta.empty())
    {
      const auto made = builtinProteins(rng, static_cast<std::size_t>(std::max(20, o.entrapment_absent / 10)));
      for (std::size_t i = 0; i < made.size(); ++i) proteins.emplace_back("ENTRAP_ABSENT_" + std::to_string(i + 1), made[i]);
      return proteins;
    }
    std::vector<FASTAEntry> entries;
    FASTAFile::load(o.entrapment_fasta, entries);
    for (auto& e : entries) proteins.emplace_back("ENTRAP_" + e.identifier, e.sequence);
    std::shuffle(proteins.begin(), proteins.end(), rng);
    return proteins;
  }

  // Library peptides (not the iRT ones) per protein of the library, rounded up.
  std::size_t libraryPeptidesPerProtein(const std::vector<SimPeptide>& peptides)
  {
    std::set<std::string> library_proteins;
    std::size_t count = 0;
    for (const auto& p : peptides)
      if (p.in_library && !p.irt)
      {
        library_proteins.insert(p.protein);
        ++count;
      }
    return library_proteins.empty() ? count : (count + library_proteins.size() - 1) / library_proteins.size();
  }

  // Every tryptic peptide of the proteins (as the simulator digests them), I and L taken alike.
  std::set<std::string> isobaricDigest(const std::vector<std::pair<std::string, std::string>>& proteins,
                                       const ProteaseDigestion& digestion)
  {
    std::set<std::string> peptides;
    for (const auto& protein : proteins)
    {
      std::vector<AASequence> digest;
      digestion.digest(AASequence::fromString(protein.second), digest, 7, 25);
      for (const auto& pep : digest) peptides.insert(isobaricForm(pep.toUnmodifiedString()));
    }
    return peptides;
  }

  std::vector<Fragment> fragmentsOf(const AASequence& seq, std::mt19937_64& rng, std::size_t wanted,
                                    double min_mz = 150)
  {
    std::vector<Fragment> all;
    for (std::size_t k = 3; k + 1 < seq.size(); ++k)
    {
      all.push_back({seq.getSuffix(k).getMZ(1, Residue::YIon), 0, "y", static_cast<int>(k)});
      all.push_back({seq.getPrefix(k).getMZ(1, Residue::BIon), 0, "b", static_cast<int>(k)});
    }
    all.erase(std::remove_if(all.begin(), all.end(), [&](const Fragment& f) { return f.mz < min_mz || f.mz > 2000; }),
              all.end());
    std::shuffle(all.begin(), all.end(), rng);
    if (all.size() > wanted) all.resize(wanted);
    std::uniform_real_distribution<double> intensity(0.05, 1.0);
    double top = 0;
    for (auto& f : all) top = std::max(top, f.intensity = intensity(rng));
    for (auto& f : all) f.intensity = std::round(f.intensity / top * 1e4) / 100.0; // percent of the highest
    std::sort(all.begin(), all.end(), [](const Fragment& a, const Fragment& b) { return a.mz < b.mz; });
    return all;
  }

  // Every singly charged b and y ion of a peptide of at least `shortest` residues within [min_mz, 2000],
  // with the intensity (percent of the highest) a simple fragmentation model gives it: y ions well above
  // b ions, cleavage before proline strong and after it weak, after D/E favoured, around G disfavoured,
  // y ions of mid length and short b ions above the rest, and a factor per ion fixed by the sequence
  // (as a predictor's pattern is: the same peptide always gets the same one).
  std::vector<Fragment> modelIons(const AASequence& seq, std::size_t shortest, double min_mz)
  {
    const std::string residues = seq.toUnmodifiedString();
    std::uint64_t hash = 1469598103934665603ULL; // FNV-1a of the sequence
    for (char c : seq.toString()) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    std::mt19937_64 pattern(hash);
    std::normal_distribution<double> gauss(0.0, 1.0);
    const double length = static_cast<double>(seq.size());
    auto bell = [](double x, double centre, double width) { return 0.1 + std::exp(-0.5 * std::pow((x - centre) / width, 2)); };
    std::vector<Fragment> ions;
    double top = 0.0;
    for (std::size_t k = 1; k < seq.size(); ++k) // cleavage after residue k: b_k and y_(n-k)
    {
      const char before = residues[k - 1], after = residues[k];
      double site = 1.0;
      if (after == 'P') site *= 5.0;
      if (before == 'P') site *= 0.3;
      if (before == 'D' || before == 'E') site *= 1.8;
      if (before == 'G' || after == 'G') site *= 0.7;
      const std::size_t y_length = seq.size() - k;
      const double b = 0.3 * site * bell(k / length, 0.3, 0.2) * std::exp(0.6 * gauss(pattern));
      const double y = site * bell(y_length / length, 0.55, 0.2) * std::exp(0.6 * gauss(pattern));
      const double b_mz = seq.getPrefix(k).getMZ(1, Residue::BIon), y_mz = seq.getSuffix(y_length).getMZ(1, Residue::YIon);
      if (k >= shortest && b_mz >= min_mz && b_mz <= 2000) ions.push_back({b_mz, b, "b", static_cast<int>(k)});
      if (y_length >= shortest && y_mz >= min_mz && y_mz <= 2000) ions.push_back({y_mz, y, "y", static_cast<int>(y_length)});
    }
    for (const auto& f : ions) top = std::max(top, f.intensity);
    for (auto& f : ions) f.intensity = std::round(f.intensity / top * 1e4) / 100.0;
    return ions;
  }

  // A library's fragments under the model: the `wanted` most intense ions of 3 residues or more, by m/z.
  std::vector<Fragment> modelLibraryIons(const AASequence& seq, std::size_t wanted, double min_mz)
  {
    auto ions = modelIons(seq, 3, min_mz);
    std::stable_sort(ions.begin(), ions.end(), [](const Fragment& a, const Fragment& b) { return a.intensity > b.intensity; });
    if (ions.size() > wanted) ions.resize(wanted);
    const double top = ions.empty() ? 1.0 : ions.front().intensity;
    for (auto& f : ions) f.intensity = std::round(f.intensity / top * 1e4) / 100.0;
    std::sort(ions.begin(), ions.end(), [](const Fragment& a, const Fragment& b) { return a.mz < b.mz; });
    return ions;
  }

  // Every singly charged b and y ion of a peptide within [min_mz, 2000].
  std::vector<Fragment> allIons(const AASequence& seq, double min_mz)
  {
    std::vector<Fragment> all;
    for (std::size_t k = 2; k < seq.size(); ++k)
    {
      for (const auto& [type, part] : {std::make_pair(std::string("y"), seq.getSuffix(k)),
                                       std::make_pair(std::string("b"), seq.getPrefix(k))})
      {
        const double mz = part.getMZ(1, type == "y" ? Residue::YIon : Residue::BIon);
        if (mz >= min_mz && mz <= 2000) all.push_back({mz, 0.0, type, static_cast<int>(k)});
      }
    }
    return all;
  }

  // Persistent chemical background: ions at a fixed m/z that rise and fall slowly over the run.
  struct BackgroundTrace
  {
    double mz, rt, sigma, height, im;
  };

  std::vector<BackgroundTrace> backgroundTraces(std::mt19937_64& rng, std::size_t count, double lo, double hi,
                                                double gradient, double level)
  {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::vector<BackgroundTrace> traces;
    for (std::size_t k = 0; k < count; ++k)
      traces.push_back({lo + (hi - lo) * unit(rng), gradient * unit(rng), gradient * (0.01 + 0.1 * unit(rng)),
                        level * std::exp(0.8 * gauss(rng)), 0.6 + unit(rng)});
    return traces;
  }

  // Isotope envelope of a peptide by its mass (Poisson approximation, 4 peaks).
  std::vector<double> isotopeEnvelope(double mass)
  {
    const double lambda = mass / 1800.0;
    std::vector<double> p;
    double term = std::exp(-lambda);
    for (int k = 0; k < 4; ++k)
    {
      p.push_back(term);
      term *= lambda / (k + 1);
    }
    const double top = *std::max_element(p.begin(), p.end());
    for (auto& v : p) v /= top;
    return p;
  }
  // The mobility boxes of a slanted method as scan ranges [begin, end) on `axes` (scan 0 the highest
  // mobility), for the m/z windows [mz_min + w * width, mz_min + (w + 1) * width); window w is
  // sub-window w / frames of frame w % frames.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> slantedScanRanges(double mz_min, double width, int windows,
                                                                         int frames, double margin, const ZelvorTest::TimsAxes& axes)
  {
    // The simulated precursors' mobility trend (see the peptides' `im`), charge 2 and charge 3.
    auto trend = [](double mz, double factor) { return 0.6 + 0.9 * (mz - 300.0) / 1500.0 * factor; };
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    for (int w = 0; w < windows; ++w)
    {
      const double lower = mz_min + w * width;
      ranges.emplace_back(axes.scan(trend(lower + width, 1.0) + margin), axes.scan(trend(lower, 0.8) - margin) + 1);
    }
    // The next sub-window of a frame lies at higher m/z and mobility, so at lower scans.
    for (int w = 0; w + frames < windows; ++w)
    {
      auto& low = ranges[static_cast<std::size_t>(w)];
      auto& high = ranges[static_cast<std::size_t>(w + frames)];
      if (high.second <= low.first) continue;
      const std::uint32_t middle = (high.second + low.first) / 2;
      high.second = middle;
      low.first = middle;
    }
    return ranges;
  }

  // Points of one cell (TOF index and scan) summed; sorted by TOF index, then scan.
  std::vector<ZelvorTest::TimsPeak> mergedCells(std::vector<ZelvorTest::TimsPeak> peaks)
  {
    std::sort(peaks.begin(), peaks.end(), [](const auto& a, const auto& b) {
      return a.tof != b.tof ? a.tof < b.tof : a.scan < b.scan;
    });
    std::vector<ZelvorTest::TimsPeak> merged;
    for (const auto& p : peaks)
    {
      if (!merged.empty() && merged.back().tof == p.tof && merged.back().scan == p.scan) merged.back().intensity += p.intensity;
      else merged.push_back(p);
    }
    return merged;
  }

  // The spectrum put on the axes of the .d form (TOF index, scan, whole counts; the points that fall
  // on one scan and TOF index summed), in place; returns the points as the frame holds them.
  std::vector<ZelvorTest::TimsPeak> onTimsAxes(MSSpectrum& s, std::vector<float>& im, const ZelvorTest::TimsAxes& axes)
  {
    std::vector<ZelvorTest::TimsPeak> peaks;
    for (std::size_t i = 0; i < s.size(); ++i)
    {
      const double counts = std::round(s[i].getIntensity());
      if (counts < 1.0) continue;
      peaks.push_back({axes.scan(im[i]), axes.tof(s[i].getMZ()), static_cast<std::uint32_t>(std::min(counts, 4e9))});
    }
    const auto merged = mergedCells(std::move(peaks));
    s.clear(false);
    im.clear();
    for (const auto& p : merged)
    {
      s.emplace_back(axes.mz(p.tof), static_cast<float>(p.intensity));
      im.push_back(static_cast<float>(axes.mobility(p.scan)));
    }
    return merged;
  }

  // The .d form as a timsTOF records the signal (-tims_profile): every point of a spectrum spread
  // over three TOF indices (weights 1/4, 1/2, 1/4) and `scans` scans around its own, each cell a
  // whole count drawn from a Poisson distribution of its share of the intensity; and `noise`
  // single counts per spectrum at random cells of its m/z range and scans [scan_begin, scan_end).
  // The spectrum itself is left as it is.
  struct TimsProfile
  {
    int scans = 6;
    int noise = 0;
    double counts_per_unit = 1.0; // ion counts per unit of the spectrum's intensity
    std::mt19937_64 rng;

    std::vector<ZelvorTest::TimsPeak> record(const MSSpectrum& s, const std::vector<float>& im, const ZelvorTest::TimsAxes& axes,
                                             std::uint32_t scan_begin, std::uint32_t scan_end)
    {
      std::vector<ZelvorTest::TimsPeak> peaks;
      const double tof_weight[3] = {0.25, 0.5, 0.25};
      for (std::size_t i = 0; i < s.size(); ++i)
      {
        const std::int64_t tof = axes.tof(s[i].getMZ()), first = std::int64_t(axes.scan(im[i])) - scans / 2;
        for (std::int64_t scan = std::max<std::int64_t>(first, scan_begin);
             scan < std::min<std::int64_t>(first + scans, scan_end); ++scan)
          for (int d = -1; d <= 1; ++d)
          {
            const double mean = s[i].getIntensity() * counts_per_unit * tof_weight[d + 1] / scans;
            const auto counts = std::poisson_distribution<std::uint32_t>(mean)(rng);
            if (counts > 0) peaks.push_back({std::uint32_t(scan), std::uint32_t(tof + d), counts});
          }
      }
      if (!s.empty() && noise > 0)
      {
        const auto [low, high] = std::minmax_element(s.begin(), s.end(), [](const auto& a, const auto& b) { return a.getMZ() < b.getMZ(); });
        std::uniform_int_distribution<std::uint32_t> tof(axes.tof(low->getMZ()), axes.tof(high->getMZ()));
        std::uniform_int_distribution<std::uint32_t> scan(scan_begin, scan_end - 1);
        for (int k = 0; k < noise; ++k) peaks.push_back({scan(rng), tof(rng), 1});
      }
      return mergedCells(std::move(peaks));
    }
  };

  // A frame's points as a converter that sums each frame's scans writes them: the points of one TOF
  // index summed over the scans, in a spectrum of `like`'s settings without mobility arrays or
  // mobility limits. Nothing without a writer.
  void writeSummedOverScans(const std::vector<ZelvorTest::TimsPeak>& peaks, const ZelvorTest::TimsAxes& axes,
                            const MSSpectrum& like, PlainMSDataWritingConsumer* writer)
  {
    if (writer == nullptr) return;
    MSSpectrum summed = like;
    summed.clear(false);
    summed.removeMetaValue("ion mobility lower limit");
    summed.removeMetaValue("ion mobility upper limit");
    std::int64_t last_tof = -1;
    for (const auto& p : peaks)
    {
      if (std::int64_t(p.tof) == last_tof) summed.back().setIntensity(summed.back().getIntensity() + p.intensity);
      else summed.emplace_back(axes.mz(p.tof), static_cast<float>(p.intensity));
      last_tof = p.tof;
    }
    writer->consumeSpectrum(summed);
  }

  // The library entry of a peptide as an imperfect library holds it (see -imperfect_library and
  // -irt_library). `run_rt_of_library_rt` maps a library RT to the run RT the run's relation gives
  // it, `library_rt_of_run_rt` a run RT to the library RT scale of the run's linear relation.
  struct LibraryErrors
  {
    std::mt19937_64 rng;
    double gradient = 0.0, min_fragment_mz = 150.0;
    bool im = false;
    bool irt_scale = false; // the errors of -irt_library

    void apply(SimPeptide& p, const std::function<double(double)>& library_rt_of_run_rt,
               const std::function<double(double)>& run_rt_of_library_rt)
    {
      std::normal_distribution<double> gauss(0.0, 1.0);
      std::uniform_real_distribution<double> unit(0.0, 1.0);
      double run_rt = run_rt_of_library_rt(p.library_rt) + 0.015 * gradient * gauss(rng);
      if (unit(rng) < 0.03) run_rt += (unit(rng) < 0.5 ? -1.0 : 1.0) * (0.05 + 0.05 * unit(rng)) * gradient;
      if (irt_scale)
      {
        const double x = run_rt / gradient;
        p.library_rt = -20.0 + 140.0 * (x + 0.6 * x * (1.0 - x) * (1.0 - 2.0 * x));
      }
      else
      {
        // Another scale: the original -30..110 becomes -45..140, bent (exponential, monotone).
        constexpr double BEND = 1.2;
        const double u = (library_rt_of_run_rt(run_rt) + 30.0) / 140.0;
        p.library_rt = -45.0 + 185.0 * (std::exp(BEND * u) - 1.0) / (std::exp(BEND) - 1.0);
      }
      const double intensity_sd = irt_scale ? 0.5 : 0.4;
      const std::size_t fewest = irt_scale ? 4 : 3;
      std::vector<Fragment> kept;
      for (auto f : p.fragments)
      {
        f.intensity *= std::exp(intensity_sd * gauss(rng));
        if (unit(rng) >= 0.15) kept.push_back(f);
      }
      for (std::size_t i = 0; kept.size() < std::min(fewest, p.fragments.size()) && i < p.fragments.size(); ++i)
        if (std::none_of(kept.begin(), kept.end(), [&](const Fragment& f) { return f.mz == p.fragments[i].mz; }))
          kept.push_back(p.fragments[i]);
      if (unit(rng) < 0.10 && !kept.empty())
      {
        Fragment& wrong = kept[std::uniform_int_distribution<std::size_t>(0, kept.size() - 1)(rng)];
        wrong.mz = min_fragment_mz + (1500.0 - min_fragment_mz) * unit(rng);
      }
      p.fragments = std::move(kept);
      if (im) p.im_library_offset += irt_scale ? 0.01 : 0.01 + 0.005 * gauss(rng);
    }
  };

  // One simulation: the peptides drawn from the options, then the library, the truth table and the
  // run written from them. The steps draw from the random streams in a fixed order, so a seed always
  // gives the same output; the optional realism kinds draw from streams of their own and leave the
  // default output alone.
  class DiaSimulation
  {
  public:
    explicit DiaSimulation(const Options& options) : o(options) {}

    void run()
    {
      loadProteins();
      addLibraryPeptides();
      // Absent library peptides (never iRT ones).
      for (auto& p : peptides)
        if (p.in_library && !p.irt && unit(rng) < o.absent_fraction) p.present = false;
      addIsomers();
      // Entrapment peptides: in the library, never in the run.
      if (o.entrapment_shuffled > 0 || o.entrapment_absent > 0)
      {
        std::vector<SimPeptide> added = shuffledEntrapment();
        addAbsentEntrapment(added);
        for (auto& p : added) peptides.push_back(std::move(p));
      }
      if (o.realistic) addSharedInterferences();
      // Ion-mobility realism: library errors and co-isolated interferences at a close mobility.
      if (o.im && o.im_library_error > 0)
        for (auto& p : peptides)
          if (p.in_library) p.im_library_offset = o.im_library_error * im_gauss(im_rng);
      if (o.im && o.im_interferences > 0) addMobilityInterferences();
      const Glimra::LightTargetedExperiment lib = library();
      TransitionTSVFile().convertLightTargetedExperimentToTSV(o.out_tsv, lib);
      writeTruth();
      writeRun();
      std::cout << "DiaRunSimulator: " << scan << " spectra, " << lib.compounds.size() << " library precursors, "
                << lib.transitions.size() << " transitions\n";
    }

  private:
    const Options& o;
    const double rt_slope = o.gradient * 0.7 / 140.0; // library RT -30..110 spans 70% of the gradient
    const double rt_intercept = o.gradient * 0.15 + 30.0 * rt_slope;
    const double peak_sigma = std::max(2.0, o.gradient / 400.0);
    const double window_width = (o.mz_max - o.mz_min) / o.windows;
    const double im_low = 0.6, im_high = 1.6;
    // The random streams, each with its own distributions (a normal distribution keeps a drawn value
    // for its next call).
    std::mt19937_64 rng{o.seed};
    std::normal_distribution<double> gauss{0.0, 1.0};
    std::uniform_real_distribution<double> unit{0.0, 1.0};
    std::mt19937_64 realism_rng{o.seed ^ 0x5bd1e9955bd1e995ULL};
    std::normal_distribution<double> realism_gauss{0.0, 1.0};
    std::uniform_real_distribution<double> realism_unit{0.0, 1.0};
    std::mt19937_64 entrapment_rng{o.seed ^ 0x9e3779b97f4a7c15ULL};
    std::uniform_real_distribution<double> entrapment_unit{0.0, 1.0};
    std::normal_distribution<double> entrapment_gauss{0.0, 1.0};
    std::mt19937_64 im_rng{o.seed ^ 0x5851f42d4c957f2dULL};
    std::normal_distribution<double> im_gauss{0.0, 1.0};
    std::uniform_real_distribution<double> im_unit{0.0, 1.0};

    std::vector<std::pair<std::string, std::string>> proteins; // (name, sequence)
    std::size_t library_proteins = 0;                           // the first ones give the library peptides
    ProteaseDigestion digestion{"Trypsin", static_cast<std::size_t>(o.missed_cleavages)};
    std::vector<SimPeptide> peptides;
    std::set<std::string> seen;

    // The run being written.
    std::unique_ptr<PlainMSDataWritingConsumer> writer, summed_writer;
    std::unique_ptr<ZelvorTest::TimsRunWriter> tims;
    ZelvorTest::TimsAxes tims_axes;
    std::optional<TimsProfile> profile;
    std::vector<std::vector<const SimPeptide*>> by_window;
    std::vector<const SimPeptide*> eluting;
    std::vector<std::vector<BackgroundTrace>> window_background;
    std::vector<BackgroundTrace> ms1_background;
    int frames = 0; // MS2 frames per cycle
    std::vector<std::pair<std::uint32_t, std::uint32_t>> scan_ranges;
    std::size_t scan = 0;

    // Run RT of a library RT: linear, and in the realistic run bent by a smooth wave of the gradient
    // with per-peptide scatter.
    double runRtOf(double library_rt, bool irt)
    {
      if (!o.realistic) return relationRt(library_rt);
      return relationRt(library_rt) + (irt ? 0.002 : 0.01) * o.gradient * realism_gauss(realism_rng);
    }

    // The run's smooth relation of run RT to library RT, without the per-peptide scatter.
    double relationRt(double library_rt) const
    {
      const double linear = rt_intercept + rt_slope * library_rt;
      if (!o.realistic) return linear;
      const double u = (library_rt + 30.0) / 140.0;
      return linear + 0.02 * o.gradient * std::sin(2.0 * M_PI * u);
    }

    // Run ions under the fragmentation model: every b and y ion, in the realistic run scattered around the model.
    std::vector<Fragment> modelRunIons(const AASequence& seq)
    {
      auto ions = modelIons(seq, 1, 150.0);
      if (o.realistic)
        for (auto& f : ions) f.intensity *= std::exp(0.3 * realism_gauss(realism_rng));
      return ions;
    }

    // Run ions of a realistic peptide: library intensities scattered, some lost, unlisted ones added.
    std::vector<Fragment> realisticIons(const AASequence& seq, const std::vector<Fragment>& library_fragments)
    {
      std::vector<Fragment> ions;
      for (const auto& f : library_fragments)
        if (realism_unit(realism_rng) >= 0.15)
          ions.push_back({f.mz, f.intensity * std::exp(0.5 * realism_gauss(realism_rng)), f.type, f.number});
      auto unlisted = allIons(seq, 150.0);
      std::shuffle(unlisted.begin(), unlisted.end(), realism_rng);
      std::size_t added = 0;
      for (auto& f : unlisted)
      {
        if (added == 5) break;
        const bool listed = std::any_of(library_fragments.begin(), library_fragments.end(), [&](const Fragment& l) {
          return l.type == f.type && l.number == f.number;
        });
        if (listed) continue;
        f.intensity = 5.0 + 60.0 * realism_unit(realism_rng);
        ions.push_back(f);
        ++added;
      }
      return ions;
    }

    void loadProteins()
    {
      if (!o.fasta.empty())
      {
        std::vector<FASTAEntry> entries;
        FASTAFile::load(o.fasta, entries);
        for (auto& e : entries) proteins.emplace_back(e.identifier, e.sequence);
      }
      else
      {
        // The realistic run also needs proteins for its many unlisted peptides.
        const int wanted = o.realistic ? o.transitions / 60 + o.interferences / 8 : o.transitions / 60;
        const std::size_t count = static_cast<std::size_t>(std::max(20, wanted));
        auto seqs = builtinProteins(rng, count);
        for (std::size_t i = 0; i < seqs.size(); ++i) proteins.emplace_back("SIM_PROT_" + std::to_string(i + 1), seqs[i]);
      }
      // Library peptides come from these proteins; built-in ones after them give only unlisted
      // interfering peptides the FASTA's proteins cannot give (from a random stream of their own).
      library_proteins = proteins.size();
      if (!o.fasta.empty() && o.interferences > 0)
      {
        std::mt19937_64 fill_rng(o.seed ^ 0x6a09e667f3bcc909ULL);
        const auto fill = builtinProteins(fill_rng, static_cast<std::size_t>(o.interferences / 8 + 1));
        for (std::size_t i = 0; i < fill.size(); ++i) proteins.emplace_back("SIM_PROT_" + std::to_string(i + 1), fill[i]);
      }
    }

    // A library or unlisted peptide of the run; false (and nothing added) when it has too few fragments.
    bool addPeptide(const std::string& sequence, const std::string& protein, int charge, double library_rt,
                    bool in_library, bool irt)
    {
      const AASequence seq = AASequence::fromString(sequence);
      SimPeptide p;
      p.sequence = sequence;
      p.protein = protein;
      p.charge = charge;
      p.mass = seq.getMonoWeight();
      p.precursor_mz = seq.getMZ(charge);
      p.library_rt = library_rt;
      p.run_rt = rt_intercept + rt_slope * library_rt;
      p.im = 0.6 + 0.9 * (p.precursor_mz - 300.0) / 1500.0 * (charge == 2 ? 1.0 : 0.8) + 0.02 * gauss(rng);
      p.abundance = std::pow(10.0, o.min_log_abundance + (6.0 - o.min_log_abundance) * unit(rng));
      p.in_library = in_library;
      p.present = true;
      p.irt = irt;
      p.sigma = peak_sigma;
      const double min_mz = irt ? 150.0 : o.min_fragment_mz; // the iRT peptides as always
      p.fragments = o.ion_model ? modelLibraryIons(seq, 6, min_mz) : fragmentsOf(seq, rng, 6, min_mz);
      if (o.ion_model) p.run_fragments = modelRunIons(seq);
      p.group = (irt ? "iRT_" : (in_library ? "PEP_" : "INTERF_")) + sequence + "_" + std::to_string(charge);
      if (p.fragments.size() < (irt ? 3 : o.min_fragments)) return false;
      if (o.realistic)
      {
        p.run_rt = runRtOf(library_rt, irt);
        p.abundance = std::pow(10.0, std::clamp(2.7 + 0.8 * realism_gauss(realism_rng), 1.5, 6.5));
        p.sigma = peak_sigma * std::exp(0.35 * realism_gauss(realism_rng));
        p.tail = 1.0 + 0.6 * realism_unit(realism_rng);
        if (!o.ion_model) p.run_fragments = realisticIons(seq, p.fragments);
      }
      peptides.push_back(std::move(p));
      return true;
    }

    // The iRT peptides, then the digests' library peptides and unlisted interfering ones.
    void addLibraryPeptides()
    {
      for (const auto& [seq, irt] : kIrtPeptides)
      {
        seen.insert(seq);
        for (int charge : {2})
        {
          addPeptide(seq, "iRT_Kit", charge, irt, true, true);
          peptides.back().abundance = 3e5;
        }
      }
      const std::size_t wanted_library = static_cast<std::size_t>(o.transitions / 6);
      std::size_t library = 0, interfering = 0; // library peptides besides the iRT ones
      std::uniform_int_distribution<int> charge_pick(2, 3);
      for (std::size_t pi = 0; pi < proteins.size() && (library < wanted_library || interfering < static_cast<std::size_t>(o.interferences)); ++pi)
      {
        std::vector<AASequence> digest;
        digestion.digest(AASequence::fromString(proteins[pi].second), digest, 7, 25);
        for (const auto& pep : digest)
        {
          const std::string s = pep.toUnmodifiedString();
          if (s.find_first_not_of("ACDEFGHIKLMNPQRSTVWY") != std::string::npos || !seen.insert(s).second) continue;
          const int charge = charge_pick(rng);
          const double mz = pep.getMZ(charge);
          if (mz < o.mz_min + 1 || mz > o.mz_max - 1) continue;
          double library_rt = -30.0 + 140.0 * unit(rng);
          if (o.sequence_rt) library_rt = std::clamp(predictedRT(s) + 3.0 * gauss(rng), -30.0, 110.0);
          if (library < wanted_library && pi < library_proteins)
          {
            if (addPeptide(s, proteins[pi].first, charge, library_rt, true, false)) ++library;
          }
          else if (interfering < static_cast<std::size_t>(o.interferences))
          {
            if (addPeptide(s, proteins[pi].first, charge, library_rt, false, false)) ++interfering;
          }
        }
      }
    }

    // Peptide `p` as the phosphopeptide `sequence`: its library fragments, and all its singly charged
    // b and y ions in the run.
    void makeIsomer(SimPeptide& p, const std::string& sequence, const std::string& group)
    {
      const AASequence seq = AASequence::fromString(sequence);
      p.sequence = sequence;
      p.mass = seq.getMonoWeight();
      p.precursor_mz = seq.getMZ(p.charge);
      p.fragments = fragmentsOf(seq, rng, 6);
      p.run_fragments.clear();
      p.isomer = true;
      std::uniform_real_distribution<double> intensity(20.0, 100.0);
      for (std::size_t k = 1; k < seq.size(); ++k)
      {
        for (const auto& [type, part] : {std::make_pair(std::string("y"), seq.getSuffix(k)),
                                         std::make_pair(std::string("b"), seq.getPrefix(k))})
        {
          const double mz = part.getMZ(1, type == "y" ? Residue::YIon : Residue::BIon);
          if (mz >= 150 && mz <= 2000) p.run_fragments.push_back({mz, intensity(rng), type, static_cast<int>(k)});
        }
      }
      for (const auto& f : p.fragments) // the library ions keep their library intensities
        for (auto& r : p.run_fragments)
          if (r.type == f.type && r.number == f.number) r.intensity = f.intensity;
      p.group = group;
    }

    // Positional isomers: the phosphate on the first or on the last S/T/Y of the peptide.
    void addIsomers()
    {
      int made = 0;
      const std::size_t count = peptides.size();
      for (std::size_t i = 0; i < count && made < o.isomers; ++i)
      {
        if (!peptides[i].in_library || peptides[i].irt) continue;
        const std::string plain = peptides[i].sequence;
        std::vector<std::size_t> sites;
        for (std::size_t k = 0; k + 1 < plain.size(); ++k)
          if (plain[k] == 'S' || plain[k] == 'T' || plain[k] == 'Y') sites.push_back(k);
        if (sites.size() < 2 || sites.back() - sites.front() < 2) continue;
        auto phospho = [&](std::size_t site) {
          return plain.substr(0, site + 1) + "(UniMod:21)" + plain.substr(site + 1);
        };
        const std::size_t window_of_a = static_cast<std::size_t>((AASequence::fromString(phospho(sites.front())).getMZ(peptides[i].charge) - o.mz_min) / window_width);
        if (window_of_a >= static_cast<std::size_t>(o.windows)) continue;
        ++made;
        makeIsomer(peptides[i], phospho(sites.front()), "ISO_A_" + std::to_string(made));
        peptides[i].present = true;
        peptides[i].abundance = std::max(peptides[i].abundance, 2e5);
        SimPeptide b = peptides[i];
        makeIsomer(b, phospho(sites.back()), "ISO_B_" + std::to_string(made));
        b.present = false;
        peptides.push_back(std::move(b));
      }
    }

    // An entrapment peptide: in the library, never in the run.
    SimPeptide entrapment(const std::string& sequence, const std::string& protein, const std::string& group, int charge,
                          double library_rt)
    {
      const AASequence seq = AASequence::fromString(sequence);
      SimPeptide p;
      p.sequence = sequence;
      p.protein = protein;
      p.group = group + sequence + "_" + std::to_string(charge);
      p.charge = charge;
      p.mass = seq.getMonoWeight();
      p.precursor_mz = seq.getMZ(charge);
      p.library_rt = library_rt;
      p.run_rt = rt_intercept + rt_slope * library_rt;
      p.sigma = peak_sigma;
      p.im = 0.6 + 0.9 * (p.precursor_mz - 300.0) / 1500.0 * (charge == 2 ? 1.0 : 0.8) + 0.02 * entrapment_gauss(entrapment_rng);
      p.abundance = 0;
      p.in_library = true;
      p.present = false;
      p.irt = false;
      p.fragments = o.ion_model ? modelLibraryIons(seq, 6, o.min_fragment_mz) : fragmentsOf(seq, entrapment_rng, 6, o.min_fragment_mz);
      return p;
    }

    // Shuffled twins of the present library peptides.
    std::vector<SimPeptide> shuffledEntrapment()
    {
      std::vector<SimPeptide> added;
      for (const auto& p : peptides)
      {
        if (!p.in_library || !p.present || p.irt || p.isomer) continue;
        if (entrapment_unit(entrapment_rng) >= o.entrapment_shuffled) continue;
        // The last residue stays (K/R); a shuffle that repeats a known sequence is tried again.
        std::string shuffled = p.sequence;
        for (int attempt = 0; attempt < 10 && seen.count(shuffled); ++attempt)
          std::shuffle(shuffled.begin(), shuffled.end() - 1, entrapment_rng);
        if (!seen.insert(shuffled).second) continue;
        SimPeptide twin = entrapment(shuffled, "ENTRAP_" + p.protein, "ENTS_", p.charge, p.library_rt);
        if (twin.fragments.size() >= o.min_fragments) added.push_back(std::move(twin));
      }
      return added;
    }

    // Peptides of proteins absent from the run, added to `added`.
    void addAbsentEntrapment(std::vector<SimPeptide>& added)
    {
      const auto absent_proteins = entrapmentProteins(o, entrapment_rng);
      const bool real = !o.entrapment_fasta.empty();
      const std::set<std::string> sample_peptides = real ? isobaricDigest(proteins, digestion) : std::set<std::string>();
      // Another organism's proteins give as many library peptides each as the sample's do on average.
      const std::size_t per_protein = !real ? static_cast<std::size_t>(-1)
                                      : o.entrapment_per_protein > 0 ? static_cast<std::size_t>(o.entrapment_per_protein)
                                                                     : libraryPeptidesPerProtein(peptides);
      int absent = 0;
      for (std::size_t pi = 0; pi < absent_proteins.size() && absent < o.entrapment_absent; ++pi)
      {
        std::vector<AASequence> digest;
        digestion.digest(AASequence::fromString(absent_proteins[pi].second), digest, 7, 25);
        if (real) std::shuffle(digest.begin(), digest.end(), entrapment_rng);
        std::size_t taken = 0;
        for (const auto& pep : digest)
        {
          if (absent >= o.entrapment_absent || taken >= per_protein) break;
          const std::string s = pep.toUnmodifiedString();
          if (s.find_first_not_of("ACDEFGHIKLMNPQRSTVWY") != std::string::npos || seen.count(s) ||
              sample_peptides.count(isobaricForm(s)))
            continue;
          const int charge = entrapment_unit(entrapment_rng) < 0.5 ? 2 : 3;
          const double mz = pep.getMZ(charge);
          if (mz < o.mz_min + 1 || mz > o.mz_max - 1) continue;
          double library_rt = -30.0 + 140.0 * entrapment_unit(entrapment_rng);
          if (o.sequence_rt) library_rt = std::clamp(predictedRT(s) + 3.0 * entrapment_gauss(entrapment_rng), -30.0, 110.0);
          SimPeptide p = entrapment(s, absent_proteins[pi].first, "ENTA_", charge, library_rt);
          if (p.fragments.size() < o.min_fragments) continue;
          seen.insert(s);
          added.push_back(std::move(p));
          ++absent;
          ++taken;
        }
      }
    }

    // Unlisted peptides that co-elute with a present library peptide in its window and share
    // one or two of its fragments.
    void addSharedInterferences()
    {
      std::vector<SimPeptide> shared;
      for (const auto& p : peptides)
      {
        if (!p.in_library || !p.present || p.irt || p.isomer || realism_unit(realism_rng) >= 0.25) continue;
        const double window_low = o.mz_min + std::floor((p.precursor_mz - o.mz_min) / window_width) * window_width;
        SimPeptide q = p;
        q.group = "INTERF_SHARED_" + std::to_string(shared.size() + 1);
        q.sequence = "-";
        q.protein = "-";
        q.in_library = false;
        q.precursor_mz = window_low + window_width * (0.05 + 0.9 * realism_unit(realism_rng));
        q.mass = (q.precursor_mz - 1.007276) * q.charge;
        q.library_rt = p.library_rt;
        q.run_rt = p.run_rt + 1.5 * p.sigma * realism_gauss(realism_rng);
        q.abundance = p.abundance * std::pow(10.0, 0.5 * realism_gauss(realism_rng));
        q.sigma = peak_sigma * std::exp(0.35 * realism_gauss(realism_rng));
        q.im = p.im + 0.03 * realism_gauss(realism_rng);
        q.fragments.clear();
        q.run_fragments.clear();
        std::vector<Fragment> picks = p.fragments;
        std::shuffle(picks.begin(), picks.end(), realism_rng);
        const std::size_t common = realism_unit(realism_rng) < 0.5 ? 1 : 2;
        for (std::size_t k = 0; k < std::min(common, picks.size()); ++k)
          q.run_fragments.push_back({picks[k].mz, 20.0 + 80.0 * realism_unit(realism_rng), "x", 0});
        for (int k = 0; k < 5; ++k)
          q.run_fragments.push_back({150.0 + 1350.0 * realism_unit(realism_rng), 5.0 + 95.0 * realism_unit(realism_rng), "x", 0});
        shared.push_back(std::move(q));
      }
      for (auto& q : shared) peptides.push_back(std::move(q));
    }

    // Peptides that are not in the library, each co-isolated and co-eluting with a library peptide at a
    // close mobility, with the fragments of a tryptic peptide of their own.
    void addMobilityInterferences()
    {
      std::vector<std::size_t> hosts;
      for (std::size_t i = 0; i < peptides.size(); ++i)
        if (peptides[i].in_library && !peptides[i].irt) hosts.push_back(i);
      std::uniform_int_distribution<std::size_t> host_pick(0, hosts.empty() ? 0 : hosts.size() - 1);
      // Their own tryptic peptides (with all their fragments) from proteins of their own.
      std::vector<std::string> interferer_sequences;
      for (const auto& protein : builtinProteins(im_rng, static_cast<std::size_t>(o.im_interferences / 20 + 1)))
      {
        std::vector<AASequence> digest;
        digestion.digest(AASequence::fromString(protein), digest, 7, 25);
        for (const auto& pep : digest)
        {
          const std::string s = pep.toUnmodifiedString();
          if (s.find_first_not_of("ACDEFGHIKLMNPQRSTVWY") == std::string::npos && !seen.count(s))
            interferer_sequences.push_back(s);
        }
      }
      if (interferer_sequences.empty()) hosts.clear();
      for (int k = 0; k < o.im_interferences && !hosts.empty(); ++k)
      {
        const SimPeptide& host = peptides[hosts[host_pick(im_rng)]];
        SimPeptide q;
        q.group = "IMINT_" + std::to_string(k + 1);
        q.protein = "IMINT";
        q.charge = host.charge;
        const double window = std::floor((host.precursor_mz - o.mz_min) / window_width);
        q.precursor_mz = o.mz_min + (window + 0.05 + 0.9 * im_unit(im_rng)) * window_width;
        q.mass = q.precursor_mz * q.charge - q.charge * 1.007276;
        q.library_rt = host.library_rt;
        q.run_rt = host.run_rt + 0.5 * peak_sigma * im_gauss(im_rng);
        const double offset = 0.01 + 0.09 * im_unit(im_rng);
        q.im = std::clamp(host.im + (im_unit(im_rng) < 0.5 ? -offset : offset), 0.62, 1.58);
        q.abundance = std::pow(10.0, 4.0 + 2.0 * im_unit(im_rng));
        q.in_library = false;
        q.present = true;
        q.irt = false;
        const AASequence interferer = AASequence::fromString(interferer_sequences[k % interferer_sequences.size()]);
        q.fragments = o.ion_model ? modelIons(interferer, 1, 150.0) : fragmentsOf(interferer, im_rng, 12, o.min_fragment_mz);
        q.sequence = interferer_sequences[k % interferer_sequences.size()];
        peptides.push_back(std::move(q));
      }
    }

    // The library as written: every library entry, with the errors of an imperfect library if asked.
    Glimra::LightTargetedExperiment library()
    {
      Glimra::LightTargetedExperiment lib;
      std::set<std::string> lib_proteins;
      LibraryErrors library_errors{std::mt19937_64(o.seed ^ 0x2545f4914f6cdd1dULL), o.gradient, o.min_fragment_mz, o.im,
                                   o.irt_library};
      for (SimPeptide p : peptides)
      {
        if (!p.in_library) continue;
        if (o.imperfect_library || o.irt_library)
        {
          library_errors.apply(
            p, [&](double run_rt) { return (run_rt - rt_intercept) / rt_slope; },
            [&](double library_rt) { return o.irt_library ? relationRt(library_rt) : rt_intercept + rt_slope * library_rt; });
        }
        Glimra::LightCompound c;
        c.id = p.group;
        c.full_peptide_name = p.sequence;
        c.sequence = AASequence::fromString(p.sequence).toUnmodifiedString();
        c.charge = p.charge;
        c.precursor_mz = p.precursor_mz;
        c.rt = p.library_rt;
        c.drift_time = o.im ? p.im + p.im_library_offset : -1.0;
        c.protein_refs = {p.protein};
        if (lib_proteins.insert(p.protein).second) lib.proteins.push_back({p.protein, ""});
        lib.compounds.push_back(c);
        for (const auto& f : p.fragments)
        {
          Glimra::LightTransition t;
          t.transition_name = p.group + "_" + f.type + std::to_string(f.number);
          t.peptide_ref = p.group;
          t.library_intensity = f.intensity;
          t.product_mz = f.mz;
          t.precursor_mz = p.precursor_mz;
          t.precursor_im = c.drift_time;
          t.fragment_charge = 1;
          t.fragment_type = f.type;
          t.fragment_nr = f.number;
          t.annotation = f.type + std::to_string(f.number);
          lib.transitions.push_back(t);
        }
      }
      return lib;
    }

    void writeTruth() const
    {
      AtomicFileWriter truth(o.out_truth);
      truth.stream() << "TransitionGroupId\tPeptideSequence\tProteinId\tPrecursorCharge\tPrecursorMz\tLibraryRT\tRunRT"
                        "\tRTSlope\tRTIntercept\tIonMobility\tAbundance\tInLibrary\tPresent\tIsIRT\n";
      char line[512];
      for (const auto& p : peptides)
      {
        std::snprintf(line, sizeof(line), "%s\t%s\t%s\t%d\t%.6f\t%.4f\t%.4f\t%.6f\t%.6f\t%.4f\t%.1f\t%d\t%d\t%d\n",
                      p.group.c_str(), p.sequence.c_str(), p.protein.c_str(), p.charge, p.precursor_mz, p.library_rt,
                      p.run_rt, rt_slope, rt_intercept, o.im ? p.im : -1.0, p.abundance, p.in_library ? 1 : 0,
                      p.present ? 1 : 0, p.irt ? 1 : 0);
        truth.stream() << line;
      }
      truth.commit();
    }

    // The run's writers (mzML; with -out_d the .d folder; with -out_mzml_summed the summed mzML), its
    // windows and, in the realistic run, its chemical background.
    void openRun(std::size_t cycles)
    {
      by_window.resize(static_cast<std::size_t>(o.windows));
      for (const auto& p : peptides)
      {
        if (!p.present) continue;
        eluting.push_back(&p);
        const int w = static_cast<int>((p.precursor_mz - o.mz_min) / window_width);
        if (w >= 0 && w < o.windows) by_window[static_cast<std::size_t>(w)].push_back(&p);
      }
      writer = std::make_unique<PlainMSDataWritingConsumer>(o.out_mzml);
      writer->getOptions().setCompression(true);
      ExperimentalSettings settings;
      settings.setRunID("simulated_dia_run");
      writer->setExperimentalSettings(settings);
      writer->setExpectedSize(cycles * static_cast<std::size_t>(o.windows + 1), 0);
      tims_axes.scans = 1000;
      tims_axes.mz_lower = 100.0;
      tims_axes.mz_upper = 2100.0;
      tims_axes.samples = 1e6;
      tims_axes.im_lower = im_low;
      tims_axes.im_upper = im_high;
      // MS2 frames per cycle and each window's scan range (all scans unless slanted).
      frames = o.slanted > 0 ? (o.windows + o.slanted - 1) / o.slanted : o.windows;
      scan_ranges =
        o.slanted > 0 ? slantedScanRanges(o.mz_min, window_width, o.windows, frames, o.slanted_margin, tims_axes)
                      : std::vector<std::pair<std::uint32_t, std::uint32_t>>(static_cast<std::size_t>(o.windows), {0u, tims_axes.scans});
      if (!o.out_d.empty())
      {
        std::vector<ZelvorTest::TimsWindow> windows;
        for (int w = 0; w < o.windows; ++w)
        {
          const auto& [begin, end] = scan_ranges[static_cast<std::size_t>(w)];
          windows.push_back({w % frames + 1, static_cast<int>(begin), static_cast<int>(end), o.mz_min + (w + 0.5) * window_width,
                             window_width});
        }
        tims = std::make_unique<ZelvorTest::TimsRunWriter>(o.out_d, tims_axes, windows);
      }
      if (o.tims_profile >= 0)
      {
        const double scan_step = (im_high - im_low) / tims_axes.scans;
        profile = TimsProfile{std::max(1, static_cast<int>(std::lround(0.5 * o.im_peak_width / scan_step))), o.tims_profile, o.tims_counts,
                              std::mt19937_64(o.seed ^ 0x9e3779b97f4a7c15ULL)};
      }
      if (!o.out_mzml_summed.empty())
      {
        summed_writer = std::make_unique<PlainMSDataWritingConsumer>(o.out_mzml_summed);
        summed_writer->getOptions().setCompression(true);
        summed_writer->setExperimentalSettings(settings);
        summed_writer->setExpectedSize(cycles * static_cast<std::size_t>(o.windows + 1), 0);
      }
      // Chemical background of the realistic run: per MS2 window and for MS1.
      window_background.resize(static_cast<std::size_t>(o.windows));
      if (o.realistic)
      {
        for (auto& traces : window_background)
          traces = backgroundTraces(realism_rng, 1200, 150.0, 1500.0, o.gradient, 200.0);
        ms1_background = backgroundTraces(realism_rng, 3000, o.mz_min, o.mz_max, o.gradient, 400.0);
      }
    }

    void writeRun()
    {
      const std::size_t cycles = static_cast<std::size_t>(o.gradient / o.cycle);
      openRun(cycles);
      for (std::size_t c = 0; c < cycles; ++c)
      {
        const double cycle_start = c * o.cycle;
        ms1Spectrum(cycle_start);
        // MS2 windows: one frame each, or with -slanted the sub-windows of a frame at one time.
        for (int f = 0; f < frames; ++f)
        {
          const double rt = cycle_start + o.cycle * (f + 1) / (frames + 1);
          if (o.slanted > 0)
          {
            slantedFrame(f, rt);
            continue;
          }
          MSSpectrum s;
          std::vector<float> im;
          ms2Spectrum(f, rt, s, im);
          finishSpectrum(s, im, f);
        }
      }
      writer->finish();
      if (summed_writer) summed_writer->finish();
      if (tims) tims->finish();
    }

    // The points of a spectrum's frame (or sub-window of scans [begin, end)) in the .d form.
    std::vector<ZelvorTest::TimsPeak> framePoints(MSSpectrum& s, std::vector<float>& im, std::uint32_t begin, std::uint32_t end)
    {
      return profile ? profile->record(s, im, tims_axes, begin, end) : onTimsAxes(s, im, tims_axes);
    }

    void addNoise(MSSpectrum& s, std::vector<float>& im, double lo, double hi, double level)
    {
      for (int k = 0; k < o.noise_peaks; ++k)
      {
        s.emplace_back(lo + (hi - lo) * unit(rng), level * (0.2 + unit(rng)));
        im.push_back(static_cast<float>(im_low + (im_high - im_low) * unit(rng)));
      }
    }

    double elution(const SimPeptide& p, double rt) const
    {
      const double sigma = p.sigma > 0 ? p.sigma : peak_sigma;
      const double d = (rt - p.run_rt) / (rt > p.run_rt ? sigma * p.tail : sigma);
      return std::abs(d) > 4 ? 0.0 : std::exp(-0.5 * d * d);
    }

    // Realistic measurement: a relative error that grows as the signal falls (counting noise), and
    // signals below a detection limit lost (0).
    double measured(double clean)
    {
      const double value = clean * (1.0 + (0.08 + 3.0 / std::sqrt(std::max(clean, 1.0))) * gauss(rng));
      return value < 30.0 * (0.5 + unit(rng)) ? 0.0 : value;
    }

    void addBackground(MSSpectrum& s, std::vector<float>& im, const std::vector<BackgroundTrace>& traces, double rt)
    {
      for (const auto& t : traces)
      {
        const double d = (rt - t.rt) / t.sigma;
        if (std::abs(d) > 4) continue;
        const double value = measured(t.height * std::exp(-0.5 * d * d));
        if (value <= 0) continue;
        s.emplace_back(t.mz + 0.002 * gauss(rng), value);
        im.push_back(static_cast<float>(t.im + 0.01 * gauss(rng)));
      }
    }

    // With -im_peak_width: the ion just added becomes a Gaussian mobility peak of 9 points, every
    // half standard deviation from -2 to +2 around `center`.
    void spreadMobility(MSSpectrum& s, std::vector<float>& im, double center)
    {
      if (!o.im || o.im_peak_width <= 0) return;
      const Peak1D ion = s.back();
      s.pop_back();
      im.pop_back();
      double total = 0.0;
      for (int k = -4; k <= 4; ++k) total += std::exp(-0.125 * k * k);
      for (int k = -4; k <= 4; ++k)
      {
        double v = ion.getIntensity() * std::exp(-0.125 * k * k) / total;
        if (o.im_detection_limit > 0)
        {
          v *= std::exp(0.3 * im_gauss(im_rng));
          if (v < o.im_detection_limit) continue;
        }
        s.emplace_back(ion.getMZ(), v);
        im.push_back(static_cast<float>(center + 0.5 * k * o.im_peak_width + 0.001 * im_gauss(im_rng)));
      }
    }

    // Writes a spectrum of a whole frame (MS1: `window` -1) to the mzML and to the other forms asked for.
    void finishSpectrum(MSSpectrum& s, std::vector<float>& im, int window)
    {
      if (tims)
      {
        ZelvorTest::TimsFrame frame;
        frame.msms_type = window < 0 ? 0 : 9;
        frame.window_group = window < 0 ? -1 : window + 1;
        frame.time = s.getRT();
        frame.peaks = framePoints(s, im, 0, tims_axes.scans);
        tims->addFrame(frame);
        writeSummedOverScans(frame.peaks, tims_axes, s, summed_writer.get());
      }
      if (o.im) s.setIMData(std::move(im), DriftTimeUnit::VSSC);
      s.sortByPosition();
      writer->consumeSpectrum(s);
    }

    // The MS1 spectrum of the cycle that starts at `rt`, written.
    void ms1Spectrum(double rt)
    {
      MSSpectrum s;
      s.setMSLevel(1);
      s.setRT(rt);
      s.setNativeID("scan=" + std::to_string(++scan));
      s.setType(SpectrumSettings::SpectrumType::CENTROID);
      std::vector<float> im;
      for (const auto* p : eluting)
      {
        const double e = elution(*p, rt);
        if (e <= 0) continue;
        const auto envelope = isotopeEnvelope(p->mass);
        for (std::size_t k = 0; k < envelope.size(); ++k)
        {
          if (o.realistic)
          {
            const double value = measured(p->abundance * e * envelope[k]);
            if (value <= 0) continue;
            s.emplace_back(p->precursor_mz + k * 1.0033548 / p->charge + 0.002 * gauss(rng), value);
          }
          else
          {
            s.emplace_back(p->precursor_mz + k * 1.0033548 / p->charge,
                           p->abundance * e * envelope[k] * std::max(0.1, 1.0 + 0.05 * gauss(rng)));
          }
          im.push_back(static_cast<float>(p->im + 0.005 * gauss(rng)));
          spreadMobility(s, im, p->im);
        }
      }
      addBackground(s, im, ms1_background, rt);
      addNoise(s, im, o.mz_min, o.mz_max, 200.0);
      finishSpectrum(s, im, -1);
    }

    // The spectrum of MS2 window `w` at `rt` (over the whole mobility range) and its mobilities.
    void ms2Spectrum(int w, double rt, MSSpectrum& s, std::vector<float>& im)
    {
      const double lower = o.mz_min + w * window_width;
      s.setMSLevel(2);
      s.setRT(rt);
      s.setNativeID("scan=" + std::to_string(++scan));
      s.setType(SpectrumSettings::SpectrumType::CENTROID);
      Precursor prec;
      prec.setMZ(lower + window_width / 2);
      prec.setIsolationWindowTarget(lower + window_width / 2);
      prec.setIsolationWindowLowerOffset(window_width / 2);
      prec.setIsolationWindowUpperOffset(window_width / 2);
      prec.getActivationMethods().insert("MS:1000133");
      prec.setActivationEnergy(30.0);
      s.getPrecursors().push_back(prec);
      if (o.im)
      {
        s.setMetaValue("ion mobility lower limit", DataValue(im_low));
        s.setMetaValue("ion mobility upper limit", DataValue(im_high));
      }
      for (const auto* p : by_window[static_cast<std::size_t>(w)])
      {
        const double e = elution(*p, rt);
        if (e <= 0) continue;
        for (const auto& f : p->run_fragments.empty() ? p->fragments : p->run_fragments)
        {
          if (o.realistic)
          {
            const double value = measured(p->abundance * 0.01 * f.intensity * e);
            if (value <= 0) continue;
            s.emplace_back(f.mz + 0.002 * gauss(rng), value);
          }
          else
          {
            s.emplace_back(f.mz + 0.002 * gauss(rng),
                           p->abundance * 0.01 * f.intensity * e * std::max(0.1, 1.0 + 0.1 * gauss(rng)));
          }
          im.push_back(static_cast<float>(p->im + 0.005 * gauss(rng)));
          spreadMobility(s, im, p->im);
        }
        // The unfragmented rest of the precursor, its isotope envelope.
        const auto envelope = o.ms2_precursor > 0 ? isotopeEnvelope(p->mass) : std::vector<double>();
        for (std::size_t k = 0; k < envelope.size(); ++k)
        {
          s.emplace_back(p->precursor_mz + k * 1.0033548 / p->charge, p->abundance * o.ms2_precursor * e * envelope[k]);
          im.push_back(static_cast<float>(p->im));
          spreadMobility(s, im, p->im);
        }
      }
      addBackground(s, im, window_background[static_cast<std::size_t>(w)], rt);
      addNoise(s, im, 150.0, 2000.0, 100.0);
    }

    // Slanted frame `f` at `rt`: one mzML spectrum per sub-window (the ions inside its mobility box), and
    // one .d frame that holds them all.
    void slantedFrame(int f, double rt)
    {
      ZelvorTest::TimsFrame frame;
      frame.msms_type = 9;
      frame.window_group = f + 1;
      frame.time = rt;
      for (int w = f; w < o.windows; w += frames)
      {
        MSSpectrum s;
        std::vector<float> im;
        ms2Spectrum(w, rt, s, im);
        const auto [begin, end] = scan_ranges[static_cast<std::size_t>(w)];
        MSSpectrum kept = s;
        kept.clear(false);
        std::vector<float> kept_im;
        for (std::size_t i = 0; i < s.size(); ++i)
        {
          const std::uint32_t at = tims_axes.scan(im[i]);
          if (at < begin || at >= end) continue;
          kept.push_back(s[i]);
          kept_im.push_back(im[i]);
        }
        kept.setMetaValue("ion mobility lower limit", DataValue(tims_axes.mobility(end - 1)));
        kept.setMetaValue("ion mobility upper limit", DataValue(tims_axes.mobility(begin)));
        if (tims)
        {
          const auto peaks = framePoints(kept, kept_im, begin, end);
          frame.peaks.insert(frame.peaks.end(), peaks.begin(), peaks.end());
          writeSummedOverScans(peaks, tims_axes, kept, summed_writer.get());
        }
        kept.setIMData(std::move(kept_im), DriftTimeUnit::VSSC);
        kept.sortByPosition();
        writer->consumeSpectrum(kept);
      }
      if (tims) tims->addFrame(frame);
    }
  };
} // namespace

int main(int argc, char** argv)
{
  try
  {
    const Options o = parse(argc, argv);
    DiaSimulation(o).run();
    return 0;
  }
  catch (const std::exception& e)
  {
    std::cerr << "DiaRunSimulator: " << e.what() << "\n";
    return 1;
  }
}
