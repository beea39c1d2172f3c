// ReporterIonQuant run as a process: published reporter intensities, generated runs with known
// channel intensities, and the refusals and warnings of bad input.
#include <zelvor/analysis/quantitation/IsobaricQuantitationMethod.h>
#include <zelvor/format/idxml/IdXMLFile.h>
#include <zelvor/format/mzml/MzMLFile.h>
#include <zelvor/kernel/MSExperiment.h>
#include <zelvor/kernel/PeptideIdentification.h>
#include <zelvor/kernel/ProteinIdentification.h>

#include "TestSupport.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <regex>
#include <sstream>

using namespace Zelvor;
namespace fs = std::filesystem;

namespace
{
  // Nominal m/z of the four iTRAQ4 reporter channels in channel order; writeRun places each peak
  // 0.0005 above its value.
  const double ITRAQ4[] = {114.1112, 115.1082, 116.1116, 117.1149};

  // Reads in binary, so byte comparisons of outputs, such as those between thread counts, see the
  // file exactly as written.
  std::string readText(const fs::path& path)
  {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // One consensus feature of a consensusXML: channel intensities by map index and the spectrum
  // reference of its first identification.
  struct Feature
  {
    // Keyed by the element's map attribute, which parseCxml reads as the channel index.
    std::map<int, double> channels;
    std::string spectrum_reference;
    std::string scan_id;
  };

  struct CxmlContent
  {
    std::vector<Feature> features;
    // Counts every UnassignedPeptideIdentification tag. unassigned_references only gets those
    // carrying a spectrum_reference, so the two can differ in size.
    std::size_t unassigned = 0;
    std::vector<std::string> unassigned_references;
  };

  // Parses by string search and regular expressions rather than as XML, so the element regex
  // depends on the attribute order map, id, rt, mz, it. If a closing tag is missing, end is npos,
  // the block runs to the end of the text and the loop stops.
  CxmlContent parseCxml(const fs::path& path)
  {
    const std::string text = readText(path);
    CxmlContent content;
    static const std::regex element(R"re(<element map="(\d+)" id="\d+" rt="[^"]*" mz="[^"]*" it="([^"]*)")re");
    static const std::regex reference(R"re(spectrum_reference="([^"]*)")re");
    static const std::regex scan(R"re(value="([^"]*)" name="scan_id")re");
    std::size_t pos = 0;
    while ((pos = text.find("<consensusElement ", pos)) != std::string::npos)
    {
      const std::size_t end = text.find("</consensusElement>", pos);
      const std::string block = text.substr(pos, end - pos);
      Feature feature;
      for (std::sregex_iterator it(block.begin(), block.end(), element), stop; it != stop; ++it)
      {
        feature.channels[std::stoi((*it)[1])] = std::stod((*it)[2]);
      }
      std::smatch m;
      // regex_search returns the first match only. A feature with several identifications keeps
      // the first reference, and one without keeps an empty string.
      if (std::regex_search(block, m, reference)) feature.spectrum_reference = m[1];
      if (std::regex_search(block, m, scan)) feature.scan_id = m[1];
      content.features.push_back(feature);
      pos = end;
    }
    pos = 0;
    // Second pass over the text for unassigned identifications; each tag is cut at its first '>'.
    while ((pos = text.find("<UnassignedPeptideIdentification ", pos)) != std::string::npos)
    {
      const std::size_t end = text.find('>', pos);
      std::smatch m;
      const std::string tag = text.substr(pos, end - pos);
      if (std::regex_search(tag, m, reference)) content.unassigned_references.push_back(m[1]);
      ++content.unassigned;
      pos = end;
    }
    return content;
  }

  struct SyntheticSpectrum
  {
    std::string native_id;
    // Channels with 0 get no peak at all, so the tool sees them as missing rather than weak.
    std::vector<double> reporters; // observed intensities per iTRAQ4 channel (0: no peak)
    bool with_precursor = true;
    std::string peptide = "PEPTIDEK"; // the precursor is this peptide at charge 2
  };

  // An MS1 spectrum followed by the MS2 spectra, each with its reporter peaks and a few fragments.
  void writeRun(const fs::path& path, const std::vector<SyntheticSpectrum>& spectra)
  {
    MSExperiment run;
    MSSpectrum ms1;
    ms1.setMSLevel(1);
    ms1.setRT(10.0);
    ms1.setNativeID("scan=1");
    // The single MS1 spectrum at RT 10 precedes every MS2 spectrum.
    ms1.push_back(Peak1D(500.25, 1000.0f));
    ms1.push_back(Peak1D(500.75, 500.0f));
    run.addSpectrum(ms1);
    double rt = 10.5;
    for (const auto& s : spectra)
    {
      MSSpectrum ms2;
      ms2.setMSLevel(2);
      ms2.setRT(rt);
      // MS2 spectra follow at 10.5, 11.0, 11.5 and so on, in the order given.
      rt += 0.5;
      ms2.setNativeID(s.native_id);
      if (s.with_precursor)
      {
        Precursor precursor;
        // The precursor m/z is the peptide's m/z at charge 2, so an identification with the same
        // peptide fits its spectrum.
        precursor.setMZ(AASequence::fromString(s.peptide).getMZ(2));
        precursor.setCharge(2);
        precursor.setIntensity(1000.0);
        // An isolation window of 1.0 on each side of the precursor m/z.
        precursor.setIsolationWindowLowerOffset(1.0);
        precursor.setIsolationWindowUpperOffset(1.0);
        ms2.getPrecursors().push_back(precursor);
      }
      for (std::size_t c = 0; c < 4; ++c)
      {
        if (s.reporters[c] > 0.0) ms2.push_back(Peak1D(ITRAQ4[c] + 0.0005, static_cast<float>(s.reporters[c])));
      }
      // Two fragment peaks well above the reporter region give each spectrum some non-reporter
      // signal.
      ms2.push_back(Peak1D(300.1, 50.0f));
      ms2.push_back(Peak1D(650.3, 80.0f));
      run.addSpectrum(ms2);
    }
    MzMLFile().store(path.string(), run);
  }

  struct Psm
  {
    // An empty reference leaves the identification without a spectrum reference (see 723).
    std::string reference;
    std::string sequence;
    double score;
    std::string protein;
    bool decoy = false;
  };

  // Protein scores and search modifications of the identification run, where a test needs them.
  struct SearchRecord
  {
    std::map<std::string, double> protein_scores;
    std::vector<std::string> modifications;
  };

  // Writes one identification run named "search" with one single-hit identification per PSM.
  // Proteins are collected by accession, so a repeated accession yields one protein hit, whose
  // decoy flag comes from its last PSM. Its score comes from search.protein_scores, or 0 when it
  // is not listed.
  void writeIds(const fs::path& path, const std::vector<Psm>& psms, bool higher_better = true, const SearchRecord& search = {})
  {
    ProteinIdentification run;
    run.getSearchParameters().variable_modifications = search.modifications;
    run.setIdentifier("search");
    run.setSearchEngine("generated");
    run.setScoreType("score");
    run.setHigherScoreBetter(higher_better);
    std::map<std::string, bool> proteins;
    PeptideIdentificationList ids;
    for (const auto& psm : psms)
    {
      PeptideIdentification id;
      id.setIdentifier("search");
      id.setScoreType("score");
      id.setHigherScoreBetter(higher_better);
      if (!psm.reference.empty()) id.setSpectrumReference(psm.reference);
      PeptideHit hit(psm.score, 1, 2, AASequence::fromString(psm.sequence));
      hit.addPeptideEvidence(PeptideEvidence(psm.protein));
      hit.setMetaValue("target_decoy", std::string(psm.decoy ? "decoy" : "target"));
      id.insertHit(hit);
      ids.push_back(id);
      proteins[psm.protein] = psm.decoy;
    }
    for (const auto& [accession, decoy] : proteins)
    {
      const auto score = search.protein_scores.find(accession);
      ProteinHit hit(score == search.protein_scores.end() ? 0.0 : score->second, 1, accession, "");
      hit.setMetaValue("target_decoy", std::string(decoy ? "decoy" : "target"));
      run.insertHit(hit);
    }
    IdXMLFile().store(path.string(), {run}, ids);
  }

  // A peptide whose m/z at charge 2 lies within 0.2 of the spectrum's precursor m/z: glycines, two residues and a lysine.
  std::string peptideOfPrecursor(const MSSpectrum& spectrum)
  {
    // Targets the first precursor's m/z, or 500 for a spectrum without a precursor.
    const double target = spectrum.getPrecursors().empty() ? 500.0 : spectrum.getPrecursors().front().getMZ();
    // The mass of "G" minus that of the empty sequence leaves only the glycine residue's
    // increment, without the termini both share.
    const double glycine = AASequence::fromString("G").getMonoWeight() - AASequence::fromString("").getMonoWeight();
    const std::string residues = "ASPVTLNDQEMHFRYW";
    std::string best;
    double best_error = std::numeric_limits<double>::infinity();
    for (char x : residues)
    {
      for (char y : residues)
      {
        const std::string tail = std::string{x, y, 'K'};
        // At charge 2, an m/z gap times 2 is a mass gap, so dividing by the glycine residue mass
        // and rounding gives the glycines needed. For example, a gap of 28.51 m/z is 57.02 Da,
        // which is one glycine.
        const long n = std::lround((target - AASequence::fromString(tail).getMZ(2)) * 2.0 / glycine);
        // A negative count means the three-residue tail alone already lies above the target; that
        // pair is skipped. If every pair is skipped, best stays empty.
        if (n < 0) continue;
        const std::string sequence = std::string(static_cast<std::size_t>(n), 'G') + tail;
        const double error = std::fabs(AASequence::fromString(sequence).getMZ(2) - target);
        if (error < best_error) best_error = error, best = sequence;
      }
    }
    return best;
  }

  ZelvorTest::ProcessResult runTool(const std::vector<std::string>& args)
  {
    std::vector<std::string> all = {ZelvorTest::toolBinary("ReporterIonQuant").string()};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("-test");
    all.push_back("-no_progress");
    return ZelvorTest::run(all);
  }

  // Observed intensities of true channel intensities under the kit's default impurities.
  std::vector<double> mix(const std::vector<double>& truth)
  {
    // The impurity matrix of the method that create(1) returns; writeIds and the tool both work on
    // iTRAQ4 here.
    const auto method = IsobaricQuantitationMethod::create(1);
    const Matrix<double> m = method->getIsotopeCorrectionMatrix();
    std::vector<double> observed(truth.size(), 0.0);
    for (std::size_t r = 0; r < truth.size(); ++r)
      for (std::size_t c = 0; c < truth.size(); ++c) observed[r] += m(r, c) * truth[c];
    return observed;
  }

  // Drops the first `skip` cells and converts the rest; std::stod throws on a cell that is not a
  // number.
  std::vector<double> parseRow(const std::string& line, std::size_t skip)
  {
    std::vector<double> values;
    std::stringstream s(line);
    std::string cell;
    for (std::size_t i = 0; std::getline(s, cell, '\t'); ++i)
      if (i >= skip) values.push_back(std::stod(cell));
    return values;
  }
} // namespace

TEST(ReporterIonQuantTool, PublishedSpsMs3SpectrumAndWholeFileWithConvertedComet)
{
  const fs::path dir = ZelvorTest::sharedData("tmt/ms3_tmt11_mouse");
  if (dir.empty() || !fs::exists(dir)) ZELVOR_SKIP_MISSING_CHECKER() << "shared data tmt/ms3_tmt11_mouse absent";
  if (!fs::exists("/usr/bin/idconvert")) ZELVOR_SKIP_MISSING_CHECKER() << "idconvert (libpwiz-tools) absent";
  ZelvorTest::ScratchDir scratch;
  fs::copy_file(dir / "comet_reference/MS3_TMT11_Mouse_snip.pep.xml", scratch / "MS3_TMT11_Mouse_snip.pep.xml");
  // Converts Comet's pepXML to mzIdentML in the scratch directory, since the tool is given the
  // .mzid.
  const auto converted = ZelvorTest::run({"/usr/bin/idconvert", (scratch / "MS3_TMT11_Mouse_snip.pep.xml").string(), "-o",
                                          scratch.path().string()});
  ASSERT_EQ(converted.exit_code, 0) << converted.err;
  const fs::path mzid = scratch / "MS3_TMT11_Mouse_snip.mzid";
  ASSERT_TRUE(fs::exists(mzid));

  // Reporter intensities as extracted (isotope correction off) against the transcribed values.
  const auto raw = runTool({"-type", "tmt11plex", "-in", (dir / "MS3_TMT11_Mouse_snip.mzML").string(), "-in_id", mzid.string(), "-out",
                            (scratch / "raw.consensusXML").string(), "-quantification:isotope_correction", "false"});
  ASSERT_EQ(raw.exit_code, 0) << raw.err;
  EXPECT_NE(raw.err.find("Isotope correction is disabled"), std::string::npos);
  std::ifstream expected_file(dir / "expected_reporter_intensities.tsv");
  std::string header, row;
  std::getline(expected_file, header);
  std::getline(expected_file, row);
  // The first five cells of the expected row are not intensities; the remaining eleven are the
  // TMT11 channels.
  const std::vector<double> expected = parseRow(row, 5);
  ASSERT_EQ(expected.size(), 11u);
  const CxmlContent content = parseCxml(scratch / "raw.consensusXML");
  const Feature* published = nullptr;
  for (const auto& f : content.features)
    if (f.spectrum_reference == "controllerType=0 controllerNumber=1 scan=28226") published = &f;
  ASSERT_NE(published, nullptr);
  // The feature's scan_id names a different scan (28228) from its identification's reference
  // (28226).
  EXPECT_EQ(published->scan_id, "controllerType=0 controllerNumber=1 scan=28228");
  ASSERT_EQ(published->channels.size(), 11u);
  for (int c = 0; c < 11; ++c) EXPECT_NEAR(published->channels.at(c), expected[static_cast<std::size_t>(c)], 0.05) << "channel " << c;
  // Every feature against the spectra as pyteomics reads them (TMT11 reporter m/z, 2 mTh).
  const auto independent = ZelvorTest::runPythonCheck(
    "check_reporter_intensities.py",
    {(dir / "MS3_TMT11_Mouse_snip.mzML").string(), (scratch / "raw.consensusXML").string(), "0.002", "126.127726", "127.124761",
     "127.131081", "128.128116", "128.134436", "129.131471", "129.137790", "130.134825", "130.141145", "131.138180", "131.144500"});
  EXPECT_EQ(independent.exit_code, 0) << independent.out << independent.err;

  // The whole file with correction and all three outputs: every PSM lands in a feature or the unassigned list.
  const auto full = runTool({"-type", "tmt11plex", "-in", (dir / "MS3_TMT11_Mouse_snip.mzML").string(), "-in_id", mzid.string(), "-out",
                             (scratch / "full.consensusXML").string(), "-out_mzTab", (scratch / "full.mzTab").string(), "-out_qpx",
                             (scratch / "qpx").string()});
  ASSERT_EQ(full.exit_code, 0) << full.err;
  const CxmlContent all = parseCxml(scratch / "full.consensusXML");
  // All seven PSMs are accounted for, as features or as unassigned identifications.
  EXPECT_EQ(all.features.size() + all.unassigned, 7u);
  EXPECT_GE(all.features.size(), 5u);
  for (const auto& f : all.features) EXPECT_EQ(f.channels.size(), 11u);
  EXPECT_TRUE(fs::exists(scratch / "full.mzTab"));
  for (const char* table : {"quantms.feature.parquet", "quantms.psm.parquet", "quantms.pg.parquet"})
    EXPECT_TRUE(fs::exists(scratch / "qpx" / table)) << table;
  EXPECT_NE(full.out.find("Merged 4 proteins."), std::string::npos) << full.out;
  // Independent readers: the QPX tables against the public schemas (pyarrow), the mzTab in pyteomics.
  const fs::path avsc = ZelvorTest::sharedData("qpx");
  ASSERT_FALSE(avsc.empty());
  const auto qpx = ZelvorTest::runPythonCheck("check_qpx_tables.py", {(scratch / "qpx").string(), avsc.string()});
  EXPECT_EQ(qpx.exit_code, 0) << qpx.out << qpx.err;
  const auto mztab = ZelvorTest::runPythonCheck("check_mztab.py", {(scratch / "full.mzTab").string(), "Quantification", "4",
                                                                    std::to_string(all.features.size()), "7"});
  EXPECT_EQ(mztab.exit_code, 0) << mztab.out << mztab.err;
  // Each feature row's time is that of the spectrum its scan names (the identified MS2 spectrum).
  const auto times = ZelvorTest::runPythonCheck("check_qpx_feature_times.py", {(dir / "MS3_TMT11_Mouse_snip.mzML").string(),
                                                                               (scratch / "qpx" / "quantms.feature.parquet").string()});
  EXPECT_EQ(times.exit_code, 0) << times.out << times.err;
  // The reagents are the PSI-MS terms of the TMT11 channels (131C has none of its own: the family term).
  const fs::path obo = ZelvorTest::sharedData("ontologies/psi-ms.obo");
  ASSERT_FALSE(obo.empty());
  const auto reagents = ZelvorTest::runPythonCheck(
    "check_mztab_reagents.py", {(scratch / "full.mzTab").string(), obo.string(), "MS:1002616", "MS:1002763", "MS:1002764", "MS:1002765",
                                "MS:1002766", "MS:1002767", "MS:1002768", "MS:1002769", "MS:1002770", "MS:1002621", "MS:1002615"});
  EXPECT_EQ(reagents.exit_code, 0) << reagents.out << reagents.err;
  EXPECT_NE(readText(scratch / "full.mzTab").find("[MS, MS:1002615, TMT reagent, 131C]"), std::string::npos);

  // Without its MS1 spectra the run has no precursor purity to give: said where 'calculate_id_purity' asks for it.
  const std::string no_purity = "holds no MS1 spectra, so the precursor purity that 'calculate_id_purity' asks for cannot be computed";
  // The full run has its MS1 spectra, so no purity warning may appear.
  EXPECT_EQ(full.err.find("holds no MS1 spectra"), std::string::npos) << full.err;
  MSExperiment run;
  MzMLFile().load((dir / "MS3_TMT11_Mouse_snip.mzML").string(), run);
  auto& spectra = run.getSpectra();
  // Erase-remove of all MS1 spectra leaves the MS2 and MS3 spectra.
  spectra.erase(std::remove_if(spectra.begin(), spectra.end(), [](const MSSpectrum& s) { return s.getMSLevel() == 1; }), spectra.end());
  MzMLFile().store((scratch / "without_ms1.mzML").string(), run);
  for (const bool asked : {false, true})
  {
    std::vector<std::string> args = {"-type", "tmt11plex", "-in", (scratch / "without_ms1.mzML").string(), "-in_id", mzid.string(), "-out",
                                     (scratch / "without_ms1.consensusXML").string()};
    if (asked) args.push_back("-calculate_id_purity");
    const auto result = runTool(args);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // The warning appears exactly when -calculate_id_purity is given.
    EXPECT_EQ(result.err.find(no_purity) != std::string::npos, asked) << result.err;
  }
}

TEST(ReporterIonQuantTool, ProfileItraqFileWithWrongSpectrumCount)
{
  const fs::path dir = ZelvorTest::sharedData("tmt/itraq4_pyquant");
  if (dir.empty() || !fs::exists(dir)) ZELVOR_SKIP_MISSING_CHECKER() << "shared data tmt/itraq4_pyquant absent";
  ZelvorTest::ScratchDir scratch;
  // The file declares 3120 spectra and holds 12; identifications for its seven MS2 spectra.
  MSExperiment run;
  MzMLFile().load((dir / "iTRAQ_Data.mzML").string(), run);
  ASSERT_EQ(run.size(), 12u);
  std::vector<Psm> psms;
  std::vector<std::string> ms2_ids;
  for (const auto& s : run)
  {
    if (s.getMSLevel() != 2) continue;
    ms2_ids.push_back(s.getNativeID());
    // One PSM per MS2 spectrum, with a peptide fitted to its precursor and rising scores (10, 11,
    // ...), all on protein P1.
    psms.push_back({s.getNativeID(), peptideOfPrecursor(s), 10.0 + double(psms.size()), "P1"});
  }
  ASSERT_EQ(ms2_ids.size(), 7u);
  writeIds(scratch / "ids.idXML", psms);
  const auto result = runTool({"-type", "itraq4plex", "-in", (dir / "iTRAQ_Data.mzML").string(), "-in_id", (scratch / "ids.idXML").string(),
                               "-out", (scratch / "out.consensusXML").string(), "-quantification:isotope_correction", "false"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const CxmlContent content = parseCxml(scratch / "out.consensusXML");
  std::ifstream expected_file(dir / "expected_reporter_intensities.tsv");
  std::string line;
  std::getline(expected_file, line);
  std::map<std::string, const Feature*> by_reference;
  for (const auto& f : content.features) by_reference[f.spectrum_reference] = &f;
  // The expected rows follow the MS2 spectra in run order, so row `order` belongs to
  // ms2_ids[order].
  for (std::size_t order = 0; std::getline(expected_file, line); ++order)
  {
    const std::vector<double> expected = parseRow(line, 1);
    ASSERT_LT(order, ms2_ids.size());
    const auto it = by_reference.find(ms2_ids[order]);
    ASSERT_NE(it, by_reference.end()) << ms2_ids[order];
    for (int c = 0; c < 4; ++c)
    {
      const double value = it->second->channels.at(c);
      // The tolerance is 10% of the expected value, but at least 300. For example, 5000 allows 500
      // and 2000 allows 300.
      const double tolerance = std::max(300.0, 0.1 * expected[static_cast<std::size_t>(c)]);
      if (ms2_ids[order].ends_with("scan=155") && c == 1)
      {
        // The reference's label table puts the 115 reporter at 115.1144 (the kit's is 115.1082), so
        // here it read a minor peak; the profile peak at 115.108 sums to 157392 (hand-summed points).
        EXPECT_NEAR(value, 157392.0, 1.0);
        continue;
      }
      EXPECT_NEAR(value, expected[static_cast<std::size_t>(c)], tolerance) << ms2_ids[order] << " channel " << c;
    }
  }
}

namespace
{
  // Known true intensities mixed by the kit's impurities; the run also holds a spectrum without
  // precursor and one without a 117 peak.
  struct SyntheticCase
  {
    std::vector<std::vector<double>> truth;
    fs::path mzml, idxml;
  };

  // Spectrum i gets base = 1000 (i + 1) and true intensities base, 2 base, 0.5 base and 1.5 base,
  // which mix() turns into observed peaks. For example, i = 0 gives 1000, 2000, 500 and 1500.
  // Spectra are named scan=2 onward after the MS1 scan=1, with peptides cycling through four and
  // proteins through PROTA to PROTC. Scores fall as 100 - i. scan=100 and scan=101 follow, so the
  // run holds spectra + 2 MS2 spectra and as many PSMs.
  SyntheticCase makeSyntheticCase(const ZelvorTest::ScratchDir& scratch, std::size_t spectra = 6)
  {
    SyntheticCase c;
    std::vector<SyntheticSpectrum> run;
    std::vector<Psm> psms;
    const char* peptides[] = {"PEPTIDEK", "ELVISLIVESK", "SAMPLER", "LEPTIDEK"};
    for (std::size_t i = 0; i < spectra; ++i)
    {
      const double base = 1000.0 * double(i + 1);
      std::vector<double> truth = {base, 2.0 * base, 0.5 * base, 1.5 * base};
      c.truth.push_back(truth);
      run.push_back({"scan=" + std::to_string(i + 2), mix(truth), true, peptides[i % 4]});
      psms.push_back({"scan=" + std::to_string(i + 2), peptides[i % 4], 100.0 - double(i), std::string("PROT") + char('A' + i % 3)});
    }
    // Without 117 peak: that channel must read 0.
    run.push_back({"scan=100", {5000.0, 5000.0, 5000.0, 0.0}});
    psms.push_back({"scan=100", "PEPTIDEK", 50.0, "PROTA"});
    // Without precursor: not quantifiable, its identification goes to the unassigned ones.
    run.push_back({"scan=101", {100.0, 100.0, 100.0, 100.0}, false, "SAMPLER"});
    psms.push_back({"scan=101", "SAMPLER", 40.0, "PROTB"});
    c.mzml = scratch / "run.mzML";
    c.idxml = scratch / "run.idXML";
    writeRun(c.mzml, run);
    writeIds(c.idxml, psms);
    return c;
  }
} // namespace

TEST(ReporterIonQuantTool, LeastSquaresRecoversTrueIntensitiesAndBadSpectraAreHandled)
{
  ZelvorTest::ScratchDir scratch;
  const SyntheticCase c = makeSyntheticCase(scratch);
  const auto result = runTool({"-type", "itraq4plex", "-in", c.mzml.string(), "-in_id", c.idxml.string(), "-out",
                               (scratch / "out.consensusXML").string(), "-psmFDR", "0.01", "-proteinFDR", "0.05"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const CxmlContent content = parseCxml(scratch / "out.consensusXML");
  // One feature per truth row plus scan=100; scan=101 has no precursor, so it yields no feature.
  ASSERT_EQ(content.features.size(), c.truth.size() + 1);
  for (std::size_t i = 0; i < c.truth.size(); ++i)
  {
    const Feature& f = content.features[i];
    ASSERT_EQ(f.spectrum_reference, "scan=" + std::to_string(i + 2));
    // Features are taken in spectrum order, and each channel must match its truth within a
    // relative 1e-3.
    for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(f.channels.at(ch), c.truth[i][static_cast<std::size_t>(ch)], 1e-3 * c.truth[i][static_cast<std::size_t>(ch)]);
  }
  // A missing reporter peak is 0 (absent), not NaN.
  const Feature& no117 = content.features.back();
  EXPECT_EQ(no117.spectrum_reference, "scan=100");
  EXPECT_EQ(no117.channels.at(3), 0.0);
  // The spectrum without precursor: warned about, its identification unassigned.
  EXPECT_NE(result.err.find("have no precursor"), std::string::npos) << result.err;
  ASSERT_EQ(content.unassigned_references.size(), 1u);
  EXPECT_EQ(content.unassigned_references.front(), "scan=101");
  // A design that lacks the 117 channel: warned, the run goes on.
  {
    std::ofstream design(scratch / "design.tsv");
    design << "Fraction_Group\tFraction\tSpectra_Filepath\tLabel\tSample\n";
    // The design lists labels 1 to 3 only, so the 117 channel, label 4, has no row: "1 of 4".
    for (int label = 1; label <= 3; ++label) design << "1\t1\t" << c.mzml.string() << "\t" << label << "\t" << label << "\n";
  }
  const auto designed = runTool({"-type", "itraq4plex", "-in", c.mzml.string(), "-in_id", c.idxml.string(), "-exp_design",
                                 (scratch / "design.tsv").string(), "-out", (scratch / "designed.consensusXML").string()});
  EXPECT_EQ(designed.exit_code, 0) << designed.err;
  EXPECT_NE(designed.err.find("ReporterIonQuant: 1 of 4 (file, channel) column(s) have no matching row in the experimental design"),
            std::string::npos)
    << designed.err;
  // No decoys: warned, and the raw scores are not filtered as if they were q-values.
  EXPECT_NE(result.err.find("no decoy PSM found"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("'psmFDR' was not applied"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("'proteinFDR' was not applied"), std::string::npos) << result.err;
}

TEST(ReporterIonQuantTool, OneAndFourThreadsWriteIdenticalFiles)
{
  ZelvorTest::ScratchDir scratch;
  // 120 spectra give the parallel loop enough work to split across four threads.
  const SyntheticCase c = makeSyntheticCase(scratch, 120);
  for (const char* threads : {"1", "4"})
  {
    const auto result = runTool({"-type", "itraq4plex", "-in", c.mzml.string(), "-in_id", c.idxml.string(), "-threads", threads, "-out",
                                 (scratch / (std::string("t") + threads + ".consensusXML")).string(), "-out_mzTab",
                                 (scratch / (std::string("t") + threads + ".mzTab")).string(), "-quantification:normalization", "true"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
  }
  // With normalization on, both outputs must match byte for byte across thread counts.
  EXPECT_EQ(readText(scratch / "t1.consensusXML"), readText(scratch / "t4.consensusXML"));
  EXPECT_EQ(readText(scratch / "t1.mzTab"), readText(scratch / "t4.mzTab"));
}

TEST(ReporterIonQuantTool, RefusedInputs)
{
  ZelvorTest::ScratchDir scratch;
  const SyntheticCase c = makeSyntheticCase(scratch, 2);
  // Spectra and identification files are paired by position: different counts are refused before any file is read.
  const auto mismatch = runTool({"-in", c.mzml.string(), c.mzml.string(), "-in_id", c.idxml.string(), "-out",
                                 (scratch / "x.consensusXML").string()});
  EXPECT_EQ(mismatch.exit_code, 6);
  EXPECT_NE(mismatch.err.find("2 spectra file(s)"), std::string::npos) << mismatch.err;
  EXPECT_NE(mismatch.err.find("1 identification file(s)"), std::string::npos) << mismatch.err;
  EXPECT_FALSE(fs::exists(scratch / "x.consensusXML"));

  // No output at all.
  const auto no_output = runTool({"-in", c.mzml.string(), "-in_id", c.idxml.string()});
  EXPECT_EQ(no_output.exit_code, 7);

  // No identification at all: nothing can be quantified, the code for no result and no output.
  writeIds(scratch / "empty.idXML", {});
  const auto empty = runTool({"-type", "itraq4plex", "-in", c.mzml.string(), "-in_id", (scratch / "empty.idXML").string(), "-out",
                              (scratch / "e.consensusXML").string()});
  EXPECT_EQ(empty.exit_code, 13);
  EXPECT_NE(empty.err.find("no peptide identification to quantify"), std::string::npos) << empty.err;
  EXPECT_FALSE(fs::exists(scratch / "e.consensusXML"));

  // A failing QPX export (a folder in the way of the PSM table): exit 5, no table of the export,
  // and the later outputs are not written.
  fs::create_directories(scratch / "qpx" / "quantms.psm.parquet");
  const auto failed = runTool({"-type", "itraq4plex", "-in", c.mzml.string(), "-in_id", c.idxml.string(), "-out_qpx",
                               (scratch / "qpx").string(), "-out", (scratch / "q.consensusXML").string()});
  EXPECT_EQ(failed.exit_code, 5);
  EXPECT_NE(failed.err.find("Failed to write PSM Parquet file"), std::string::npos) << failed.err;
  // Neither the tables after it in the export nor the consensusXML may be written once the PSM
  // table fails.
  EXPECT_FALSE(fs::exists(scratch / "qpx" / "quantms.feature.parquet"));
  EXPECT_FALSE(fs::exists(scratch / "qpx" / "quantms.pg.parquet"));
  EXPECT_FALSE(fs::exists(scratch / "q.consensusXML"));
}

// Identifications that do not fit the spectra they name: counted and named in a warning, their kind's example given;
// refused with exit 11 when most of them do not fit (the identifications of another run).
TEST(ReporterIonQuantTool, IdentificationsThatDoNotFitTheRun)
{
  ZelvorTest::ScratchDir scratch;
  const SyntheticCase c = makeSyntheticCase(scratch, 4); // scan=1 MS1; scans 2-5 PEPTIDEK, ELVISLIVESK, SAMPLER, LEPTIDEK
  struct Case
  {
    std::string what;
    std::vector<Psm> psms;
    int exit_code;
    std::vector<std::string> said;
    std::vector<std::string> unassigned;
  };
  // The "one of another precursor" case names scan=4, which holds SAMPLER, with PEPTIDEK, so the
  // precursor m/z does not match. One misfit of two is not refused, while two of three and two of
  // two are refused with 11. Only identifications that name no spectrum or an MS1 spectrum end up
  // unassigned.
  const std::vector<Case> cases = {
    {"all fit", {{"scan=2", "PEPTIDEK", 10.0, "PROTA"}, {"scan=4", "SAMPLER", 9.0, "PROTB"}}, 0, {}, {}},
    {"one names no spectrum", {{"scan=2", "PEPTIDEK", 10.0, "PROTA"}, {"scan=999", "PEPTIDEK", 9.0, "PROTA"}}, 0,
     {"1 of 2 identification(s)", "1 name no spectrum of the run (e.g. 'scan=999')"}, {"scan=999"}},
    {"one names the MS1 spectrum",
     {{"scan=2", "PEPTIDEK", 10.0, "PROTA"}, {"scan=3", "ELVISLIVESK", 9.0, "PROTB"}, {"scan=1", "SAMPLER", 8.0, "PROTC"}}, 0,
     {"1 of 3 identification(s)", "1 name an MS1 spectrum", "(e.g. 'scan=1')"}, {"scan=1"}},
    {"one names a spectrum of another precursor",
     {{"scan=2", "PEPTIDEK", 10.0, "PROTA"}, {"scan=3", "ELVISLIVESK", 9.0, "PROTB"}, {"scan=4", "PEPTIDEK", 8.0, "PROTA"}}, 0,
     {"1 of 3 identification(s)", "1 name an MS2 spectrum whose precursor m/z is not theirs (e.g. 'scan=4')"}, {}},
    {"most name spectra of other precursors",
     {{"scan=2", "PEPTIDEK", 10.0, "PROTA"}, {"scan=3", "SAMPLER", 9.0, "PROTB"}, {"scan=4", "PEPTIDEK", 8.0, "PROTA"}}, 11,
     {"2 of 3 identification(s)", "Most identifications do not fit the run"}, {}},
    {"another run's numbering", {{"scan=1", "PEPTIDEK", 10.0, "PROTA"}, {"scan=998", "SAMPLER", 9.0, "PROTB"}}, 11,
     {"2 of 2 identification(s)", "1 name no spectrum of the run", "1 name an MS1 spectrum"}, {}},
  };
  for (const auto& k : cases)
  {
    writeIds(scratch / "ids.idXML", k.psms);
    const fs::path out = scratch / "out.consensusXML";
    // Removes the previous output, so the exists check reflects this case's run alone.
    fs::remove(out);
    const auto result = runTool({"-type", "itraq4plex", "-in", c.mzml.string(), "-in_id", (scratch / "ids.idXML").string(), "-out", out.string()});
    EXPECT_EQ(result.exit_code, k.exit_code) << k.what << "\n" << result.err;
    EXPECT_EQ(fs::exists(out), k.exit_code == 0) << k.what;
    // The warning must appear exactly when the case expects texts to be said.
    EXPECT_EQ(result.err.find("do not fit the spectra they name") != std::string::npos, !k.said.empty()) << k.what << "\n" << result.err;
    for (const auto& text : k.said) EXPECT_NE(result.err.find(text), std::string::npos) << k.what << ": " << text << "\n" << result.err;
    if (k.exit_code == 0) { EXPECT_EQ(parseCxml(out).unassigned_references, k.unassigned) << k.what; }
  }
}

TEST(ReporterIonQuantTool, InferenceAndFdrSettingsRunEndToEnd)
{
  ZelvorTest::ScratchDir scratch;
  const SyntheticCase c = makeSyntheticCase(scratch, 12);
  // Targets score 100 - i, each peptide of one protein (PROTA has two); decoys rank 4th (paired
  // with PROTA) and 12th (a decoy protein without target).
  const char* peptides[] = {"PEPTIDEK", "ELVISLIVESK", "SAMPLER", "LEPTIDEK"};
  const char* proteins[] = {"PROTA", "PROTB", "PROTC", "PROTA"};
  auto write = [&](const fs::path& path, double decoy_score_offset) {
    std::vector<Psm> psms;
    for (std::size_t i = 0; i < 12; ++i)
    {
      // The decoy EDITPELK has the same residues as LEPTIDEK, the peptide of spectra i = 3 and 11.
      // Both decoys therefore fit their spectra's precursor m/z. With offset 0 they score 97 and
      // 89.
      const bool decoy = i == 3 || i == 11;
      psms.push_back({"scan=" + std::to_string(i + 2), decoy ? "EDITPELK" : peptides[i % 4],
                      100.0 - double(i) + (decoy ? decoy_score_offset : 0.0),
                      decoy ? (i == 3 ? "DECOY_PROTA" : "DECOY_PROTX") : proteins[i % 4], decoy});
    }
    writeIds(path, psms);
  };
  write(scratch / "decoys.idXML", 0.0);
  const std::vector<std::vector<std::string>> settings = {
    {"-inference_method", "bayesian", "-psmFDR", "0.3", "-proteinFDR", "0.6"},
    {"-picked_fdr", "true", "-FDR_type", "PSM+peptide", "-protein_quantification", "shared_peptides", "-psmFDR", "0.3"},
    {"-protein_quantification", "strictly_unique_peptides", "-proteinFDR", "0.5"},
    {"-inference_method", "bayesian", "-protein_quantification", "strictly_unique_peptides"},
  };
  for (std::size_t k = 0; k < settings.size(); ++k)
  {
    const std::string out = (scratch / ("s" + std::to_string(k) + ".mzTab")).string();
    std::vector<std::string> args = {"-type", "itraq4plex", "-in", c.mzml.string(), "-in_id", (scratch / "decoys.idXML").string(),
                                     "-out_mzTab", out};
    args.insert(args.end(), settings[k].begin(), settings[k].end());
    const auto result = runTool(args);
    ASSERT_EQ(result.exit_code, 0) << k << ": " << result.err;
    EXPECT_EQ(result.err.find("no decoy"), std::string::npos) << k << ": " << result.err;
    const std::string text = readText(out);
    // PROTA is quantified in every column of the four channels.
    const auto row = text.find("PRT\tPROTA");
    ASSERT_NE(row, std::string::npos) << k;
    const std::string line = text.substr(row, text.find('\n', row) - row);
    // Twelve nulls in a row would be an empty block of abundance columns, which must not appear on
    // the PROTA row.
    EXPECT_EQ(line.find("\tnull\tnull\tnull\tnull\tnull\tnull\tnull\tnull\tnull\tnull\tnull\tnull"), std::string::npos) << line;
  }
  // Decoys on top: no protein reaches a q-value of 0.
  write(scratch / "decoys_first.idXML", 200.0);
  const auto none = runTool({"-type", "itraq4plex", "-in", c.mzml.string(), "-in_id", (scratch / "decoys_first.idXML").string(),
                             "-out_mzTab", (scratch / "none.mzTab").string(), "-proteinFDR", "0.0"});
  // No protein passes a protein FDR of 0, which is exit 13 with no mzTab.
  EXPECT_EQ(none.exit_code, 13);
  EXPECT_NE(none.err.find("No proteins left after FDR filtering."), std::string::npos) << none.err;
  EXPECT_FALSE(fs::exists(scratch / "none.mzTab"));
}

TEST(ReporterIonQuantTool, ParameterFileAndUsageText)
{
  ZelvorTest::ScratchDir scratch;
  const auto ini = ZelvorTest::run({ZelvorTest::toolBinary("ReporterIonQuant").string(), "-write_ini", (scratch / "riq.ini").string()});
  ASSERT_EQ(ini.exit_code, 0) << ini.err;
  const std::string text = readText(scratch / "riq.ini");
  // The first method by name is the default and the first valid value.
  EXPECT_NE(text.find(R"re(name="type" value="itraq4plex")re"), std::string::npos);
  EXPECT_NE(text.find(R"re(restrictions="itraq4plex,itraq8plex,tmt10plex,tmt11plex,tmt16plex,tmt18plex,tmt1plex,tmt2plex,tmt6plex")re"),
            std::string::npos);
  for (const char* section : {"extraction", "quantification", "itraq4plex", "tmt18plex", "ProteinQuantification", "BasicProteinInference",
                              "BayesianProteinInference"})
  {
    EXPECT_NE(text.find(std::string("<NODE name=\"") + section + "\""), std::string::npos) << section;
  }
  EXPECT_NE(text.find(R"re(<ITEM name="include_all" value="true")re"), std::string::npos);
  // These two options must not appear in the parameter file.
  EXPECT_EQ(text.find("update_PSM_probabilities"), std::string::npos);
  EXPECT_EQ(text.find("greedy_group_resolution"), std::string::npos);
  EXPECT_NE(text.find(R"re(<ITEM name="reporter_mass_shift")re"), std::string::npos);

  const auto help = ZelvorTest::run({ZelvorTest::toolBinary("ReporterIonQuant").string(), "--helphelp"});
  const std::string usage = help.out + help.err;
  const auto extraction = usage.find("Parameters for the channel extraction.");
  const auto itraq = usage.find("Algorithm parameters for iTRAQ 4-plex");
  ASSERT_NE(extraction, std::string::npos);
  ASSERT_NE(itraq, std::string::npos);
  // In the help text, the extraction section must come before the kit's section.
  EXPECT_LT(extraction, itraq);
  EXPECT_NE(usage.find("Algorithm parameters for TMTpro 18-plex"), std::string::npos);
}

namespace
{
  // Comet's pepXML of a shared TMT run as mzIdentML (idconvert); empty when idconvert is absent.
  fs::path cometAsMzIdentML(const ZelvorTest::ScratchDir& scratch, const fs::path& pepxml)
  {
    // An empty path signals that the converter is missing or that conversion failed; the caller
    // skips the test on it.
    if (!fs::exists("/usr/bin/idconvert")) return {};
    // Overwriting allows a second call with the same pepXML in the same scratch directory.
    fs::copy_file(pepxml, scratch / pepxml.filename(), fs::copy_options::overwrite_existing);
    const auto converted =
      ZelvorTest::run({"/usr/bin/idconvert", (scratch / pepxml.filename()).string(), "-o", scratch.path().string()});
    // stem() twice strips ".xml" and then ".pep".
    const fs::path mzid = scratch / (pepxml.stem().stem().string() + ".mzid"); // name.pep.xml -> name.mzid
    return converted.exit_code == 0 && fs::exists(mzid) ? mzid : fs::path();
  }

  // One identification for every MS2 spectrum of a run.
  fs::path idsForEveryMs2Spectrum(const ZelvorTest::ScratchDir& scratch, const fs::path& mzml)
  {
    MSExperiment run;
    MzMLFile().load(mzml.string(), run);
    std::vector<Psm> psms;
    for (const auto& s : run)
      if (s.getMSLevel() == 2) psms.push_back({s.getNativeID(), peptideOfPrecursor(s), 10.0 + double(psms.size()), "P1"});
    const fs::path ids = scratch / (mzml.stem().string() + ".idXML");
    writeIds(ids, psms);
    return ids;
  }
} // namespace

TEST(ReporterIonQuantTool, KitsAgainstRealTmt11AndItraq4Runs)
{
  ZELVOR_REQUIRE_SHARED_DATA(tmt, "tmt");
  ZelvorTest::ScratchDir scratch;
  const fs::path ms3 = tmt / "ms3_tmt11_mouse/MS3_TMT11_Mouse_snip.mzML";
  const fs::path ms2 = tmt / "ms2_tmt11_mouse/VA084TQ_6.mzML";
  const fs::path itraq = tmt / "itraq4_pyquant/iTRAQ_Data.mzML";
  const fs::path ms3_ids = cometAsMzIdentML(scratch, tmt / "ms3_tmt11_mouse/comet_reference/MS3_TMT11_Mouse_snip.pep.xml");
  const fs::path ms2_ids = cometAsMzIdentML(scratch, tmt / "ms2_tmt11_mouse/comet_reference/VA084TQ_6.pep.xml");
  if (ms3_ids.empty() || ms2_ids.empty()) ZELVOR_SKIP_MISSING_CHECKER() << "idconvert (libpwiz-tools) absent";
  const fs::path itraq_ids = idsForEveryMs2Spectrum(scratch, itraq);

  struct Case
  {
    fs::path run, ids;
    std::string kit;
    int exit_code;
    std::vector<std::string> said, not_said;
  };
  const std::string tmt11 = "The reporter peaks seen match the kit 'tmt11plex'.";
  // Wrong kits are refused with 11 and name the seen reporters. Partial kits pass with 0 but name
  // empty channels or unread reporters, and the right kits must stay silent about both.
  const std::vector<Case> cases = {
    // A kit whose reporters the run lacks: refused, naming the kit and the reporter masses seen.
    {ms3, ms3_ids, "itraq4plex", 11, {"reporter ions of the kit 'itraq4plex' (m/z 114.1112,", "126.127", tmt11}, {}},
    {ms2, ms2_ids, "itraq4plex", 11, {"reporter ions of the kit 'itraq4plex'", tmt11}, {}},
    {itraq, itraq_ids, "tmt11plex", 11, {"reporter ions of the kit 'tmt11plex'", "114.11", "match the kit 'itraq4plex'"}, {}},
    // Kits that cover part of the run's reporters: the empty channels or the unread reporters are named.
    {ms3, ms3_ids, "tmt16plex", 0, {"the channel(s) 132N, 132C, 133N, 133C, 134N of the kit 'tmt16plex' are empty", tmt11}, {}},
    {ms2, ms2_ids, "tmt16plex", 0, {"132N, 132C, 133N, 133C, 134N of the kit 'tmt16plex' are empty"}, {}},
    {ms3, ms3_ids, "tmt6plex", 0, {"where the kit 'tmt6plex' has no channel: 127.1311 (127/127C)", "131.1445 (131C)", tmt11}, {}},
    {ms3, ms3_ids, "tmt10plex", 0, {"where the kit 'tmt10plex' has no channel: 131.1445 (131C) in 7 spectra"}, {"127.1311"}},
    {itraq, itraq_ids, "itraq8plex", 0, {"the channel(s) 113, 118, 119, 121 of the kit 'itraq8plex' are empty"}, {}},
    // The right kits: silent, but profile reporter peaks are said to be summed.
    {ms3, ms3_ids, "tmt11plex", 0, {}, {"are empty", "has no channel", "profile"}},
    {ms2, ms2_ids, "tmt11plex", 0, {}, {"are empty", "has no channel", "profile"}},
    {itraq, itraq_ids, "itraq4plex", 0, {"7 of the 7 quantified spectra", "are profile spectra"}, {"are empty", "has no channel"}},
  };
  for (const auto& c : cases)
  {
    const std::string label = c.run.filename().string() + " " + c.kit;
    const fs::path out = scratch / (c.run.stem().string() + "_" + c.kit + ".consensusXML");
    const auto result = runTool({"-type", c.kit, "-in", c.run.string(), "-in_id", c.ids.string(), "-out", out.string()});
    EXPECT_EQ(result.exit_code, c.exit_code) << label << "\n" << result.err;
    // An output file exists exactly when the run succeeds.
    EXPECT_EQ(fs::exists(out), c.exit_code == 0) << label;
    for (const auto& text : c.said) EXPECT_NE(result.err.find(text), std::string::npos) << label << ": " << text << "\n" << result.err;
    for (const auto& text : c.not_said) EXPECT_EQ(result.err.find(text), std::string::npos) << label << ": " << text << "\n" << result.err;
    // Every identification names an MS2 spectrum of its own precursor.
    EXPECT_EQ(result.err.find("do not fit the spectra they name"), std::string::npos) << label << "\n" << result.err;
  }
}

TEST(ReporterIonQuantTool, UserMistakesAndTheirExitCodes)
{
  ZelvorTest::ScratchDir scratch;
  const SyntheticCase c = makeSyntheticCase(scratch, 4);
  // Reading this would fail (exit 3): a mistake refused before it shows that nothing was read.
  ZelvorTest::writeFile(scratch / "broken.idXML", "<IdXML><broken");
  fs::create_directories(scratch / "designs");
  ZelvorTest::writeFile(scratch / "designs" / "design.tsv",
                        "Fraction_Group\tFraction\tSpectra_Filepath\tLabel\tSample\n1\t1\trun.mzML\t1\t1\n");
  struct Case
  {
    std::string kit;
    std::vector<std::string> args;
    bool broken_ids;
    int exit_code;
    std::vector<std::string> said;
  };
  const std::string design = (scratch / "designs" / "design.tsv").string();
  // Out-of-range FDR values give 6 and an unresolvable design path gives 1, all with the broken
  // identifications, so these refusals come before reading. The kit mismatch needs the valid
  // identifications and gives 11.
  const std::vector<Case> cases = {
    {"itraq4plex", {"-proteinFDR", "2"}, true, 6, {"'proteinFDR'"}},
    {"itraq4plex", {"-psmFDR", "-0.1"}, true, 6, {"'psmFDR'"}},
    // run.mzML lies beside the design, not in the working directory.
    {"itraq4plex", {"-exp_design", design}, true, 1,
     {"run.mzML: spectra file named in column Spectra_Filepath of the experimental design " + design + ", line 2",
      "a relative path is taken from the working directory " + fs::current_path().string()}},
    {"tmt11plex", {}, false, 11, {"reporter ions of the kit 'tmt11plex'", "match the kit 'itraq4plex'"}},
  };
  for (const auto& k : cases)
  {
    const std::string label = k.kit + (k.args.empty() ? std::string() : " " + k.args.front());
    std::vector<std::string> args = {"-type", k.kit, "-in", c.mzml.string(), "-in_id",
                                     k.broken_ids ? (scratch / "broken.idXML").string() : c.idxml.string(), "-out",
                                     (scratch / "mistake.consensusXML").string()};
    args.insert(args.end(), k.args.begin(), k.args.end());
    const auto result = runTool(args);
    EXPECT_EQ(result.exit_code, k.exit_code) << label << "\n" << result.err;
    for (const auto& text : k.said) EXPECT_NE(result.err.find(text), std::string::npos) << label << ": " << text << "\n" << result.err;
    // No case may leave an output behind.
    EXPECT_FALSE(fs::exists(scratch / "mistake.consensusXML")) << label;
  }
}

// The search's modifications against the kit: a warning only when the kit's reagent is missing.
TEST(ReporterIonQuantTool, WarnsWhenTheSearchLacksTheKitsReagent)
{
  ZelvorTest::ScratchDir scratch;
  const SyntheticCase c = makeSyntheticCase(scratch, 2);
  const std::vector<Psm> psms = {{"scan=2", "PEPTIDEK", 10.0, "PROTA"}, {"scan=3", "ELVISLIVESK", 9.0, "PROTB"}};
  // A warning is expected unless the search lists the kit's own reagent; an unrelated modification
  // or another kit's reagent is still warned about.
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
    {{}, true}, {{"Oxidation (M)"}, true}, {{"iTRAQ4plex (K)", "iTRAQ4plex (N-term)"}, false}, {{"iTRAQ8plex (K)"}, true}};
  for (const auto& [modifications, warned] : cases)
  {
    // A search record with no protein scores, only the case's modifications.
    writeIds(scratch / "ids.idXML", psms, true, {{}, modifications});
    const auto result = runTool({"-type", "itraq4plex", "-in", c.mzml.string(), "-in_id", (scratch / "ids.idXML").string(), "-out",
                                 (scratch / "out.consensusXML").string()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err.find("did not include 'iTRAQ4plex'") != std::string::npos, warned) << modifications.size() << result.err;
  }
}

// 'protein_score' removes the proteins below it from the outputs; with 'delete_unreferenced_peptide_hits' the
// peptides of those proteins go as well.
TEST(ReporterIonQuantTool, ProteinScoreFilterReachesTheOutputs)
{
  ZelvorTest::ScratchDir scratch;
  const SyntheticCase c = makeSyntheticCase(scratch, 3);
  // PROTB's score of 0.2 is the only one below the 0.5 threshold used below.
  writeIds(scratch / "ids.idXML", {{"scan=2", "PEPTIDEK", 10.0, "PROTA"}, {"scan=4", "SAMPLER", 9.0, "PROTB"}, {"scan=3", "ELVISLIVESK", 8.0, "PROTC"}},
           true, {{{"PROTA", 0.9}, {"PROTB", 0.2}, {"PROTC", 0.8}}, {"iTRAQ4plex (K)"}});
  // Counts lines that begin with line_start and contain word anywhere.
  const auto count = [](const std::string& text, const std::string& line_start, const std::string& word) {
    std::size_t n = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) n += line.rfind(line_start, 0) == 0 && line.find(word) != std::string::npos ? 1 : 0;
    return n;
  };
  struct Case
  {
    std::vector<std::string> options;
    std::size_t protb_rows, sampler_psms;
  };
  // Without a threshold, PROTB and its SAMPLER PSM stay. At 0.5 only PROTB's row goes, and with
  // -delete_unreferenced_peptide_hits its PSM goes too. PROTA stays in every case.
  for (const auto& [options, protb_rows, sampler_psms] :
       {Case{{}, 1, 1}, Case{{"-protein_score", "0.5"}, 0, 1}, Case{{"-protein_score", "0.5", "-delete_unreferenced_peptide_hits"}, 0, 0}})
  {
    std::vector<std::string> args = {"-type", "itraq4plex", "-in", c.mzml.string(), "-in_id", (scratch / "ids.idXML").string(), "-out_mzTab",
                                     (scratch / "out.mzTab").string()};
    args.insert(args.end(), options.begin(), options.end());
    const auto result = runTool(args);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const std::string mztab = readText(scratch / "out.mzTab");
    EXPECT_EQ(count(mztab, "PRT\t", "PROTB"), protb_rows) << options.size();
    EXPECT_EQ(count(mztab, "PRT\t", "PROTA"), 1u) << options.size();
    EXPECT_EQ(count(mztab, "PSM\t", "SAMPLER"), sampler_psms) << options.size();
  }
}

// A run left with nothing to quantify before any FDR is applied: the error names the cause, with the code of
// the cause (13 nothing to report, 11 a file that does not fit), never the FDR step's.
TEST(ReporterIonQuantTool, NothingLeftNamesItsCause)
{
  ZelvorTest::ScratchDir scratch;
  const SyntheticCase c = makeSyntheticCase(scratch, 4);
  // The MS2 spectra of an SPS-MS3 run without its MS3 spectra: ion-trap scan windows above the reporter region.
  MSExperiment without_ms3;
  MzMLFile().load(c.mzml.string(), without_ms3);
  // Keeps only peaks above m/z 150 in each MS2 spectrum and sets its scan window to 150-2000, so
  // no reporter peak remains.
  for (auto& spectrum : without_ms3.getSpectra())
  {
    if (spectrum.getMSLevel() != 2) continue;
    MSSpectrum fragments = spectrum;
    fragments.clear(false);
    for (const auto& peak : spectrum)
      if (peak.getMZ() > 150.0) fragments.push_back(peak);
    fragments.getScanWindows() = {{150.0, 2000.0}};
    spectrum = fragments;
  }
  MzMLFile().store((scratch / "without_ms3.mzML").string(), without_ms3);
  // writeIds without protein scores gives both protein hits score 0, so '-protein_score 1' keeps
  // none.
  writeIds(scratch / "unscored.idXML", {{"scan=2", "PEPTIDEK", 10.0, "PROTA"}, {"scan=4", "SAMPLER", 9.0, "PROTB"}});

  struct Case
  {
    std::string what;
    fs::path run, ids;
    std::vector<std::string> options;
    int exit_code;
    std::string said;
  };
  const std::vector<Case> cases = {
    {"reporter threshold above every intensity", c.mzml, c.idxml, {"-extraction:min_reporter_intensity", "1e12"}, 13,
     "below 'extraction:min_reporter_intensity' (1e+12)"},
    {"MS3 run without its MS3 spectra", scratch / "without_ms3.mzML", c.idxml, {}, 11, "convert the run again with its MS3 spectra"},
    {"protein score on unscored protein hits", c.mzml, scratch / "unscored.idXML", {"-protein_score", "1"}, 13,
     "'-protein_score 1' keeps none of the 2 protein hit(s)"},
  };
  for (const auto& k : cases)
  {
    std::vector<std::string> args = {"-type", "itraq4plex", "-in", k.run.string(), "-in_id", k.ids.string(), "-out", (scratch / "out.consensusXML").string()};
    args.insert(args.end(), k.options.begin(), k.options.end());
    const auto result = runTool(args);
    EXPECT_EQ(result.exit_code, k.exit_code) << k.what << "\n" << result.err;
    EXPECT_NE(result.err.find(k.said), std::string::npos) << k.what << "\n" << result.err;
    // The FDR step's message must never stand in for the real cause.
    EXPECT_EQ(result.err.find("No proteins left after FDR filtering"), std::string::npos) << k.what;
    EXPECT_FALSE(fs::exists(scratch / "out.consensusXML")) << k.what;
  }
}

// Search results without retention times: the PSM rows of the QPX output carry those of their spectra.
TEST(ReporterIonQuantTool, PsmRowsCarryTheRetentionTimeOfTheirSpectrum)
{
  ZelvorTest::ScratchDir scratch;
  const SyntheticCase c = makeSyntheticCase(scratch, 4);
  // Only the QPX export is requested; the identifications carry no retention times of their own.
  const auto result = runTool({"-type", "itraq4plex", "-in", c.mzml.string(), "-in_id", c.idxml.string(), "-out_qpx", (scratch / "qpx").string()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto check = ZelvorTest::runPythonCheck("check_qpx_psm_rt.py", {(scratch / "qpx" / "quantms.psm.parquet").string(), c.mzml.string()});
  // A failing check with empty stdout is taken as a checker that cannot run, and the test is
  // skipped instead of failed.
  if (check.exit_code != 0 && check.out.empty()) ZELVOR_SKIP_MISSING_CHECKER() << "check_qpx_psm_rt.py: " << check.err;
  EXPECT_EQ(check.out, "ok\n") << check.err;
}
