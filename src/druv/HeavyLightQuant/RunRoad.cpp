// HeavyLightQuant: the road of one invocation, from the options to the runs of each fraction.
#include "DRUVHeavyLightQuant.h"

#include <zelvor/analysis/featurefinding/GroupArbiterAlgorithm.h>
#include <zelvor/analysis/quantitation/labeled/FlankingMultipletMerger.h>
#include <zelvor/analysis/quantitation/labeled/IdentifiedChannelJoiner.h>
#include <zelvor/analysis/quantitation/labeled/LabeledMultipletDetection.h>
#include <zelvor/analysis/quantitation/labeled/MS1LabeledFAIMS.h>
#include <zelvor/analysis/quantitation/labeled/MS1LabeledSpectra.h>
#include <zelvor/analysis/quantitation/labeled/MatchBetweenRuns.h>
#include <zelvor/analysis/quantitation/labeled/MissingChannelRequantifier.h>
#include <zelvor/analysis/quantitation/labeled/MonoisotopicAssignment.h>
#include <zelvor/analysis/quantitation/labeled/MultipletIdentificationFixes.h>
#include <zelvor/analysis/quantitation/labeled/OwnElutionMeasurer.h>
#include <zelvor/analysis/quantitation/labeled/TargetedQuantifier.h>
#include <zelvor/analysis/id/IDConflictResolverAlgorithm.h>
#include <zelvor/analysis/id/IDMapper.h>
#include <zelvor/analysis/quantitation/DDAWorkflowCommons.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/format/experimentaldesign/ExperimentalDesignFile.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/FeatureMap.h>

#include <algorithm>
#include <cmath>

namespace Zelvor
{
  DRUVBase::ExitCodes DRUVHeavyLightQuant::main_(int, const char**)
  {
    // 1. Outputs.
    const std::string out = getStringOption_("out");
    const std::string out_cxml = getStringOption_("out_cxml");
    const std::string out_qpx = getOutputDirOption("out_qpx");
    if (out.empty() && out_cxml.empty() && out_qpx.empty())
    {
      throw Exception::RequiredParameterNotGiven(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "out/out_cxml/out_qpx");
    }

    // 2. Inputs.
    const StringList in = getStringList_("in");
    const StringList ids = getStringList_("ids");
    if (in.size() != ids.size())
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "Number of spectra files (" + std::to_string(in.size()) + ") must match number of ID files (" +
                                          std::to_string(ids.size()) + ").");
    }
    const std::set<std::string> in_basenames = uniqueBasenames_(in);

    // 3. Design and database options, channel tables.
    const std::string design_file = getStringOption_("design");
    const std::string fasta = getStringOption_("fasta");
    initLabels_();
    if (!out_qpx.empty()) channels_.checkQPXLabels();

    // 4.-7. Reference channel and flags.
    readFlags_(fasta);

    // 8.-9. Design, checked against the inputs; the runs of each fraction.
    std::map<std::pair<std::string, unsigned>, unsigned> fraction_group_of;
    const auto fractions = planFractions_(in, in_basenames, design_file, fraction_group_of);

    // 10. Identification files per spectra file.
    const std::map<std::string, std::string> id_of_spectra = DDAWorkflowCommons::mapMzML2Ids(in, ids);
    std::set<std::string> fixed_modifications;
    std::set<std::string> variable_modifications;

    // 11. Fractions in ascending order, runs in order.
    ConsensusMap experiment_map;
    for (const auto& [fraction, paths] : fractions)
    {
      getThreadLocalLogInfo() << "Fraction " << fraction << ": " << paths.size() << " run(s)" << std::endl;
      std::vector<ConsensusMap> run_maps;
      for (const auto& path : paths)
      {
        // Every path of the plan names an input file and has a row for label 1 (checked above); a miss here is a bug.
        const auto group = fraction_group_of.find({File::basename(path), 1u});
        const auto id_file = id_of_spectra.find(File::absolutePath(path));
        if (group == fraction_group_of.end() || id_file == id_of_spectra.end())
        {
          throw Exception::MissingInformation(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                              "Spectra file '" + path + "' of fraction " + std::to_string(fraction) +
                                                " has no identification file or no fraction group in the experimental design.");
        }
        ConsensusMap run_map;
        const ExitCodes code = processRun_(path, File::absolutePath(id_file->second), group->second, fraction, fasta, fixed_modifications,
                                           variable_modifications, run_map);
        if (code != SUCCESS) return code;
        run_maps.push_back(std::move(run_map));
      }
      ConsensusMap fraction_map;
      const ExitCodes linked = alignAndLink_(run_maps, fraction_map);
      if (linked != SUCCESS) return linked;
      // The runs whose channels were re-quantified or targeted, per feature, for the ratio counts and the abundances.
      MissingChannelRequantifier::annotateRequantified(fraction_map);
      TargetedQuantifier::annotateTargeted(fraction_map);
      experiment_map.appendColumns(fraction_map);
    }

    // 12.-20. Inference, abundances, ratios and outputs.
    return finishExperiment_(experiment_map, fixed_modifications, out, out_cxml, out_qpx);
  }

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

  void DRUVHeavyLightQuant::readFlags_(const std::string& fasta)
  {
    const int reference_channel = static_cast<int>(getParam_().getValue("ratios:reference_channel"));
    if (reference_channel > static_cast<int>(channels_.channelCount()))
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "'-ratios:reference_channel " + std::to_string(reference_channel) + "' names a channel that '-labels " +
                                          channels_.labels() + "' does not have (" + std::to_string(channels_.channelCount()) + " channels).");
    }
    match_between_runs_ = getStringOption_("match_between_runs") == "true";
    requantify_ = getStringOption_("requantify") == "true";
    join_channels_ = getStringOption_("join_channels") == "true";
        targeted_quantification_ = getStringOption_("targeted_quantification") == "true";
    knock_out_ = getParam_().getValue("algorithm:knock_out").toString() == "true";
    // The inference settings are used after the runs; reading them now checks their bounds before any work.
    getDoubleOption_("proteinFDR");
    getDoubleOption_("psmFDR");
    getStringOption_("picked_proteinFDR");
    getStringOption_("FDR_type");
    getStringOption_("protein_inference");
    if (knock_out_ && channels_.channelCount() > 4)
    {
      getThreadLocalLogWarn() << "Warning: the detection of partial multiplets ('algorithm:knock_out') supports up to four channels; '-labels "
                              << channels_.labels() << "' has " << channels_.channelCount() << ". Only multiplets in which every channel is detected are quantified."
                              << std::endl;
      knock_out_ = false;
    }
    if (getStringOption_("protein_quantification") == "strictly_unique_peptides" && fasta.empty())
    {
      getThreadLocalLogWarn() << "Warning: '-protein_quantification strictly_unique_peptides' filters peptides by their theoretical uniqueness, "
                                 "which is annotated during peptide indexing. Without '-fasta' this relies on the input identifications already "
                                 "being indexed (e.g., by ProteinMatcher); otherwise no peptide will pass the filter."
                              << std::endl;
    }

  }

  std::map<unsigned, std::vector<std::string>> DRUVHeavyLightQuant::planFractions_(
    const StringList& in, const std::set<std::string>& in_basenames, const std::string& design_file,
    std::map<std::pair<std::string, unsigned>, unsigned>& fraction_group_of)
  {
    if (!design_file.empty())
    {
      design_ = ExperimentalDesignFile::load(design_file, false);
    }
    else
    {
      getThreadLocalLogInfo() << "No experimental design file provided.\n"
                              << "Assuming an unfractionated experiment: one fraction group per file, one sample per (file, channel).\n";
      const auto lines = ExperimentalDesignFile::unfractionatedDesign(in, static_cast<unsigned>(channels_.channelCount()));
      design_ = ExperimentalDesignFile::load(lines, false, "--no design file--");
    }

    std::map<std::string, std::string> path_of_basename;
    for (const auto& row : design_.getMSFileSection())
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
    const unsigned design_labels = design_.getNumberOfLabels();
    if (design_labels != channels_.channelCount())
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "The experimental design uses " + std::to_string(design_labels) + " label(s), but '-labels " + channels_.labels() +
                                          "' describes " + std::to_string(channels_.channelCount()) +
                                          " channels. The 'Label' column has to number the channels of '-labels' from 1.");
    }
    fraction_group_of = design_.getPathLabelToFractionGroupMapping(true);
    for (const auto& basename : in_basenames)
    {
      for (unsigned label = 1; label <= channels_.channelCount(); ++label)
      {
        if (fraction_group_of.count({basename, label}) == 0)
        {
          throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                            "The experimental design has no row for spectra file '" + basename + "' and label " +
                                              std::to_string(label) + ". Every input file needs one row per channel of '-labels'.");
        }
      }
    }
    const std::size_t not_input = design_.filterByBasenames(in_basenames);
    if (not_input > 0)
    {
      getThreadLocalLogWarn() << "WARNING: " << not_input
                              << " files from experimental design were not passed as spectra inputs. Continuing with subset if the fractions still match."
                              << std::endl;
    }
    if (!design_.sameNrOfMSFilesPerFraction())
    {
      getThreadLocalLogWarn() << "WARNING: Different number of fractions for different samples provided. Support maybe limited." << std::endl;
    }
    std::map<unsigned, std::vector<std::string>> fractions = design_.getFractionToMSFilesMapping();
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
        const auto input = std::find_if(in.begin(), in.end(), [&basename](const std::string& p) { return File::basename(p) == basename; });
        if (input != in.end() && *input != path)
        {
          getThreadLocalLogInfo() << "Path of spectra files differ between experimental design (1) and input (2). Using the path of the input file as "
                                  << "we know this file exists on the file system: '" << *input << "' vs. '" << path << std::endl;
          path = *input;
        }
      }
      paths = std::move(unique);
    }

    return fractions;
  }

  DRUVBase::ExitCodes DRUVHeavyLightQuant::processRun_(const std::string& spectra_file, const std::string& id_file, unsigned fraction_group,
                                                       unsigned fraction, const std::string& fasta_file, std::set<std::string>& fixed_modifications,
                                                       std::set<std::string>& variable_modifications, ConsensusMap& run_map)
  {
    getThreadLocalLogInfo() << "Processing " << File::basename(spectra_file) << " (fraction group " << fraction_group << ", fraction " << fraction
                            << ")" << std::endl;
    std::vector<ProteinIdentification> protein_ids;
    PeptideIdentificationList peptide_ids;
    MSExperiment ms1_spectra;
    ExitCodes code = loadIdentifications_(id_file, spectra_file, fasta_file, fraction_group, fraction, protein_ids, peptide_ids, fixed_modifications,
                                          variable_modifications, ms1_spectra);
    if (code != SUCCESS) return code;

    ConsensusMap multiplets;
    FeatureMap features;
    MSExperiment blacklist;
    MSExperiment centroided;
    code = detectMultiplets_(spectra_file, ms1_spectra, multiplets, features, blacklist, centroided);
    if (code != SUCCESS) return code;

    // Multiplets detected one isotope too high move to their monoisotopic position.
    const auto assigned = MonoisotopicAssignment(settings_).assign(multiplets, features, centroided, peptide_ids);
    FlankingMultipletMerger::remapBlacklistOwners(blacklist, assigned.owner_mapping);
    if (assigned.moved > 0)
    {
      getThreadLocalLogInfo() << assigned.moved << " multiplet(s) were detected one isotope above their monoisotopic peak and were moved there ("
                              << assigned.guided << " to the position of an identification); " << assigned.merged
                              << " of them coincided with another multiplet and were merged into it." << std::endl;
    }

    // Partial multiplets flanking a larger one of the same peptide are merged into it.
    std::map<std::uint64_t, std::uint64_t> owner_mapping;
    FeatureMap channel_features = FlankingMultipletMerger(settings_, channels_).merge(multiplets, features, owner_mapping);
    FlankingMultipletMerger::remapBlacklistOwners(blacklist, owner_mapping);

    // Labels that shift the retention time: each channel over its own elution.
    const OwnElutionMeasurer own_elution(settings_, channels_);
    if (own_elution.channelsShiftRetentionTime())
    {
      const std::size_t measured = own_elution.measure(multiplets, channel_features, centroided);
      getThreadLocalLogInfo() << "The labels shift the retention time between channels: " << measured
                              << " detected channel(s) were measured over their own elution peak." << std::endl;
    }

    mapIdentifications_(multiplets, channel_features, peptide_ids, protein_ids);
    GroupArbiterAlgorithm resolver;
    resolver.setParameters(resolverParameters_());
    fixIdentifications_(multiplets, channel_features, resolver, centroided, blacklist);
    const std::size_t contradicting = resolveMultiplets_(multiplets, resolver, blacklist, run_map);
    warnLabelMismatches_(id_file, peptide_ids, contradicting);

    // Completion of the channels the detection did not find.
    if (requantify_ || targeted_quantification_)
    {
      const bool owners = GroupArbiterAlgorithm::hasBlacklistOwners(blacklist);
      if (requantify_) MissingChannelRequantifier(settings_, channels_).requantify(run_map, channel_features, centroided, blacklist, owners, resolver);
      if (targeted_quantification_)
      {
        std::optional<std::map<std::uint64_t, std::string>> owner_peptides;
        if (owners) owner_peptides = resolver.ownerPeptides(multiplets);
        TargetedQuantifier(settings_, channels_).quantify(run_map, multiplets, channel_features, resolver, centroided, blacklist, owner_peptides);
      }
    }
    // Identified and unidentified multiplets at one position: their first channel.
    MatchBetweenRuns::placeAtFirstChannel(run_map, [&resolver](const ConsensusFeature& multiplet) -> std::optional<double> {
      for (const auto& id : multiplet.getPeptideIdentifications())
      {
        if (id.getHits().empty() || id.getHits().front().getCharge() == 0) continue;
        int own = -1;
        const auto expected = resolver.expectedChannelMZs(id.getHits().front().getSequence(), id.getHits().front().getCharge(), own);
        if (!expected.empty()) return expected.front();
      }
      return std::nullopt;
    });
    finishRunMap_(spectra_file, run_map);
    return SUCCESS;
  }

  void DRUVHeavyLightQuant::mapIdentifications_(ConsensusMap& multiplets, const FeatureMap& channel_features, const PeptideIdentificationList& peptide_ids,
                                                const std::vector<ProteinIdentification>& protein_ids) const
  {
    IDMapper mapper;
    const Param mapping = getParam_().copy("id_mapping:", true);
    writeDebug_("Parameters passed to IDMapper", mapping, 3);
    mapper.setParameters(mapping);
    MS1LabeledFAIMS::annotate(
      [&mapper](FeatureMap& group, const PeptideIdentificationList& ids, const std::vector<ProteinIdentification>& runs) {
        mapper.annotate(group, ids, runs, false, false, MSExperiment());
      },
      multiplets, channel_features, peptide_ids, protein_ids);
  }

  Param DRUVHeavyLightQuant::resolverParameters_() const
  {
    Param parameters;
    parameters.insert("algorithm:", getParam_().copy("resolver:", true));
    parameters.setValue("algorithm:labels", channels_.labels(), "", {});
    parameters.setValue("algorithm:max_nr_labelled_aas", static_cast<int>(channels_.maxNrLabelledAAs()), "", {});
    parameters.setValue("algorithm:use_blacklist_owners", requantify_ ? "true" : "false", "", {});
    parameters.insert("labels:", getParam_().copy("label_mass_shifts:", true));
    writeDebug_("Parameters passed to GroupArbiterAlgorithm", parameters, 3);
    return parameters;
  }

  void DRUVHeavyLightQuant::fixIdentifications_(ConsensusMap& multiplets, const FeatureMap& channel_features, const GroupArbiterAlgorithm& resolver,
                                                const MSExperiment& centroided, const MSExperiment& blacklist) const
  {
    const MultipletIdentificationFixes fixes(settings_, channels_);
    if (knock_out_)
    {
      if (join_channels_)
      {
        MultipletIdentificationFixes::keepClosestMultiplet(multiplets);
        IdentifiedChannelJoiner(settings_, channels_).join(multiplets, channel_features, resolver, centroided, blacklist);
      }
      fixes.attachUndetectedChannelIds(multiplets, channel_features, resolver);
    }
    MultipletIdentificationFixes::keepClosestMultiplet(multiplets);
    MultipletIdentificationFixes::dropContradictingIds(multiplets, resolver);
    IDConflictResolverAlgorithm::resolve(multiplets, false);

    std::size_t identified = 0;
    for (const auto& multiplet : multiplets) identified += multiplet.getPeptideIdentifications().empty() ? 0 : 1;
    getThreadLocalLogInfo() << "Mapped identifications onto " << identified << " of " << multiplets.size() << " multiplet(s)." << std::endl;
  }

  std::size_t DRUVHeavyLightQuant::resolveMultiplets_(ConsensusMap& multiplets, const GroupArbiterAlgorithm& resolver, const MSExperiment& blacklist,
                                                      ConsensusMap& run_map) const
  {
    // Resolution against the labels; rejected multiplets give up their identifications.
    ConsensusMap rejected;
    resolver.resolve(multiplets, run_map, rejected, blacklist);
    const std::size_t resolved = run_map.size();
    std::size_t contradicting = 0, unidentified = 0, kept = 0;
    for (auto& multiplet : rejected)
    {
      if (multiplet.getPeptideIdentifications().empty())
      {
        ++unidentified;
        std::size_t valid = 0;
        for (const auto& handle : multiplet.getFeatures()) valid += handle.getUniqueId() != 0 ? 1 : 0;
        if (match_between_runs_ && valid == channels_.channelCount())
        {
          run_map.push_back(multiplet);
          ++kept;
        }
        continue;
      }
      for (auto& id : multiplet.getPeptideIdentifications())
      {
        id.removeMetaValue("map_index");
        run_map.getUnassignedPeptideIdentifications().push_back(std::move(id));
        ++contradicting;
      }
    }
    if (kept > 0) run_map.sortByPosition();
    getThreadLocalLogInfo() << "Resolved " << resolved << " multiplet(s); " << contradicting
                            << " identification(s) contradict the labels of their multiplet and are not quantified; " << unidentified
                            << " multiplet(s) are unidentified, " << kept << " of them kept for match between runs." << std::endl;
    return contradicting;
  }

  void DRUVHeavyLightQuant::warnLabelMismatches_(const std::string& id_file, const PeptideIdentificationList& peptide_ids, std::size_t contradicting) const
  {
    std::size_t foreign_ids = 0;
    std::set<std::string> foreign_labels;
    for (const auto& id : peptide_ids)
    {
      if (id.getHits().empty()) continue;
      const auto labels = channels_.foreignLabels(id.getHits().front().getSequence());
      foreign_ids += labels.empty() ? 0 : 1;
      foreign_labels.insert(labels.begin(), labels.end());
    }
    if (foreign_ids > 0)
    {
      std::string names;
      for (const auto& name : foreign_labels) names += (names.empty() ? "" : ", ") + name;
      getThreadLocalLogWarn() << "Warning: " << foreign_ids << " identification(s) in " << id_file << " carry label(s) that '-labels "
                              << channels_.labels() << "' does not name (" << names
                              << "); no channel of the experiment fits them, so their peptides are not quantified. If the samples carry these "
                                 "labels, add them to '-labels' (e.g. '[][Lys8,Arg10]' for heavy lysine and arginine)."
                              << std::endl;
    }
    if (contradicting > 0)
    {
      getThreadLocalLogWarn() << "Warning: " << contradicting << " identification(s) in " << id_file
                              << " contradict the labels of their multiplet: the mass differences between its channels do not fit '-labels "
                              << channels_.labels() << "' for the identified sequence, so these multiplets are not quantified. Check '-labels' "
                                 "against the labels of the samples."
                              << std::endl;
    }
  }

  void DRUVHeavyLightQuant::finishRunMap_(const std::string& spectra_file, ConsensusMap& run_map) const
  {
    // Handles lose their run-local ids; unquantifiable channel values are reported as missing.
    std::size_t unquantifiable = 0;
    for (auto& multiplet : run_map)
    {
      ConsensusFeature::HandleSetType handles;
      for (FeatureHandle handle : multiplet.getFeatures())
      {
        if (std::isnan(handle.getIntensity()))
        {
          ++unquantifiable;
          continue;
        }
        handle.setUniqueId(0);
        handles.insert(handle);
      }
      multiplet.setFeatures(handles);
    }
    if (unquantifiable > 0)
    {
      getThreadLocalLogInfo() << unquantifiable
                              << " channel value(s) of completed multiplets are not quantifiable (another feature overlaps with the expected position, "
                                 "or the channel's peaks there do not form its isotope pattern) and are reported as missing."
                              << std::endl;
    }

    // Identifications: labels stripped, the channel on the identification.
    for (auto& multiplet : run_map)
    {
      for (auto& id : multiplet.getPeptideIdentifications())
      {
        for (auto& hit : id.getHits()) channels_.stripLabels(hit);
        if (!id.getHits().empty() && id.getHits().front().metaValueExists("map_index"))
        {
          id.setMetaValue("map_index", id.getHits().front().getMetaValue("map_index"));
        }
      }
    }
    for (auto& id : run_map.getUnassignedPeptideIdentifications())
    {
      for (auto& hit : id.getHits()) channels_.stripLabels(hit);
    }

    // One column per channel.
    auto& headers = run_map.getColumnHeaders();
    for (std::size_t channel = 0; channel < channels_.channelCount(); ++channel)
    {
      ConsensusMap::ColumnHeader& header = headers[channel];
      header.filename = spectra_file;
      header.label = channels_.channelLabels()[channel];
      header.setMetaValue("channel_id", static_cast<std::uint64_t>(channel));
      header.setMetaValue("channel_description", channels_.channelDescriptions()[channel]);
      header.size = run_map.size();
    }
    run_map.setExperimentType("labeled_MS1");
    run_map.updateRanges();
  }

  DRUVBase::ExitCodes DRUVHeavyLightQuant::detectMultiplets_(const std::string& spectra_file, MSExperiment& ms1_spectra, ConsensusMap& multiplets,
                                                             FeatureMap& features, MSExperiment& blacklist, MSExperiment& centroided) const
  {
    if (ms1_spectra.getSpectra().empty())
    {
      getThreadLocalLogFatal() << File::basename(__FILE__) << "(" << __LINE__ << "): No MS1 spectra found in " << spectra_file << std::endl;
      return INPUT_EMPTY;
    }
    // Per-peak ion mobility (timsTOF frames, also after MobilityCentroider): the multiplets are found over m/z and
    // retention time, so each spectrum is summed over its mobility.
    const std::size_t projected = MS1LabeledSpectra::collapseIonMobility(ms1_spectra, settings_);
    if (projected > 0)
    {
      getThreadLocalLogInfo() << projected << " MS1 spectra of " << spectra_file
                              << " carry one ion mobility per peak; they were summed over the ion mobility before the multiplet detection." << std::endl;
    }

    Param parameters;
    parameters.insert("algorithm:", getParam_().copy("algorithm:", true));
    parameters.setValue("algorithm:labels", channels_.labels(), "", {});
    parameters.setValue("algorithm:max_nr_labelled_aas", static_cast<int>(channels_.maxNrLabelledAAs()), "", {});
    parameters.setValue("algorithm:knock_out", knock_out_ ? "true" : "false", "", {});
    parameters.insert("labels:", getParam_().copy("label_mass_shifts:", true));
    writeDebug_("Parameters passed to PatternFeatureDetectAlgorithm", parameters, 3);

    // The centroided spectra serve the monoisotopic assignment and the measurements after the detection.
    DetectedMultiplets detected = LabeledMultipletDetection::detect(parameters, std::move(ms1_spectra), true, log_type_);
    if (detected.cv_count > 0) getThreadLocalLogInfo() << "FAIMS data detected with " << detected.cv_count << " compensation voltage(s)." << std::endl;
    multiplets = std::move(detected.multiplets);
    features = std::move(detected.features);
    blacklist = std::move(detected.blacklist);
    centroided = std::move(detected.centroided);
    getThreadLocalLogInfo() << "Detected " << multiplets.size() << " peptide multiplet(s) in " << File::basename(spectra_file) << "." << std::endl;
    return SUCCESS;
  }

  void DRUVHeavyLightQuant::initLabels_()
  {
    std::map<std::string, double> label_masses;
    const Param shifts = getParam_().copy("label_mass_shifts:", true);
    for (auto it = shifts.begin(); it != shifts.end(); ++it)
      label_masses[it.getName()] = static_cast<double>(shifts.getValue(it.getName()));
    channels_ = LabelChannelTable(getStringOption_("labels"), static_cast<std::uint32_t>(getIntOption_("max_nr_labelled_aas")), label_masses,
                                  static_cast<double>(getParam_().getValue("algorithm:deuterium_enrichment_chemical")),
                                  static_cast<double>(getParam_().getValue("algorithm:deuterium_enrichment_silac")));
    std::string names;
    for (const auto& label : channels_.channelLabels()) names += (names.empty() ? "" : ", ") + label;
    getThreadLocalLogInfo() << "Labels: " << channels_.channelCount() << " channels (" << names << ")" << std::endl;
    settings_ = LabeledQuantSettings::fromParameters(getParam_().copy("algorithm:", true), getParam_().copy("id_mapping:", true));
    settings_.requantify_min_correlation = getDoubleOption_("requantify_min_correlation");
    settings_.requantify_correlation_ratio = getDoubleOption_("requantify_correlation_ratio");
  }
} // namespace Zelvor
