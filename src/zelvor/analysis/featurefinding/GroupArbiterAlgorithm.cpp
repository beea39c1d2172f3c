#include <zelvor/analysis/featurefinding/GroupArbiterAlgorithm.h>

#include <zelvor/analysis/featurefinding/MultiplexDeltaMassesGenerator.h>
#include <zelvor/analysis/featurefinding/PatternFeatureDetectAlgorithm.h>
#include <zelvor/base/Exception.h>
#include <zelvor/chemistry/ResidueModification.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace Zelvor
{
  namespace
  {
    constexpr double PROTON = 1.007276466812;
  }

  GroupArbiterAlgorithm::GroupArbiterAlgorithm() : DefaultParamHandler("GroupArbiterAlgorithm")
  {
    Param& p = defaults_;
    const std::vector<std::string> true_false = {"true", "false"};
    p.setValue("algorithm:labels", "[][Lys8,Arg10]", "Labels used for labelling the samples, one bracket per channel.");
    p.setValue("algorithm:max_nr_labelled_aas", 0, "Maximum number of labelled amino acids per peptide, minus one.");
    p.setMinInt("algorithm:max_nr_labelled_aas", 0);
    p.setValue("algorithm:use_blacklist_owners", "true", "Record which feature owns each reserved peak.");
    p.setValidStrings("algorithm:use_blacklist_owners", true_false);
    p.setValue("algorithm:mass_tolerance", 0.05, "Largest difference (Da) between the mass shift a multiplet shows and the one its identification implies.");
    p.setMinFloat("algorithm:mass_tolerance", 0.0);
    p.setValue("algorithm:conflict_resolution", "identification",
               "What wins when the channel of a multiplet and the labels of its identification disagree: the identification (the multiplet is "
               "re-assigned), the quantification (the identification is dropped) or neither (both are removed).");
    p.setValidStrings("algorithm:conflict_resolution", {"identification", "quantification", "remove"});
    p.setValue("algorithm:complete_partial", "true", "Complete partial multiplets with the channels their identification implies.", {"advanced"});
    p.setValidStrings("algorithm:complete_partial", true_false);
    p.setSectionDescription("algorithm", "Algorithm parameters");
    p.insert("labels:", MultiplexDeltaMassesGenerator::defaultLabelMassShifts());
    p.setSectionDescription("labels", "Isotopic labels that can be specified in section 'algorithm:labels'.");
    defaultsToParam_();
  }

  std::vector<double> GroupArbiterAlgorithm::expectedChannelMZs(const AASequence& sequence, int charge, int& own_channel) const
  {
    std::vector<std::multiset<std::string>> labels;
    return expectedChannelMZs(sequence, charge, own_channel, labels);
  }

  std::uint64_t GroupArbiterAlgorithm::blacklistOwner(const MSSpectrum& spectrum, std::size_t index)
  {
    for (const auto& array : spectrum.getStringDataArrays())
    {
      if (array.getName() != PatternFeatureDetectAlgorithm::OWNER_ARRAY || index >= array.size()) continue;
      try
      {
        return std::stoull(array[index]);
      }
      catch (const std::exception&)
      {
        return 0;
      }
    }
    return 0;
  }

  void GroupArbiterAlgorithm::setBlacklistOwners(MSSpectrum& spectrum, const std::vector<std::uint64_t>& owners)
  {
    auto& arrays = spectrum.getStringDataArrays();
    arrays.erase(std::remove_if(arrays.begin(), arrays.end(), [](const auto& a) { return a.getName() == PatternFeatureDetectAlgorithm::OWNER_ARRAY; }),
                 arrays.end());
    DataArrays::StringDataArray array;
    array.setName(PatternFeatureDetectAlgorithm::OWNER_ARRAY);
    for (std::uint64_t owner : owners) array.push_back(std::to_string(owner));
    arrays.push_back(std::move(array));
  }

  bool GroupArbiterAlgorithm::hasBlacklistOwners(const MSExperiment& blacklist)
  {
    for (const auto& spectrum : blacklist.getSpectra())
    {
      for (const auto& array : spectrum.getStringDataArrays())
      {
        if (array.getName() == PatternFeatureDetectAlgorithm::OWNER_ARRAY) return true;
      }
    }
    return false;
  }

  std::vector<double> GroupArbiterAlgorithm::expectedChannelMZs(const AASequence& sequence, int charge, int& own_channel,
                                                                std::vector<std::multiset<std::string>>& channel_labels) const
  {
    channel_labels.clear();
    if (charge == 0)
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "Expected channel m/z values need a charge other than 0.");
    }
    std::map<std::string, double> masses;
    const Param shifts = param_.copy("labels:", true);
    for (auto it = shifts.begin(); it != shifts.end(); ++it) masses[it.getName()] = static_cast<double>(it->value);
    const MultiplexDeltaMassesGenerator generator(param_.getValue("algorithm:labels").toString(), 0, masses);
    const auto& samples = generator.getSamplesLabelsList();

    // Per channel: site -> label; sites of any label.
    std::vector<std::map<char, std::string>> channel_site_label(samples.size());
    std::set<char> sites;
    for (std::size_t c = 0; c < samples.size(); ++c)
    {
      for (const auto& name : samples[c])
      {
        for (const auto& label : MultiplexDeltaMassesGenerator::labelDatabase())
        {
          if (label.short_name != name) continue;
          for (char site : label.sites)
          {
            channel_site_label[c][site] = name;
            sites.insert(site);
          }
        }
      }
    }

    // Unlabelled sequence, the labels found and the labelled site counts.
    AASequence unlabeled = sequence;
    std::multiset<std::string> found;
    std::map<char, int> site_count;
    const auto labelOf = [&generator](const ResidueModification* mod, char site) -> std::string {
      return mod == nullptr ? std::string() : generator.getLabelShort(mod->getId(), site);
    };
    if (sites.count('n') > 0)
    {
      site_count['n'] = 1;
      const std::string name = labelOf(unlabeled.getNTerminalModification(), 'n');
      if (!name.empty())
      {
        found.insert(name);
        unlabeled.setNTerminalModification(std::string());
      }
    }
    for (std::size_t i = 0; i < unlabeled.size(); ++i)
    {
      const char residue = unlabeled.getResidue(i).getOneLetterCode();
      if (sites.count(residue) == 0) continue;
      ++site_count[residue];
      const std::string name = labelOf(unlabeled.getResidue(i).getModification(), residue);
      if (!name.empty())
      {
        found.insert(name);
        unlabeled.setModification(i, std::string());
      }
    }
    const double base = unlabeled.getMonoWeight();

    own_channel = -1;
    std::vector<double> result;
    for (std::size_t c = 0; c < samples.size(); ++c)
    {
      double mass = base;
      std::multiset<std::string> expected;
      for (const auto& [site, count] : site_count)
      {
        const auto it = channel_site_label[c].find(site);
        if (it == channel_site_label[c].end()) continue;
        mass += count * generator.getLabelMass(it->second);
        for (int n = 0; n < count; ++n) expected.insert(it->second);
      }
      result.push_back((mass + charge * PROTON) / charge);
      channel_labels.push_back(expected);
      if (expected == found)
      {
        own_channel = own_channel == -1 ? static_cast<int>(c) : -2; // two channels fit: ambiguous
      }
    }
    if (own_channel < 0) own_channel = -1;
    return result;
  }

  std::vector<bool> GroupArbiterAlgorithm::checkIdentifications(const ConsensusFeature& feature) const
  {
    const double tolerance = static_cast<double>(param_.getValue("algorithm:mass_tolerance"));
    std::vector<bool> fits;
    for (const auto& id : feature.getPeptideIdentifications())
    {
      if (id.getHits().empty() || id.getHits().front().getCharge() == 0)
      {
        fits.push_back(false);
        continue;
      }
      const PeptideHit& hit = id.getHits().front();
      int own = -1;
      const auto expected = expectedChannelMZs(hit.getSequence(), hit.getCharge(), own);
      bool ok = own >= 0;
      for (const auto& handle : feature.getFeatures())
      {
        ok = ok && handle.getMapIndex() < expected.size() &&
             std::fabs(handle.getMZ() - expected[handle.getMapIndex()]) <= tolerance / std::abs(hit.getCharge());
      }
      fits.push_back(ok);
    }
    return fits;
  }
} // namespace Zelvor
