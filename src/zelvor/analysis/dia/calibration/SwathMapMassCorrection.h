// m/z and ion-mobility correction of the SWATH maps of a run from the calibrant peptides'
// observed fragment positions.
#pragma once

#include <zelvor/base/DefaultParamHandler.h>

namespace Zelvor
{
  class SwathMapMassCorrection : public DefaultParamHandler
  {
  public:
    SwathMapMassCorrection();
  };
} // namespace Zelvor
