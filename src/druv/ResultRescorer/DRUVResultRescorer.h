// Tool class of ResultRescorer: options and the run over the requested levels.
#pragma once

#include <zelvor_cli/APPLICATIONS/DRUVBase.h>

#include <zelvor/analysis/dia/rescoring/ResultRescorer.h>

#include <string>
#include <vector>

namespace Zelvor
{
  class DRUVResultRescorer : public DRUVBase
  {
  public:
    DRUVResultRescorer();
    ~DRUVResultRescorer() override;

  protected:
    void registerToolOptions_() override;
    ExitCodes main_(int argc, const char** argv) override;

  private:
    ResultRescorer scorer_;
  };
} // namespace Zelvor
