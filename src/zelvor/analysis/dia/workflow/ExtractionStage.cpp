#include <zelvor/analysis/dia/workflow/ExtractionStage.h>

#include <zelvor/analysis/dia/extraction/GlimraWorkflow.h>
#include <zelvor/analysis/dia/extraction/TraceOutputs.h>
#include <zelvor/analysis/dia/library/TransitionListLoader.h>
#include <zelvor/analysis/dia/runs/SwathRunLoader.h>
#include <zelvor/analysis/dia/workflow/RunOutputPaths.h>
#include <zelvor/analysis/dia/workflow/WorkingDirectory.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/FreedMemory.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/ParallelFor.h>
#include <zelvor/base/ThreadBudget.h>
#include <zelvor/format/grz/DeferredResultWriter.h>
#include <zelvor/format/grz/GlimraFeatureRowStream.h>
#include <zelvor/format/grz/GlimraGRZBesideLibraryWriter.h>
#include <zelvor/format/grz/GlimraGRZWriter.h>
#include <zelvor/format/grzpq/GlimraGRZParquetWriter.h>
#include <zelvor/format/parquet/MobilogramParquetConsumer.h>
#include <zelvor/format/pqp/TransitionPQPFile.h>
#include <zelvor/kernel/ExperimentalSettings.h>
#include <zelvor/kernel/IMSDataConsumer.h>

#include <algorithm>

namespace Zelvor
{
  ExtractionStage::ExtractionStage(DataProcessing processing) : processing_(std::move(processing)) {}

  ExtractionStage::~ExtractionStage() = default;

  ExtractionStage::TraceFiles ExtractionStage::traceFiles_(const ExtractionSettings& s, const RunPlace& place,
                                                           const ExtractionTargets& targets) const
  {
    auto& info = getThreadLocalLogInfo();
    const std::string stem = RunOutputPaths::runStem(place.files);
    TraceFiles o;
    if (!s.out_chrom.empty())
    {
      o.chromatograms = place.count > 1 ? RunOutputPaths::perRunUserPath(s.out_chrom, stem) : s.out_chrom;
    }
    else if (s.write_chromatograms)
    {
      o.chromatograms =
        RunOutputPaths::defaultRunOutputPath(place.files, targets.out_dir, "chrom", targets.parquet ? "xic" : "sqMass");
      info << "Auto-writing chromatograms to " << o.chromatograms << std::endl;
    }
    if (s.im.disabled)
    {
      if (!s.out_mobilogram.empty() || s.write_mobilograms)
      {
        info << "Ion mobility mode is disabled; suppressing mobilogram output for this run." << std::endl;
      }
    }
    else if (!s.out_mobilogram.empty())
    {
      o.mobilograms = place.count > 1 ? RunOutputPaths::perRunUserPath(s.out_mobilogram, stem) : s.out_mobilogram;
    }
    else if (s.write_mobilograms)
    {
      o.mobilograms = RunOutputPaths::defaultRunOutputPath(place.files, targets.out_dir, "mobi", "xim");
      info << "Auto-writing mobilograms to " << o.mobilograms << std::endl;
    }
    return o;
  }

  std::size_t ExtractionStage::extractRunOnce_(const ExtractionSettings& s, RunState& run, const TraceFiles& traces,
                                               const ChromExtractParams& ms2, GlimraResultWriter& writer, bool retry)
  {
    if (retry && !traces.chromatograms.empty()) removeWorkingPath(traces.chromatograms);
    if (retry && !traces.mobilograms.empty()) removeWorkingPath(traces.mobilograms);
    const std::unique_ptr<Interfaces::IMSDataConsumer> chromatograms =
      TraceOutputs::chromatogramWriter(traces.chromatograms, run.settings, run.library,
                                       static_cast<std::uint64_t>(run.run_id), run.first_file, processing_);
    const std::unique_ptr<MobilogramParquetConsumer> mobilograms = TraceOutputs::mobilogramWriter(
      traces.mobilograms, run.library, static_cast<std::uint64_t>(run.run_id), run.first_file);
    // The feature rows are written by a thread of their own, the stage's serial step: with more
    // than two threads, the extraction leaves it a core.
    int extraction_threads = s.outer_loop_threads;
    const int thread_limit = static_cast<int>(ThreadBudget::threads());
    if (extraction_threads <= 0 && thread_limit > 2) extraction_threads = thread_limit - 1;
    GlimraWorkflow workflow({.enable_ms1 = s.enable_ms1,
                             .use_ms1_im = run.im.use_ms1_im,
                             .matching_window_only = s.matching_window_only,
                             .pasef = run.im.pasef,
                             .chromatogram_only = run.chromatogram_only,
                             .outer_loop_threads = extraction_threads,
                             .keep_low_quality = true}); // the export drops them, after the statistics
    workflow.setLogType(getLogType());
    workflow.setMappingParameters(s.mapping);
    // Feature rows go to the working file in transactions as they come, so memory does not grow
    // with them; their score columns are laid out on the extraction's threads.
    GlimraFeatureRowStream rows(writer, run.run_id);
    const GlimraWorkflow::Input input{.maps = run.maps,
                                      .trafo = run.calibration.transformation,
                                      .ms2 = ms2,
                                      .ms1 = run.ms1,
                                      .scoring = run.scoring,
                                      .library = run.library,
                                      .chromatograms = traces.chromatograms.empty() ? nullptr : chromatograms.get(),
                                      .ms1_isotopes = s.ms1_isotopes,
                                      .correction = run.calibration.mz_correction,
                                      .mobilograms = mobilograms.get(),
                                      .ion_mobility = run.calibration.ion_mobility};
    workflow.performExtraction(input, s.batching, [&](GRZFeatureBatch&& records) { rows.add(std::move(records)); });
    // The rows written last are freed beside what follows (here with one thread: no worker would).
    PoolResult<void> rows_release = rows.finish(); // none without rows
    if (rows_release.valid() && ThreadBudget::threads() > 1) run_releases_.push_back(std::move(rows_release));
    else if (rows_release.valid()) rows_release.get();
    if (mobilograms) mobilograms->finalize();
    // The chromatogram file appears under its name only when finished.
    TraceOutputs::finishChromatograms(*chromatograms);
    return rows.rows();
  }

  std::size_t ExtractionStage::extractRunWithRetry_(const ExtractionSettings& s, RunState& run,
                                                    const TraceFiles& traces, GlimraResultWriter& writer)
  {
    auto& warn = getThreadLocalLogWarn();
    writer.addRun(run.run_id, run.first_file);
    std::size_t rows = extractRunOnce_(s, run, traces, run.ms2, writer, false);
    // RT-window estimation may narrow the window until nothing is found: retry once with the user's window.
    if (rows == 0 && s.estimate_rt && s.user_rt > 0 && run.ms2.rt_extraction_window > 0 &&
        s.user_rt > run.ms2.rt_extraction_window + 1e-6)
    {
      warn << "Extraction produced zero feature rows for run '" << run.first_file
           << "' after RT-window estimation narrowed the extraction window from " << s.user_rt << " to "
           << run.ms2.rt_extraction_window << " seconds. Retrying this run once with the original user RT window."
           << std::endl;
      ChromExtractParams wide = run.ms2;
      wide.rt_extraction_window = s.user_rt;
      wide.rt_window_profile.clear();
      wide.rt_window_offsets.clear();
      writer.clearRun(run.run_id);
      rows = extractRunOnce_(s, run, traces, wide, writer, true);
      if (rows > 0)
      {
        getThreadLocalLogInfo() << "Retry with the original RT window recovered " << rows
                                << " extracted feature rows for run '" << run.first_file << "'." << std::endl;
      }
      else
      {
        warn << "Retry with the original RT window still produced zero feature rows for run '" << run.first_file
             << "'." << std::endl;
      }
    }
    return rows;
  }

  void ExtractionStage::releaseRun_(std::vector<Glimra::SwathMap> maps, std::unique_ptr<TempDir> cache_dir)
  {
    // The run's spectra are released on several threads (one takes a while over millions of them),
    // beside the next run or the rescoring when more than one thread is allowed; the cache
    // directory goes after them.
    auto release = [maps = std::move(maps), cache_dir = std::shared_ptr<TempDir>(std::move(cache_dir))]() mutable {
      parallelFor(maps.size(), [&](std::size_t m) { maps[m].sptr.reset(); },
                  {.workers = ParallelWorkers::PlainThreads});
      maps.clear();
      cache_dir.reset();
      FreedMemory::returnToSystem();
    };
    if (ThreadBudget::threads() > 1) run_releases_.emplace_back(std::move(release));
    else release();
  }

  std::optional<std::size_t> ExtractionStage::extractRun_(const ExtractionSettings& s, RunState& run,
                                                          const RunPlace& place, CalibrationStage& calibration,
                                                          GlimraResultWriter& writer, const ExtractionTargets& targets,
                                                          PoolResult<LoadedRun>* preloaded)
  {
    run.first_file = place.files.empty() ? std::string() : place.files.front();
    run.ms2 = s.ms2;
    run.ms1 = s.ms1;
    run.irt = s.irt;

    LoadedRun loaded =
      preloaded && preloaded->valid() ? preloaded->get() : loadRun(s, place.files, getLogType());
    if (!loaded.loaded) return std::nullopt;
    run.settings = std::move(loaded.settings);
    run.maps = std::move(loaded.maps);

    run.im = IonMobilityRunPolicy::apply(s.im, !s.im.disabled && SwathRunLoader::hasPasefWindows(run.maps), run.ms2,
                                         run.ms1, run.irt, run.scoring);
    if (run.im.pasef)
    {
      IonMobilityRunPolicy::requireLibraryIonMobility(run.library,
                                                      "TargetedDataExtraction:ion_mobility_mode disabled");
    }

    run.chromatogram_only =
      std::none_of(run.maps.begin(), run.maps.end(), [](const Glimra::SwathMap& m) { return m.ms1; }) &&
      std::all_of(run.maps.begin(), run.maps.end(),
                  [](const Glimra::SwathMap& m) { return !m.sptr || m.sptr->getNrSpectra() == 0; });
    const RunToCalibrate to_calibrate{.maps = run.maps, .library = run.library, .files = place.files,
                                      .index = place.index, .count = place.count, .scoring = run.scoring,
                                      .irt = run.irt, .pasef = run.im.pasef, .out_dir = targets.out_dir};
    run.calibration = calibration.calibrate(to_calibrate, run.ms2, run.ms1);
    IonMobilityRunPolicy::applyFloors(run.im, run.ms2, run.ms1, run.irt);

    run.run_id = RunOutputPaths::drawRunIdentifier();
    // The earlier runs' releases are over by now, or run here where no worker took them: memory
    // holds the spectra of at most two runs.
    for (PoolResult<void>& release : run_releases_) release.get();
    run_releases_.clear();
    const TraceFiles traces = traceFiles_(s, place, targets);
    const std::size_t rows = extractRunWithRetry_(s, run, traces, writer);
    getThreadLocalLogInfo() << "Run " << (place.index + 1) << " ('" << run.first_file << "'): " << rows
                            << " feature rows." << std::endl;
    releaseRun_(std::move(run.maps), std::move(loaded.cache_dir));
    run.maps.clear();
    return rows;
  }

  ExtractionStage::Outcome ExtractionStage::run(const ExtractionSettings& settings, const ExtractionTargets& targets,
                                                CalibrationStage& calibration, PoolResult<LoadedRun> first_run,
                                                std::shared_ptr<const GlimraLibraryPreparation::NormalizedLibrary> unwritten,
                                                const PreparedLibraryWrite& library_write)
  {
    const std::string& prepared_library = targets.prepared_library;
    const std::string& working_file = targets.working_file;
    const std::shared_future<void>& library_written = library_write.written;
    // Library and working file. A library in memory is taken as reading its file would give it;
    // the working file is made once the library is written, and opened at the first run's rows.
    Glimra::LightTargetedExperiment library;
    if (unwritten)
    {
      ProgressLogger progress;
      progress.setLogType(getLogType());
      progress.startProgress(0, 1, "Take the prepared library from memory");
      library = TransitionPQPFile::storedFormByID(unwritten->list, prepared_library);
      unwritten.reset();
      progress.endProgress();
      if (!library_written.valid()) makeWorkingFile(targets);
    }
    else
    {
      library = TransitionListLoader::load(FileTypes::PQP, prepared_library, settings.library_tree, nullptr, getLogType());
      makeWorkingFile(targets);
    }
    const auto runs = groupRuns(settings, calibration.settings());

    // The GRZPQ archive holds every run in pending state until the commit after the last run: a
    // failed run leaves no archive behind. The writer is made when the first rows arrive, so that
    // the extraction need not wait for the working file (unless the library is large).
    const bool joined = library_write.joined && library_written.valid();
    DeferredResultWriter deferred_writer(
      [&]() -> std::unique_ptr<GlimraResultWriter> {
        if (library_written.valid() && !joined) library_written.get();
        if (targets.parquet) return std::make_unique<GlimraGRZParquetWriter>(working_file, prepared_library);
        if (joined) return std::make_unique<GlimraGRZBesideLibraryWriter>(working_file, library_written);
        return std::make_unique<GlimraGRZWriter>(working_file);
      },
      library.transitions.size() <= MAX_TRANSITIONS_EXTRACTED_BESIDE_THE_LIBRARY_WRITE);
    GlimraResultWriter* writer = &deferred_writer;

    std::size_t total = 0;
    for (std::size_t k = 0; k < runs.size(); ++k)
    {
      RunState run(library);
      run.scoring = targets.scoring;
      const auto rows = extractRun_(settings, run, {runs[k], k, runs.size()}, calibration, *writer, targets,
                                    k == 0 ? &first_run : nullptr);
      if (!rows) return {total, k};
      total += *rows;
    }

    if (total > 0)
    {
      writer->commit();
      // One thread takes a while over the library's many small strings: it goes beside the rescoring.
      library_release_ = PoolResult<void>([library = std::move(library)]() mutable {
        library = Glimra::LightTargetedExperiment();
      });
      return {total, std::nullopt};
    }
    throw Exception::NoResult(
      __FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
      "Targeted extraction produced zero Glimra feature rows across all runs. If RT-window estimation was enabled, try "
      "disabling 'TargetedDataExtraction:Calibration:windows:estimate_rt', increasing "
      "'TargetedDataExtraction:rt_extraction_window', or increasing "
      "'TargetedDataExtraction:Calibration:windows:min_rt_window'.");
  }
} // namespace Zelvor
