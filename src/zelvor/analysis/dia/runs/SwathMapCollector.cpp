#include <zelvor/analysis/dia/runs/SwathMapCollector.h>

#include <zelvor/analysis/dia/runs/SpectrumAccessInMemory.h>
#include <zelvor/analysis/dia/runs/SpectrumAccessOnDisc.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/format/mzml/IndexedMzMLFile.h>
#include <zelvor/format/mzml/MzMLFile.h>
#include <zelvor/kernel/MSExperiment.h>

#include <algorithm>

namespace Zelvor
{
  struct SwathMapCollector::Window
  {
    Glimra::SwathMap map;
    std::shared_ptr<MSExperiment> spectra = std::make_shared<MSExperiment>();
  };

  SwathMapCollector::SwathMapCollector(Interfaces::IMSDataConsumer* plugin)
    : plugin_(plugin), chromatograms_(std::make_unique<MSExperiment>())
  {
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
    if (center <= 0) center = p.getMZ();
    const double lower = center - p.getIsolationWindowLowerOffset();
    const double upper = center + p.getIsolationWindowUpperOffset();
    double im_lower = -1.0, im_upper = -1.0;
    if (spectrum.metaValueExists("ion mobility lower limit") && spectrum.metaValueExists("ion mobility upper limit"))
    {
      im_lower = static_cast<double>(spectrum.getMetaValue("ion mobility lower limit"));
      im_upper = static_cast<double>(spectrum.getMetaValue("ion mobility upper limit"));
    }
    else if (p.getDriftTime() >= 0 && (p.getDriftTimeWindowLowerOffset() > 0 || p.getDriftTimeWindowUpperOffset() > 0))
    {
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
      if (m.lower == lower && m.upper == upper && m.imLower == im_lower && m.imUpper == im_upper) return *windows_[i];
    }
    windows_.push_back(std::make_unique<Window>());
    windows_.back()->map = Glimra::SwathMap(lower, upper, center, im_lower, im_upper, false);
    return *windows_.back();
  }

  void SwathMapCollector::consumeSpectrum(MSSpectrum& spectrum)
  {
    if (plugin_) plugin_->consumeSpectrum(spectrum);
    Window& w = windowFor_(spectrum);
    if (!spectrum.isSorted()) spectrum.sortByPosition();
    w.spectra->addSpectrum(std::move(spectrum));
  }

  void SwathMapCollector::consumeChromatogram(MSChromatogram& chromatogram)
  {
    if (plugin_) plugin_->consumeChromatogram(chromatogram);
    chromatograms_->addChromatogram(std::move(chromatogram));
  }

  std::vector<Glimra::SwathMap> SwathMapCollector::takeMaps()
  {
    std::vector<Glimra::SwathMap> maps;
    for (auto& w : windows_)
    {
      if (w->spectra->empty()) continue; // a window without spectra is no map
      std::stable_sort(w->spectra->getSpectra().begin(), w->spectra->getSpectra().end(),
                       [](const MSSpectrum& a, const MSSpectrum& b) { return a.getRT() < b.getRT(); });
      Glimra::SwathMap m = w->map;
      m.sptr = std::make_shared<Glimra::SpectrumAccessInMemory>(std::move(w->spectra));
      maps.push_back(std::move(m));
    }
    // A run of chromatograms only (SRM/MRM) is one chromatogram map; chromatograms beside
    // spectra (TIC and the like) are not targets of the extraction.
    if (maps.empty() && chromatograms_->getNrChromatograms() > 0)
    {
      Glimra::SwathMap m;
      m.sptr = std::make_shared<Glimra::SpectrumAccessInMemory>(std::shared_ptr<MSExperiment>(std::move(chromatograms_)));
      maps.push_back(std::move(m));
    }
    windows_.clear();
    return maps;
  }

  std::vector<Glimra::SwathMap> SwathMapCollector::takeCachedMaps(const std::string& cache_dir, const std::string& stem)
  {
    std::vector<Glimra::SwathMap> maps = takeMaps();
    MzMLFile writer;
    for (std::size_t i = 0; i < maps.size(); ++i)
    {
      auto* in_memory = dynamic_cast<Glimra::SpectrumAccessInMemory*>(maps[i].sptr.get());
      if (in_memory == nullptr || in_memory->getNrSpectra() == 0) continue; // chromatogram maps stay in memory
      const std::string path = cache_dir + "/" + stem + "_window" + std::to_string(i) + ".mzML";
      writer.store(path, in_memory->getExperiment());
      std::vector<Glimra::SpectrumMeta> meta;
      for (std::size_t k = 0; k < in_memory->getNrSpectra(); ++k) meta.push_back(in_memory->getSpectrumMetaById(static_cast<int>(k)));
      auto file = std::make_shared<IndexedMzMLFile>(path);
      maps[i].sptr = std::make_shared<Glimra::SpectrumAccessOnDisc>(std::move(file), std::move(meta));
    }
    return maps;
  }
} // namespace Zelvor
