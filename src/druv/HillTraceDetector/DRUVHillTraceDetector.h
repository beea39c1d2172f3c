// HillTraceDetector: loads the MS1 spectra of a run, detects hills and isotope-pattern features
// with the core Biosaur2Algorithm and writes them as featureXML, optionally with the hills and
// features as TSV tables. Every phase is timed.
#pragma once

#include <zelvor_cli/APPLICATIONS/DRUVBase.h>

#include <zelvor/analysis/featurefinding/Biosaur2Algorithm.h>

#include <string>

namespace Zelvor
{
  class DRUVHillTraceDetector : public DRUVBase
  {
  public:
    DRUVHillTraceDetector();
    ~DRUVHillTraceDetector() override;

  protected:
    void registerToolOptions_() override;
    ExitCodes main_(int argc, const char** argv) override;

  private:
    // Sorts spectra out of retention-time order and warns of that and of profile spectra.
    void prepareSpectra_(MSExperiment& run) const;

    Biosaur2Algorithm algorithm_;
  };
} // namespace Zelvor
