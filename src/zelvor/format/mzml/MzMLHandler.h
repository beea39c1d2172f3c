// SAX handler that reads mzML into a consumer (internal to the mzML reader).
#pragma once

#include <zelvor/format/PeakFileOptions.h>
#include <zelvor/format/xml/XMLHandler.h>
#include <zelvor/kernel/ExperimentalSettings.h>
#include <zelvor/kernel/MSChromatogram.h>
#include <zelvor/kernel/MSSpectrum.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Zelvor
{
  namespace Interfaces
  {
    class IMSDataConsumer;
  }

  namespace Internal
  {
    class MzMLHandler : public XMLHandler
    {
    public:
      // Called for every spectrum once its metadata is known and before its arrays are
      // decoded; returning false skips it. Used for centroid statistics without decoding.
      using SpectrumFilter = std::function<bool(const MSSpectrum&)>;

      MzMLHandler(const std::string& filename, const PeakFileOptions& options, Interfaces::IMSDataConsumer* consumer,
                  ExperimentalSettings* settings_out);
      ~MzMLHandler() override;

      bool tryOnStartElementUTF8(std::string_view qname, const XMLAttributes& attributes) override;
      bool tryOnEndElementUTF8(std::string_view qname) override;
      bool tryOnCharactersUTF8(std::string_view chars) override;

      void setMetadataFilter(SpectrumFilter filter) { metadata_filter_ = std::move(filter); }
      // Parse without calling the consumer for elements (metadata statistics).
      std::size_t spectraSeen() const { return spectra_seen_; }

      struct Impl;

    private:
      std::unique_ptr<Impl> d_;
      SpectrumFilter metadata_filter_;
      std::size_t spectra_seen_ = 0;
    };
  } // namespace Internal
} // namespace Zelvor
