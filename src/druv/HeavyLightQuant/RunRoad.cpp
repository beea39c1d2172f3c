// HeavyLightQuant: the road of one invocation, from the options to the runs of each fraction.
#include "DRUVHeavyLightQuant.h"

#include <zelvor/analysis/quantitation/labeled/MissingChannelRequantifier.h>
#include <zelvor/analysis/quantitation/labeled/TargetedQuantifier.h>
#include <zelvor/analysis/quantitation/DDAWorkflowCommons.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/format/experimentaldesign/ExperimentalDesignFile.h>
#include <zelvor/kernel/ConsensusMap.h>

#include <algorithm>

namespace Zelvor
{
  namespace
  {
    // Maps each workflow status to the tool exit code of the same name. UNEXPECTED_ERROR, and any
    // value outside the listed cases, leaves the switch and returns UNEXPECTED_ERROR.
    DRUVBase::ExitCodes exitCodeOf(LabeledQuantStatus status)
    {
      switch (status)
      {
        case LabeledQuantStatus::OK: return DRUVBase::SUCCESS;
        case LabeledQuantStatus::INPUT_EMPTY: return DRUVBase::INPUT_EMPTY;
        case LabeledQuantStatus::OUTPUT_NOT_WRITABLE: return DRUVBase::OUTPUT_NOT_WRITABLE;
        case LabeledQuantStatus::INCOMPATIBLE_INPUT: return DRUVBase::INCOMPATIBLE_INPUT;
        case LabeledQuantStatus::NO_RESULT: return DRUVBase::NO_RESULT;
        case LabeledQuantStatus::UNEXPECTED_ERROR: break;
      }
      return DRUVBase::UNEXPECTED_ERROR;
    }

    // Ends the tool on a failed step with the exit code of its status: the workflow reported its cause.
    void requireOk(LabeledQuantStatus status)
    {
      if (status == LabeledQuantStatus::OK) return;
      throw DRUVBase::ToolFailure(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, exitCodeOf(status), "");
    }
  } // namespace

  // Runs the steps in a fixed order. workflow_ must exist before checkSettings_ and
  // planFractions_, which read its channel table, and planFractions_ hands the design to the
  // workflow before any processRun. The command-line arguments are unused; every value comes from
  // the registered options.
  DRUVBase::ExitCodes DRUVHeavyLightQuant::main_(int, const char**)
  {
    // 1. Outputs.
    const std::string out = getStringOption_("out");
    const std::string out_cxml = getStringOption_("out_cxml");
    const std::string out_qpx = getOutputDirOption("out_qpx");
    // Checked before any input or design is read, so a call without outputs does no work.
    if (out.empty() && out_cxml.empty() && out_qpx.empty())
    {
      throw Exception::RequiredParameterNotGiven(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "out/out_cxml/out_qpx");
    }

    // 2. Inputs.
    const StringList in = getStringList_("in");
    const StringList ids = getStringList_("ids");
    // Only the counts are compared here. Which ID file belongs to which spectra file is decided by
    // mapMzML2Ids.
    if (in.size() != ids.size())
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "Number of spectra files (" + std::to_string(in.size()) + ") must match number of ID files (" +
                                          std::to_string(ids.size()) + ").");
    }
    // Throws on the first repeated basename. The set is later used to match design rows and to
    // require one row per (file, label).
    const std::set<std::string> in_basenames = uniqueBasenames_(in);

    // 3. Design and database options, channel tables.
    const std::string design_file = getStringOption_("design");
    const std::string fasta = getStringOption_("fasta");
    // Builds the channel table from options.labels. Every later step uses this object, and the
    // fixed and variable modification sets are filled across its runs.
    workflow_ = std::make_unique<LabeledQuantWorkflow>(readWorkflowOptions_());
    // Runs only when QPX output is requested, so label problems specific to QPX cannot stop runs
    // that write only mzTab or consensusXML.
    if (!out_qpx.empty()) workflow_->channels().checkQPXLabels();

    // 4.-7. Reference channel and flags.
    checkSettings_(fasta);

    // 8.-9. Design, checked against the inputs; the runs of each fraction.
    std::map<std::pair<std::string, unsigned>, unsigned> fraction_group_of;
    // fraction_group_of is filled as an out parameter, keyed by (basename, label). The returned
    // map lists each fraction's spectra paths with duplicates removed.
    const auto fractions = planFractions_(in, in_basenames, design_file, fraction_group_of);

    // 10. Identification files per spectra file.
    const std::map<std::string, std::string> id_of_spectra = DDAWorkflowCommons::mapMzML2Ids(in, ids);
    // Both sets start empty and are filled by processRun across all runs of all fractions. Only
    // the fixed modifications go on to quantifyExperiment.
    std::set<std::string> fixed_modifications;
    std::set<std::string> variable_modifications;

    // 11. Fractions in ascending order, runs in order.
    ConsensusMap experiment_map;
    // std::map iterates fractions in ascending number, so columns are appended to experiment_map
    // in that order, with each fraction's runs in design order.
    for (const auto& [fraction, paths] : fractions)
    {
      getThreadLocalLogInfo() << "Fraction " << fraction << ": " << paths.size() << " run(s)" << std::endl;
      std::vector<ConsensusMap> run_maps;
      std::vector<std::string> fraction_ids;
      for (const auto& path : paths)
      {
        // The lookup uses absolute paths. A spectra file without an ID file is skipped silently
        // here, but the next loop throws for it.
        const auto id_file = id_of_spectra.find(File::absolutePath(path));
        if (id_file != id_of_spectra.end()) fraction_ids.push_back(File::absolutePath(id_file->second));
      }
      // The ID files of every run in the fraction are handed over before any of its runs is
      // processed.
      workflow_->collectTransferGuides(fraction_ids);
      for (const auto& path : paths)
      {
        // Every path of the plan names an input file and has a row for label 1 (checked above); a miss here is a bug.
        const auto group = fraction_group_of.find({File::basename(path), 1u});
        const auto id_file = id_of_spectra.find(File::absolutePath(path));
        if (group == fraction_group_of.end() || id_file == id_of_spectra.end())
        {
          throw Exception::IncompatibleInput(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                              "Spectra file '" + path + "' of fraction " + std::to_string(fraction) +
                                                " has no identification file or no fraction group in the experimental design.");
        }
        ConsensusMap run_map;
        // Fills run_map for this single run and passes in the fraction group and fraction number
        // from the plan.
        const LabeledQuantStatus status = workflow_->processRun(path, File::absolutePath(id_file->second), group->second, fraction, fasta,
                                                                fixed_modifications, variable_modifications, run_map);
        // The first failing run ends the tool, and the run maps already built for this fraction
        // are discarded.
        requireOk(status);
        run_maps.push_back(std::move(run_map));
      }
      ConsensusMap fraction_map;
      // Only the runs of the same fraction are aligned and linked with each other. Different
      // fractions meet only as appended columns.
      requireOk(workflow_->alignAndLink(run_maps, fraction_map));
      // The runs whose channels were re-quantified or targeted, per feature, for the ratio counts and the abundances.
      MissingChannelRequantifier::annotateRequantified(fraction_map);
      // Applied to the linked fraction map, after alignment. Running it before alignAndLink would
      // annotate per-run maps that are no longer used.
      TargetedQuantifier::annotateTargeted(fraction_map);
      // Adds this fraction's columns to the experiment map that finishExperiment_ quantifies as a
      // whole.
      experiment_map.appendColumns(fraction_map);
    }

    // 12.-20. Inference, abundances, ratios and outputs.
    finishExperiment_(experiment_map, fixed_modifications, out, out_cxml, out_qpx);
    // Every failure leaves main_ through an exception, so reaching this line means each step
    // returned OK.
    return SUCCESS;
  }

  // Quantifies the experiment, then records the quantitation processing step, then writes. Adding
  // the data processing before writeOutputs lets every output carry it.
  void DRUVHeavyLightQuant::finishExperiment_(ConsensusMap& map, const std::set<std::string>& fixed_modifications,
                                              const std::string& out, const std::string& out_cxml, const std::string& out_qpx)
  {
    requireOk(workflow_->quantifyExperiment(map, fixed_modifications));
    addDataProcessing_(map, getProcessingInfo_(DataProcessing::QUANTITATION));
    requireOk(workflow_->writeOutputs(map, out, out_cxml, out_qpx));
  }

  // Example: "a/run1.mzML" and "b/run1.mzML" share a basename and throw, even though their paths
  // differ.
  std::set<std::string> DRUVHeavyLightQuant::uniqueBasenames_(const StringList& in) const
  {
    std::set<std::string> in_basenames;
    for (const auto& path : in)
    {
      const std::string basename = File::basename(path);
      if (!in_basenames.insert(basename).second)
      {
        throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                          "Input spectra files must have unique basenames; duplicate basename '" + basename +
                                            "'. Rename the files and update the experimental design before processing.");
      }
    }

    return in_basenames;
  }

  // Derives booleans from the choice strings by exact comparison. 'force' is read here but not
  // registered by this tool.
  LabeledQuantWorkflow::Options DRUVHeavyLightQuant::readWorkflowOptions_() const
  {
    LabeledQuantWorkflow::Options options;
    options.parameters = getParam_();
    options.labels = getStringOption_("labels");
    // The value cannot be negative because of setMinInt_ in registerToolOptions_.
    options.max_nr_labelled_aas = static_cast<std::uint32_t>(getIntOption_("max_nr_labelled_aas"));
    options.requantify_min_correlation = getDoubleOption_("requantify_min_correlation");
    options.requantify_correlation_ratio = getDoubleOption_("requantify_correlation_ratio");
    options.match_between_runs = getFlag_("match_between_runs");
    options.requantify = getFlag_("requantify");
    options.join_channels = getFlag_("join_channels");
    options.targeted_quantification = getFlag_("targeted_quantification");
    options.force = getFlag_("force");
    options.protein_quantification = getStringOption_("protein_quantification");
    options.bayesian_inference = getStringOption_("protein_inference") == "bayesian";
    options.protein_fdr = getDoubleOption_("proteinFDR");
    options.picked_protein_fdr = getFlag_("picked_proteinFDR");
    options.psm_fdr = getDoubleOption_("psmFDR");
    options.peptide_level_fdr = getStringOption_("FDR_type") == "PSM+peptide";
    options.log_type = log_type_;
    // The lambda captures this, so the workflow must not call it once the tool object is gone. A
    // null tree selects the text-only writeDebug_ overload.
    options.debug = [this](const std::string& text, const Param* tree, unsigned level) {
      if (tree) writeDebug_(text, *tree, level);
      else writeDebug_(text, level);
    };
    return options;
  }

  void DRUVHeavyLightQuant::checkSettings_(const std::string& fasta)
  {
    const LabelChannelTable& channels = workflow_->channels();
    // Only an upper bound is checked. Example: with two channels, a reference channel of 3 throws,
    // and 2 is accepted.
    const int reference_channel = static_cast<int>(getParam_().getValue("ratios:reference_channel"));
    if (reference_channel > static_cast<int>(channels.channelCount()))
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "'-ratios:reference_channel " + std::to_string(reference_channel) + "' names a channel that '-labels " +
                                          channels.labels() + "' does not have (" + std::to_string(channels.channelCount()) + " channels).");
    }
    // Called only after the reference channel has passed the check above.
    workflow_->limitPartialMultiplets();
    // Only warns. With neither '-fasta' nor pre-indexed identifications, protein quantification
    // then finds no peptides.
    if (workflow_->options().protein_quantification == "strictly_unique_peptides" && fasta.empty())
    {
      getThreadLocalLogWarn() << "Warning: '-protein_quantification strictly_unique_peptides' filters peptides by their theoretical uniqueness, "
                                 "which is annotated during peptide indexing. Without '-fasta' this relies on the input identifications already "
                                 "being indexed against a protein database; otherwise no peptide will pass the filter. Give '-fasta' to index them here."
                              << std::endl;
    }
  }

  // Throws InvalidParameter whenever the design and the inputs disagree. A warning is given
  // instead for extra design files and unequal fraction counts.
  std::map<unsigned, std::vector<std::string>> DRUVHeavyLightQuant::planFractions_(
    const StringList& in, const std::set<std::string>& in_basenames, const std::string& design_file,
    std::map<std::pair<std::string, unsigned>, unsigned>& fraction_group_of)
  {
    const LabelChannelTable& channels = workflow_->channels();
    ExperimentalDesign design;
    if (!design_file.empty())
    {
      design = ExperimentalDesignFile::load(design_file, false);
    }
    else
    {
      getThreadLocalLogInfo() << "No experimental design file provided.\n"
                              << "Assuming an unfractionated experiment: one fraction group per file, one sample per (file, channel).\n";
      // The generated lines are loaded like a file, and the given name labels this generated
      // design.
      const auto lines = ExperimentalDesignFile::unfractionatedDesign(in, static_cast<unsigned>(channels.channelCount()));
      design = ExperimentalDesignFile::load(lines, false, "--no design file--");
    }

    std::map<std::string, std::string> path_of_basename;
    // Rows for files that are not inputs are ignored. One path repeated across label rows is
    // accepted, but two different paths with the same basename throw.
    for (const auto& row : design.getMSFileSection())
    {
      const std::string basename = File::basename(row.path);
      if (in_basenames.count(basename) == 0) continue;
      const auto [it, inserted] = path_of_basename.emplace(basename, row.path);
      if (!inserted && it->second != row.path)
      {
        throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                          "The experimental design contains distinct paths with the same basename '" + basename +
                                            "'. Use unique basenames for physical runs.");
      }
    }
    // Example: a design with labels 1 to 3 and '-labels [][Lys8,Arg10]' throws: 3 labels against 2
    // channels.
    const unsigned design_labels = design.getNumberOfLabels();
    if (design_labels != channels.channelCount())
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "The experimental design uses " + std::to_string(design_labels) + " label(s), but '-labels " + channels.labels() +
                                          "' describes " + std::to_string(channels.channelCount()) +
                                          " channels. The 'Label' column has to number the channels of '-labels' from 1.");
    }
    fraction_group_of = design.getPathLabelToFractionGroupMapping(true);
    // Every input must have a row for each label from 1 to the channel count, so the later lookup
    // with label 1 in main_ finds it.
    for (const auto& basename : in_basenames)
    {
      for (unsigned label = 1; label <= channels.channelCount(); ++label)
      {
        if (fraction_group_of.count({basename, label}) == 0)
        {
          throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                            "The experimental design has no row for spectra file '" + basename + "' and label " +
                                              std::to_string(label) + ". Every input file needs one row per channel of '-labels'.");
        }
      }
    }
    // Removes the rows of files that were not passed as inputs and returns how many were removed.
    // A non-zero count only warns.
    const std::size_t not_input = design.filterByBasenames(in_basenames);
    if (not_input > 0)
    {
      getThreadLocalLogWarn() << "WARNING: " << not_input
                              << " files from experimental design were not passed as spectra inputs. Continuing with subset if the fractions still match."
                              << std::endl;
    }
    // Only a warning; processing continues with the uneven design.
    if (!design.sameNrOfMSFilesPerFraction())
    {
      getThreadLocalLogWarn() << "WARNING: Different number of fractions for different samples provided. Support maybe limited." << std::endl;
    }
    // A path can appear once per row, so a file with several label rows is listed several times.
    // The loop below keeps only its first occurrence, in design order.
    std::map<unsigned, std::vector<std::string>> fractions = design.getFractionToMSFilesMapping();
    for (auto& [fraction, paths] : fractions)
    {
      std::vector<std::string> unique;
      for (const auto& path : paths)
      {
        if (std::find(unique.begin(), unique.end(), path) == unique.end()) unique.push_back(path);
      }
      for (auto& path : unique)
      {
        const std::string basename = File::basename(path);
        // A linear search over the inputs for each path. The input's path replaces the design's
        // one, so processRun opens the file that was given.
        const auto input = std::find_if(in.begin(), in.end(), [&basename](const std::string& p) { return File::basename(p) == basename; });
        if (input != in.end() && *input != path)
        {
          getThreadLocalLogInfo() << "Path of spectra files differ between experimental design (1) and input (2). Using the path of the input file as "
                                  << "we know this file exists on the file system: '" << *input << "' vs. '" << path << std::endl;
          path = *input;
        }
      }
      // Replaces the fraction's list with the de-duplicated paths.
      paths = std::move(unique);
    }
    // Moves the design into the workflow, so the local design must not be used after this line.
    workflow_->setDesign(std::move(design));
    return fractions;
  }
} // namespace Zelvor
