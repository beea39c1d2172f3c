// Channel ratios of an MS1-labelled experiment at three levels: per consensus feature and run (every
// channel's intensity over the reference channel's), per peptide, fraction group and channel (median of the
// evidence ratios) and per indistinguishable protein group (median of the ratios of the peptides that map to
// that group only). Evidence and peptide ratios become meta values of the consensus features, protein-group
// ratios data arrays of the groups. Ratios from targeted quantification only enter a protein-group ratio when
// the group has too few other peptide ratios; those and ratios that rest on re-quantified channels are counted.
#pragma once

#include <zelvor/base/DefaultParamHandler.h>
#include <zelvor/chemistry/AASequence.h>
#include <zelvor/kernel/DataArrays.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Zelvor
{
  class ConsensusMap;
  class ExperimentalDesign;
  class PeptideIdentificationList;
  class ProteinIdentification;

  // One ratio of one (fraction group, channel).
  struct ChannelRatio
  {
    std::int32_t fraction_group = 0;
    std::int32_t channel = 0;             // from 1, the "Label" of the design
    double ratio = 0.0;                   // median ratio to the reference channel
    double normalized_ratio = 0.0;        // ratio over the (fraction group, channel) factor
    std::uint64_t count = 0;              // ratios the median was taken over
    std::uint64_t targeted_count = 0;     // of them from targeted quantification
    std::uint64_t requantified_count = 0; // peptide: resting on a re-quantified channel; group: peptide ratios resting on such channels only

    bool operator==(const ChannelRatio& other) const = default;
  };

  class MS1LabeledRatioQuantifier : public DefaultParamHandler
  {
  public:
    // Normalisation factor per (fraction group, channel).
    using NormalizationFactors = std::map<std::pair<std::int32_t, std::int32_t>, double>;
    using PeptideProteins = std::map<AASequence, std::set<std::string>>;

    MS1LabeledRatioQuantifier();
    ~MS1LabeledRatioQuantifier() override;

    // Computes all ratios of the map; writes meta values on its features and data arrays on the
    // indistinguishable groups of `protein_run` (arrays of an earlier call are replaced).
    void quantifyRatios(ConsensusMap& map, const ExperimentalDesign& design, ProteinIdentification& protein_run);

    const std::map<AASequence, std::vector<ChannelRatio>>& getPeptideRatios() const { return peptide_ratios_; }
    const std::map<std::string, std::vector<ChannelRatio>>& getProteinGroupRatios() const { return protein_group_ratios_; }

    // The median (reorders the values): NaN for none, the middle value for an odd count, else the mean
    // of the two middle values.
    static double median(std::vector<double>& values);

    // Names of the protein-group data arrays, in the order they are added.
    static const std::vector<std::string>& ratioArrayNames();

  protected:
    // Removes every array named as a ratio array (the order of the rest kept); returns how many.
    template <typename ArrayList>
    static std::size_t removeRatioArrays_(ArrayList& arrays);
    static double normalizedRatio_(const NormalizationFactors& factors, const ChannelRatio& ratio);
    static void addPeptideProteins_(PeptideProteins& peptide_proteins, const PeptideIdentificationList& ids);

  private:
    std::map<AASequence, std::vector<ChannelRatio>> peptide_ratios_;
    std::map<std::string, std::vector<ChannelRatio>> protein_group_ratios_;
  };
} // namespace Zelvor
