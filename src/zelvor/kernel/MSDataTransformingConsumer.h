// A consumer that hands every element to functions set by the caller (any left unset does nothing).
#pragma once

#include <zelvor/kernel/IMSDataConsumer.h>

#include <functional>

namespace Zelvor
{
  // Each consume or settings call forwards its argument to the matching stored function; the empty
  // check comes first, so an unset function makes the call a no-op instead of throwing
  // std::bad_function_call.
  class MSDataTransformingConsumer : public Interfaces::IMSDataConsumer
  {
  public:
    // Setting a function replaces any earlier one; passing an empty function makes that kind of
    // element ignored again.
    void setSpectraProcessingFunc(std::function<void(MSSpectrum&)> f) { spectrum_f_ = std::move(f); }
    void setChromatogramProcessingFunc(std::function<void(MSChromatogram&)> f) { chromatogram_f_ = std::move(f); }
    void setExperimentalSettingsFunc(std::function<void(const ExperimentalSettings&)> f) { settings_f_ = std::move(f); }

    void consumeSpectrum(MSSpectrum& s) override
    {
      if (spectrum_f_) spectrum_f_(s);
    }
    void consumeChromatogram(MSChromatogram& c) override
    {
      if (chromatogram_f_) chromatogram_f_(c);
    }
    // The size hints are discarded, so nothing is reserved ahead of the stream.
    void setExpectedSize(std::size_t, std::size_t) override {}
    void setExperimentalSettings(const ExperimentalSettings& settings) override
    {
      if (settings_f_) settings_f_(settings);
    }

  private:
    std::function<void(MSSpectrum&)> spectrum_f_;
    std::function<void(MSChromatogram&)> chromatogram_f_;
    std::function<void(const ExperimentalSettings&)> settings_f_;
  };
} // namespace Zelvor
