/*
 * Checks peptide multiplets, consensus features whose handles are label channels, against the
 * label modifications of their identifications. The 'algorithm:labels' string and the label masses
 * in the "labels:" section feed a MultiplexDeltaMassesGenerator. From it, expectedChannelMZs
 * derives each channel's expected m/z and the channel the peptide's own labels designate.
 * checkIdentifications and resolve compare handles with these values; resolve also places handles
 * on channels, rejects multiplets that do not fit, can add missing channels, and sorts
 * identifications into kept or unassigned. The blacklist helpers store, per spectrum peak, the
 * unique id of the owning feature as decimal text. ownerPeptides and classifyBlacklistOwner relate
 * such an id to a "sequence/charge" key.
 */
#include <zelvor/analysis/featurefinding/GroupArbiterAlgorithm.h>

#include <zelvor/analysis/featurefinding/MultiplexDeltaMassesGenerator.h>
#include <zelvor/analysis/featurefinding/PatternFeatureDetectAlgorithm.h>
#include <zelvor/base/Exception.h>
#include <zelvor/chemistry/Constants.h>
#include <zelvor/chemistry/ResidueModification.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/PeptideHit.h>
#include <zelvor/base/ParamFlag.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace Zelvor
{
  namespace
  {
  }

  // The label masses go into their own "labels:" section, so users can override any label's mass
  // shift. Those overrides reach the generator built in expectedChannelMZs and unlabeled_.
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

  // Same as the full overload, with the per-channel label sets discarded.
  std::vector<double> GroupArbiterAlgorithm::expectedChannelMZs(const AASequence& sequence, int charge, int& own_channel) const
  {
    std::vector<std::multiset<std::string>> labels;
    return expectedChannelMZs(sequence, charge, own_channel, labels);
  }

  // A result of 0 stands for "no owner": no owner array, an index past its end, or text that does
  // not parse as a number.
  std::uint64_t GroupArbiterAlgorithm::blacklistOwner(const MSSpectrum& spectrum, std::size_t index)
  {
    for (const auto& array : spectrum.getStringDataArrays())
    {
      // Arrays with another name, or too short to hold the index, are skipped, so a later array of
      // the owner name can still answer.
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

  // Any existing owner arrays are removed first, so the spectrum ends up with exactly one,
  // appended after its other string arrays. Entries are decimal text that blacklistOwner reads
  // back.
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

  // True as soon as any spectrum has an owner array, even an empty one.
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
    // Charge is the divisor of the m/z, so 0 is refused with IllegalArgument.
    if (charge == 0)
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "Expected channel m/z values need a charge other than 0.");
    }
    std::map<std::string, double> masses;
    // The second argument removes the "labels:" prefix, so the keys are label short names, as the
    // generator's mass table expects.
    const Param shifts = param_.copy("labels:", true);
    for (auto it = shifts.begin(); it != shifts.end(); ++it) masses[it.getName()] = static_cast<double>(it->value);
    // Building the generator parses the labels string and can throw InvalidParameter. Only its
    // channel list, names and masses are used here.
    const MultiplexDeltaMassesGenerator generator(param_.getValue("algorithm:labels").toString(), 0, masses);
    const auto& samples = generator.getSamplesLabelsList();

    // Per channel: site -> label; sites of any label.
    std::vector<std::map<char, std::string>> channel_site_label(samples.size());
    std::set<char> sites;
    for (std::size_t c = 0; c < samples.size(); ++c)
    {
      for (const auto& name : samples[c])
      {
        // A channel listed as "no_label" matches no database entry and so gets no sites.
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
    // When any label modifies the N-terminus, that site is counted once.
    if (sites.count('n') > 0)
    {
      site_count['n'] = 1;
      // A modification that is not a known label for the site gives an empty name and stays on the
      // sequence.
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
      // Every occurrence of a label site is counted, modified or not, because every channel labels
      // all of them.
      ++site_count[residue];
      const std::string name = labelOf(unlabeled.getResidue(i).getModification(), residue);
      if (!name.empty())
      {
        found.insert(name);
        unlabeled.setModification(i, std::string());
      }
    }
    // Monoisotopic mass with only the label modifications removed; other modifications still
    // count.
    const double base = unlabeled.getMonoWeight();

    own_channel = -1;
    std::vector<double> result;
    for (std::size_t c = 0; c < samples.size(); ++c)
    {
      double mass = base;
      std::multiset<std::string> expected;
      // Example with "[][Lys8,Arg10]" and a peptide ending in K: channel 0 keeps the base mass and
      // channel 1 adds one Lys8 (8.0142 Da). At charge 2, the two m/z values differ by about
      // 4.0071.
      for (const auto& [site, count] : site_count)
      {
        const auto it = channel_site_label[c].find(site);
        if (it == channel_site_label[c].end()) continue;
        mass += count * generator.getLabelMass(it->second);
        for (int n = 0; n < count; ++n) expected.insert(it->second);
      }
      // Standard m/z: (M + z * proton mass) / z.
      result.push_back((mass + charge * Constants::PROTON_MASS_U) / charge);
      channel_labels.push_back(expected);
      // Multisets compare with multiplicity. An unlabelled peptide gives an empty set, which
      // matches a channel that puts no label on it.
      if (expected == found)
      {
        // With "[][Lys8]", a peptide without K fits both channels, because each expects no label,
        // so the result is ambiguous.
        own_channel = own_channel == -1 ? static_cast<int>(c) : -2; // two channels fit: ambiguous
      }
    }
    // Ambiguous (-2) and no match are both reported as -1.
    if (own_channel < 0) own_channel = -1;
    return result;
  }

  std::vector<bool> GroupArbiterAlgorithm::checkIdentifications(const ConsensusFeature& feature) const
  {
    const double tolerance = static_cast<double>(param_.getValue("algorithm:mass_tolerance"));
    std::vector<bool> fits;
    for (const auto& id : feature.getPeptideIdentifications())
    {
      // Only the first hit is checked. No hits, or a charge of 0 (which expectedChannelMZs would
      // refuse), means no fit.
      if (id.getHits().empty() || id.getHits().front().getCharge() == 0)
      {
        fits.push_back(false);
        continue;
      }
      const PeptideHit& hit = id.getHits().front();
      int own = -1;
      const auto expected = expectedChannelMZs(hit.getSequence(), hit.getCharge(), own);
      // The identification's labels must designate exactly one channel.
      bool ok = own >= 0;
      for (const auto& handle : feature.getFeatures())
      {
        // The tolerance is in Da, so it is divided by the charge: 0.05 Da at charge 2 allows 0.025
        // in m/z. A handle whose map index names no channel fails. A feature with no handles fits
        // whenever the own channel is unique.
        ok = ok && handle.getMapIndex() < expected.size() &&
             std::fabs(handle.getMZ() - expected[handle.getMapIndex()]) <= tolerance / std::abs(hit.getCharge());
      }
      fits.push_back(ok);
    }
    return fits;
  }

  // Rebuilds the generator from the parameters on each call. Only modifications the generator
  // recognises as a label at that site are removed.
  AASequence GroupArbiterAlgorithm::unlabeled_(const AASequence& sequence) const
  {
    std::map<std::string, double> masses;
    const Param shifts = param_.copy("labels:", true);
    for (auto it = shifts.begin(); it != shifts.end(); ++it) masses[it.getName()] = static_cast<double>(it->value);
    const MultiplexDeltaMassesGenerator generator(param_.getValue("algorithm:labels").toString(), 0, masses);
    const auto isLabel = [&generator](const ResidueModification* mod, char site) {
      return mod != nullptr && !generator.getLabelShort(mod->getId(), site).empty();
    };
    AASequence result = sequence;
    if (isLabel(result.getNTerminalModification(), 'n')) result.setNTerminalModification(std::string());
    for (std::size_t i = 0; i < result.size(); ++i)
    {
      if (isLabel(result.getResidue(i).getModification(), result.getResidue(i).getOneLetterCode())) result.setModification(i, std::string());
    }
    return result;
  }

  // Uses the unlabelled sequence, so every channel of a peptide shares one key, e.g. "PEPTIDEK/2".
  std::string GroupArbiterAlgorithm::peptideKey(const PeptideHit& hit, int charge) const
  {
    return unlabeled_(hit.getSequence()).toString() + "/" + std::to_string(charge);
  }

  std::map<std::uint64_t, std::string> GroupArbiterAlgorithm::ownerPeptides(const ConsensusMap& multiplets) const
  {
    std::map<std::uint64_t, std::string> owners;
    for (const auto& multiplet : multiplets)
    {
      const auto& ids = multiplet.getPeptideIdentifications();
      if (ids.empty() || ids.front().getHits().empty()) continue;
      const PeptideHit& hit = ids.front().getHits().front();
      // A hit without a charge falls back to the multiplet's charge.
      const std::string key = peptideKey(hit, hit.getCharge() != 0 ? hit.getCharge() : multiplet.getCharge());
      for (const auto& handle : multiplet.getFeatures())
      {
        // Handles with unique id 0 are skipped, because 0 means "no owner" in the blacklist. A
        // later multiplet overwrites an earlier one for the same id.
        if (handle.getUniqueId() != 0) owners[handle.getUniqueId()] = key;
      }
    }
    return owners;
  }

  GroupArbiterAlgorithm::OwnerRelation GroupArbiterAlgorithm::classifyBlacklistOwner(std::uint64_t owner, const std::string& peptide_key,
                                                                                     const std::map<std::uint64_t, std::string>& owner_peptides)
  {
    // The checks run in order: no owner, an owner with no identified multiplet, same key, same
    // sequence at another charge, and otherwise another peptide.
    if (owner == 0) return OwnerRelation::NO_OWNER;
    const auto it = owner_peptides.find(owner);
    if (it == owner_peptides.end()) return OwnerRelation::UNIDENTIFIED_FEATURE;
    if (it->second == peptide_key) return OwnerRelation::SAME_PEPTIDE;
    // Keys are "sequence/charge".
    const auto sequence = [](const std::string& key) { return key.substr(0, key.rfind('/')); };
    if (sequence(it->second) == sequence(peptide_key)) return OwnerRelation::OTHER_CHARGE;
    return OwnerRelation::OTHER_PEPTIDE;
  }

  std::size_t GroupArbiterAlgorithm::resolve(const ConsensusMap& multiplets, ConsensusMap& resolved, ConsensusMap& rejected,
                                             const MSExperiment& /*blacklist*/) const
  {
    const double tolerance = static_cast<double>(param_.getValue("algorithm:mass_tolerance"));
    // Only "identification" lets handles move to the nearest fitting channel. Any other value
    // requires each handle to fit the channel of its own map index.
    const bool reassign = param_.getValue("algorithm:conflict_resolution").toString() == "identification";
    const bool complete = getFlag(param_, "algorithm:complete_partial");
    std::size_t completed = 0;
    for (const auto& multiplet : multiplets)
    {
      const auto& ids = multiplet.getPeptideIdentifications();
      // The identification that decides: the first with a hit of non-zero charge.
      const PeptideIdentification* decisive = nullptr;
      // Later identifications are not consulted for the multiplet's channels, though each is
      // checked again further below.
      for (const auto& id : ids)
      {
        if (!id.getHits().empty() && id.getHits().front().getCharge() != 0)
        {
          decisive = &id;
          break;
        }
      }
      // A multiplet without such an identification is rejected whole.
      if (decisive == nullptr)
      {
        rejected.push_back(multiplet);
        continue;
      }
      const PeptideHit& hit = decisive->getHits().front();
      const int charge = hit.getCharge();
      int own = -1;
      const std::vector<double> expected = expectedChannelMZs(hit.getSequence(), charge, own);
      const double tol = tolerance / std::abs(charge);

      // Each handle onto the channel whose expected m/z it lies on (nearest), each channel once.
      bool fits = own >= 0;
      std::vector<bool> taken(expected.size(), false);
      ConsensusFeature::HandleSetType handles;
      for (const auto& handle : multiplet.getFeatures())
      {
        std::size_t channel = expected.size();
        if (reassign)
        {
          double best = std::numeric_limits<double>::infinity();
          for (std::size_t c = 0; c < expected.size(); ++c)
          {
            const double distance = std::fabs(handle.getMZ() - expected[c]);
            // Among channels within tolerance, the nearest wins; on an exact tie the strict
            // comparison keeps the lower channel.
            if (distance <= tol && distance < best)
            {
              best = distance;
              channel = c;
            }
          }
        }
        else if (handle.getMapIndex() < expected.size() && std::fabs(handle.getMZ() - expected[handle.getMapIndex()]) <= tol)
        {
          channel = handle.getMapIndex();
        }
        // One handle that fits no channel, or two handles on the same channel, rejects the whole
        // multiplet.
        if (channel >= expected.size() || taken[channel])
        {
          fits = false;
          break;
        }
        taken[channel] = true;
        // The handle is copied with its channel written into its map index.
        FeatureHandle placed = handle;
        placed.setMapIndex(channel);
        handles.insert(placed);
      }
      if (!fits)
      {
        rejected.push_back(multiplet);
        continue;
      }

      ConsensusFeature accepted = multiplet;
      // The accepted feature takes the charge of the decisive hit.
      accepted.setCharge(charge);
      if (complete)
      {
        for (std::size_t c = 0; c < expected.size(); ++c)
        {
          if (taken[c]) continue;
          // Each missing channel gets a handle at the multiplet's RT and the channel's expected
          // m/z. Every one is counted in the returned total.
          handles.insert(FeatureHandle(c, 0, multiplet.getRT(), expected[c], 0.0, charge));
          ++completed;
        }
      }
      accepted.setFeatures(handles);
      const auto first = handles.begin();
      // When the first handle of the set belongs to channel 0, the feature takes that handle's
      // m/z.
      if (first != handles.end() && first->getMapIndex() == 0) accepted.setMZ(first->getMZ());

      // Identifications that fit stay, with their channel; the others become unassigned.
      accepted.getPeptideIdentifications().clear();
      // Every identification is checked again against the final handles, including added ones. It
      // must designate a single channel and give the same channel count as the decisive one.
      for (const auto& id : ids)
      {
        PeptideIdentification copy = id;
        bool id_fits = false;
        int id_own = -1;
        if (!id.getHits().empty() && id.getHits().front().getCharge() != 0)
        {
          const PeptideHit& h = id.getHits().front();
          const std::vector<double> id_expected = expectedChannelMZs(h.getSequence(), h.getCharge(), id_own);
          id_fits = id_own >= 0 && id_expected.size() == expected.size();
          for (const auto& handle : handles)
          {
            id_fits = id_fits && handle.getMapIndex() < id_expected.size() &&
                      std::fabs(handle.getMZ() - id_expected[handle.getMapIndex()]) <= tolerance / std::abs(h.getCharge());
          }
        }
        if (!id_fits)
        {
          // Identifications that do not fit lose any channel mark and move to the output map's
          // unassigned list.
          copy.removeMetaValue("map_index");
          resolved.getUnassignedPeptideIdentifications().push_back(std::move(copy));
          continue;
        }
        // The channel is recorded both on the identification and on its first hit.
        copy.setMetaValue("map_index", static_cast<std::uint64_t>(id_own));
        std::vector<PeptideHit> hits = copy.getHits();
        hits.front().setMetaValue("map_index", static_cast<std::uint64_t>(id_own));
        copy.setHits(hits);
        accepted.getPeptideIdentifications().push_back(std::move(copy));
      }
      resolved.push_back(std::move(accepted));
    }
    // Unassigned identifications, protein identifications and data processing entries of the input
    // are appended to the output map.
    for (const auto& id : multiplets.getUnassignedPeptideIdentifications()) resolved.getUnassignedPeptideIdentifications().push_back(id);
    auto& runs = resolved.getProteinIdentifications();
    runs.insert(runs.end(), multiplets.getProteinIdentifications().begin(), multiplets.getProteinIdentifications().end());
    auto& processing = resolved.getDataProcessing();
    processing.insert(processing.end(), multiplets.getDataProcessing().begin(), multiplets.getDataProcessing().end());
    return completed;
  }
} // namespace Zelvor
