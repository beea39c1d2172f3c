/*
 * Reads mzXML through XML callbacks and streams each scan as an MSSpectrum into an
 * IMSDataConsumer; load() uses a consumer that adds everything to an MSExperiment. The handler
 * keeps a stack of open scans. A scan's attributes fill its spectrum at the start tag, and
 * precursorMz and peaks elements fill the scan on top of the stack. A scan is handed out when a
 * nested scan starts or when its own end tag arrives, whichever comes first; an emitted flag stops
 * a second hand-out. Character data is buffered only inside precursorMz and peaks. Experimental
 * settings go out once, at the first scan start or at the end of msRun.
 */
#include <zelvor/format/mzxml/MzXMLFile.h>

#include <zelvor/base/Exception.h>
#include <zelvor/format/Base64.h>
#include <zelvor/format/BinaryArrayCodec.h>
#include <zelvor/format/xml/XMLFile.h>
#include <zelvor/format/xml/XMLHandler.h>
#include <zelvor/kernel/IMSDataConsumer.h>
#include <zelvor/kernel/MSExperiment.h>

#include <charconv>
#include <cstring>
#include <filesystem>

namespace Zelvor
{
  namespace
  {
    // Skips leading spaces, newlines, tabs and a '+', which std::from_chars rejects. Empty or
    // unparsable text gives the fallback. Characters after a valid number are ignored, so
    // "12.5abc" gives 12.5.
    double toDouble(std::string_view text, double fallback = 0.0)
    {
      while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\t' || text.front() == '+'))
      {
        text.remove_prefix(1);
      }
      double v = fallback;
      if (text.empty() || std::from_chars(text.data(), text.data() + text.size(), v).ec != std::errc()) return fallback;
      return v;
    }

    // xs:duration as mzXML uses it ("PT1501.35S", "PT25M3.5S"); seconds.
    double durationSeconds(const std::string& text)
    {
      double seconds = 0.0;
      std::size_t i = text.find('T');
      // Without a 'T' the whole text is read as a plain number, for example "1501.35" gives
      // 1501.35. Empty or unreadable text gives -1.
      if (i == std::string::npos) return toDouble(text, -1.0);
      ++i;
      // Each H, M or S designator closes the number that began after the previous designator. For
      // example "PT25M3.5S" gives 25*60 + 3.5 = 1503.5 seconds. Digits after the last designator
      // are dropped.
      std::size_t start = i;
      for (; i < text.size(); ++i)
      {
        const char c = text[i];
        if (c == 'H' || c == 'M' || c == 'S')
        {
          const double v = toDouble(std::string_view(text).substr(start, i - start));
          seconds += c == 'H' ? v * 3600.0 : c == 'M' ? v * 60.0 : v;
          start = i + 1;
        }
      }
      return seconds;
    }

    class MzXMLHandler : public Internal::XMLHandler
    {
    public:
      MzXMLHandler(const std::string& file, const PeakFileOptions& options, Interfaces::IMSDataConsumer* consumer)
        : XMLHandler(file, "3.2"), options_(options), consumer_(consumer)
      {
      }

      bool tryOnStartElementUTF8(std::string_view qname, const Internal::XMLAttributes& a) override
      {
        // Namespace prefixes are stripped, so "mzxml:scan" and "scan" are handled alike.
        const auto colon = qname.find(':');
        const std::string_view name = colon == std::string_view::npos ? qname : qname.substr(colon + 1);
        // Cleared at every start tag so that the text of an earlier element never mixes into the
        // next one.
        text_.clear();
        if (name == "scan")
        {
          emitOpen_(); // a nested scan follows its parent's peaks: the parent is complete
          // Settings must reach the consumer before its first spectrum; later calls do nothing.
          sendSettings_();
          open_.emplace_back();
          Open& o = open_.back();
          MSSpectrum& s = o.spectrum;
          // Uses the same "scan=<num>" form that precursor references take below, so a spectrum
          // and its precursor's reference match as strings.
          s.setNativeID("scan=" + a.valueUTF8("num"));
          // A missing or unreadable msLevel counts as level 1.
          s.setMSLevel(static_cast<unsigned>(toDouble(a.valueUTF8("msLevel"), 1.0)));
          s.setRT(durationSeconds(a.valueUTF8("retentionTime")));
          const std::string polarity = a.valueUTF8("polarity");
          if (polarity == "+") s.setPolarity(SpectrumSettings::Polarity::POSITIVE);
          else if (polarity == "-") s.setPolarity(SpectrumSettings::Polarity::NEGATIVE);
          const std::string centroided = a.valueUTF8("centroided");
          if (centroided == "1") s.setType(SpectrumSettings::SpectrumType::CENTROID);
          else if (centroided == "0") s.setType(SpectrumSettings::SpectrumType::PROFILE);
          // An absent peaksCount gives -1 and passes because has() is false. A present value must
          // lie in 0..max_array_values; NaN and unreadable text fail the check too, since their
          // comparisons are false or they read as -1.
          const double peaks_count = toDouble(a.valueUTF8("peaksCount"), -1.0);
          if (a.has("peaksCount") && !(peaks_count >= 0 && peaks_count <= double(BinaryArrayCodec::max_array_values)))
          {
            fatalError("scan " + a.valueUTF8("num") + ": peaksCount '" + a.valueUTF8("peaksCount") +
                       "' is no count of peaks a scan may hold (0 to " +
                       std::to_string(BinaryArrayCodec::max_array_values) + ")");
          }
          // -1 is kept to mean "no declared count": decodePeaks_ then neither bounds inflation nor
          // checks the pair count.
          o.peaks_count = static_cast<long>(peaks_count);
          // Each optional attribute becomes a meta value under a descriptive name; only filterLine
          // stays a string, and the others are read as numbers.
          for (const char* key : {"totIonCurrent", "basePeakMz", "basePeakIntensity", "collisionEnergy", "filterLine"})
          {
            std::string v;
            if (!a.valueUTF8(key, v)) continue;
            static const std::pair<const char*, const char*> names[] = {{"totIonCurrent", "total ion current"},
                                                                        {"basePeakMz", "base peak m/z"},
                                                                        {"basePeakIntensity", "base peak intensity"},
                                                                        {"collisionEnergy", "collision energy"},
                                                                        {"filterLine", "filter string"}};
            for (const auto& [attr, meta] : names)
            {
              if (std::strcmp(attr, key) != 0) continue;
              if (std::strcmp(key, "filterLine") == 0) s.setMetaValue(meta, DataValue(v));
              else s.setMetaValue(meta, DataValue(toDouble(v)));
            }
          }
          // Kept apart, with -1 meaning none, so that precursors of this scan receive it as
          // activation energy.
          if (a.has("collisionEnergy")) o.collision_energy = toDouble(a.valueUTF8("collisionEnergy"), -1.0);
        }
        else if (name == "precursorMz" && !open_.empty())
        {
          Precursor p;
          p.setIntensity(toDouble(a.valueUTF8("precursorIntensity")));
          // The charge is truncated to an integer; a missing attribute gives 0.
          p.setCharge(static_cast<int>(toDouble(a.valueUTF8("precursorCharge"))));
          const double width = toDouble(a.valueUTF8("windowWideness"));
          // windowWideness is the full width and is split evenly around the target that the end
          // tag sets. For example, 2.0 gives offsets of 1.0 on each side.
          p.setIsolationWindowLowerOffset(width / 2.0);
          p.setIsolationWindowUpperOffset(width / 2.0);
          const std::string method = a.valueUTF8("activationMethod");
          // Known methods map to PSI-MS accessions; any other value leaves the set untouched.
          if (method == "CID") p.getActivationMethods().insert("MS:1000133");
          else if (method == "HCD") p.getActivationMethods().insert("MS:1000422");
          else if (method == "ETD") p.getActivationMethods().insert("MS:1000598");
          if (open_.back().collision_energy >= 0) p.setActivationEnergy(open_.back().collision_energy);
          const std::string ref = a.valueUTF8("precursorScanNum");
          // An empty reference or scan number 0 means there is no precursor scan.
          if (!ref.empty() && ref != "0") p.setSpectrumRef("scan=" + ref);
          open_.back().spectrum.getPrecursors().push_back(p);
          // The m/z is the element's text, so text is collected until the end tag.
          collect_ = true;
        }
        else if (name == "peaks" && !open_.empty())
        {
          Open& o = open_.back();
          o.precision64 = a.valueUTF8("precision") == "64";
          const std::string order = a.valueUTF8("byteOrder");
          // A missing byteOrder is treated as network (big-endian) order.
          o.big_endian = order.empty() || order == "network";
          o.zlib = a.valueUTF8("compressionType") == "zlib";
          collect_ = true;
        }
        else if (name == "msManufacturer" || name == "msModel")
        {
          const std::string v = a.valueUTF8("value");
          if (name == "msModel") settings_.getInstrument().setName(v);
          else settings_.getInstrument().setVendor(v);
        }
        else if (name == "msRun")
        {
          // The run id is the file name's stem, for example "/data/run1.mzXML" gives "run1".
          settings_.setRunID(std::filesystem::path(getFilename()).stem().string());
        }
        return true;
      }

      bool tryOnCharactersUTF8(std::string_view chars) override
      {
        // Text can arrive in several chunks, so it is appended rather than assigned.
        if (collect_) text_.append(chars);
        return true;
      }

      bool tryOnEndElementUTF8(std::string_view qname) override
      {
        const auto colon = qname.find(':');
        const std::string_view name = colon == std::string_view::npos ? qname : qname.substr(colon + 1);
        if (name == "precursorMz" && !open_.empty())
        {
          // The precursor was pushed at the start tag, so back() is the one this text belongs to.
          Precursor& p = open_.back().spectrum.getPrecursors().back();
          p.setMZ(toDouble(text_));
          // The isolation window offsets set at the start tag are measured from this target.
          p.setIsolationWindowTarget(p.getMZ());
        }
        else if (name == "peaks" && !open_.empty())
        {
          decodePeaks_(open_.back());
        }
        else if (name == "scan")
        {
          // This does nothing if the scan was already handed out when a nested scan started. The
          // pop then returns to the parent, whose flag is already set, so the parent is not sent
          // twice.
          emitOpen_();
          if (!open_.empty()) open_.pop_back();
        }
        else if (name == "msRun")
        {
          // Covers runs without any scan, so the consumer still receives the settings.
          sendSettings_();
        }
        // Collection stops at every end tag, so only text directly inside precursorMz or peaks is
        // kept.
        collect_ = false;
        text_.clear();
        return true;
      }

    private:
      // A scan being read, together with the encoding its peaks element declared.
      struct Open
      {
        MSSpectrum spectrum;
        long peaks_count = -1;
        bool precision64 = false;
        bool big_endian = true;
        bool zlib = false;
        bool emitted = false;
        double collision_energy = -1.0;
      };

      void sendSettings_()
      {
        if (settings_sent_) return;
        settings_sent_ = true;
        consumer_->setExperimentalSettings(settings_);
        consumer_->setExpectedSize(0, 0);
      }

      void decodePeaks_(Open& o)
      {
        // Peaks are skipped when data filling is off or the MS level is not wanted; the spectrum
        // then has no peaks.
        if (!options_.getFillData() || !options_.containsMSLevel(static_cast<int>(o.spectrum.getMSLevel()))) return;
        try
        {
          Base64::decode(text_, bytes_);
          if (o.zlib)
          {
            // Inflated no further than the declared peaks need.
            const std::size_t declared_bytes = o.peaks_count >= 0 ? static_cast<std::size_t>(o.peaks_count) * 2 *
                                                                      (o.precision64 ? 8 : 4)
                                                                  : SIZE_MAX;
            BinaryArrayCodec::zlibUncompress(bytes_, scratch_, declared_bytes);
            // Swapping rather than copying keeps both buffers' capacity for the next scan.
            bytes_.swap(scratch_);
          }
        }
        catch (const Exception::ConversionError& e)
        {
          // Decoding and inflation errors are reported through fatalError with the scan's native
          // id.
          fatalError("peaks of " + o.spectrum.getNativeID() + ": " + e.getMessage());
        }
        const std::size_t width = o.precision64 ? 8 : 4;
        // Each peak is an m/z and intensity pair, so 64-bit data needs a multiple of 16 bytes and
        // 32-bit data a multiple of 8.
        if (bytes_.size() % (2 * width) != 0) fatalError("peaks of " + o.spectrum.getNativeID() + ": incomplete pair");
        const std::size_t n = bytes_.size() / (2 * width);
        // When a count is declared it must match exactly; for example 800 bytes at 32 bits is 100
        // pairs.
        if (o.peaks_count >= 0 && static_cast<std::size_t>(o.peaks_count) != n)
        {
          fatalError("peaks of " + o.spectrum.getNativeID() + ": " + std::to_string(n) + " pairs, peaksCount says " +
                     std::to_string(o.peaks_count));
        }
        // Returns the index-th number of the interleaved array, so peak i reads m/z at 2i and
        // intensity at 2i+1. Big-endian input is byte-reversed before the copy into the float or
        // double.
        auto value = [&](std::size_t index) -> double {
          unsigned char b[8];
          std::memcpy(b, bytes_.data() + index * width, width);
          if (o.big_endian) std::reverse(b, b + width);
          if (width == 8)
          {
            double d;
            std::memcpy(&d, b, 8);
            return d;
          }
          float f;
          std::memcpy(&f, b, 4);
          return f;
        };
        MSSpectrum& s = o.spectrum;
        s.resize(n);
        for (std::size_t i = 0; i < n; ++i)
        {
          s[i].setMZ(value(2 * i));
          // Intensities are stored as float, even from 64-bit data.
          s[i].setIntensity(static_cast<float>(value(2 * i + 1)));
        }
      }

      void emitOpen_()
      {
        // The emitted flag makes this callable from both the nested-scan start and the scan end
        // without sending a scan twice.
        if (open_.empty() || open_.back().emitted) return;
        Open& o = open_.back();
        o.emitted = true;
        // Filtered levels are still marked emitted, so they are never sent.
        if (!options_.containsMSLevel(static_cast<int>(o.spectrum.getMSLevel()))) return;
        if (options_.getSortSpectraByMZ() && !o.spectrum.isSorted()) o.spectrum.sortByPosition();
        // Collect moves the spectrum out, so afterwards the Open entry only tracks nesting until
        // its end tag pops it.
        consumer_->consumeSpectrum(o.spectrum);
      }

      const PeakFileOptions& options_;
      Interfaces::IMSDataConsumer* consumer_;
      ExperimentalSettings settings_;
      bool settings_sent_ = false;
      // Stack of scans not yet closed; its depth follows scan nesting.
      std::vector<Open> open_;
      bool collect_ = false;
      std::string text_, bytes_, scratch_;
    };

    // Moves every spectrum and chromatogram into the experiment and copies the settings; size
    // hints are ignored.
    class Collect : public Interfaces::IMSDataConsumer
    {
    public:
      explicit Collect(MSExperiment& e) : e_(e) {}
      void consumeSpectrum(MSSpectrum& s) override { e_.addSpectrum(std::move(s)); }
      void consumeChromatogram(MSChromatogram& c) override { e_.addChromatogram(std::move(c)); }
      void setExpectedSize(std::size_t, std::size_t) override {}
      void setExperimentalSettings(const ExperimentalSettings& settings) override { e_.setExperimentalSettings(settings); }

    private:
      MSExperiment& e_;
    };
  } // namespace

  void MzXMLFile::transform(const std::string& filename, Interfaces::IMSDataConsumer* consumer) const
  {
    // Checked before parsing so that a missing path or a directory raises FileNotFound.
    if (!std::filesystem::is_regular_file(filename))
    {
      throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
    }
    MzXMLHandler handler(filename, options_, consumer);
    Internal::parseXMLFile(filename, handler);
  }

  void MzXMLFile::load(const std::string& filename, MSExperiment& experiment) const
  {
    experiment.clear(true);
    Collect collect(experiment);
    transform(filename, &collect);
    experiment.setLoadedFilePath(filename);
    // Ranges are computed once, after all spectra have been added.
    experiment.updateRanges();
  }
} // namespace Zelvor
