/*
 * Derives, for an identified peptide, one labelled sequence per label channel, and from each
 * sequence's formula the relative isotope intensities. fittingPeptide uses those labelled
 * sequences to test whether an identification of a multiplet explains every handle's m/z. It
 * records which channel each handle belongs to.
 */
#include <zelvor/analysis/quantitation/labeled/ChannelIsotopePatterns.h>

#include <zelvor/analysis/featurefinding/MultiplexDeltaMassesGenerator.h>
#include <zelvor/base/Exception.h>
#include <zelvor/chemistry/EmpiricalFormula.h>
#include <zelvor/chemistry/IsotopeDistribution.h>
#include <zelvor/kernel/ConsensusFeature.h>

#include <algorithm>
#include <cmath>

namespace Zelvor
{
  namespace
  {
    // Puts the label on every site it labels; false when a site already carries another modification.
    bool putLabel(AASequence& sequence, const MultiplexDeltaMassesGenerator::Label& label)
    {
      for (char site : label.sites)
      {
        // The site letter 'n' stands for the peptide N-terminus rather than a residue.
        if (site == 'n')
        {
          if (sequence.hasNTerminalModification()) return false;
          sequence.setNTerminalModification(label.long_name);
          continue;
        }
        // Every residue whose one-letter code matches the site gets the label.
        for (std::size_t i = 0; i < sequence.size(); ++i)
        {
          if (sequence.getResidue(i).getOneLetterCode() != site) continue;
          // A residue that is already modified fails the channel, including one labelled by an
          // earlier label of the same channel.
          if (sequence.getResidue(i).isModified()) return false;
          sequence.setModification(i, label.long_name);
        }
      }
      return true;
    }
  } // namespace

  std::vector<AASequence> ChannelIsotopePatterns::labelledSequences(const AASequence& unlabeled) const
  {
    std::vector<AASequence> result;
    try
    {
      for (const auto& names : channels_.channelLabelSets())
      {
        // Each channel starts from a fresh copy of the unlabelled sequence.
        AASequence sequence = unlabeled;
        for (const auto& name : names)
        {
          for (const auto& label : MultiplexDeltaMassesGenerator::labelDatabase())
          {
            // Each name is matched against the whole label database by short name, and every
            // matching entry is applied. A name with no entry adds nothing. A single failing site
            // empties the result for all channels, not only this one.
            if (label.short_name == name && !putLabel(sequence, label)) return {};
          }
        }
        result.push_back(sequence);
      }
    }
    catch (const Exception::BaseException&)
    {
      return {}; // a label the modification database does not hold
    }
    return result;
  }

  std::vector<std::vector<double>> ChannelIsotopePatterns::patterns(const AASequence& unlabeled, std::size_t count) const
  {
    std::vector<std::vector<double>> result;
    for (const auto& sequence : labelledSequences(unlabeled))
    {
      std::vector<double> pattern;
      // Enough isotopes that the normalisation to 1 leaves out nothing that counts.
      const IsotopeDistribution distribution = sequence.getFormula().getIsotopeDistribution(static_cast<unsigned>(count + 4));
      for (const auto& peak : distribution.getContainer()) pattern.push_back(peak.getIntensity());
      // Truncates to count isotopes, or pads with zeros when the distribution has fewer peaks. For
      // example, count 3 computes 7 isotopes and keeps the first 3.
      pattern.resize(count, 0.0);
      result.push_back(std::move(pattern));
    }
    return result;
  }

  std::optional<FittingPeptide> ChannelIsotopePatterns::fittingPeptide(const ConsensusFeature& multiplet, const LabeledQuantSettings& settings) const
  {
    // The multiplet's charge sign is ignored; hits are compared by absolute charge.
    const int charge = std::abs(multiplet.getCharge());
    if (charge == 0) return std::nullopt;
    for (const auto& id : multiplet.getPeptideIdentifications())
    {
      // Only identifications whose first hit has the multiplet's charge are tried, in
      // identification order.
      if (id.getHits().empty() || std::abs(id.getHits().front().getCharge()) != charge) continue;
      FittingPeptide fitting{channels_.unlabeledSequence(id.getHits().front()), {}};
      const std::vector<AASequence> labelled = labelledSequences(fitting.unlabeled);
      if (labelled.empty()) continue;
      for (const auto& handle : multiplet.getFeatures())
      {
        const double mz = handle.getMZ();
        // The first channel within twice the tolerance wins, even when several fit. Two handles
        // may map to the same channel.
        const auto fits = std::find_if(labelled.begin(), labelled.end(), [&](const AASequence& sequence) {
          return std::fabs(sequence.getMZ(charge) - mz) <= 2.0 * settings.mzToleranceTh(mz);
        });
        // One handle that no channel fits ends the scan. The size check below then rejects this
        // identification and the next one is tried.
        if (fits == labelled.end()) break;
        fitting.channel_of_handle.push_back(static_cast<std::size_t>(fits - labelled.begin()));
      }
      if (fitting.channel_of_handle.size() == multiplet.size()) return fitting;
    }
    return std::nullopt;
  }
} // namespace Zelvor
