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

    // Index of the name in ResultRescorer::names_of_level; InvalidValue for any other text.
    static ResultRescorer::Level toLevel_(const std::string& name);
    // Levels in order of first occurrence; InvalidValue when none is given.
    static std::vector<ResultRescorer::Level> parseLevels_(const std::vector<std::string>& names);

  protected:
    void registerToolOptions_() override;
    ExitCodes main_(int argc, const char** argv) override;

  private:
    ResultRescorer scorer_;
  };
} // namespace Zelvor
