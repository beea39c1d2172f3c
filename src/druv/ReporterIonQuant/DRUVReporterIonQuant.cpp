// ReporterIonQuant: the tool class, its options and the road of one run.
#include "DRUVReporterIonQuant.h"

#include <zelvor/analysis/id/BasicProteinInferenceAlgorithm.h>
#include <zelvor/analysis/id/BayesianProteinInferenceAlgorithm.h>
#include <zelvor/analysis/id/IDMergerAlgorithm.h>
#include <zelvor/analysis/quantitation/IsobaricQuantifier.h>
#include <zelvor/analysis/quantitation/PeptideAndProteinQuant.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/ParamFlag.h>
#include <zelvor/base/StringUtils.h>
#include <zelvor/format/experimentaldesign/ExperimentalDesignFile.h>
#include <zelvor_cli/TextHelpers.h>

#include <chrono>
#include <ctime>
#include <iostream>
#include <limits>

namespace Zelvor
{
  // Creates one quantitation method per type number, from 1 up to and including METHOD_COUNT, and
  // registers each under the name the method reports for itself. run_identifier_ starts as a bare
  // prefix; main_ later appends a time stamp to it.
  DRUVReporterIonQuant::DRUVReporterIonQuant()
    : DRUVBase("ReporterIonQuant", "Calculates isobaric quantitative values for peptides", {}, true),
      run_identifier_("ReporterIonQuant_")
  {
    for (int type = 1; type <= IsobaricQuantitationMethod::METHOD_COUNT; ++type)
    {
      // The display name is stored next to the method. It is used only to word the help text of
      // the method's parameter subsection in registerToolOptions_.
      const std::string display_name = IsobaricQuantitationMethod::methodDisplayName(type);
      addMethod_(IsobaricQuantitationMethod::create(type), display_name);
    }
  }

  DRUVReporterIonQuant::~DRUVReporterIonQuant() = default;

  // The map key comes from the method's own getMethodName(), not from the display name. Both maps
  // assign through operator[], so a second method reporting the same name replaces the first one
  // and its display name, and no error is raised.
  void DRUVReporterIonQuant::addMethod_(std::unique_ptr<IsobaricQuantitationMethod> method, const std::string& display_name)
  {
    const std::string key = method->getMethodName();
    quant_methods_[key] = std::move(method);
    method_display_names_[key] = display_name;
  }

  // The tool options, one parameter subsection per registered method, and the full parameter tree
  // for protein quantification and both inference algorithms. The method names are gathered from a
  // std::map, so they are sorted by key.
  void DRUVReporterIonQuant::registerToolOptions_()
  {
    std::vector<std::string> names;
    for (const auto& [name, method] : quant_methods_) names.push_back(name);
    const std::vector<std::string> true_false = {"true", "false"};

    // Because the names are sorted, the default 'type' is the alphabetically first method name,
    // not the method of type 1. names.front() requires at least one method, which the constructor
    // provides.
    registerStringOption_("type", "<mode>", names.front(), "Isobaric Quantitation method used in the experiment.", false);
    setValidStrings_("type", names);
    registerInputFileList_("in", "<file>", {}, "input centroided spectrum files (mzML, mzXML, or vendor files if supported by this build)", true);
    setValidFormats_("in", {"mzML", "mzXML", "d", "raw"}, true);
    registerInputFileList_("in_id", "<file>", {},
                           "corresponding input PSMs.\nOne identification per spectrum is expected. Of several identifications of one spectrum\n"
                           "agreeing on peptidoform and charge, only the best-scoring one is kept. Each spectrum is\n"
                           "quantified once: if its identifications differ in peptidoform or charge, it is credited to\n"
                           "the best-scoring one that survives filtering, and the others become unassigned. Pass the\n"
                           "results of one search engine rather than concatenating those of several.",
                           true);
    setValidFormats_("in_id", {"idXML", "mzId", "idparquet"}, true);
    registerInputFile_("exp_design", "<file>", "",
                       "experimental design file (optional). If not given, the design is assumed to be unfractionated.", false);
    setValidFormats_("exp_design", {"tsv"}, true);
    registerOutputFile_("out", "<file>", "", "Optional output consensusXML file. At least one output must be specified.", false);
    setValidFormats_("out", {"consensusXML"}, true);
    registerOutputFile_("out_mzTab", "<file>", "",
                        "Optional output mzTab file with quantitative information. At least one output must be specified.", false);
    setValidFormats_("out_mzTab", {"mzTab"}, true);
    registerOutputDir_("out_qpx", "<directory>", "",
                       "Optional output directory for QPX Parquet files (quantms.feature.parquet, quantms.psm.parquet, "
                       "quantms.pg.parquet). At least one output must be specified.",
                       false);
    registerFlag_("calculate_id_purity",
                  "Calculate the purity of the precursor ion based on the MS1 spectrum. Only used for MS3, otherwise it is the "
                  "same as the quant. precursor purity.");
    registerFlag_("count_sps_matches",
                  "For SPS-MS3: count how many of the co-isolated MS3 precursors (SPS ions) match a b/y fragment ion of the "
                  "identified peptide. The count is stored as meta value 'sps_matched_ions' on the consensus feature; a spectrum "
                  "whose identifications name different peptides is not annotated. Off by default.",
                  true);
    registerDoubleOption_("sps_fragment_mass_tolerance", "<tolerance>", 20.0,
                          "Mass tolerance for matching MS3 SPS precursors to theoretical b/y fragment ions of the identified "
                          "peptide (only used with 'count_sps_matches').",
                          false, true);
    registerStringOption_("sps_fragment_mass_tolerance_unit", "<unit>", "ppm", "Unit of 'sps_fragment_mass_tolerance'.", false, true);
    setValidStrings_("sps_fragment_mass_tolerance_unit", {"ppm", "Da"});
    // The default is NaN, which switches the filter off. requireIdentifications_ and
    // checkProteinScoreKeptHits_ test the option with std::isnan.
    registerDoubleOption_("psm_score", "<score>", std::numeric_limits<double>::quiet_NaN(),
                          "The score which should be reached by a peptide hit to be kept.  (use 'NAN' to disable this filter)", false);
    registerDoubleOption_("protein_score", "<score>", std::numeric_limits<double>::quiet_NaN(),
                          "The score which should be reached by a protein hit to be kept. All proteins are filtered based on "
                          "their singleton scores irrespective of grouping. Use in combination with "
                          "'delete_unreferenced_peptide_hits' to remove affected peptides. (use 'NAN' to disable this filter)",
                          false);
    registerFlag_("delete_unreferenced_peptide_hits", "Peptides not referenced by any protein are deleted in the IDs.");
    registerStringOption_("inference_method", "<option>", "aggregation", "Methods used for protein inference", false);
    setValidStrings_("inference_method", StringList{"aggregation", "bayesian"});
    registerStringOption_("picked_fdr", "<option>", "false", "Use a picked protein FDR", false, true);
    setValidStrings_("picked_fdr", true_false);
    registerStringOption_("picked_decoy_string", "<decoy_string>", "",
                          "If using picked protein FDRs, which decoy string was used? Leave blank for auto-detection.", false, true);
    registerStringOption_("picked_decoy_prefix", "<option>", "prefix",
                          "If using picked protein FDRs, was the decoy string a prefix or suffix? Ignored during auto-detection.",
                          false, true);
    setValidStrings_("picked_decoy_prefix", {"prefix", "suffix"});
    registerStringOption_("FDR_type", "<option>", "PSM", "Sub-protein FDR level. PSM, PSM+peptide (best PSM q-value).", false, true);
    setValidStrings_("FDR_type", {"PSM", "PSM+peptide"});
    // The range is limited to 0 to 1. The default of 1.0 is the value at which applyThresholds_
    // skips the protein q-value filter. psmFDR below follows the same rule.
    registerDoubleOption_("proteinFDR", "<threshold>", 1.0, "Protein FDR threshold (0.05=5%).", false);
    setMinFloat_("proteinFDR", 0.0);
    setMaxFloat_("proteinFDR", 1.0);
    registerDoubleOption_("psmFDR", "<threshold>", 1.0, "FDR threshold for sub-protein level (e.g. 0.05=5%).", false);
    setMinFloat_("psmFDR", 0.0);
    setMaxFloat_("psmFDR", 1.0);
    registerStringOption_("protein_quantification", "<option>", "unique_peptides",
                          "Quantify proteins based on:\nunique_peptides = use peptides mapping to single proteins or a group of "
                          "indistinguishable proteins(according to the set of experimentally identified peptides).\n"
                          "strictly_unique_peptides = use peptides mapping to a unique single protein only.\n"
                          "shared_peptides = use shared peptides only for its best group (by inference score)",
                          false, true);
    setValidStrings_("protein_quantification", StringList{"unique_peptides", "strictly_unique_peptides", "shared_peptides"});

    // 'extraction' and 'quantification' are registered first, then one subsection per method key.
    // getSubsectionDefaults_ supplies the defaults for each of them by section name.
    registerSubsection_("extraction", "Parameters for the channel extraction.");
    registerSubsection_("quantification", "Parameters for the peptide quantification.");
    for (const auto& [name, method] : quant_methods_)
    {
      registerSubsection_(name, "Algorithm parameters for " + method_display_names_.at(name));
    }

    Param full;
    // setValue is given the existing description again, so overriding include_all to true keeps
    // its help text. The key is then tagged advanced.
    full.insert("ProteinQuantification:", PeptideAndProteinQuant().getDefaults());
    full.setValue("ProteinQuantification:top:include_all", "true",
                  full.getDescription("ProteinQuantification:top:include_all"));
    full.addTag("ProteinQuantification:top:include_all", "advanced");

    // These two keys are removed because inferProteins_ sets them itself from
    // 'protein_quantification'. A user value for them would be overwritten in any case.
    Param basic = BasicProteinInferenceAlgorithm().getDefaults();
    basic.remove("annotate_indistinguishable_groups");
    basic.remove("greedy_group_resolution");
    full.insert("BasicProteinInference:", basic);

    // The four removed keys are forced to fixed values in inferProteins_. Of the remaining
    // Bayesian keys, every one except psm_probability_cutoff and top_PSMs is tagged advanced.
    Param bayesian = BayesianProteinInferenceAlgorithm(0).getDefaults();
    for (const char* key : {"use_ids_outside_features", "annotate_group_probabilities", "user_defined_priors", "update_PSM_probabilities"})
    {
      bayesian.remove(key);
    }
    std::vector<std::string> keys;
    // The names are collected in one pass and tagged in a second pass, so addTag is not called
    // while the Param is being iterated.
    for (auto it = bayesian.begin(); it != bayesian.end(); ++it) keys.push_back(it.getName());
    for (const auto& key : keys)
    {
      if (key != "psm_probability_cutoff" && key != "top_PSMs") bayesian.addTag(key, "advanced");
    }
    full.insert("BayesianProteinInference:", bayesian);
    registerFullParam_(full);
  }

  Param DRUVReporterIonQuant::getSubsectionDefaults_(const std::string& section) const
  {
    // A temporary method of type 8 lets the extractor and the quantifier be built only to read
    // their default parameters. The Param is returned by value, so nothing refers to the method
    // after it is destroyed at the end of this call.
    const std::unique_ptr<IsobaricQuantitationMethod> temporary = IsobaricQuantitationMethod::create(8);
    if (section == "extraction") return IsobaricChannelExtractor(temporary.get()).getParameters();
    if (section == "quantification") return IsobaricQuantifier(temporary.get()).getParameters();
    const auto it = quant_methods_.find(section);
    // Any section other than the two fixed ones must be a key of quant_methods_; an unknown name
    // throws InvalidParameter.
    if (it == quant_methods_.end())
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "Invalid subsection " + section);
    }
    return it->second->getParameters();
  }

  // With fixed_time, the result is the prefix plus a constant stamp, so test runs produce
  // identical identifiers. Otherwise the stamp is the current local time in day-month-year
  // hour-minute-second form, with dashes between the fields.
  std::string DRUVReporterIonQuant::makeRunIdentifier_(const std::string& prefix, bool fixed_time)
  {
    if (fixed_time) return prefix + "31-12-1999 23-59-59";
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    // localtime_r writes into the caller's own std::tm instead of a shared static buffer.
    localtime_r(&now, &local);
    char buffer[64];
    // The format yields 19 characters, well inside the 64-byte buffer. strftime returns 0 when the
    // result does not fit, and the string is built from exactly n characters.
    const std::size_t n = std::strftime(buffer, sizeof(buffer), "%d-%m-%Y %H-%M-%S", &local);
    return prefix + std::string(buffer, n);
  }

  // The settings keep raw pointers to method and extractor, so both must outlive them. In main_
  // all three are locals that live until the file loop has ended.
  IsobaricQuantSettings DRUVReporterIonQuant::readRunSettings_(IsobaricQuantitationMethod& method,
                                                               const IsobaricChannelExtractor& extractor) const
  {
    IsobaricQuantSettings settings;
    settings.method = &method;
    settings.extractor = &extractor;
    settings.run_identifier = run_identifier_;
    settings.calculate_id_purity = getFlag_("calculate_id_purity");
    settings.count_sps_matches = getFlag_("count_sps_matches");
    settings.sps_tolerance = getDoubleOption_("sps_fragment_mass_tolerance");
    settings.sps_tolerance_ppm = getStringOption_("sps_fragment_mass_tolerance_unit") == "ppm";
    const Param& extraction = extractor.getParameters();
    settings.min_reporter_intensity = double(extraction.getValue("min_reporter_intensity"));
    const std::string activation = extraction.getValue("select_activation").toString();
    // An empty value, "any" and "auto" pass silently. Any other activation filter produces only a
    // warning, because the spectrum is chosen by MS level.
    if (!activation.empty() && activation != "any" && activation != "auto")
    {
      getThreadLocalLogWarn() << "Parameter 'extraction:select_activation' is set to '" << activation
                              << "', but ReporterIonQuant chooses the quantification spectrum automatically by MS level "
                              << "(MS3 if present, otherwise MS2) and does not filter by activation method. "
                              << "This setting will be ignored." << std::endl;
    }
    settings.isotope_correction = getFlag(getParam_(), "quantification:isotope_correction");
    settings.normalization = getFlag(getParam_(), "quantification:normalization");
    // The matrix is cleared first and filled only when isotope correction is on. With correction
    // off, the settings therefore carry an empty matrix.
    settings.correction_matrix.clear();
    if (settings.isotope_correction) settings.correction_matrix = method.getIsotopeCorrectionMatrix();
    else
    {
      getThreadLocalLogWarn() << "Warning: Isotope correction is disabled ('quantification:isotope_correction false'), the "
                                 "reporter intensities are reported as extracted."
                              << std::endl;
    }
    settings.purity_interpolation = getFlag(extraction, "purity_interpolation");
    settings.precursor_isotope_deviation = double(extraction.getValue("precursor_isotope_deviation"));
    settings.reporter_mass_shift = double(extraction.getValue("reporter_mass_shift"));
    return settings;
  }

  DRUVBase::ExitCodes DRUVReporterIonQuant::main_(int, const char**)
  {
    // Step 1: run identifier and output check. Test mode fixes the time, so that runs compare.
    run_identifier_ = makeRunIdentifier_(run_identifier_, test_mode_);
    RunPlan plan;
    plan.consensus_xml = getStringOption_("out");
    plan.mztab = getStringOption_("out_mzTab");
    plan.qpx = getOutputDirOption("out_qpx");
    // At least one of the three outputs is required, and this is checked before any file is read.
    if (plan.consensus_xml.empty() && plan.mztab.empty() && plan.qpx.empty())
    {
      throw Exception::RequiredParameterNotGiven(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "out/out_mzTab/out_qpx");
    }

    // Step 2: run-wide settings.
    const std::string design_path = getStringOption_("exp_design");
    // Read before the first file, so that a faulty design or threshold stops the run at once.
    if (!design_path.empty()) plan.design = ExperimentalDesignFile::load(design_path, true);
    plan.protein_fdr = getDoubleOption_("proteinFDR");
    plan.psm_fdr = getDoubleOption_("psmFDR");
    plan.bayesian = getStringOption_("inference_method") == "bayesian";
    plan.quant_params = getParam_().copy("ProteinQuantification:", true);
    writeDebug_("Parameters passed to PeptideAndProteinQuant algorithm", plan.quant_params, 3);

    // at() throws if the name is not a key. setValidStrings_ on 'type' limits the input to the
    // registered names, and the method's parameters come from the subsection registered under that
    // same name.
    IsobaricQuantitationMethod& method = *quant_methods_.at(getStringOption_("type"));
    method.setParameters(getParam_().copy(method.getMethodName() + ":", true));
    // The extractor keeps a pointer to method, so its parameters are set only after the method's
    // parameters have been set.
    IsobaricChannelExtractor extractor(&method);
    extractor.setParameters(getParam_().copy("extraction:", true));
    const IsobaricQuantSettings settings = readRunSettings_(method, extractor);

    // The merger gathers the protein identification runs of all files in readAndGroup_.
    // mergeProteinRuns_ takes the result out after the loop.
    IDMergerAlgorithm merger(run_identifier_, false);
    ConsensusMap merged;

    const StringList in = getStringList_("in");
    const StringList in_id = getStringList_("in_id");
    if (in.size() != in_id.size())
    {
      // Pairs are formed by position: a missing or surplus identification file would pair the wrong files.
      throw ToolFailure(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, BAD_PARAMETERS,
                        "Error: " + std::to_string(in.size()) + " spectra file(s) given with 'in' but " + std::to_string(in_id.size()) +
                        " identification file(s) with 'in_id'. Give exactly one identification file per spectra file, in the "
                        "same order.");
    }

    // Step 3: every input pair.
    std::size_t protein_hits_read = 0, protein_hits_kept = 0;
    // The score range starts inverted, so the first file's values replace it. If no file has
    // protein hits, the range stays at plus and minus infinity, but checkProteinScoreKeptHits_
    // returns early when read is 0.
    double protein_score_low = std::numeric_limits<double>::infinity(), protein_score_high = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < in.size(); ++i)
    {
      IsobaricFileState file;
      file.file_index = i;
      file.spectra_path = in[i];
      // Trailing slashes or backslashes are stripped, while at least one character is always kept.
      // For example, "run.d/" becomes "run.d", and "/" stays "/".
      while (file.spectra_path.size() > 1 && (file.spectra_path.back() == '/' || file.spectra_path.back() == '\\'))
      {
        file.spectra_path.pop_back();
      }
      file.id_path = in_id[i];
      // Each pair runs in a fixed order: read and group, quantify, check that spectra were
      // quantified, then survey the reporter region. The protein counts are summed before
      // closeFile_, which comes last for each pair.
      readAndGroup_(file, settings, merger, merged);
      quantifySpectrumGroups_(file, settings);
      checkSpectraQuantified_(file, method);
      surveyReporterRegion_(file, settings);
      protein_hits_read += file.protein_hits_read;
      protein_hits_kept += file.protein_hits_kept;
      protein_score_low = std::min(protein_score_low, file.protein_score_low);
      protein_score_high = std::max(protein_score_high, file.protein_score_high);
      closeFile_(file, settings, merged);
    }

    // Once every file is done, the missing-identification check runs first, then the protein_score
    // check, and only then the closing steps.
    requireIdentifications_(merged);
    checkProteinScoreKeptHits_(protein_hits_read, protein_hits_kept, protein_score_low, protein_score_high);
    finishRun_(merged, merger, plan, method);
    return SUCCESS;
  }
} // namespace Zelvor
