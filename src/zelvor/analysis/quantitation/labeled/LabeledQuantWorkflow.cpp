// Set-up of the labelled quantification and the road of one run.
#include <zelvor/analysis/quantitation/labeled/LabeledQuantWorkflow.h>

#include <zelvor/analysis/featurefinding/GroupArbiterAlgorithm.h>
#include <zelvor/analysis/quantitation/labeled/FlankingMultipletMerger.h>
#include <zelvor/analysis/quantitation/labeled/IdentifiedChannelJoiner.h>
#include <zelvor/analysis/quantitation/labeled/LabeledMultipletDetection.h>
#include <zelvor/analysis/quantitation/labeled/MS1LabeledFAIMS.h>
#include <zelvor/analysis/quantitation/labeled/MS1LabeledSpectra.h>
#include <zelvor/analysis/quantitation/labeled/MatchBetweenRuns.h>
#include <zelvor/analysis/quantitation/labeled/MissingChannelRequantifier.h>
#include <zelvor/analysis/quantitation/labeled/RunChannelSignal.h>
#include <zelvor/analysis/quantitation/labeled/MonoisotopicAssignment.h>
#include <zelvor/analysis/quantitation/labeled/MultipletIdentificationFixes.h>
#include <zelvor/analysis/quantitation/labeled/OwnElutionMeasurer.h>
#include <zelvor/analysis/quantitation/labeled/SharedChannelSplitter.h>
#include <zelvor/analysis/quantitation/labeled/SplitElutionJoiner.h>
#include <zelvor/analysis/quantitation/labeled/TargetedQuantifier.h>
#include <zelvor/analysis/id/IDConflictResolverAlgorithm.h>
#include <zelvor/analysis/id/IDMapper.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/FeatureMap.h>
#include <zelvor/base/ParamFlag.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace Zelvor
{
  // Reads every label_mass_shifts entry into a name-to-mass table, builds the channel table from
  // '-labels' (which throws on an invalid label text), and logs the channels. The tolerances are
  // then derived from the algorithm and id_mapping sections. The two requantify values are not in
  // those sections and are copied from the options.
  LabeledQuantWorkflow::LabeledQuantWorkflow(Options options) : options_(std::move(options))
  {
    std::map<std::string, double> label_masses;
    const Param shifts = options_.parameters.copy("label_mass_shifts:", true);
    for (auto it = shifts.begin(); it != shifts.end(); ++it)
      label_masses[it.getName()] = static_cast<double>(shifts.getValue(it.getName()));
    channels_ = LabelChannelTable(options_.labels, options_.max_nr_labelled_aas, label_masses,
                                  static_cast<double>(options_.parameters.getValue("algorithm:deuterium_enrichment_chemical")),
                                  static_cast<double>(options_.parameters.getValue("algorithm:deuterium_enrichment_silac")));
    std::string names;
    // Joins the channel names with ", ", for example "no_label, Lys8Arg10".
    for (const auto& label : channels_.channelLabels()) names += (names.empty() ? "" : ", ") + label;
    getThreadLocalLogInfo() << "Labels: " << channels_.channelCount() << " channels (" << names << ")" << std::endl;
    settings_ = LabeledQuantSettings::fromParameters(options_.parameters.copy("algorithm:", true), options_.parameters.copy("id_mapping:", true));
    settings_.requantify_min_correlation = options_.requantify_min_correlation;
    settings_.requantify_correlation_ratio = options_.requantify_correlation_ratio;
    // knock_out_ may still be turned off by limitPartialMultiplets, which only affects calls made
    // after it.
    knock_out_ = getFlag(options_.parameters, "algorithm:knock_out");
  }

  // Partial multiplets are limited to four channels. With five or more, knock_out_ is cleared.
  // Later detections then request full multiplets only, and fixIdentifications_ skips the joining
  // of undetected channels.
  void LabeledQuantWorkflow::limitPartialMultiplets()
  {
    if (knock_out_ && channels_.channelCount() > 4)
    {
      getThreadLocalLogWarn() << "Warning: the detection of partial multiplets ('algorithm:knock_out') supports up to four channels; '-labels "
                              << channels_.labels() << "' has " << channels_.channelCount() << ". Only multiplets in which every channel is detected are quantified."
                              << std::endl;
      knock_out_ = false;
    }
  }

  // The first remembered affix wins and is the one picked protein FDR uses. A later differing
  // affix or prefix/suffix side only causes a warning. Calls with remember false change nothing.
  void LabeledQuantWorkflow::recordDecoyAffix(const std::string& affix, bool is_prefix, bool remember, const std::string& source_file)
  {
    if (!remember) return;
    if (!decoy_affix_known_)
    {
      decoy_affix_ = affix;
      decoy_affix_is_prefix_ = is_prefix;
      decoy_affix_known_ = true;
      return;
    }
    if (affix != decoy_affix_ || is_prefix != decoy_affix_is_prefix_)
    {
      getThreadLocalLogWarn() << "Warning: decoy affix inferred from " << source_file << " ('" << affix << "', " << (is_prefix ? "prefix" : "suffix")
                              << ") differs from the one inferred from earlier input ('" << decoy_affix_ << "', "
                              << (decoy_affix_is_prefix_ ? "prefix" : "suffix")
                              << "). Keeping the first. Picked protein FDR assumes one affix for the whole study - check that all inputs were "
                                 "searched against the same database.\n";
    }
  }

  // Forwards to the debug callback only when one is set; the overload without a tree passes
  // nullptr.
  void LabeledQuantWorkflow::debug_(const std::string& text, const Param& tree, unsigned level) const
  {
    if (options_.debug) options_.debug(text, &tree, level);
  }

  void LabeledQuantWorkflow::debug_(const std::string& text, unsigned level) const
  {
    if (options_.debug) options_.debug(text, nullptr, level);
  }

  // Steps for one run, in order: load the identifications and spectra, detect multiplets, correct
  // their monoisotopic position, merge and join their parts, map identifications and measure the
  // channels. Then fix and resolve the identifications, complete missing channels, and finish the
  // run's map. run_map receives the result, and the sets of fixed and variable modifications are
  // extended by loading. Loading and detection return their status on failure; the later steps do
  // not return early.
  LabeledQuantStatus LabeledQuantWorkflow::processRun(const std::string& spectra_file, const std::string& id_file, unsigned fraction_group,
                                                       unsigned fraction, const std::string& fasta_file, std::set<std::string>& fixed_modifications,
                                                       std::set<std::string>& variable_modifications, ConsensusMap& run_map)
  {
    getThreadLocalLogInfo() << "Processing " << File::basename(spectra_file) << " (fraction group " << fraction_group << ", fraction " << fraction
                            << ")" << std::endl;
    std::vector<ProteinIdentification> protein_ids;
    PeptideIdentificationList peptide_ids;
    MSExperiment ms1_spectra;
    LabeledQuantStatus code = loadIdentifications(id_file, spectra_file, fasta_file, fraction_group, fraction, protein_ids, peptide_ids, fixed_modifications,
                                          variable_modifications, ms1_spectra);
    if (code != LabeledQuantStatus::OK) return code;

    ConsensusMap multiplets;
    FeatureMap features;
    MSExperiment blacklist;
    MSExperiment centroided;
    code = detectMultiplets(spectra_file, ms1_spectra, multiplets, features, blacklist, centroided);
    if (code != LabeledQuantStatus::OK) return code;

    // Multiplets detected one isotope too high move to their monoisotopic position (named by the run's
    // identifications and by those other runs' identifications that match between runs may transfer here).
    const PeptideIdentificationList guides = guides_.forRun(id_file, peptide_ids, channels_);
    // The position list combines the run's own identifications with the guides from other runs.
    PeptideIdentificationList positions = peptide_ids;
    positions.insert(positions.end(), guides.begin(), guides.end());
    const auto assigned = MonoisotopicAssignment(settings_).assign(multiplets, features, centroided, positions);
    // Each step that merges or renumbers multiplets gives an owner mapping, and the blacklist is
    // remapped after each of them in the same order.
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
    // One multiplet per elution: parts of one elution detected apart are joined.
    std::map<std::uint64_t, std::uint64_t> joined_owners;
    const std::size_t joined = SplitElutionJoiner(settings_).join(multiplets, channel_features, centroided, joined_owners);
    FlankingMultipletMerger::remapBlacklistOwners(blacklist, joined_owners);
    if (joined > 0)
    {
      getThreadLocalLogInfo() << joined << " multiplet(s) were detected apart from another part of the same elution and were joined with it."
                              << std::endl;
    }

    mapIdentifications_(multiplets, channel_features, peptide_ids, protein_ids);
    // Unidentified multiplets are measured as identified ones where another run's identification fits them.
    TransferGuides::attach(multiplets, channel_features, guides, channels_, settings_);
    // Labels that shift the retention time, and channels with isotopes of lighter ones on their peaks: each
    // channel over its own elution, those isotopes taken out (by the formula of an identified peptide).
    const OwnElutionMeasurer own_elution(settings_, channels_);
    const std::size_t measured = own_elution.measure(multiplets, channel_features, centroided);
    if (own_elution.channelsShiftRetentionTime())
    {
      getThreadLocalLogInfo() << "The labels shift the retention time between channels: " << measured
                              << " detected channel(s) were measured over their own elution peak." << std::endl;
    }
    else if (measured > 0)
    {
      getThreadLocalLogInfo() << measured << " detected channel(s) of multiplets whose lighter channels have isotopes on heavier channels' peaks "
                              << "were measured with those isotopes taken out." << std::endl;
    }
    // Co-eluting identified peptides that share a channel position: the shared signal split by their profiles.
    const std::size_t split = SharedChannelSplitter(settings_, channels_).split(multiplets, channel_features, centroided);
    if (split > 0)
    {
      getThreadLocalLogInfo() << split << " channel(s) of identified multiplets lie on a channel of another co-eluting identified multiplet; "
                              << "their signal was split by the elution profiles of the multiplets' other channels." << std::endl;
    }
    TransferGuides::detach(multiplets);

    // One resolver, set up once, serves the identification fixes, the resolution, both completion
    // steps and the first-channel placement.
    GroupArbiterAlgorithm resolver;
    resolver.setParameters(resolverParameters_());
    fixIdentifications_(multiplets, channel_features, resolver, centroided, blacklist);
    const std::size_t contradicting = resolveMultiplets_(multiplets, resolver, blacklist, run_map);
    // The count of contradicting identifications from the resolution goes into the label warnings.
    warnLabelMismatches_(id_file, peptide_ids, contradicting);

    // Completion of the channels the detection did not find.
    if (options_.requantify || options_.targeted_quantification)
    {
      // The owner check is done once; owner peptides are built only for targeted quantification
      // and only when the blacklist has owners, otherwise nullopt is passed.
      const bool owners = GroupArbiterAlgorithm::hasBlacklistOwners(blacklist);
      if (options_.requantify) MissingChannelRequantifier(settings_, channels_).requantify(run_map, channel_features, centroided, blacklist, owners, resolver);
      if (options_.targeted_quantification)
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
    reportEmptyChannels_(spectra_file, run_map);
    finishRunMap_(spectra_file, run_map);
    return LabeledQuantStatus::OK;
  }

  void LabeledQuantWorkflow::reportEmptyChannels_(const std::string& spectra_file, ConsensusMap& run_map) const
  {
    // Channel indices are 0-based, so the message adds 1; the second channel, for example, is
    // reported as "channel 2". Each empty channel's values are cleared from the run map and
    // counted in the warning.
    for (const std::size_t channel : RunChannelSignal::emptyChannels(run_map, channels_.channelCount()))
    {
      const std::size_t values = RunChannelSignal::clear(run_map, channel);
      getThreadLocalLogWarn() << "Warning: the channel '" << channels_.channelLabels()[channel] << "' (channel " << channel + 1 << " of '-labels "
                              << channels_.labels() << "') has no signal of its own in " << spectra_file << ": the " << values
                              << " value(s) found at its positions are no more than the isotopes of lighter channels. It is reported empty "
                                 "(no value) for this run. Check '-labels' against the labels of the samples."
                              << std::endl;
    }
  }

  // The guides are always cleared first. New ones are collected only with match between runs and
  // at least two identification files, so a single-run study uses none.
  void LabeledQuantWorkflow::collectTransferGuides(const std::vector<std::string>& id_files)
  {
    guides_.clear();
    if (options_.match_between_runs && id_files.size() > 1) guides_.collect(id_files, channels_);
  }

  // The id_mapping section configures one IDMapper. MS1LabeledFAIMS::annotate calls it once for
  // each group of multiplets, with the identifications and protein runs it passes, and an empty
  // experiment.
  void LabeledQuantWorkflow::mapIdentifications_(ConsensusMap& multiplets, const FeatureMap& channel_features, const PeptideIdentificationList& peptide_ids,
                                                const std::vector<ProteinIdentification>& protein_ids) const
  {
    IDMapper mapper;
    const Param mapping = options_.parameters.copy("id_mapping:", true);
    debug_("Parameters passed to IDMapper", mapping, 3);
    mapper.setParameters(mapping);
    MS1LabeledFAIMS::annotate(
      [&mapper](FeatureMap& group, const PeptideIdentificationList& ids, const std::vector<ProteinIdentification>& runs) {
        mapper.annotate(group, ids, runs, false, false, MSExperiment());
      },
      multiplets, channel_features, peptide_ids, protein_ids);
  }

  // Builds the resolver's parameters: "algorithm:" from the resolver section plus the labels and
  // maximum labelled residues from the channel table, and "labels:" from the label mass shifts.
  // Blacklist owners are used only when requantify is on.
  Param LabeledQuantWorkflow::resolverParameters_() const
  {
    Param parameters;
    parameters.insert("algorithm:", options_.parameters.copy("resolver:", true));
    parameters.setValue("algorithm:labels", channels_.labels(), "", {});
    parameters.setValue("algorithm:max_nr_labelled_aas", static_cast<int>(channels_.maxNrLabelledAAs()), "", {});
    parameters.setValue("algorithm:use_blacklist_owners", options_.requantify ? "true" : "false", "", {});
    parameters.insert("labels:", options_.parameters.copy("label_mass_shifts:", true));
    debug_("Parameters passed to GroupArbiterAlgorithm", parameters, 3);
    return parameters;
  }

  // With partial multiplets enabled, identifications are first narrowed to their closest
  // multiplet, the channels are joined if asked, and identifications are attached to undetected
  // channels. The closest-multiplet filter then runs again for all runs, followed by dropping
  // contradicting identifications and resolving the remaining conflicts.
  void LabeledQuantWorkflow::fixIdentifications_(ConsensusMap& multiplets, const FeatureMap& channel_features, const GroupArbiterAlgorithm& resolver,
                                                const MSExperiment& centroided, const MSExperiment& blacklist) const
  {
    const MultipletIdentificationFixes fixes(settings_, channels_);
    if (knock_out_)
    {
      if (options_.join_channels)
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
    // A multiplet counts as identified when it has at least one identification; the count goes
    // only to the log.
    for (const auto& multiplet : multiplets) identified += multiplet.getPeptideIdentifications().empty() ? 0 : 1;
    getThreadLocalLogInfo() << "Mapped identifications onto " << identified << " of " << multiplets.size() << " multiplet(s)." << std::endl;
  }

  // Multiplets the resolver accepts go to run_map; the rest are sorted out. An identified rejected
  // multiplet moves each of its identifications to the unassigned list, without "map_index", and
  // each one counts as contradicting. An unidentified one is kept only with match between runs and
  // when every channel handle has a nonzero id. With three channels and one handle id of 0, for
  // example, it is dropped. Returns the number of contradicting identifications.
  std::size_t LabeledQuantWorkflow::resolveMultiplets_(ConsensusMap& multiplets, const GroupArbiterAlgorithm& resolver, const MSExperiment& blacklist,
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
        if (options_.match_between_runs && valid == channels_.channelCount())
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
    // Kept multiplets were appended at the end, so the map is sorted again only when some were
    // added.
    if (kept > 0) run_map.sortByPosition();
    getThreadLocalLogInfo() << "Resolved " << resolved << " multiplet(s); " << contradicting
                            << " identification(s) contradict the labels of their multiplet and are not quantified; " << unidentified
                            << " multiplet(s) are unidentified, " << kept << " of them kept for match between runs." << std::endl;
    return contradicting;
  }

  void LabeledQuantWorkflow::warnLabelMismatches_(const std::string& id_file, const PeptideIdentificationList& peptide_ids, std::size_t contradicting) const
  {
    std::size_t foreign_ids = 0;
    std::set<std::string> foreign_labels;
    for (const auto& id : peptide_ids)
    {
      if (id.getHits().empty()) continue;
      // An identification counts once when its best hit carries any foreign label. The label names
      // are collected in a set, so each appears once in the warning, in sorted order.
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

  // Drops each channel value whose intensity is NaN and counts it as missing. The other handles
  // lose their run-local ids. Labels are then stripped from every hit, assigned or not. The first
  // hit's "map_index" is copied to its identification. Finally one column per channel is written,
  // 0 to channelCount - 1, each sized by the run's multiplet count.
  void LabeledQuantWorkflow::finishRunMap_(const std::string& spectra_file, ConsensusMap& run_map) const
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
      // The handle set is rebuilt rather than edited, because handles with NaN intensity are left
      // out.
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
        // stripLabels records the channel on the hit. Copying it up makes the identification carry
        // the channel of its best hit.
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

  // Returns INPUT_EMPTY, with nothing changed, when the run has no MS1 spectra. Otherwise the
  // spectra are collapsed over ion mobility and the detection parameters are built with the
  // current knock_out_. The detection consumes ms1_spectra, so the caller must not use it
  // afterwards. Multiplets, features, blacklist and centroided spectra are moved into the output
  // arguments.
  LabeledQuantStatus LabeledQuantWorkflow::detectMultiplets(const std::string& spectra_file, MSExperiment& ms1_spectra, ConsensusMap& multiplets,
                                                             FeatureMap& features, MSExperiment& blacklist, MSExperiment& centroided) const
  {
    if (ms1_spectra.getSpectra().empty())
    {
      getThreadLocalLogFatal() << File::basename(__FILE__) << "(" << __LINE__ << "): No MS1 spectra found in " << spectra_file << std::endl;
      return LabeledQuantStatus::INPUT_EMPTY;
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
    parameters.insert("algorithm:", options_.parameters.copy("algorithm:", true));
    parameters.setValue("algorithm:labels", channels_.labels(), "", {});
    parameters.setValue("algorithm:max_nr_labelled_aas", static_cast<int>(channels_.maxNrLabelledAAs()), "", {});
    parameters.setValue("algorithm:knock_out", knock_out_ ? "true" : "false", "", {});
    parameters.insert("labels:", options_.parameters.copy("label_mass_shifts:", true));
    debug_("Parameters passed to PatternFeatureDetectAlgorithm", parameters, 3);

    // The centroided spectra serve the monoisotopic assignment and the measurements after the detection.
    DetectedMultiplets detected = LabeledMultipletDetection::detect(parameters, std::move(ms1_spectra), true, options_.log_type);
    if (detected.cv_count > 0) getThreadLocalLogInfo() << "FAIMS data detected with " << detected.cv_count << " compensation voltage(s)." << std::endl;
    multiplets = std::move(detected.multiplets);
    features = std::move(detected.features);
    blacklist = std::move(detected.blacklist);
    centroided = std::move(detected.centroided);
    getThreadLocalLogInfo() << "Detected " << multiplets.size() << " peptide multiplet(s) in " << File::basename(spectra_file) << "." << std::endl;
    return LabeledQuantStatus::OK;
  }

} // namespace Zelvor
