/*
 * Builds the per-channel label tables of an MS1-labeled experiment from a label string, and uses
 * them to turn identified sequences into unlabeled ones. The constructor expands the labels with
 * MultiplexDeltaMassesGenerator and rejects fewer than two channels, or patterns that do not list
 * each channel in increasing mass. It then fills channel labels, label sets, display descriptions,
 * deuterium labels and a long-to-short label-name index. stripLabels, foreignLabels and
 * unlabeledSequence read that index through shortLabelOf, and channelOfLabels maps removed label
 * names back to a channel. checkQPXLabels tests that every channel gets a QPX intensity label.
 */
#include <zelvor/analysis/quantitation/labeled/LabelChannelTable.h>

#include <zelvor/analysis/featurefinding/MultiplexDeltaMassesGenerator.h>
#include <zelvor/analysis/featurefinding/PatternFeatureDetectAlgorithm.h>
#include <zelvor/analysis/quantitation/labeled/MS1LabelKeys.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/Param.h>
#include <zelvor/chemistry/ResidueModification.h>
#include <zelvor/format/qpx/ArrowIOHelpers.h>
#include <zelvor/kernel/ConsensusMap.h>

#include <algorithm>

namespace Zelvor
{
  namespace
  {
    // Short name of the unlabelled channel's label; an empty list of wanted names is matched
    // against it.
    const std::string NO_LABEL = "no_label";

    // Puts separator between texts, not after the last; empty input gives an empty string.
    std::string join(const std::vector<std::string>& texts, const std::string& separator)
    {
      std::string result;
      for (std::size_t i = 0; i < texts.size(); ++i) result += (i > 0 ? separator : "") + texts[i];
      return result;
    }
  } // namespace

  LabelChannelTable::LabelChannelTable(const std::string& labels, std::uint32_t max_nr_labelled_aas, const std::map<std::string, double>& label_masses,
                                       double enrichment_chemical, double enrichment_silac)
    : labels_(labels), max_nr_labelled_aas_(max_nr_labelled_aas)
  {
    const MultiplexDeltaMassesGenerator generator(labels_, static_cast<int>(max_nr_labelled_aas_), label_masses);
    const auto& samples = generator.getSamplesLabelsList();
    // One sample per channel, each a list of short label names.
    const std::size_t channel_count = samples.size();
    if (channel_count < 2)
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "'-labels " + labels_ +
                                          "' describes a single, unlabelled channel. This tool quantifies MS1-labeled experiments with at least two "
                                          "channels, e.g. '[][Lys8,Arg10]'.");
    }
    const auto& patterns = generator.getDeltaMassesList();
    if (patterns.empty())
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "'-labels " + labels_ + "' does not generate any mass patterns. Check the label mass shifts.");
    }
    for (const auto& pattern : patterns)
    {
      const auto& delta_masses = pattern.getDeltaMasses();
      // A pattern fits when it has one delta mass per channel, each delta mass's labels all appear
      // in that channel's names, and delta masses rise strictly with channel index. Example: with
      // three channels, masses 0, 4, 4 fail at the third.
      bool fits = delta_masses.size() == channel_count;
      for (std::size_t l = 0; fits && l < delta_masses.size(); ++l)
      {
        for (const auto& name : delta_masses[l].label_set)
        {
          fits = fits && std::find(samples[l].begin(), samples[l].end(), name) != samples[l].end();
        }
        if (l > 0) fits = fits && delta_masses[l].delta_mass > delta_masses[l - 1].delta_mass;
      }
      if (!fits)
      {
        throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                          "The channel order in '-labels " + labels_ +
                                            "' does not match the generated mass patterns. Specify every channel in increasing mass order, with an "
                                            "explicit unlabelled first channel [] for SILAC (e.g. [][Lys4,Arg6][Lys8,Arg10]). Each pattern must contain "
                                            "every declared channel.");
      }
    }

    // Short names whose long name is already registered, so a label used by several channels is
    // indexed once.
    std::set<std::string> seen;
    for (const auto& names : samples)
    {
      // The channel label is the short names run together with no separator.
      channel_labels_.push_back(join(names, ""));
      channel_label_sets_.emplace_back(names.begin(), names.end());
      for (const auto& name : names)
      {
        const unsigned count = generator.getDeuteriumCount(name);
        if (count == 0) continue;
        // Deuterated labels get the chemical or the SILAC enrichment by label kind; the same name
        // met in a later channel is written again with the same values.
        const double enrichment = MultiplexDeltaMassesGenerator::isChemicalLabel(name) ? enrichment_chemical : enrichment_silac;
        deuterium_labels_[name] = DeuteriumLabel{count, enrichment};
      }
      std::vector<std::string> display;
      for (const auto& name : names)
      {
        if (name == NO_LABEL)
        {
          display.push_back("unlabeled");
          continue;
        }
        const std::string long_name = generator.getLabelLong(name);
        // Without a distinct long name the short name is shown, and no long-name entry is made.
        if (long_name.empty() || long_name == name)
        {
          display.push_back(name);
          continue;
        }
        display.push_back(long_name);
        if (seen.insert(name).second)
        {
          label_long_names_.emplace_back(name, long_name);
          // Several short names can share one long name; shortLabelOf chooses among them.
          long_to_short_labels_[long_name].push_back(name);
        }
      }
      channel_descriptions_.push_back(join(display, ", "));
    }
  }

  std::map<std::string, double> LabelChannelTable::defaultLabelMasses()
  {
    std::map<std::string, double> label_masses;
    // Label masses are read from the detection algorithm's defaults under 'labels:'.
    const Param shifts = PatternFeatureDetectAlgorithm().getDefaults().copy("labels:", true);
    for (auto it = shifts.begin(); it != shifts.end(); ++it) label_masses[it.getName()] = static_cast<double>(it->value);
    return label_masses;
  }

  LabelChannelTable LabelChannelTable::withDefaultMasses(const std::string& labels, std::uint32_t max_nr_labelled_aas)
  {
    const Param defaults = PatternFeatureDetectAlgorithm().getDefaults();
    // Deuterium enrichments are the detection algorithm's defaults.
    return LabelChannelTable(labels, max_nr_labelled_aas, defaultLabelMasses(), static_cast<double>(defaults.getValue("algorithm:deuterium_enrichment_chemical")),
                             static_cast<double>(defaults.getValue("algorithm:deuterium_enrichment_silac")));
  }

  void LabelChannelTable::checkQPXLabels() const
  {
    // A one-file probe map, with a header per channel carrying that channel's label and id, is run
    // through the QPX label look-up.
    ConsensusMap probe;
    probe.setExperimentType("labeled_MS1");
    auto& headers = probe.getColumnHeaders();
    for (std::size_t i = 0; i < channelCount(); ++i)
    {
      ConsensusMap::ColumnHeader header;
      header.filename = "probe.mzML";
      header.label = channel_labels_[i];
      header.setMetaValue("channel_id", static_cast<std::uint64_t>(i));
      headers[i] = header;
    }
    const auto labels = ArrowIOHelpers::qpxIntensityLabels(probe);
    for (std::size_t j = 0; j < channelCount(); ++j)
    {
      // A channel the look-up does not return is as unnamable as one it returns empty.
      const auto it = labels.find(j);
      if (it == labels.end() || it->second.empty())
      {
        throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                          "'-out_qpx' cannot be written for '-labels " + labels_ + "': channel " + std::to_string(j + 1) + " ('" +
                                            channel_labels_[j] +
                                            "') has no label in the QPX intensity-label vocabulary (SILAC light/medium/heavy for two- and three-plex "
                                            "SILAC, DIMETHYL0/2/4/6/8). Use '-out' or '-out_cxml' instead.");
      }
    }
  }

  unsigned LabelChannelTable::channelOfLabels(const std::vector<std::set<std::string>>& channel_label_sets, const std::vector<std::string>& short_names)
  {
    // An empty name list stands for the unlabelled channel.
    std::set<std::string> wanted(short_names.begin(), short_names.end());
    if (wanted.empty()) wanted.insert(NO_LABEL);
    unsigned match = 0;
    // Returns the 1-based channel whose label set contains every wanted name, or 0 when none or
    // more than one does; std::includes works because both are ordered sets. Example: sets
    // {no_label}, {Lys8, Arg10} with names {Lys8} give 2; no names give 1.
    for (std::size_t c = 0; c < channel_label_sets.size(); ++c)
    {
      const auto& set = channel_label_sets[c];
      if (std::includes(set.begin(), set.end(), wanted.begin(), wanted.end()))
      {
        if (match != 0) return 0;
        match = static_cast<unsigned>(c + 1);
      }
    }
    return match;
  }

  std::string LabelChannelTable::shortLabelOf(const ResidueModification& modification, char residue) const
  {
    // Modifications are looked up by id among the declared long names; an unknown id gives an
    // empty name, which callers read as not a label.
    const auto it = long_to_short_labels_.find(modification.getId());
    if (it == long_to_short_labels_.end()) return "";
    // For K and R a short name starting with Lys or Arg is preferred; otherwise, or if none
    // matches, the first registered short name is used.
    const std::string prefix = residue == 'K' ? "Lys" : residue == 'R' ? "Arg" : "";
    if (!prefix.empty())
    {
      for (const auto& name : it->second)
      {
        if (name.rfind(prefix, 0) == 0) return name;
      }
    }
    return it->second.front();
  }

  void LabelChannelTable::stripLabels(PeptideHit& hit) const
  {
    // The original sequence is kept for the LABELED_SEQUENCE meta value.
    const AASequence labeled = hit.getSequence();
    AASequence stripped = labeled;
    std::vector<std::string> removed;
    if (const ResidueModification* mod = stripped.getNTerminalModification())
    {
      const std::string name = shortLabelOf(*mod, '\0');
      if (!name.empty())
      {
        removed.push_back(name);
        stripped.setNTerminalModification(std::string());
      }
    }
    // Only modifications that resolve to a declared label are removed; others stay on the
    // sequence.
    for (std::size_t i = 0; i < stripped.size(); ++i)
    {
      const Residue& residue = stripped.getResidue(i);
      if (!residue.isModified()) continue;
      const std::string name = shortLabelOf(*residue.getModification(), residue.getOneLetterCode());
      if (!name.empty())
      {
        removed.push_back(name);
        stripped.setModification(i, std::string());
      }
    }
    if (const ResidueModification* mod = stripped.getCTerminalModification())
    {
      const std::string name = shortLabelOf(*mod, '\0');
      if (!name.empty())
      {
        removed.push_back(name);
        stripped.setCTerminalModification(std::string());
      }
    }
    hit.setSequence(stripped);
    hit.setMetaValue(MS1LabelKeys::LABELED_SEQUENCE, labeled.toString());
    // Removed names are recorded once per labelled site; 'none' marks a hit with no label.
    hit.setMetaValue(MS1LabelKeys::REMOVED_LABELS, removed.empty() ? std::string("none") : join(removed, ","));
    // The CHANNEL meta value is what channelOfLabels gives for the removed names.
    hit.setMetaValue(MS1LabelKeys::CHANNEL, static_cast<int>(channelOfLabels(removed)));
  }

  std::set<std::string> LabelChannelTable::foreignLabels(const AASequence& sequence) const
  {
    std::set<std::string> foreign;
    // site: the residue's letter, 'n' for the N-terminus, '\0' for the C-terminus (no label database site).
    const auto check = [&](const ResidueModification& modification, char site) {
      // A modification that is a declared label is not foreign. Any other counts as foreign when a
      // label database entry has the same long name and lists this site; the C-terminus, passed as
      // '\0', never matches a site.
      if (!shortLabelOf(modification, site == 'n' ? '\0' : site).empty()) return;
      for (const auto& label : MultiplexDeltaMassesGenerator::labelDatabase())
      {
        if (label.long_name == modification.getId() && site != '\0' && label.sites.find(site) != std::string::npos) foreign.insert(label.short_name);
      }
    };
    if (const ResidueModification* mod = sequence.getNTerminalModification()) check(*mod, 'n');
    for (std::size_t i = 0; i < sequence.size(); ++i)
    {
      const Residue& residue = sequence.getResidue(i);
      if (residue.isModified()) check(*residue.getModification(), residue.getOneLetterCode());
    }
    if (const ResidueModification* mod = sequence.getCTerminalModification()) check(*mod, '\0');
    return foreign;
  }

  AASequence LabelChannelTable::unlabeledSequence(const PeptideHit& hit) const
  {
    // Stripping works on a copy, so the caller's hit keeps its sequence and gains no meta values.
    PeptideHit copy = hit;
    stripLabels(copy);
    return copy.getSequence();
  }
} // namespace Zelvor
