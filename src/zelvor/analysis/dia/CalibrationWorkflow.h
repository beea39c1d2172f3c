// Retention-time, m/z and ion-mobility calibration of a DIA run against calibrant (iRT)
// peptides: the choice of the calibrants (a linear iRT list or peptides sampled from the
// library across the RT range), their extraction, and the RT window estimation.
#pragma once

#include <zelvor/base/DefaultParamHandler.h>
#include <zelvor/base/ProgressLogger.h>

namespace Zelvor
{
  class CalibrationWorkflow : public DefaultParamHandler, public ProgressLogger
  {
  public:
    CalibrationWorkflow();
  };
} // namespace Zelvor
