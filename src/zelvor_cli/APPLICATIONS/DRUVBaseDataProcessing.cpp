// Attaching the run's processing record to maps and experiments.
#include <zelvor_cli/APPLICATIONS/DRUVBase.h>

#include <zelvor/base/File.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/FeatureMap.h>
#include <zelvor/kernel/MSExperiment.h>

#include <memory>

namespace Zelvor
{
  void DRUVBase::addDataProcessing_(ConsensusMap& map, const DataProcessing& dp) const
  {
    map.getDataProcessing().push_back(dp);
    if (test_mode_)
    {
      // Test outputs hold no directories.
      for (auto& [index, header] : map.getColumnHeaders())
      {
        header.filename = File::basename(header.filename);
      }
    }
  }

  void DRUVBase::addDataProcessing_(FeatureMap& map, const DataProcessing& dp) const
  {
    map.getDataProcessing().push_back(dp);
  }

  void DRUVBase::addDataProcessing_(MSExperiment& map, const DataProcessing& dp) const
  {
    // One shared record for every spectrum and chromatogram.
    const auto shared = std::make_shared<const DataProcessing>(dp);
    for (auto& spectrum : map.getSpectra())
    {
      spectrum.getDataProcessing().push_back(shared);
    }
    for (auto& chromatogram : map.getChromatograms())
    {
      chromatogram.getDataProcessing().push_back(shared);
    }
  }
} // namespace Zelvor
