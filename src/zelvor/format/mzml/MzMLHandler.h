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
#include <optional>
#include <string>
#include <string_view>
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
      // Decode the arrays of whole spectra and chromatograms on worker threads while the parse
      // goes on; the consumer still receives them in file order, one at a time, with the same
      // values. Only when the data is filled and there is a consumer. finishPending() must end
      // every parse (also a failed one): it delivers what is left and rethrows the first failure.
      void setParallelDecoding(bool on);
      void finishPending();
      // Spectrum elements read so far (also those skipped), counting from continueRunAfter().
      std::size_t spectraSeen() const { return spectra_seen_; }

      // For documents cut from a file: the parse ends after the spectrum list (a header followed by
      // the list's end tag, or a range of spectra closed by it).
      void stopAtEndOfSpectrumList();
      // The document repeats the run's header before spectra of the middle of the run: the settings
      // and sizes the header announces were sent already, and `spectra_before` spectra come earlier.
      void continueRunAfter(std::size_t spectra_before);
      // The texts of the document's <binary> elements, cut out of it beforehand (one entry per
      // element in document order; nullopt: the text stayed in the document). The views must
      // outlive the parse. False after the parse when the elements did not match the entries.
      void useCutArrayTexts(const std::vector<std::optional<std::string_view>>* texts);
      bool cutArrayTextsMatched() const;

      struct Impl;

    private:
      // Elements decoded together: enough to keep the worker threads busy, few enough for memory.
      static constexpr std::size_t PARALLEL_BATCH_ELEMENTS = 256;
      static constexpr std::size_t PARALLEL_BATCH_BYTES = std::size_t(64) << 20;

      void deferElement_(bool is_spectrum);

      std::unique_ptr<Impl> d_;
      SpectrumFilter metadata_filter_;
      std::size_t spectra_seen_ = 0;
    };
  } // namespace Internal
} // namespace Zelvor
