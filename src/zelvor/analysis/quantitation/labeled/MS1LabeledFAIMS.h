// FAIMS compensation voltages (CVs) in the MS1-label workflow: every object that belongs to one CV carries
// the meta value "FAIMS_CV"; nothing is mapped, joined or linked across CVs. Runs without FAIMS data carry
// no CV and behave as one CV.
#pragma once

#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/FeatureMap.h>
#include <zelvor/kernel/MSExperiment.h>
#include <zelvor/kernel/MetaInfoInterface.h>
#include <zelvor/kernel/PeptideIdentification.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace Zelvor
{
  // CV key: absent first, then present values ascending (std::optional's ordering).
  using CVKey = std::optional<double>;

  // The "FAIMS_CV" of an object, without checking that it is finite.
  CVKey cvOf(const MetaInfoInterface& holder);

  // The first spectrum at exactly the retention time of `spectrum` whose CV is `cv` (absent matches absent);
  // null when there is none.
  const MSSpectrum* spectrumAtSameRTAndCV(const MSExperiment& experiment, const MSSpectrum& spectrum, const CVKey& cv);

  class MS1LabeledFAIMS
  {
  public:
    // Maps identifications onto the features of a map (the identification mapper of the run road).
    using MappingFunction =
      std::function<void(FeatureMap&, const PeptideIdentificationList&, const std::vector<ProteinIdentification>&)>;
    // Links a list of consensus maps into one (the grouping algorithm of the linking step).
    using GroupingFunction = std::function<void(const std::vector<ConsensusMap>&, ConsensusMap&)>;

    // The "FAIMS_CV" of an object; a value that is not finite throws InvalidParameter.
    static CVKey getCV_(const MetaInfoInterface& holder);

    // Gives every identification the CV of its spectrum (fragment spectra inherit the CV of the preceding
    // FAIMS MS1 spectrum) and, for FAIMS data, repairs missing spectrum references from the MS2 spectra of
    // the identification's CV. Changes nothing for data without FAIMS MS1 spectra.
    static void annotateCompensationVoltages(const MSExperiment& all_spectra, PeptideIdentificationList& identifications);

    // Maps identifications onto the multiplets of a run, per CV: the channel features of each CV receive the
    // identifications of that CV; an identification reaches at most one channel of each multiplet and gets
    // "map_index"; the runs go to the multiplets map; identifications that reach no multiplet become its
    // unassigned identifications.
    static void annotate(const MappingFunction& map_ids, ConsensusMap& multiplets, const FeatureMap& channel_features,
                         const PeptideIdentificationList& identifications, const std::vector<ProteinIdentification>& protein_ids);

    // Links the maps of one fraction per CV with `group` and appends the results in key order to `out`;
    // every linked feature of a present CV gets "FAIMS_CV".
    static void groupByCV(const GroupingFunction& group, const std::vector<ConsensusMap>& maps, ConsensusMap& out);

    // Appends `source` to `target`: a target without columns becomes a copy of the source; otherwise the
    // column sizes are added (a source column the target lacks throws ElementNotFound) and features and
    // unassigned identifications appended.
    static void appendMap(ConsensusMap& target, const ConsensusMap& source);

  private:
    static std::map<CVKey, std::vector<ConsensusMap>> splitByCV_(const std::vector<ConsensusMap>& maps);
  };
} // namespace Zelvor
