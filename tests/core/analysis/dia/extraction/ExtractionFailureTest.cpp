// A failure during the extraction is that of the lowest failing window at any thread count, even
// when a later window fails first.
#include <zelvor/analysis/dia/extraction/GlimraWorkflow.h>
#include <zelvor/analysis/dia/runs/SpectrumAccessInMemory.h>
#include <zelvor/analysis/dia/scoring/ScoringDefaults.h>
#include <zelvor/base/Param.h>
#include <zelvor/kernel/LightTargetedExperiment.h>
#include <zelvor/kernel/MSExperiment.h>
#include <zelvor/kernel/MSSpectrum.h>
#include <zelvor/kernel/TransformationDescription.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Zelvor;

namespace
{
  // Window w is centred at 450 + 100 w with a width of ±50, so window 1 spans 500–600 and window 4
  // spans 800–900. Each compound's precursor m/z is its window's centre, which places every
  // compound in exactly one window.
  constexpr std::size_t WINDOWS = 6;
  double windowCenter(std::size_t w) { return 450.0 + 100.0 * static_cast<double>(w); }

  // Spectra of one window that cannot be read: every read fails, naming the window, after `delay`.
  class UnreadableWindow : public Glimra::SpectrumAccessInMemory
  {
  public:
    UnreadableWindow(std::shared_ptr<const MSExperiment> experiment, std::size_t window, std::chrono::milliseconds delay)
      : SpectrumAccessInMemory(std::move(experiment)), window_(window), delay_(delay)
    {
    }
    // Every spectrum read sleeps for the delay and then throws, so any extraction that touches
    // this window fails with a message naming it.
    Glimra::SpectrumPtr getSpectrumById(int) override
    {
      std::this_thread::sleep_for(delay_);
      throw std::runtime_error("window " + std::to_string(window_) + " unreadable");
    }
    // The clone copies both the window index and the delay, so each copy handed out through
    // lightClone fails in the same way and at the same time.
    std::shared_ptr<Glimra::ISpectrumAccess> lightClone() const override
    {
      return std::make_shared<UnreadableWindow>(*this);
    }

  private:
    std::size_t window_;
    std::chrono::milliseconds delay_;
  };

  // A spectrum every 2 s over 0-300 s, with one fragment of each window's compound.
  std::shared_ptr<const MSExperiment> spectra(double fragment_mz)
  {
    auto experiment = std::make_shared<MSExperiment>();
    // The spectra run from 0 to 300 s in 2 s steps, which gives 151 spectra, all at MS level 2.
    for (double rt = 0.0; rt <= 300.0; rt += 2.0)
    {
      MSSpectrum s;
      s.setRT(rt);
      s.setMSLevel(2);
      s.push_back(Peak1D(fragment_mz, 1000.0));
      experiment->addSpectrum(s);
    }
    return experiment;
  }

  // One compound per window, two fragments each.
  Glimra::LightTargetedExperiment library()
  {
    Glimra::LightTargetedExperiment library;
    for (std::size_t w = 0; w < WINDOWS; ++w)
    {
      Glimra::LightCompound compound;
      compound.id = "C" + std::to_string(w);
      // Every compound elutes at 150 s, the middle of the 0–300 s range of the spectra.
      compound.rt = 150.0;
      compound.charge = 2;
      compound.precursor_mz = windowCenter(w);
      library.compounds.push_back(compound);
      for (int j = 0; j < 2; ++j)
      {
        Glimra::LightTransition t;
        t.transition_name = compound.id + "_" + std::to_string(j);
        t.peptide_ref = compound.id;
        t.product_mz = 300.0 + 10.0 * j;
        t.precursor_mz = compound.precursor_mz;
        t.library_intensity = 100.0;
        library.transitions.push_back(t);
      }
    }
    return library;
  }
} // namespace

TEST(ExtractionFailure, TheLowestFailingWindowIsReportedAtAnyThreadCount)
{
  // Window 1 fails late, window 4 at once.
  std::vector<Glimra::SwathMap> maps;
  for (std::size_t w = 0; w < WINDOWS; ++w)
  {
    Glimra::SwathMap map(windowCenter(w) - 50.0, windowCenter(w) + 50.0, windowCenter(w), false);
    // Window 1 sleeps 200 ms before it throws and window 4 throws at once, so with several threads
    // window 4's error is usually raised first in time. The test still expects window 1's message.
    if (w == 1) map.sptr = std::make_shared<UnreadableWindow>(spectra(300.0), w, std::chrono::milliseconds(200));
    else if (w == 4) map.sptr = std::make_shared<UnreadableWindow>(spectra(300.0), w, std::chrono::milliseconds(0));
    else map.sptr = std::make_shared<Glimra::SpectrumAccessInMemory>(spectra(300.0));
    maps.push_back(map);
  }
  const auto assays = library();
  ChromExtractParams ms2;
  ms2.rt_extraction_window = 100.0;
  // The counts run from 1 thread, which works through the windows in turn, up to 6, one thread per
  // window.
  for (int threads : {1, 2, 4, 6})
  {
    // A new workflow is built for each thread count, so no state carries over from the previous
    // run.
    GlimraWorkflow workflow({.outer_loop_threads = threads});
    try
    {
      workflow.performExtraction({.maps = maps,
                                  .trafo = TransformationDescription(),
                                  .ms2 = ms2,
                                  .ms1 = ChromExtractParams(),
                                  .scoring = scoringDefaults(),
                                  .library = assays});
      // This line is reached only if performExtraction returned normally despite two unreadable
      // windows.
      ADD_FAILURE() << "no failure at " << threads << " threads";
    }
    catch (const std::runtime_error& e)
    {
      // Only std::runtime_error is caught, so an exception of any other type escapes and fails the
      // test. The message must name exactly window 1.
      EXPECT_STREQ(e.what(), "window 1 unreadable") << threads << " threads";
    }
  }
}
