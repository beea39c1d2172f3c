#include <zelvor/analysis/alignment/MapAlignmentTransformer.h>

#include <zelvor/kernel/MSExperiment.h>
#include <zelvor/kernel/TransformationDescription.h>

namespace Zelvor
{
  void MapAlignmentTransformer::transformRetentionTimes(MSExperiment& experiment,
                                                        const TransformationDescription& transformation,
                                                        bool store_original_rt)
  {
    for (auto& spectrum : experiment.getSpectra())
    {
      if (store_original_rt && !spectrum.metaValueExists("original_RT"))
      {
        spectrum.setMetaValue("original_RT", DataValue(spectrum.getRT()));
      }
      spectrum.setRT(transformation.apply(spectrum.getRT()));
    }
    for (auto& chromatogram : experiment.getChromatograms())
    {
      for (auto& peak : chromatogram)
      {
        peak.setRT(transformation.apply(peak.getRT()));
      }
    }
  }
} // namespace Zelvor
