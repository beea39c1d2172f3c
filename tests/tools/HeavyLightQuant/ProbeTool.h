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

    using DRUVHeavyLightQuant::channel_count_;
    using DRUVHeavyLightQuant::channel_descriptions_;
    using DRUVHeavyLightQuant::channel_label_sets_;
    using DRUVHeavyLightQuant::channel_labels_;
    using DRUVHeavyLightQuant::attachUndetectedChannelIds_;
    using DRUVHeavyLightQuant::channelOfLabels_;
    using DRUVHeavyLightQuant::dropContradictingIds_;
    using DRUVHeavyLightQuant::isotopeOfOtherChannel_;
    using DRUVHeavyLightQuant::ForbiddenPeakTest;
    using DRUVHeavyLightQuant::joinChannelsOfIdentifiedPeptides_;
    using DRUVHeavyLightQuant::keepClosestMultiplet_;
    using DRUVHeavyLightQuant::mergeFlankingMultiplets_;
    using DRUVHeavyLightQuant::remapBlacklistOwners_;
    using DRUVHeavyLightQuant::lowerIsotopeAllowances_;
    using DRUVHeavyLightQuant::lowerIsotopeIntensity_;
    using DRUVHeavyLightQuant::maxIsotopeIndex_;
    using DRUVHeavyLightQuant::measureChannel_;
    using DRUVHeavyLightQuant::requantify_correlation_ratio_;
    using DRUVHeavyLightQuant::requantify_min_correlation_;
    using DRUVHeavyLightQuant::checkDecoyAffix_;
    using DRUVHeavyLightQuant::decoy_affix_;
    using DRUVHeavyLightQuant::decoy_affix_is_prefix_;
    using DRUVHeavyLightQuant::decoy_affix_known_;
    using DRUVHeavyLightQuant::detectMultiplets_;
    using DRUVHeavyLightQuant::deuterium_labels_;
    using DRUVHeavyLightQuant::mzToleranceTh_;
    using DRUVHeavyLightQuant::label_long_names_;
    using DRUVHeavyLightQuant::loadIdentifications_;
    using DRUVHeavyLightQuant::long_to_short_labels_;
    using DRUVHeavyLightQuant::shortLabelOf_;
    using DRUVHeavyLightQuant::stripLabels_;
    using DRUVHeavyLightQuant::unlabeledSequence_;

  protected:
    ExitCodes main_(int, const char**) override
    {
      initLabels_();
      if (body) body(*this);
      return SUCCESS;
    }
  };
} // namespace ZelvorTest
