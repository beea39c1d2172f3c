// The RT normalisation settings (model and outlier handling) of the DIA programs, declared once:
// each program takes these defaults and changes only its help texts.
#pragma once

#include <zelvor/base/Param.h>

namespace Zelvor
{
  class TransformationDescription;

  namespace RtNormalizationSettings
  {
    // The eighteen keys with their defaults, restrictions and descriptions.
    Param defaults();

    // Fits the model the settings name ("alignmentMethod", with "lowess:span" and
    // "b_spline:num_nodes") to the points of a transformation read from a file.
    void fitModel(TransformationDescription& transformation, const Param& rt_normalization);
  } // namespace RtNormalizationSettings
} // namespace Zelvor
