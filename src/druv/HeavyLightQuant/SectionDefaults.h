// Default parameters of the algorithms that HeavyLightQuant drives, one tree per algorithm, keyed as the
// algorithms read them. The tool assembles its parameter sections from these trees.
#pragma once

#include <zelvor/base/Param.h>

namespace Zelvor::HeavyLightQuantSections
{
  // Multiplet detection: "algorithm:" (detection settings) and "labels:" (mass shift per label short name).
  Param multipletDetectionDefaults();
  // Multiplet completion and quant/ID conflict resolution: "algorithm:".
  Param groupArbiterDefaults();
  // Mapping of identifications onto features.
  Param idMapperDefaults();
  // Identification-based retention-time alignment.
  Param alignmentDefaults();
  // QT-clustering of features across runs.
  Param linkingDefaults();
  // Peptide and protein abundances.
  Param abundanceDefaults();
  // Channel ratios.
  Param ratioDefaults();
} // namespace Zelvor::HeavyLightQuantSections
