// Writes synthetic SILAC runs for tests: MS1 isotope envelopes from the peptides' formulas with known channel
// ratios, Gaussian elution, a retention-time shift between runs, noise, weak channels and channels without
// signal, one MS2 scan per identified peptide and channel, identifications with PEP scores and decoys (idXML and
// mzIdentML 1.1),
// a FASTA database and a truth table. With FLOOR > 0 the spectra are cut at an intensity floor, as an
// Orbitrap's noise threshold does: peaks below it are missing, and intensities near it are noisier (up to 35 %),
// so weak envelopes show only some of their isotopes per spectrum.
//
// Usage: SilacRunGenerator OUT_DIR PLEX(2|3) [RUNS] [SEED] [FLOOR]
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

using namespace Zelvor;

namespace
{
  const char* const USAGE =
    "Usage: SilacRunGenerator OUT_DIR PLEX(2|3) [RUNS] [SEED] [FLOOR]\n"
    "Writes RUNS (default 2) synthetic SILAC runs (mzML), their identifications (idXML, mzIdentML), a FASTA\n"
    "database and a truth table into OUT_DIR; SEED (default 7) seeds the noise, FLOOR (default 0) cuts the\n"
    "spectra at an intensity floor.\n";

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
  };

  // Label of each channel for K and R.
  const std::vector<std::pair<std::string, std::string>> LABELS3 = {{"", ""}, {"Label:2H(4)", "Label:13C(6)"}, {"Label:13C(6)15N(2)", "Label:13C(6)15N(4)"}};
  const std::vector<std::pair<std::string, std::string>> LABELS2 = {{"", ""}, {"Label:13C(6)15N(2)", "Label:13C(6)15N(4)"}};

  AASequence labelled(const std::string& sequence, const std::pair<std::string, std::string>& label)
  {
    AASequence result = AASequence::fromString(sequence);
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
  const std::filesystem::path out_dir = argv[1];
  const int plex = std::atoi(argv[2]);
  const int runs = argc > 3 ? std::atoi(argv[3]) : 2;
  std::mt19937 random(argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : 7u);
  const double intensity_floor = argc > 5 ? std::atof(argv[5]) : 0.0;
  const auto& labels = plex == 3 ? LABELS3 : LABELS2;
  std::filesystem::create_directories(out_dir);

  const std::vector<std::pair<std::string, std::string>> proteins = {
    {"PROT_A", "MKTAYIAKQRQISFVKSHFSRQLEERLGLIEVQAPILSRVGDGTQDNLSGAEKAVQVK"},
    {"PROT_B", "MSDNGPQNQRNAPRITFGGPSDSTGSNQNGERSGARSKQRKNNTASWFTALTQHGK"},
    {"PROT_C", "MEEPQSDPSVEPPLSQETFSDLWKLLPENNVLSPLPSQAMDDLMLSPDDIEQWFTEDPGPDEAPR"},
  };
  std::vector<Peptide> peptides = {
    {"TAYIAK", "PROT_A", 2, 60.0, 2e6, {1.0, 0.5, 2.0}, true},
    {"QISFVK", "PROT_A", 2, 90.0, 1e6, {1.0, 1.0, 1.0}, true},
    {"LGLIEVQAPILSR", "PROT_A", 2, 150.0, 3e6, {1.0, 4.0, 0.25}, true},
    {"NAPR", "PROT_B", 2, 40.0, 5e5, {1.0, 0.05, 0.05}, true},       // weak channels
    {"ITFGGPSDSTGSNQNGER", "PROT_B", 2, 120.0, 2e6, {1.0, 0.0, 0.0}, true}, // no detectable partner
    {"NNTASWFTALTQHGK", "PROT_B", 3, 200.0, 1e6, {0.0, 1.0, 1.0}, true}, // light channel missing
    {"LLPENNVLSPLPSQAMDDLMLSPDDIEQWFTEDPGPDEAPR", "PROT_C", 4, 240.0, 8e5, {1.0, 2.0, 3.0}, false},
  };

  std::ofstream truth(out_dir / "truth.tsv");
  truth.precision(10);
  truth << "run\tsequence\tcharge\tchannel\tmz\tapex_rt\tratio\tidentified\n";
  std::normal_distribution<double> noise(0.0, 1.0);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);

  for (int run = 0; run < runs; ++run)
  {
    const std::string name = "run" + std::to_string(run + 1);
    const double rt_shift = 5.0 * run;
    MSExperiment experiment;
    PeptideIdentificationList identifications;
    int scan = 0;
    std::vector<std::tuple<double, std::size_t, std::size_t>> ms2_plan; // rt, peptide, channel
    for (std::size_t p = 0; p < peptides.size(); ++p)
    {
      for (std::size_t c = 0; c < labels.size(); ++c)
      {
        if (peptides[p].ratios[c] > 0 && peptides[p].identified) ms2_plan.emplace_back(peptides[p].apex_rt + rt_shift + 0.5 + c * 0.1, p, c);
      }
    }
    for (double rt = 0.0; rt < 300.0; rt += 1.0)
    {
      MSSpectrum ms1;
      ms1.setMSLevel(1);
      ms1.setRT(rt);
      ms1.setNativeID("controllerType=0 controllerNumber=1 scan=" + std::to_string(++scan));
      std::vector<Peak1D> peaks;
      for (const auto& peptide : peptides)
      {
        const double apex = peptide.apex_rt + rt_shift;
        const double elution = std::exp(-0.5 * std::pow((rt - apex) / 6.0, 2));
        if (elution < 1e-3) continue;
        for (std::size_t c = 0; c < labels.size(); ++c)
        {
          if (peptide.ratios[c] <= 0) continue;
          const AASequence sequence = labelled(peptide.sequence, labels[c]);
          const double mono = sequence.getMonoWeight();
          const auto pattern = AASequence::fromString(peptide.sequence).getFormula().getIsotopeDistribution(5);
          const double top = pattern.getContainer().front().getIntensity();
          for (std::size_t i = 0; i < pattern.getContainer().size(); ++i)
          {
            const double mz = (mono + i * NEUTRON + peptide.charge * PROTON) / peptide.charge;
            const double expected = peptide.light_intensity * peptide.ratios[c] * elution * pattern.getContainer()[i].getIntensity() / top;
            const double relative_noise = intensity_floor > 0.0 ? 0.05 + 0.3 * std::min(1.0, intensity_floor / expected) : 0.05;
            const double intensity = expected * (1.0 + relative_noise * noise(random));
            if (intensity > std::max(100.0, intensity_floor)) peaks.emplace_back(mz + 2e-6 * mz * noise(random), static_cast<float>(intensity));
          }
        }
      }
      for (int n = 0; n < 40; ++n) peaks.emplace_back(300.0 + 1200.0 * uniform(random), static_cast<float>(200.0 + 300.0 * uniform(random)));
      std::sort(peaks.begin(), peaks.end(), [](const Peak1D& a, const Peak1D& b) { return a.getMZ() < b.getMZ(); });
      for (const auto& peak : peaks) ms1.push_back(peak);
      experiment.addSpectrum(ms1);

      for (const auto& [ms2_rt, p, c] : ms2_plan)
      {
        if (ms2_rt < rt || ms2_rt >= rt + 1.0) continue;
        const Peptide& peptide = peptides[p];
        const AASequence sequence = labelled(peptide.sequence, labels[c]);
        const double mz = sequence.getMZ(peptide.charge);
        MSSpectrum ms2;
        ms2.setMSLevel(2);
        ms2.setRT(ms2_rt);
        ms2.setNativeID("controllerType=0 controllerNumber=1 scan=" + std::to_string(++scan));
        Precursor precursor;
        precursor.setMZ(mz);
        precursor.setCharge(peptide.charge);
        ms2.setPrecursors({precursor});
        ms2.push_back(Peak1D(200.0, 1000.0f));
        experiment.addSpectrum(ms2);

        PeptideIdentification id;
        id.setRT(ms2_rt);
        id.setMZ(mz);
        id.setScoreType("hyperscore");
        id.setHigherScoreBetter(true);
        id.setIdentifier("search_" + name);
        id.setSpectrumReference(ms2.getNativeID());
        PeptideHit hit(30.0 + 10.0 * uniform(random), 1, peptide.charge, sequence);
        hit.setMetaValue("Posterior Error Probability_score", 0.001 + 0.01 * uniform(random));
        PeptideEvidence evidence;
        evidence.setProteinAccession(peptide.protein);
        hit.addPeptideEvidence(evidence);
        hit.setTargetDecoyType("target");
        id.insertHit(hit);
        // A lower-ranked decoy hit for the same spectrum.
        PeptideHit decoy(5.0, 2, peptide.charge, labelled(reversedPeptide(peptide.sequence), labels[c]));
        decoy.setMetaValue("Posterior Error Probability_score", 0.9);
        PeptideEvidence decoy_evidence;
        decoy_evidence.setProteinAccession("DECOY_" + peptide.protein);
        decoy.addPeptideEvidence(decoy_evidence);
        decoy.setTargetDecoyType("decoy");
        id.insertHit(decoy);
        identifications.push_back(id);
        truth << name << "\t" << peptide.sequence << "\t" << peptide.charge << "\t" << c + 1 << "\t" << mz << "\t" << peptide.apex_rt + rt_shift << "\t"
              << peptide.ratios[c] << "\t" << (peptide.identified ? 1 : 0) << "\n";
      }
    }
    MzMLFile().store((out_dir / (name + ".mzML")).string(), experiment);

    ProteinIdentification search;
    search.setIdentifier("search_" + name);
    search.setSearchEngine("SyntheticSearch");
    search.setScoreType("hyperscore");
    auto& parameters = search.getSearchParameters();
    parameters.fixed_modifications = {"Carbamidomethyl (C)"};
    parameters.variable_modifications = {"Oxidation (M)"};
    for (const auto& label : labels)
    {
      if (!label.first.empty()) parameters.variable_modifications.push_back(label.first + " (K)");
      if (!label.second.empty()) parameters.variable_modifications.push_back(label.second + " (R)");
    }
    search.setPrimaryMSRunPath({name + ".mzML"});
    IdXMLFile().store((out_dir / (name + ".idXML")).string(), {search}, identifications);
    writeMzIdentML(out_dir / (name + ".mzid"), name + ".mzML", identifications, labels);
  }

  // Decoy proteins: the reversed peptides of each protein (C-terminal residue kept), so decoy hits map.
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
  FASTAFile::store((out_dir / "proteins.fasta").string(), entries);
  return 0;
}
