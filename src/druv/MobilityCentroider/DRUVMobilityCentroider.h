// MobilityCentroider: reads one LC-IMS-MS run (mzML or Bruker .d), picks peaks in the
// ion-mobility dimension with the core MobilityCentroider and writes the run as mzML, either
// in memory (parallel over spectra) or streamed spectrum by spectrum.
#pragma once

#include <zelvor_cli/APPLICATIONS/DRUVBase.h>

#include <zelvor/analysis/centroiding/MobilityCentroider.h>
#include <zelvor/format/bruker/BrukerTimsFile.h>
#include <zelvor/format/mzml/MSDataWritingConsumer.h>
#include <zelvor/kernel/IMSDataConsumer.h>
#include <zelvor/kernel/IMTypes.h>

#include <exception>
#include <string>

namespace Zelvor
{
  class MSExperiment;

  class DRUVMobilityCentroider : public DRUVBase
  {
  public:
    DRUVMobilityCentroider();
    ~DRUVMobilityCentroider() override;

    // Finds the ion-mobility format of the first MS1 spectrum of a stream, then ends the
    // pass by throwing FirstSpectrumRead.
    class FormatDetector : public Interfaces::IMSDataConsumer
    {
    public:
      struct FirstSpectrumRead : std::exception
      {
      };
      ~FormatDetector() override;
      void consumeSpectrum(MSSpectrum& spectrum) override;
      void consumeChromatogram(MSChromatogram&) override {}
      void setExpectedSize(std::size_t, std::size_t) override {}
      void setExperimentalSettings(const ExperimentalSettings&) override {}
      IMFormat format = IMFormat::NONE;
    };

    // Picks every spectrum before it is written; chromatograms pass unchanged.
    class Consumer : public MSDataWritingConsumer
    {
    public:
      Consumer(const std::string& filename, const MobilityCentroider& picker, const std::string& method);
      ~Consumer() override;

    protected:
      void processSpectrum_(MSSpectrum& spectrum) override;
      void processChromatogram_(MSChromatogram&) override {}

    private:
      MobilityCentroider picker_;
      std::string method_;
    };

    // Writes the run unchanged.
    class PassthroughConsumer : public MSDataWritingConsumer
    {
    public:
      using MSDataWritingConsumer::MSDataWritingConsumer;
      ~PassthroughConsumer() override;

    protected:
      void processSpectrum_(MSSpectrum&) override {}
      void processChromatogram_(MSChromatogram&) override {}
    };

    // Picks one spectrum in place with the named method; other names leave it unchanged.
    static void pickSpectrum(const MobilityCentroider& picker, const std::string& method, MSSpectrum& spectrum);

    // Picks the spectra of the run in parallel; with `skip_centroided`, spectra already
    // centroided in ion mobility are left alone. Every spectrum is tried; the first failure is
    // rethrown after the loop.
    static void pickRun(const MobilityCentroider& picker, const std::string& method, MSExperiment& run,
                        bool skip_centroided);

  private:
    Param getSubsectionDefaults_(const std::string& section) const override;

  protected:
    void registerToolOptions_() override;
    ExitCodes main_(int argc, const char** argv) override;

    void getBrukerConfig_(BrukerTimsFile::Config& config) const;
    void processLowMemory_(const std::string& method, const MobilityCentroider& picker, const std::string& in,
                           const std::string& out) const;
    // Picks a run held in memory and stores it; a run without ion mobility is stored as it is, one of
    // single ion mobility scans is refused (ToolFailure, with the hint after the message).
    void pickAndStore_(const MobilityCentroider& picker, const std::string& method, MSExperiment& run,
                       const std::string& out, bool skip_centroided, const std::string& im_spectrum_hint) const;
    void processBruker_(const std::string& method, const MobilityCentroider& picker, const std::string& in,
                        const std::string& out, const std::string& process_option) const;
  };
} // namespace Zelvor
