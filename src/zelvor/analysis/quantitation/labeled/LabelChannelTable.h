// The channels of an MS1-labelled experiment from a label text such as "[][Lys4,Arg6][Lys8,Arg10]", and the
// recognition of those labels in peptide hits.
#pragma once

#include <zelvor/chemistry/AASequence.h>
#include <zelvor/kernel/PeptideHit.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Zelvor
{
  class ResidueModification;

  // A label carrying deuterium: the number of 2H atoms and their isotopic enrichment.
  struct DeuteriumLabel
  {
    std::uint32_t count = 0;
    double enrichment = 1.0;
  };

  class LabelChannelTable
  {
  public:
    LabelChannelTable() = default;

    // Throws InvalidParameter when the labels describe fewer than two channels, no mass pattern, or
    // channels out of increasing mass order. The enrichments apply to deuterium of chemical and SILAC labels.
    LabelChannelTable(const std::string& labels, std::uint32_t max_nr_labelled_aas, const std::map<std::string, double>& label_masses,
                      double enrichment_chemical, double enrichment_silac);
    // With the label masses and enrichments of the multiplet detection's defaults.
    static LabelChannelTable withDefaultMasses(const std::string& labels, std::uint32_t max_nr_labelled_aas = 0);
    // The multiplet detection's default mass shift per label short name.
    static std::map<std::string, double> defaultLabelMasses();

    const std::string& labels() const { return labels_; }
    std::uint32_t maxNrLabelledAAs() const { return max_nr_labelled_aas_; }
    std::size_t channelCount() const { return channel_labels_.size(); }
    // Per channel its label short names joined ("Lys8Arg10"; "no_label" for the unlabelled channel).
    const std::vector<std::string>& channelLabels() const { return channel_labels_; }
    const std::vector<std::set<std::string>>& channelLabelSets() const { return channel_label_sets_; }
    // Per channel its labels' long names joined by ", " ("unlabeled" for the unlabelled channel).
    const std::vector<std::string>& channelDescriptions() const { return channel_descriptions_; }
    // (short, long) names of the labels that have a distinct long (modification) name, in first-seen order.
    const std::vector<std::pair<std::string, std::string>>& labelLongNames() const { return label_long_names_; }
    const std::map<std::string, std::vector<std::string>>& longToShortLabels() const { return long_to_short_labels_; }
    const std::map<std::string, DeuteriumLabel>& deuteriumLabels() const { return deuterium_labels_; }

    // Throws InvalidParameter naming the first channel that has no QPX intensity label.
    void checkQPXLabels() const;
    // The 1-based channel whose labels include all these short names (none: the unlabelled channel); 0 when
    // none or several do.
    unsigned channelOfLabels(const std::vector<std::string>& short_names) const { return channelOfLabels(channel_label_sets_, short_names); }
    static unsigned channelOfLabels(const std::vector<std::set<std::string>>& channel_label_sets, const std::vector<std::string>& short_names);
    // The short name of a label modification on this residue ('\0' for a terminus); empty if not a label.
    std::string shortLabelOf(const ResidueModification& modification, char residue) const;
    // Removes the labels from the hit's sequence and records the labelled sequence, the removed labels and the channel.
    void stripLabels(PeptideHit& hit) const;
    AASequence unlabeledSequence(const PeptideHit& hit) const;
    // The short names of the label database's labels that the sequence carries but no channel of this
    // experiment has (a label missing from the labels text, or the labels of another experiment).
    std::set<std::string> foreignLabels(const AASequence& sequence) const;

  private:
    std::string labels_;
    std::uint32_t max_nr_labelled_aas_ = 0;
    std::vector<std::string> channel_labels_;
    std::vector<std::set<std::string>> channel_label_sets_;
    std::vector<std::string> channel_descriptions_;
    std::vector<std::pair<std::string, std::string>> label_long_names_;
    std::map<std::string, std::vector<std::string>> long_to_short_labels_;
    std::map<std::string, DeuteriumLabel> deuterium_labels_;
  };
} // namespace Zelvor
