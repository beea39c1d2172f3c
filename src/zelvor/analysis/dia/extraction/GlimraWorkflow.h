// Targeted extraction and scoring of one DIA run: every assay of the library is extracted from
// the isolation window its precursor falls in (the window with the nearest centre when several
// hold it; for diaPASEF also by ion mobility), within the RT window around its calibrated RT;
// precursor isotope traces come from the MS1 map. Each assay's traces are smoothed, peak
// groups picked and scored (FeatureScorer.h documents the scores). Windows are processed in
// parallel, a few at a time, without waiting for each other (ExtractionSchedule.h); results come
// back in window order and, within a window, in library order, so output is the same at any
// thread count and batching.
#pragma once

#include <zelvor/analysis/dia/extraction/ChromExtractParams.h>
#include <zelvor/analysis/dia/extraction/ChromatogramExtractor.h>
#include <zelvor/analysis/dia/extraction/IonMobilityCorrection.h>
#include <zelvor/analysis/dia/extraction/ExtractionSchedule.h>
#include <zelvor/analysis/dia/scoring/PeakGroupPicker.h>
#include <zelvor/kernel/LightTargetedExperiment.h>
#include <zelvor/analysis/dia/runs/SwathMap.h>
#include <zelvor/base/Param.h>
#include <zelvor/base/ProgressLogger.h>
#include <zelvor/format/grz/GRZFeatureBatch.h>
#include <zelvor/format/grz/GRZRecords.h>

#include <cstddef>
#include <functional>
#include <vector>

namespace Zelvor
{
  class MobilogramParquetConsumer;
  class Param;
  class TransformationDescription;
  namespace Interfaces
  {
    class IMSDataConsumer;
  }

  class GlimraWorkflow : public ProgressLogger
  {
  public:
    // The peak groups of one assay, best first.
    struct ScoredAssay
    {
      std::size_t compound = 0;                  // index into the library's compounds
      std::vector<std::size_t> transitions;      // indices into the library's transitions
      std::vector<GRZFeatureRecord> features;    // transition records in the order of `transitions`
    };

    // What a run's extraction does besides the fragment traces.
    struct Options
    {
      bool enable_ms1 = false;           // precursor traces and MS1 scores
      bool use_ms1_im = false;           // the precursor traces within the ion-mobility window too
      bool matching_window_only = false; // each assay from its best matching window only
      bool pasef = false;                // ion-mobility windows of diaPASEF data
      bool chromatogram_only = false;    // the run holds chromatograms, no spectra
      int outer_loop_threads = -1;       // threads of the window loop (-1: automatic)
      // With compute_peak_quality: peak groups below minimal_quality are kept (their quality is
      // the score peak_quality), so that the caller drops them only after the error statistics;
      // otherwise the picker drops them.
      bool keep_low_quality = false;
    };

    explicit GlimraWorkflow(const Options& options);

    // What one extraction reads and where its traces go. `trafo` maps library RT to run RT.
    // Chromatograms go to `chromatograms` when given; with `mobilograms`, every transition of an
    // assay gets the ion mobilogram at the apex of its best peak group (within the MS2
    // ion-mobility window around the library value, else over the window's peaks). With
    // `only_compounds`, only the compounds listed there are extracted.
    struct Input
    {
      const std::vector<Glimra::SwathMap>& maps;
      const TransformationDescription& trafo;
      const ChromExtractParams& ms2;
      const ChromExtractParams& ms1;
      const Param& scoring;
      const Glimra::LightTargetedExperiment& library;
      Interfaces::IMSDataConsumer* chromatograms = nullptr;
      int ms1_isotopes = 0;
      ChromatogramExtractor::MzCorrection correction = {};
      const std::vector<std::size_t>* only_compounds = nullptr;
      MobilogramParquetConsumer* mobilograms = nullptr;
      IonMobilityCorrection ion_mobility = {}; // of the library's compound ion mobilities
    };

    // Extracts and scores every assay of the input.
    std::vector<ScoredAssay> performExtraction(const Input& input);

    // Receives the scored assays of a window, windows in order (the collecting overload's sink).
    // Runs on one thread at a time, beside the extraction of the windows after it.
    using AssaySink = std::function<void(std::vector<ScoredAssay>&&)>;
    // Receives the same as feature records (toRecords) with their score columns laid out, made
    // on the extraction's threads, in pieces of a window, in order.
    using RecordSink = std::function<void(GRZFeatureBatch&&)>;

    // The same, streamed to `sink` as feature records: memory holds the spectra of about one
    // window per thread (when `batching` reads windows into memory, or several units read a
    // window) and the results of a bounded number of assays, however large the library.
    // Chromatograms and mobilograms are written window by window too.
    void performExtraction(const Input& input, const ExtractionBatching& batching, const RecordSink& sink);

    // Chromatogram-only input (SRM/MRM or pre-extracted traces): the chromatograms are matched to
    // the library transitions by MRMMapping::mapChromatograms with these parameters (defaults
    // otherwise); each assay is scored on the chromatograms of its transitions within its RT
    // window, without MS1 and apex-spectrum scores.
    void setMappingParameters(const Param& mapping) { mapping_ = mapping; }

    // The features of the extraction as GRZ records, moved out of `assays`: library identifiers
    // (numeric, as in a PQP library) become the precursor and transition ids.
    static std::vector<GRZFeatureRecord> toRecords(std::vector<ScoredAssay>&& assays,
                                                   const Glimra::LightTargetedExperiment& library);

  private:
    void extractStreaming_(const Input& input, const ExtractionBatching& batching, const AssaySink* assay_sink,
                           const RecordSink* record_sink);
    std::vector<ScoredAssay> extractFromChromatograms_(const std::vector<Glimra::SwathMap>& maps,
                                                       const TransformationDescription& trafo,
                                                       const ChromExtractParams& ms2, const Param& scoring,
                                                       const Glimra::LightTargetedExperiment& library,
                                                       const std::vector<std::size_t>* only_compounds);

    // The picker's settings from the scoring tree (minimal_quality lifted with keep_low_quality).
    PeakGroupPicker::Settings pickerSettings_(const Param& scoring) const;

    bool enable_ms1_, use_ms1_im_, matching_window_only_, pasef_, chromatogram_only_, keep_low_quality_;
    int threads_;
    Param mapping_;
  };
} // namespace Zelvor
