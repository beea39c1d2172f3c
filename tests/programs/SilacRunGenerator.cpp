// Writes synthetic SILAC runs for tests: MS1 isotope envelopes (M+0 to M+7) from the labelled peptides' formulas with known channel
// ratios, Gaussian elution, a retention-time shift between runs, noise, weak channels and channels without
// signal, one MS2 scan per identified peptide and channel, identifications with PEP scores and decoys (idXML and
// mzIdentML 1.1),
// a FASTA database and a truth table. With FLOOR > 0 the spectra are cut at an intensity floor, as an
// Orbitrap's noise threshold does: peaks below it are missing, and intensities near it are noisier (up to 35 %),
// so weak envelopes show only some of their isotopes per spectrum.
//
//
// Options after the positional arguments:
//   --peptides N        N more peptides of random tryptic sequences, ratios 1, 1:4, 4:1 and 1:10 in turn
//   --transfers N       the first N peptides of the random ones are identified in the first run only (the
//                       other runs hold their signal without identification: known match-between-runs transfers)
//   --dimethyl          dimethyl labels on the N-terminus and lysines ([Dimethyl0][Dimethyl4] or with Dimethyl8)
//   --deuterium-shift S the channels elute S seconds earlier per four deuterium atoms of their labels
//   --resolution PPM    centroids closer than PPM (relative m/z) merge into one, at their intensity-weighted m/z
//                       with their summed intensity, as an instrument of finite resolution records them
//   --missing-mono N    the monoisotopic peaks of the first N peptides are missing within 4 s of their apex (as
//                       where a detector saturates), so that only the tails show the whole envelope
// peptides.tsv lists every peptide with its charge, channel ratios and the runs that identify it.
//
// Usage: USAGE below (also printed by --help).
#include <zelvor/chemistry/AASequence.h>
#include <zelvor/chemistry/Constants.h>
#include <zelvor/chemistry/EmpiricalFormula.h>
#include <zelvor/chemistry/IsotopeDistribution.h>
#include <zelvor/chemistry/ModificationsDB.h>
#include <zelvor/format/fasta/FASTAFile.h>
#include <zelvor/format/idxml/IdXMLFile.h>
#include <zelvor/format/mzml/MzMLFile.h>
#include <zelvor/kernel/MSExperiment.h>
#include <zelvor/kernel/PeptideEvidence.h>

#include "HelpFlag.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <tuple>

using namespace Zelvor;

namespace
{
  const char* const USAGE =
    "Usage: SilacRunGenerator OUT_DIR PLEX(2|3) [RUNS] [SEED] [FLOOR] [--peptides N] [--transfers N] [--dimethyl]\n"
    "                         [--deuterium-shift S] [--resolution PPM] [--missing-mono N]\n"
    "Writes RUNS (default 2) synthetic SILAC runs (mzML), their identifications (idXML, mzIdentML), a FASTA\n"
    "database, peptides.tsv and a truth table into OUT_DIR; SEED (default 7) seeds the noise, FLOOR (default 0)\n"
    "cuts the spectra at an intensity floor.\n"
    "  --peptides N        N more peptides of random tryptic sequences\n"
    "  --transfers N       the first N random peptides are identified in the first run only\n"
    "  --dimethyl          dimethyl labels instead of SILAC\n"
    "  --deuterium-shift S the channels elute S seconds earlier per four deuterium atoms of their labels\n"
    "  --resolution PPM    centroids closer than PPM merge into one (finite resolution)\n"
    "  --missing-mono N    the first N peptides lack their monoisotopic peaks near the apex\n";

  constexpr double PROTON = Constants::PROTON_MASS_U;
  constexpr double NEUTRON = Constants::C13C12_MASSDIFF_U;

  struct Peptide
  {
    std::string sequence;
    std::string protein;
    int charge;
    double apex_rt;                // s, in the first run
    double light_intensity;        // apex intensity of the light monoisotopic channel
    std::vector<double> ratios;    // per channel relative to light (0: no signal)
    bool identified;
    bool first_run_only = false;   // identified in the first run only
  };

  struct Options
  {
    int peptides = 0;
    int transfers = 0;
    bool dimethyl = false;
    double deuterium_shift = 0.0;
    double resolution_ppm = 0.0;
    int missing_mono = 0;
  };

  Options parseOptions(int argc, const char** argv, int first)
  {
    Options options;
    for (int i = first; i < argc; ++i)
    {
      const std::string name = argv[i];
      if (name == "--dimethyl") options.dimethyl = true;
      else if (i + 1 < argc && name == "--peptides") options.peptides = std::atoi(argv[++i]);
      else if (i + 1 < argc && name == "--transfers") options.transfers = std::atoi(argv[++i]);
      else if (i + 1 < argc && name == "--deuterium-shift") options.deuterium_shift = std::atof(argv[++i]);
      else if (i + 1 < argc && name == "--resolution") options.resolution_ppm = std::atof(argv[++i]);
      else if (i + 1 < argc && name == "--missing-mono") options.missing_mono = std::atoi(argv[++i]);
      else throw std::invalid_argument("unknown option " + name);
    }
    return options;
  }

  // Random tryptic peptides (no K or R inside, K or R at the end), apexes spread over the gradient and
  // placed apart from each other, ratios 1, 1:4, 4:1 and 1:10 in turn.
  std::vector<Peptide> randomPeptides(int count, int transfers, const std::string& protein, std::mt19937& random)
  {
    const std::string residues = "ADEFGHILMNPQSTVWY";
    std::uniform_int_distribution<std::size_t> residue(0, residues.size() - 1);
    std::uniform_int_distribution<int> length(7, 14);
    const std::vector<std::vector<double>> ratios = {{1.0, 1.0, 1.0}, {1.0, 4.0, 2.0}, {1.0, 0.25, 0.5}, {1.0, 10.0, 0.1}};
    std::vector<Peptide> peptides;
    for (int i = 0; i < count; ++i)
    {
      std::string sequence;
      const int n = length(random);
      for (int k = 0; k < n; ++k) sequence += residues[residue(random)];
      sequence += (i % 2 == 0) ? 'K' : 'R';
      const double apex = 20.0 + 260.0 * (static_cast<double>(i) + 0.5) / static_cast<double>(count);
      peptides.push_back({sequence, protein, 2 + i % 2, apex, 1e6 * (1.0 + (i % 5)), ratios[static_cast<std::size_t>(i) % ratios.size()], true,
                          i < transfers});
    }
    return peptides;
  }

  // Label of each channel for K and R.
  const std::vector<std::pair<std::string, std::string>> LABELS3 = {{"", ""}, {"Label:2H(4)", "Label:13C(6)"}, {"Label:13C(6)15N(2)", "Label:13C(6)15N(4)"}};
  const std::vector<std::pair<std::string, std::string>> LABELS2 = {{"", ""}, {"Label:13C(6)15N(2)", "Label:13C(6)15N(4)"}};

  const std::vector<std::pair<std::string, std::string>> DIMETHYL3 = {{"Dimethyl", ""}, {"Dimethyl:2H(4)", ""}, {"Dimethyl:2H(6)13C(2)", ""}};
  const std::vector<std::pair<std::string, std::string>> DIMETHYL2 = {{"Dimethyl", ""}, {"Dimethyl:2H(4)", ""}};

  unsigned deuteriumAtoms(const std::string& label)
  {
    if (label == "Label:2H(4)" || label == "Dimethyl:2H(4)") return 4;
    if (label == "Dimethyl:2H(6)13C(2)") return 6;
    return 0;
  }

  // Dimethyl labels also sit on the N-terminus.
  bool onNTerminus(const std::string& label) { return label.rfind("Dimethyl", 0) == 0; }

  AASequence labelled(const std::string& sequence, const std::pair<std::string, std::string>& label)
  {
    AASequence result = AASequence::fromString(sequence);
    if (onNTerminus(label.first)) result.setNTerminalModification(label.first);
    for (std::size_t i = 0; i < sequence.size(); ++i)
    {
      if (sequence[i] == 'K' && !label.first.empty()) result.setModification(i, label.first);
      if (sequence[i] == 'R' && !label.second.empty()) result.setModification(i, label.second);
    }
    return result;
  }

  // Unimod record numbers of the labels.
  int unimodRecord(const std::string& name)
  {
    if (name == "Label:2H(4)") return 481;
    if (name == "Label:13C(6)") return 188;
    if (name == "Label:13C(6)15N(2)") return 259;
    return 267; // Label:13C(6)15N(4)
  }

  std::string xmlEscape(const std::string& text)
  {
    std::string out;
    for (char c : text)
    {
      if (c == '&') out += "&amp;";
      else if (c == '<') out += "&lt;";
      else if (c == '"') out += "&quot;";
      else out += c;
    }
    return out;
  }

  // A minimal mzIdentML 1.1 document of the identifications (our suite reads mzIdentML, it does not write it).
  void writeMzIdentML(const std::filesystem::path& path, const std::string& spectra_file, const PeptideIdentificationList& identifications,
                      const std::vector<std::pair<std::string, std::string>>& labels)
  {
    std::ofstream out(path);
    out.precision(10);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<MzIdentML xmlns=\"http://psidev.info/psi/pi/mzIdentML/1.1\" id=\"synthetic\" version=\"1.1.0\">\n"
        << "<cvList><cv id=\"PSI-MS\" fullName=\"PSI-MS\" uri=\"https://raw.githubusercontent.com/HUPO-PSI/psi-ms-CV/master/psi-ms.obo\"/>"
        << "<cv id=\"UNIMOD\" fullName=\"UNIMOD\" uri=\"http://www.unimod.org/obo/unimod.obo\"/>"
        << "<cv id=\"UO\" fullName=\"UNIT-ONTOLOGY\" uri=\"https://raw.githubusercontent.com/bio-ontology-research-group/unit-ontology/master/unit.obo\"/></cvList>\n"
        << "<AnalysisSoftwareList><AnalysisSoftware id=\"software\"><SoftwareName><userParam name=\"SyntheticSearch\"/></SoftwareName>"
        << "</AnalysisSoftware></AnalysisSoftwareList>\n<SequenceCollection>\n";
    std::set<std::string> accessions;
    for (const auto& id : identifications)
    {
      for (const auto& hit : id.getHits()) accessions.insert(hit.getPeptideEvidences().front().getProteinAccession());
    }
    for (const auto& accession : accessions)
    {
      out << "<DBSequence id=\"DB_" << accession << "\" accession=\"" << accession << "\" searchDatabase_ref=\"SDB\"/>\n";
    }
    std::size_t n = 0;
    std::ostringstream evidences;
    for (const auto& id : identifications)
    {
      for (const auto& hit : id.getHits())
      {
        const AASequence& sequence = hit.getSequence();
        out << "<Peptide id=\"P" << n << "\"><PeptideSequence>" << sequence.toUnmodifiedString() << "</PeptideSequence>";
        for (std::size_t i = 0; i < sequence.size(); ++i)
        {
          const auto* mod = sequence.getResidue(i).getModification();
          if (mod == nullptr) continue;
          out << "<Modification location=\"" << i + 1 << "\" residues=\"" << sequence.getResidue(i).getOneLetterCode()
              << "\" monoisotopicMassDelta=\"" << mod->getDiffMonoMass() << "\"><cvParam cvRef=\"UNIMOD\" accession=\"UNIMOD:"
              << mod->getUniModRecordId() << "\" name=\"" << mod->getId() << "\"/></Modification>";
        }
        const auto& evidence = hit.getPeptideEvidences().front();
        out << "</Peptide>\n";
        evidences << "<PeptideEvidence id=\"E" << n << "\" peptide_ref=\"P" << n << "\" dBSequence_ref=\"DB_"
            << evidence.getProteinAccession() << "\" isDecoy=\"" << (hit.isDecoy() ? "true" : "false") << "\"/>\n";
        ++n;
      }
    }
    out << evidences.str() << "</SequenceCollection>\n<AnalysisCollection><SpectrumIdentification id=\"SI\" spectrumIdentificationProtocol_ref=\"SIP\" "
        << "spectrumIdentificationList_ref=\"SIL\"><InputSpectra spectraData_ref=\"SD\"/><SearchDatabaseRef searchDatabase_ref=\"SDB\"/>"
        << "</SpectrumIdentification></AnalysisCollection>\n"
        << "<AnalysisProtocolCollection><SpectrumIdentificationProtocol id=\"SIP\" analysisSoftware_ref=\"software\"><SearchType>"
        << "<cvParam cvRef=\"PSI-MS\" accession=\"MS:1001083\" name=\"ms-ms search\"/></SearchType><ModificationParams>";
    for (const auto& label : labels)
    {
      for (const auto& [name, residue] : {std::make_pair(label.first, 'K'), std::make_pair(label.second, 'R')})
      {
        if (name.empty()) continue;
        const auto* mod = ModificationsDB::getInstance()->getModification(name, residue);
        out << "<SearchModification fixedMod=\"false\" massDelta=\"" << mod->getDiffMonoMass() << "\" residues=\"" << residue
            << "\"><cvParam cvRef=\"UNIMOD\" accession=\"UNIMOD:" << unimodRecord(name) << "\" name=\"" << name << "\"/></SearchModification>";
      }
    }
    out << "</ModificationParams><Threshold><cvParam cvRef=\"PSI-MS\" accession=\"MS:1001494\" name=\"no threshold\"/></Threshold>"
        << "</SpectrumIdentificationProtocol></AnalysisProtocolCollection>\n<DataCollection><Inputs>"
        << "<SearchDatabase id=\"SDB\" location=\"proteins.fasta\"><DatabaseName><userParam name=\"proteins\"/></DatabaseName></SearchDatabase>"
        << "<SpectraData id=\"SD\" location=\"" << xmlEscape(spectra_file) << "\"><SpectrumIDFormat><cvParam cvRef=\"PSI-MS\" "
        << "accession=\"MS:1000768\" name=\"Thermo nativeID format\"/></SpectrumIDFormat></SpectraData></Inputs>\n"
        << "<AnalysisData><SpectrumIdentificationList id=\"SIL\">\n";
    n = 0;
    for (std::size_t r = 0; r < identifications.size(); ++r)
    {
      const auto& id = identifications[r];
      out << "<SpectrumIdentificationResult id=\"R" << r << "\" spectrumID=\"" << xmlEscape(id.getSpectrumReference())
          << "\" spectraData_ref=\"SD\">";
      for (const auto& hit : id.getHits())
      {
        out << "<SpectrumIdentificationItem id=\"I" << n << "\" chargeState=\"" << hit.getCharge() << "\" experimentalMassToCharge=\""
            << id.getMZ() << "\" calculatedMassToCharge=\"" << hit.getSequence().getMZ(hit.getCharge()) << "\" peptide_ref=\"P" << n
            << "\" rank=\"" << hit.getRank() << "\" passThreshold=\"true\"><PeptideEvidenceRef peptideEvidence_ref=\"E" << n << "\"/>"
            << "<cvParam cvRef=\"PSI-MS\" accession=\"MS:1001493\" name=\"percolator:PEP\" value=\""
            << static_cast<double>(hit.getMetaValue("Posterior Error Probability_score")) << "\"/></SpectrumIdentificationItem>";
        ++n;
      }
      out << "<cvParam cvRef=\"PSI-MS\" accession=\"MS:1000016\" name=\"scan start time\" value=\"" << id.getRT()
          << "\" unitCvRef=\"UO\" unitAccession=\"UO:0000010\" unitName=\"second\"/></SpectrumIdentificationResult>\n";
    }
    out << "</SpectrumIdentificationList></AnalysisData></DataCollection>\n</MzIdentML>\n";
  }

  std::string reversedPeptide(const std::string& sequence)
  {
    std::string reversed(sequence.rbegin() + 1, sequence.rend());
    return reversed + sequence.back();
  }

  // One random stream for the whole study (the normal distribution keeps a value between calls).
  struct Noise
  {
    explicit Noise(unsigned seed) : random(seed) {}
    double normal() { return gauss(random); }
    double uniform() { return flat(random); }

    std::mt19937 random;
    std::normal_distribution<double> gauss{0.0, 1.0};
    std::uniform_real_distribution<double> flat{0.0, 1.0};
  };

  struct Study
  {
    std::vector<Peptide> peptides;
    std::vector<std::pair<std::string, std::string>> labels; // per channel: the K (and N-terminal) and the R label
    double intensity_floor = 0.0;
    double deuterium_shift = 0.0;
    double resolution_ppm = 0.0;
    std::size_t missing_mono = 0;
  };

  // Centroids closer than the resolution merge: one peak at their intensity-weighted m/z with their summed
  // intensity (peaks sorted by m/z; a run of close peaks is chained from neighbour to neighbour).
  std::vector<Peak1D> mergeUnresolved(const std::vector<Peak1D>& peaks, double ppm)
  {
    if (ppm <= 0.0) return peaks;
    std::vector<Peak1D> merged;
    double weighted = 0.0, total = 0.0, last = 0.0;
    const auto flush = [&]() {
      if (total > 0.0) merged.emplace_back(weighted / total, static_cast<float>(total));
      weighted = total = 0.0;
    };
    for (const auto& peak : peaks)
    {
      if (total > 0.0 && peak.getMZ() - last > last * ppm * 1e-6) flush();
      weighted += peak.getMZ() * peak.getIntensity();
      total += peak.getIntensity();
      last = peak.getMZ();
    }
    flush();
    return merged;
  }

  // How much earlier than the light channel a channel elutes.
  double channelShift(const Study& study, std::size_t channel)
  {
    return study.deuterium_shift * static_cast<double>(deuteriumAtoms(study.labels[channel].first)) / 4.0;
  }

  // The MS1 peaks of every peptide's channels at one retention time.
  void addEnvelopes(const Study& study, double rt, double rt_shift, Noise& noise, std::vector<Peak1D>& peaks)
  {
    for (std::size_t p = 0; p < study.peptides.size(); ++p)
    {
      const Peptide& peptide = study.peptides[p];
      for (std::size_t c = 0; c < study.labels.size(); ++c)
      {
        if (peptide.ratios[c] <= 0) continue;
        const double apex = peptide.apex_rt + rt_shift - channelShift(study, c);
        const double elution = std::exp(-0.5 * std::pow((rt - apex) / 6.0, 2));
        if (elution < 1e-3) continue;
        const AASequence sequence = labelled(peptide.sequence, study.labels[c]);
        const double mono = sequence.getMonoWeight();
        // The labelled peptide's own pattern: label atoms of one isotope (2H, 13C, 15N) add no isotope peaks.
        // Each pattern sums to 1, so the channels' envelopes stand in their abundance ratio; the light channel's
        // monoisotopic peak has the peptide's intensity.
        const auto pattern = sequence.getFormula().getIsotopeDistribution(8);
        const double top = labelled(peptide.sequence, study.labels.front()).getFormula().getIsotopeDistribution(8).getContainer().front().getIntensity();
        for (std::size_t i = 0; i < pattern.getContainer().size(); ++i)
        {
          if (i == 0 && p < study.missing_mono && std::fabs(rt - apex) <= 4.0) continue;
          const double mz = (mono + i * NEUTRON + peptide.charge * PROTON) / peptide.charge;
          const double expected = peptide.light_intensity * peptide.ratios[c] * elution * pattern.getContainer()[i].getIntensity() / top;
          const double floor = study.intensity_floor;
          const double relative_noise = floor > 0.0 ? 0.05 + 0.3 * std::min(1.0, floor / expected) : 0.05;
          // The weak isotopes from M+5 on come without noise, so that they leave the random stream (and with it
          // every earlier set of a seed) as it was.
          const bool tail = i >= 5;
          const double intensity = tail ? expected : expected * (1.0 + relative_noise * noise.normal());
          if (intensity > std::max(100.0, floor)) peaks.emplace_back(tail ? mz : mz + 2e-6 * mz * noise.normal(), static_cast<float>(intensity));
        }
      }
    }
  }

  // One MS2 scan of a peptide's channel and its identification (a target hit and a lower decoy hit).
  PeptideIdentification identify(const Peptide& peptide, const std::pair<std::string, std::string>& label, double rt, const std::string& native_id,
                                 const std::string& run_name, Noise& noise, MSSpectrum& ms2)
  {
    const AASequence sequence = labelled(peptide.sequence, label);
    const double mz = sequence.getMZ(peptide.charge);
    ms2.setMSLevel(2);
    ms2.setRT(rt);
    ms2.setNativeID(native_id);
    Precursor precursor;
    precursor.setMZ(mz);
    precursor.setCharge(peptide.charge);
    ms2.setPrecursors({precursor});
    ms2.push_back(Peak1D(200.0, 1000.0f));

    PeptideIdentification id;
    id.setRT(rt);
    id.setMZ(mz);
    id.setScoreType("hyperscore");
    id.setHigherScoreBetter(true);
    id.setIdentifier("search_" + run_name);
    id.setSpectrumReference(native_id);
    PeptideHit hit(30.0 + 10.0 * noise.uniform(), 1, peptide.charge, sequence);
    hit.setMetaValue("Posterior Error Probability_score", 0.001 + 0.01 * noise.uniform());
    PeptideEvidence evidence;
    evidence.setProteinAccession(peptide.protein);
    hit.addPeptideEvidence(evidence);
    hit.setTargetDecoyType("target");
    id.insertHit(hit);
    PeptideHit decoy(5.0, 2, peptide.charge, labelled(reversedPeptide(peptide.sequence), label));
    decoy.setMetaValue("Posterior Error Probability_score", 0.9);
    PeptideEvidence decoy_evidence;
    decoy_evidence.setProteinAccession("DECOY_" + peptide.protein);
    decoy.addPeptideEvidence(decoy_evidence);
    decoy.setTargetDecoyType("decoy");
    id.insertHit(decoy);
    return id;
  }

  ProteinIdentification searchOf(const std::string& run_name, const std::vector<std::pair<std::string, std::string>>& labels)
  {
    ProteinIdentification search;
    search.setIdentifier("search_" + run_name);
    search.setSearchEngine("SyntheticSearch");
    search.setScoreType("hyperscore");
    auto& parameters = search.getSearchParameters();
    parameters.fixed_modifications = {"Carbamidomethyl (C)"};
    parameters.variable_modifications = {"Oxidation (M)"};
    for (const auto& label : labels)
    {
      if (!label.first.empty()) parameters.variable_modifications.push_back(label.first + " (K)");
      if (onNTerminus(label.first)) parameters.variable_modifications.push_back(label.first + " (N-term)");
      if (!label.second.empty()) parameters.variable_modifications.push_back(label.second + " (R)");
    }
    search.setPrimaryMSRunPath({run_name + ".mzML"});
    return search;
  }

  // One run: MS1 spectra every second, MS2 scans with identifications, the truth rows of its identifications.
  void writeRun(const Study& study, int run, const std::filesystem::path& out_dir, Noise& noise, std::ofstream& truth)
  {
    const std::string name = "run" + std::to_string(run + 1);
    const double rt_shift = 5.0 * run;
    MSExperiment experiment;
    PeptideIdentificationList identifications;
    int scan = 0;
    std::vector<std::tuple<double, std::size_t, std::size_t>> ms2_plan; // rt, peptide, channel
    for (std::size_t p = 0; p < study.peptides.size(); ++p)
    {
      const Peptide& peptide = study.peptides[p];
      if (!peptide.identified || (peptide.first_run_only && run > 0)) continue;
      for (std::size_t c = 0; c < study.labels.size(); ++c)
      {
        if (peptide.ratios[c] > 0) ms2_plan.emplace_back(peptide.apex_rt + rt_shift - channelShift(study, c) + 0.5 + c * 0.1, p, c);
      }
    }
    for (double rt = 0.0; rt < 300.0; rt += 1.0)
    {
      MSSpectrum ms1;
      ms1.setMSLevel(1);
      ms1.setRT(rt);
      ms1.setNativeID("controllerType=0 controllerNumber=1 scan=" + std::to_string(++scan));
      std::vector<Peak1D> peaks;
      addEnvelopes(study, rt, rt_shift, noise, peaks);
      for (int n = 0; n < 40; ++n) peaks.emplace_back(300.0 + 1200.0 * noise.uniform(), static_cast<float>(200.0 + 300.0 * noise.uniform()));
      std::sort(peaks.begin(), peaks.end(), [](const Peak1D& a, const Peak1D& b) { return a.getMZ() < b.getMZ(); });
      for (const auto& peak : mergeUnresolved(peaks, study.resolution_ppm)) ms1.push_back(peak);
      experiment.addSpectrum(ms1);

      for (const auto& [ms2_rt, p, c] : ms2_plan)
      {
        if (ms2_rt < rt || ms2_rt >= rt + 1.0) continue;
        const Peptide& peptide = study.peptides[p];
        MSSpectrum ms2;
        identifications.push_back(
          identify(peptide, study.labels[c], ms2_rt, "controllerType=0 controllerNumber=1 scan=" + std::to_string(++scan), name, noise, ms2));
        experiment.addSpectrum(ms2);
        truth << name << "\t" << peptide.sequence << "\t" << peptide.charge << "\t" << c + 1 << "\t" << identifications.back().getMZ() << "\t"
              << peptide.apex_rt + rt_shift << "\t" << peptide.ratios[c] << "\t" << (peptide.identified ? 1 : 0) << "\n";
      }
    }
    MzMLFile().store((out_dir / (name + ".mzML")).string(), experiment);
    IdXMLFile().store((out_dir / (name + ".idXML")).string(), {searchOf(name, study.labels)}, identifications);
    // The mzIdentML writer knows residue labels only.
    if (!onNTerminus(study.labels.front().first)) writeMzIdentML(out_dir / (name + ".mzid"), name + ".mzML", identifications, study.labels);
  }

  void writePeptideTable(const Study& study, int runs, const std::filesystem::path& path)
  {
    std::ofstream table(path);
    table << "sequence\tcharge\tratios\tidentified_runs\n";
    for (const auto& peptide : study.peptides)
    {
      table << peptide.sequence << "\t" << peptide.charge << "\t";
      for (std::size_t c = 0; c < study.labels.size(); ++c) table << (c > 0 ? "," : "") << peptide.ratios[c];
      table << "\t";
      const int identified_runs = !peptide.identified ? 0 : peptide.first_run_only ? 1 : runs;
      for (int r = 0; r < identified_runs; ++r) table << (r > 0 ? "," : "") << "run" << r + 1;
      table << "\n";
    }
  }

  // Decoy proteins: the reversed peptides of each protein (C-terminal residue kept), so decoy hits map.
  void writeDatabase(const std::vector<std::pair<std::string, std::string>>& proteins, const std::vector<Peptide>& peptides,
                     const std::filesystem::path& path)
  {
    std::vector<FASTAEntry> entries;
    for (const auto& [accession, sequence] : proteins) entries.push_back({accession, "synthetic protein", sequence});
    for (const auto& [accession, sequence] : proteins)
    {
      std::string decoy;
      for (const auto& peptide : peptides)
      {
        if (peptide.protein == accession) decoy += reversedPeptide(peptide.sequence);
      }
      entries.push_back({"DECOY_" + accession, "decoy", decoy});
    }
    FASTAFile::store(path.string(), entries);
  }
} // namespace

int main(int argc, const char** argv)
{
  if (argc == 2 && isHelpFlag(argv[1]))
  {
    std::cout << USAGE;
    return 0;
  }
  if (argc < 3)
  {
    std::cerr << USAGE;
    return 1;
  }
  int positional = 3;
  while (positional < argc && std::string(argv[positional]).rfind("--", 0) != 0) ++positional;
  const std::filesystem::path out_dir = argv[1];
  const int plex = std::atoi(argv[2]);
  const int runs = positional > 3 ? std::atoi(argv[3]) : 2;
  Noise noise(positional > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : 7u);
  Options options;
  try
  {
    options = parseOptions(argc, argv, positional);
  }
  catch (const std::exception& e)
  {
    std::cerr << e.what() << "\n";
    return 1;
  }
  Study study;
  study.intensity_floor = positional > 5 ? std::atof(argv[5]) : 0.0;
  study.deuterium_shift = options.deuterium_shift;
  study.resolution_ppm = options.resolution_ppm;
  study.missing_mono = static_cast<std::size_t>(std::max(0, options.missing_mono));
  study.labels = options.dimethyl ? (plex == 3 ? DIMETHYL3 : DIMETHYL2) : (plex == 3 ? LABELS3 : LABELS2);
  std::filesystem::create_directories(out_dir);

  std::vector<std::pair<std::string, std::string>> proteins = {
    {"PROT_A", "MKTAYIAKQRQISFVKSHFSRQLEERLGLIEVQAPILSRVGDGTQDNLSGAEKAVQVK"},
    {"PROT_B", "MSDNGPQNQRNAPRITFGGPSDSTGSNQNGERSGARSKQRKNNTASWFTALTQHGK"},
    {"PROT_C", "MEEPQSDPSVEPPLSQETFSDLWKLLPENNVLSPLPSQAMDDLMLSPDDIEQWFTEDPGPDEAPR"},
  };
  study.peptides = {
    {"TAYIAK", "PROT_A", 2, 60.0, 2e6, {1.0, 0.5, 2.0}, true},
    {"QISFVK", "PROT_A", 2, 90.0, 1e6, {1.0, 1.0, 1.0}, true},
    {"LGLIEVQAPILSR", "PROT_A", 2, 150.0, 3e6, {1.0, 4.0, 0.25}, true},
    {"NAPR", "PROT_B", 2, 40.0, 5e5, {1.0, 0.05, 0.05}, true},       // weak channels
    {"ITFGGPSDSTGSNQNGER", "PROT_B", 2, 120.0, 2e6, {1.0, 0.0, 0.0}, true}, // no detectable partner
    {"NNTASWFTALTQHGK", "PROT_B", 3, 200.0, 1e6, {0.0, 1.0, 1.0}, true}, // light channel missing
    {"LLPENNVLSPLPSQAMDDLMLSPDDIEQWFTEDPGPDEAPR", "PROT_C", 4, 240.0, 8e5, {1.0, 2.0, 3.0}, false},
  };
  if (options.peptides > 0)
  {
    // The random peptides replace the hand-made ones; each forms a protein of its own.
    std::mt19937 sequences(noise.random());
    study.peptides = randomPeptides(options.peptides, options.transfers, "PROT_R", sequences);
    proteins.clear();
    for (std::size_t i = 0; i < study.peptides.size(); ++i)
    {
      study.peptides[i].protein = "PROT_R" + std::to_string(i + 1);
      proteins.push_back({study.peptides[i].protein, "M" + study.peptides[i].sequence});
    }
  }

  std::ofstream truth(out_dir / "truth.tsv");
  truth.precision(10);
  truth << "run\tsequence\tcharge\tchannel\tmz\tapex_rt\tratio\tidentified\n";
  for (int run = 0; run < runs; ++run) writeRun(study, run, out_dir, noise, truth);
  writePeptideTable(study, runs, out_dir / "peptides.tsv");
  writeDatabase(proteins, study.peptides, out_dir / "proteins.fasta");
  return 0;
}
