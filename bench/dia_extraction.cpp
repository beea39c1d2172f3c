// Extraction throughput of the DIA workflow on one run: the run is loaded into memory once, then
// every assay of the transition list is extracted and scored (GlimraWorkflow::performExtraction,
// the SweepPipeline scoring defaults) with 1, 2, ... threads. Prints spectra and transitions per
// second (total and per thread), the time of one plain pass over the decoded peaks (the floor)
// and peak memory.
// usage: dia_extraction RUN.mzML LIBRARY.tsv SLOPE INTERCEPT RT_WINDOW MAX_THREADS
// links: druv_SweepPipeline

#include <zelvor/analysis/dia/library/GlimraLibraryPreparation.h>
#include <zelvor/analysis/dia/extraction/GlimraWorkflow.h>
#include <zelvor/analysis/dia/runs/SwathFile.h>
#include <zelvor/analysis/dia/workflow/WorkflowSectionDefaults.h>
#include <zelvor/base/FileTypes.h>
#include <zelvor/base/SysInfo.h>
#include <zelvor/kernel/ExperimentalSettings.h>
#include <zelvor/kernel/TransformationDescription.h>
#include <zelvor_cli/APPLICATIONS/ProcessSettings.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

using namespace Zelvor;

namespace
{
  double seconds(std::chrono::steady_clock::time_point start)
  {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
} // namespace

int main(int argc, const char** argv)
{
  if (argc < 7)
  {
    std::cerr << "usage: dia_extraction RUN.mzML LIBRARY.tsv SLOPE INTERCEPT RT_WINDOW MAX_THREADS\n";
    return 1;
  }
  const double slope = std::atof(argv[3]), intercept = std::atof(argv[4]), rt_window = std::atof(argv[5]);
  const int max_threads = std::atoi(argv[6]);
  ProcessSettings::applyOnce(); // as the tools start, so the load time is theirs

  auto start = std::chrono::steady_clock::now();
  auto settings = std::make_shared<ExperimentalSettings>();
  SwathFile loader;
  const auto maps = loader.loadMzML(argv[1], "", settings, "normal");
  const double load_time = seconds(start);
  start = std::chrono::steady_clock::now();
  const auto library = GlimraLibraryPreparation::loadLibrary(argv[2], FileTypes::TSV, Param());
  const double library_time = seconds(start);

  // One plain pass over every decoded peak: the floor of any extraction.
  std::size_t ms2_spectra = 0, peaks = 0;
  double checksum = 0.0;
  start = std::chrono::steady_clock::now();
  for (const auto& map : maps)
  {
    for (std::size_t i = 0; i < map.sptr->getNrSpectra(); ++i)
    {
      const auto spectrum = map.sptr->getSpectrumById(static_cast<int>(i));
      const auto& mz = spectrum->getMZArray()->data;
      const auto& in = spectrum->getIntensityArray()->data;
      for (std::size_t k = 0; k < mz.size(); ++k) checksum += mz[k] * 1e-9 + in[k];
      peaks += mz.size();
      if (!map.ms1) ++ms2_spectra;
    }
  }
  const double pass_time = seconds(start);

  TransformationDescription trafo;
  trafo.setDataPoints(std::vector<std::pair<double, double>>{{0.0, intercept}, {100.0, intercept + 100.0 * slope}});
  trafo.fitModel("linear");
  ChromExtractParams ms2, ms1;
  ms2.rt_extraction_window = rt_window;
  ms1.rt_extraction_window = rt_window;
  // The "auto" score switches off, as this benchmark has always measured them (the tool turns the
  // MS1 and identifying-transition scores on with their extraction); the elution-model score off,
  // as the tool's use_elution_model_score flag by default.
  Param scoring = workflowSectionDefaults("TargetedDataExtraction:Scoring");
  for (const char* key : {"Scores:use_ms1_correlation", "Scores:use_ms1_fullscan", "Scores:use_uis_scores",
                          "Scores:use_ion_mobility_scores", "Scores:use_elution_model_score"})
    scoring.setValue(key, "false", "");

  std::printf("run: %zu maps, %zu MS2 spectra, %zu peaks (%.0f MB decoded); load %.1f s, library %.1f s "
              "(%zu assays, %zu transitions)\n",
              maps.size(), ms2_spectra, peaks, peaks * 16.0 / 1048576.0, load_time, library_time,
              library.compounds.size(), library.transitions.size());
  std::printf("one pass over the decoded peaks: %.3f s (%.0f MB/s; checksum %.0f)\n", pass_time,
              peaks * 16.0 / 1048576.0 / pass_time, checksum);
  std::printf("RT window %.0f s\n%8s %10s %12s %14s %16s %10s %10s\n", rt_window, "threads", "time (s)", "spectra/s",
              "transitions/s", "transitions/s/th", "features", "x floor");
  for (int threads = 1; threads <= max_threads; threads *= 2)
  {
    GlimraWorkflow workflow({.enable_ms1 = true, .outer_loop_threads = threads});
    start = std::chrono::steady_clock::now();
    const auto assays = workflow.performExtraction(
      {.maps = maps, .trafo = trafo, .ms2 = ms2, .ms1 = ms1, .scoring = scoring, .library = library, .ms1_isotopes = 3});
    const double t = seconds(start);
    std::size_t features = 0;
    for (const auto& a : assays) features += a.features.size();
    std::printf("%8d %10.2f %12.0f %14.0f %16.0f %10zu %10.1f\n", threads, t, ms2_spectra / t,
                library.transitions.size() / t, library.transitions.size() / t / threads, features, t / pass_time);
  }
  std::uint64_t kb = 0;
  SysInfo::getProcessPeakMemoryConsumption(kb);
  std::printf("peak memory: %.0f MB\n", kb / 1024.0);
  return 0;
}
