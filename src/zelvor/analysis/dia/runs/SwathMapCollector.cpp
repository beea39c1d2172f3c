/*
 * Sorts each streamed spectrum into a window record keyed by its isolation and ion-mobility
 * bounds, with slot 0 reserved for MS1. Each spectrum's peaks are either kept in memory or
 * appended to an indexed mzML file of its window. A plugin consumer, when set, sees each spectrum
 * and chromatogram before the collector does, and chromatograms are gathered into one experiment.
 * takeMaps closes the cache writers, orders each window's spectra by retention time and returns
 * one accessor per window that received data. It then clears the windows, so all consumption must
 * come before it.
 */
#include <zelvor/analysis/dia/runs/SwathMapCollector.h>

#include <zelvor/analysis/dia/runs/SpectrumAccessInMemory.h>
#include <zelvor/analysis/dia/runs/SpectrumAccessOnDisc.h>
#include <zelvor/analysis/dia/runs/SpectrumAccessZelvorInMemory.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/format/mzml/IndexedMzMLFile.h>
#include <zelvor/format/mzml/MSDataWritingConsumer.h>
#include <zelvor/kernel/GlimraDataAccessHelper.h>
#include <zelvor/kernel/MSExperiment.h>

#include <algorithm>
#include <numeric>

namespace Zelvor
{
  // Only one half of this record gets filled: the cache half if a cache folder was set before the
  // window's first spectrum, the in-memory half otherwise.
  struct SwathMapCollector::Window
  {
    Glimra::SwathMap map;
    // In memory: the spectra in the extraction's form, in arrival order.
    std::vector<Glimra::SpectrumPtr> spectra;
    // Kept in step with spectra; each entry's index is the position of its spectrum in spectra.
    std::vector<Glimra::SpectrumMeta> meta;
    // Caching: the window's file, its writer and the spectra written, in file order.
    std::string cache_path;
    // Created at the window's first spectrum when caching and null again after finishCache_;
    // takeMaps uses it to tell cached windows apart.
    std::unique_ptr<PlainMSDataWritingConsumer> cache;
    // Here index is the spectrum's position in the cache file, and it keeps that value through the
    // later RT sort.
    std::vector<Glimra::SpectrumMeta> cached;
  };

  SwathMapCollector::SwathMapCollector(Interfaces::IMSDataConsumer* plugin)
    : plugin_(plugin), chromatograms_(std::make_unique<MSExperiment>())
  {
    // The MS1 window exists from the start, so windowFor_ returns slot 0 for any spectrum of MS
    // level 1 or lower without a search.
    windows_.push_back(std::make_unique<Window>());
    windows_[0]->map.ms1 = true;
  }

  SwathMapCollector::~SwathMapCollector() = default;

  void SwathMapCollector::setExpectedSize(std::size_t spectra, std::size_t chromatograms)
  {
    if (plugin_) plugin_->setExpectedSize(spectra, chromatograms);
  }

  void SwathMapCollector::setExperimentalSettings(const ExperimentalSettings& settings)
  {
    if (plugin_) plugin_->setExperimentalSettings(settings);
  }

  std::tuple<double, double, double, double, double> SwathMapCollector::windowOf(const MSSpectrum& spectrum)
  {
    if (spectrum.getPrecursors().empty())
    {
      throw Exception::MissingInformation(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                          "DIA spectrum '" + spectrum.getNativeID() + "' has no precursor window");
    }
    const Precursor& p = spectrum.getPrecursors()[0];
    double center = p.getIsolationWindowTarget();
    // A target of 0 or less counts as unset and the precursor m/z is used instead: target 0, m/z
    // 500 and offsets 12.5 give 487.5 to 512.5.
    if (center <= 0) center = p.getMZ();
    const double lower = center - p.getIsolationWindowLowerOffset();
    const double upper = center + p.getIsolationWindowUpperOffset();
    double im_lower = -1.0, im_upper = -1.0;
    // Both limit values must be present; with only one, the precursor's drift-time window is tried
    // instead.
    if (spectrum.metaValueExists("ion mobility lower limit") && spectrum.metaValueExists("ion mobility upper limit"))
    {
      im_lower = static_cast<double>(spectrum.getMetaValue("ion mobility lower limit"));
      im_upper = static_cast<double>(spectrum.getMetaValue("ion mobility upper limit"));
    }
    else if (p.getDriftTime() >= 0 && (p.getDriftTimeWindowLowerOffset() > 0 || p.getDriftTimeWindowUpperOffset() > 0))
    {
      // Taken only when the drift time is not negative and at least one offset is positive: drift
      // 0.9 with offsets 0.05 gives 0.85 to 0.95.
      im_lower = p.getDriftTime() - p.getDriftTimeWindowLowerOffset();
      im_upper = p.getDriftTime() + p.getDriftTimeWindowUpperOffset();
    }
    return {lower, upper, center, im_lower, im_upper};
  }

  SwathMapCollector::Window& SwathMapCollector::windowFor_(const MSSpectrum& spectrum)
  {
    if (spectrum.getMSLevel() <= 1) return *windows_[0];
    const auto [lower, upper, center, im_lower, im_upper] = windowOf(spectrum);
    // Few windows per run: a linear search from the back finds the common case (cycle order) fast.
    for (std::size_t i = windows_.size(); i-- > 1;)
    {
      const auto& m = windows_[i]->map;
      // The center is not compared, so spectra with equal bounds but different targets share the
      // first window made for those bounds.
      if (m.lower == lower && m.upper == upper && m.imLower == im_lower && m.imUpper == im_upper) return *windows_[i];
    }
    // New windows are appended, so index order is order of first appearance, and that index also
    // numbers the cache files.
    windows_.push_back(std::make_unique<Window>());
    windows_.back()->map = Glimra::SwathMap(lower, upper, center, im_lower, im_upper, false);
    return *windows_.back();
  }

  void SwathMapCollector::cacheTo(const std::string& cache_dir, const std::string& stem)
  {
    cache_dir_ = cache_dir;
    cache_stem_ = stem;
  }

  void SwathMapCollector::consumeSpectrum(MSSpectrum& spectrum)
  {
    // The plugin runs before the window lookup and the sort, so any change it makes to precursors
    // or peaks decides the window and gets sorted afterwards.
    if (plugin_) plugin_->consumeSpectrum(spectrum);
    Window& w = windowFor_(spectrum);
    // The sort is skipped only when the source promised sorted spectra and no plugin could have
    // reordered the peaks.
    if ((plugin_ || !sorted_by_source_) && !spectrum.isSorted()) spectrum.sortByPosition();
    if (cache_dir_.empty())
    {
      keep_(w, spectrum, GlimraDataAccessHelper::convertToSpectrumPtr(spectrum));
      return;
    }
    if (!w.cache)
    {
      // For cache folder "/tmp", stem "run" and the third window made, this gives
      // "/tmp/run_window2.mzML", because index 0 is always MS1.
      w.cache_path = cache_dir_ + "/" + cache_stem_ + "_window" + std::to_string(windowIndex_(w)) + ".mzML";
      w.cache = std::make_unique<PlainMSDataWritingConsumer>(w.cache_path);
      w.cache->getOptions().setWriteIndex(true);
    }
    // The entry is recorded before the write, so its index equals the spectrum's position in the
    // file.
    w.cached.push_back(Glimra::SpectrumMeta{spectrum.getRT(), static_cast<int>(spectrum.getMSLevel()),
                                            spectrum.getNativeID(), w.cached.size()});
    w.cache->consumeSpectrum(spectrum);
  }

  bool SwathMapCollector::takesPeakArrays() const { return !plugin_ && cache_dir_.empty(); }

  void SwathMapCollector::consumeSpectrumArrays(MSSpectrum& spectrum, SpectrumPeakArrays&& peaks)
  {
    if (!takesPeakArrays())
    {
      IMSDataConsumer::consumeSpectrumArrays(spectrum, std::move(peaks));
      return;
    }
    Window& w = windowFor_(spectrum);
    // No plugin can be set on this path, so the source's promise alone decides whether the decoded
    // arrays are sorted.
    if (!sorted_by_source_) sortPeakArraysByMZ(spectrum, peaks);
    keep_(w, spectrum, GlimraDataAccessHelper::convertToSpectrumPtr(std::move(peaks), spectrum));
  }

  void SwathMapCollector::keep_(Window& window, const MSSpectrum& spectrum, Glimra::SpectrumPtr peaks)
  {
    window.meta.push_back(Glimra::SpectrumMeta{spectrum.getRT(), static_cast<int>(spectrum.getMSLevel()),
                                               spectrum.getNativeID(), window.spectra.size()});
    window.spectra.push_back(std::move(peaks));
  }

  void SwathMapCollector::consumeChromatogram(MSChromatogram& chromatogram)
  {
    if (plugin_) plugin_->consumeChromatogram(chromatogram);
    chromatograms_->addChromatogram(std::move(chromatogram));
  }

  std::size_t SwathMapCollector::windowIndex_(const Window& window) const
  {
    for (std::size_t i = 0; i < windows_.size(); ++i)
      if (windows_[i].get() == &window) return i;
    return windows_.size();
  }

  Glimra::SpectrumAccessPtr SwathMapCollector::finishCache_(Window& w)
  {
    // The writer is finished and released before the file is opened for reading, so the reader
    // sees the complete file.
    w.cache->finish();
    w.cache.reset();
    auto file = std::make_shared<IndexedMzMLFile>(w.cache_path);
    // The stable sort keeps spectra with equal RT in arrival order, and each index still points to
    // the spectrum's position in the file.
    std::stable_sort(w.cached.begin(), w.cached.end(),
                     [](const Glimra::SpectrumMeta& a, const Glimra::SpectrumMeta& b) { return a.rt < b.rt; });
    return std::make_shared<Glimra::SpectrumAccessOnDisc>(std::move(file), std::move(w.cached));
  }

  std::vector<Glimra::SwathMap> SwathMapCollector::takeMaps()
  {
    std::vector<Glimra::SwathMap> maps;
    for (auto& w : windows_)
    {
      // A cache writer exists only after a spectrum arrived, so a cached window always yields a
      // map.
      if (w->cache)
      {
        Glimra::SwathMap m = w->map;
        m.sptr = finishCache_(*w);
        maps.push_back(std::move(m));
        continue;
      }
      if (w->spectra.empty()) continue; // a window without spectra is no map
      const auto by_rt = [](const Glimra::SpectrumMeta& a, const Glimra::SpectrumMeta& b) { return a.rt < b.rt; };
      // Runs arrive in RT order as a rule.
      if (!std::is_sorted(w->meta.begin(), w->meta.end(), by_rt))
      {
        // The spectra are ordered through a permutation, so each spectrum moves together with its
        // meta entry. The stable sort keeps equal RTs in arrival order.
        std::vector<std::size_t> order(w->meta.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return by_rt(w->meta[a], w->meta[b]); });
        std::vector<Glimra::SpectrumPtr> spectra;
        std::vector<Glimra::SpectrumMeta> meta;
        for (const std::size_t i : order)
        {
          spectra.push_back(std::move(w->spectra[i]));
          meta.push_back(std::move(w->meta[i]));
          // After reordering, index is renumbered to the spectrum's new position.
          meta.back().index = meta.size() - 1;
        }
        w->spectra = std::move(spectra);
        w->meta = std::move(meta);
      }
      Glimra::SwathMap m = w->map;
      m.sptr = std::make_shared<Glimra::SpectrumAccessZelvorInMemory>(std::move(w->spectra), std::move(w->meta));
      maps.push_back(std::move(m));
    }
    // A run of chromatograms only (SRM/MRM) is one chromatogram map; chromatograms beside
    // spectra (TIC and the like) are not targets of the extraction.
    if (maps.empty() && chromatograms_->getNrChromatograms() > 0)
    {
      // A default map has zero bounds and is not MS1; only its accessor carries the chromatograms.
      Glimra::SwathMap m;
      // chromatograms_ is moved out here and is null afterwards.
      m.sptr = std::make_shared<Glimra::SpectrumAccessInMemory>(std::shared_ptr<MSExperiment>(std::move(chromatograms_)));
      maps.push_back(std::move(m));
    }
    windows_.clear();
    return maps;
  }
} // namespace Zelvor
