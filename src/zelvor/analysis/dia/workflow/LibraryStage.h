// The library stage of a DIA workflow: the input library (a transition list, a prepared target
// and decoy library, or a FASTA database for a predicted library) to the prepared library that
// extraction and scoring use.
#pragma once

#include <zelvor/analysis/dia/library/GlimraLibraryPreparation.h>
#include <zelvor/base/FileTypes.h>
#include <zelvor/base/Param.h>
#include <zelvor/base/ProgressLogger.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Zelvor
{
  enum class LibraryMode
  {
    AUTO = 0,
    PREPARED_PQP = 1,
    TRANSITION_LIST = 2,
    PREDICTED = 3
  };

  struct PreparedLibrary
  {
    GlimraLibraryPreparation::LibraryStats stats;
    LibraryMode mode = LibraryMode::AUTO;
    // The library still to be written (ExtractionStage::startPreparedLibraryWrite); null when it was written.
    std::shared_ptr<const GlimraLibraryPreparation::NormalizedLibrary> unwritten;
  };

  struct LibraryStageOptions
  {
    std::string tr; // the input library
    FileTypes::Type type = FileTypes::UNKNOWN;
    LibraryMode mode = LibraryMode::AUTO;
    std::string prepared_library; // where a predicted library is written
    std::string working_dir;
    Param library_params; // the transition list reader's settings
    GlimraLibraryPreparation::AssayGeneratorParameters assay;
    // The decoy settings, read only when decoys are made.
    std::function<GlimraLibraryPreparation::DecoyGeneratorParameters()> decoys;
    // The prediction settings of a FASTA input.
    std::optional<GlimraLibraryPreparation::PredictedLibraryParameters> predicted;
    bool peptidoform_inference = false; // identifying transitions are needed
  };

  class LibraryStage : public ProgressLogger
  {
  public:
    // "transition_list", "prepared_pqp", "predicted"; AUTO for any other name.
    static LibraryMode modeOfName(const std::string& mode);
    // InvalidParameter when the mode and the library's type do not go together: a predicted
    // library needs FASTA, and FASTA needs the automatic or the predicted mode.
    static void checkModeAndType(LibraryMode mode, FileTypes::Type type);
    // The type of the library `tr`: `tr_type` when given (InvalidParameter when the file's detected
    // type differs), else detected (InvalidParameter when unknown).
    static FileTypes::Type libraryType(const std::string& tr, const std::string& tr_type);
    // InvalidParameter when a predicted library (normalized RT) meets an RT file of another RT
    // space (linear iRT, rt_norm, priority sampling) in `calibration`, or an RT window without auto-iRT.
    static void checkPredictedLibrarySettings(const Param& calibration, double rt_extraction_window);

    // The prepared library: in memory (unwritten) unless predicted, which is written to
    // `prepared_library`. AUTO takes a FASTA input as PREDICTED, and a transition list as
    // PREPARED_PQP when it holds decoys, else as TRANSITION_LIST. InvalidParameter when
    // peptidoform inference is asked for without IPF assays.
    PreparedLibrary prepare(const LibraryStageOptions& options) const;

    // IncompatibleInput (the library written all the same) without decoys, or without identifying
    // transitions when peptidoform inference is asked for.
    static void check(const PreparedLibrary& prepared, const std::string& prepared_library, bool peptidoform_inference);

    // Copies a predicted library to `reusable_path`, when one is given.
    static void keepPredicted(const PreparedLibrary& prepared, const std::string& prepared_library,
                              const std::string& reusable_path);
  };
} // namespace Zelvor
