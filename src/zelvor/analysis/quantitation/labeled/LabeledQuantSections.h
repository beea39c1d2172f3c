// The parameter sections of the labelled quantification, one per algorithm it drives ("algorithm:",
// "label_mass_shifts:", "resolver:", "id_mapping:", "alignment:", "linking:", "ProteinQuantification:",
// "ratios:"): each algorithm's defaults with the workflow's differences applied.
#pragma once

#include <zelvor/base/Param.h>

namespace Zelvor::LabeledQuantSections
{
  Param defaults();
} // namespace Zelvor::LabeledQuantSections
