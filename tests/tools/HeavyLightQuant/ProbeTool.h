// HeavyLightQuant driven in-process: main_ sets up the channel tables and hands the tool to a test body.
#pragma once

#include "DRUVHeavyLightQuant.h"

#include <functional>
#include <string>
#include <vector>

namespace ZelvorTest
{
  class ProbeTool : public Zelvor::DRUVHeavyLightQuant
  {
  public:
    std::function<void(ProbeTool&)> body;

    // Runs the framework road with these options ("-labels ..." etc.); returns the exit code.
    int run(std::vector<std::string> options)
    {
      options.insert(options.begin(), "HeavyLightQuant");
      options.push_back("-no_progress");
      std::vector<const char*> argv;
      for (const auto& option : options) argv.push_back(option.c_str());
      return main(static_cast<int>(argv.size()), argv.data());
    }

    using DRUVHeavyLightQuant::channels_;
    using DRUVHeavyLightQuant::settings_;
    using DRUVHeavyLightQuant::match_between_runs_;
    using DRUVHeavyLightQuant::processRun_;
    using DRUVHeavyLightQuant::requantify_;
    using DRUVHeavyLightQuant::targeted_quantification_;
    using DRUVHeavyLightQuant::checkDecoyAffix_;
    using DRUVHeavyLightQuant::decoy_affix_;
    using DRUVHeavyLightQuant::decoy_affix_is_prefix_;
    using DRUVHeavyLightQuant::decoy_affix_known_;
    using DRUVHeavyLightQuant::detectMultiplets_;
    using DRUVHeavyLightQuant::loadIdentifications_;

  protected:
    ExitCodes main_(int, const char**) override
    {
      initLabels_();
      if (body) body(*this);
      return SUCCESS;
    }
  };
} // namespace ZelvorTest
