// HeavyLightQuant: targeted quantification of identified peptides without a multiplet in the run.
#include "DRUVHeavyLightQuant.h"

#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/kernel/ConsensusMap.h>

namespace Zelvor
{
  void DRUVHeavyLightQuant::quantifyTargeted_(ConsensusMap& /*run_map*/, const ConsensusMap& /*multiplets*/, const FeatureMap& /*features*/,
                                              const GroupArbiterAlgorithm& /*resolver*/, const MSExperiment& /*spectra*/,
                                              const MSExperiment& /*blacklist*/,
                                              const std::optional<std::map<std::uint64_t, std::string>>& /*owner_peptides*/) const
  {
    throw Exception::NotImplemented(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                    "HeavyLightQuant: targeted quantification of identified peptides without a multiplet is not part of this "
                                    "build yet; run with '-targeted_quantification false'.");
  }
} // namespace Zelvor
