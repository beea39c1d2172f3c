/*
 * Turns the input library into the prepared library that extraction uses, and checks it. The
 * static helpers check the mode, the input's type and the calibration settings before preparation.
 * prepare takes one of three paths: a target/decoy library normalized as it is, a FASTA database
 * predicted and written to prepared_library, or a transition list run through peptide query
 * preparation. Every path except the predicted one returns the library in memory, with unwritten
 * set. check runs on that result, and when it refuses the library it first writes any unwritten
 * library so that the file can be inspected. keepPredicted then copies a predicted library to a
 * reusable path.
 */
#include <zelvor/analysis/dia/workflow/LibraryStage.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/ParamFlag.h>
#include <zelvor/analysis/dia/library/TransitionListLoader.h>
#include <zelvor/format/pqp/TransitionPQPFile.h>
#include <zelvor/kernel/GlimraLibraryIDNormalizer.h>

#include <set>

namespace Zelvor
{
  namespace
  {
    // Input types for which AUTO mode keeps the loaded list in the form of its normalized PQP and
    // names prepared_library as the list's source. For any other type, a prepared_library file
    // left from an earlier run is deleted instead.
    const std::set<FileTypes::Type> REUSABLE_NORMALIZED_TYPES = {FileTypes::TSV, FileTypes::MRM, FileTypes::PQP,
                                                                 FileTypes::GRZPQ};

    // The stats are copied out before the library is moved into the shared pointer, which later
    // writers read. Read in the other order, they would come from a moved-from object.
    PreparedLibrary unwrittenLibrary(GlimraLibraryPreparation::NormalizedLibrary&& library, LibraryMode mode)
    {
      PreparedLibrary result;
      result.mode = mode;
      result.stats = library.stats;
      result.unwritten = std::make_shared<const GlimraLibraryPreparation::NormalizedLibrary>(std::move(library));
      return result;
    }
  } // namespace

  // Exact, case-sensitive matches only. "auto", an empty name or any unrecognized spelling all
  // give AUTO rather than an error.
  LibraryMode LibraryStage::modeOfName(const std::string& mode)
  {
    if (mode == "transition_list") return LibraryMode::TRANSITION_LIST;
    if (mode == "prepared_pqp") return LibraryMode::PREPARED_PQP;
    if (mode == "predicted") return LibraryMode::PREDICTED;
    return LibraryMode::AUTO;
  }

  // AUTO passes both tests for every type. For example, PREDICTED with TSV fails the first test,
  // and TRANSITION_LIST with FASTA fails the second.
  void LibraryStage::checkModeAndType(LibraryMode mode, FileTypes::Type type)
  {
    if (mode == LibraryMode::PREDICTED && type != FileTypes::FASTA)
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "workflow:library_mode=predicted requires FASTA input for '-tr'.");
    }
    if (type == FileTypes::FASTA && (mode == LibraryMode::PREPARED_PQP || mode == LibraryMode::TRANSITION_LIST))
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "FASTA input for '-tr' requires workflow:library_mode=auto or predicted.");
    }
  }

  FileTypes::Type LibraryStage::libraryType(const std::string& tr, const std::string& tr_type)
  {
    // Detection and the check against tr_type are left to TransitionListLoader::listType; only an
    // UNKNOWN result is rejected here.
    const FileTypes::Type type = TransitionListLoader::listType(tr, tr_type);
    if (type == FileTypes::UNKNOWN)
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "Could not determine input file type for '-tr'.");
    }
    return type;
  }

  void LibraryStage::checkPredictedLibrarySettings(const Param& calibration, double rt_extraction_window)
  {
    for (const char* key : {"files:linear_irt_file", "rt_norm", "tr_irt_priority_sampling"})
    {
      // A key counts as set when its value, converted to a string, is not empty.
      if (!calibration.getValue(key).toString(true).empty())
      {
        throw Exception::InvalidParameter(
          __FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
          "Predicted libraries use PeptDeep normalized RT coordinates. External linear-iRT, rt_norm, or "
          "priority-sampling RT files are not accepted because their RT space is not declared compatible.");
      }
    }
    const bool auto_irt = getFlag(calibration, "auto_irt:enabled");
    // A negative window means the full RT range. So without auto_irt only a negative window
    // passes: a window of 0.0 throws, while -1 passes.
    if (!auto_irt && rt_extraction_window >= 0.0)
    {
      throw Exception::InvalidParameter(
        __FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
        "Predicted libraries use PeptDeep normalized RT coordinates, which only auto_irt maps to run RT. Enable "
        "TargetedDataExtraction:Calibration:auto_irt:enabled or set TargetedDataExtraction:rt_extraction_window to "
        "-1 to extract the full RT range.");
    }
  }

  PreparedLibrary LibraryStage::prepare(const LibraryStageOptions& options) const
  {
    auto& info = getThreadLocalLogInfo();
    const std::string& tr = options.tr;
    const FileTypes::Type type = options.type;
    const std::string& prepared_library = options.prepared_library;
    GlimraLibraryPreparation preparation;
    preparation.setLogType(getLogType());
    PreparedLibrary result;
    result.mode = options.mode;
    Glimra::LightTargetedExperiment list; // the list read for the automatic mode
    bool list_in_memory = false;
    std::string list_source = tr; // the file that messages about the list name

    // This path returns before Unimod is loaded and before the IPF check below. It normalizes the
    // input with library_params and generates no decoys.
    if (options.mode == LibraryMode::PREPARED_PQP)
    {
      info << "Using prepared_pqp library mode." << std::endl;
      return unwrittenLibrary(preparation.normalizeLibrary(tr, type, options.library_params), result.mode);
    }

    // Needed by every remaining path, including AUTO's early return for a list that already holds
    // decoys.
    preparation.ensureUnimodLoaded(options.assay);

    if (options.mode == LibraryMode::AUTO)
    {
      if (type == FileTypes::FASTA)
      {
        info << "Auto-detected predicted library mode from FASTA input." << std::endl;
        result.mode = LibraryMode::PREDICTED;
      }
      else
      {
        info << "Auto-detecting SweepPipeline library mode from input decoy coverage." << std::endl;
        // The list read here is kept in `list`, so the empirical preparation at the end does not
        // read tr a second time.
        list = GlimraLibraryPreparation::loadLibrary(tr, type, options.library_params);
        if (GlimraLibraryPreparation::statistics(list).hasDecoys())
        {
          info << "Auto-detected prepared_pqp library input because decoy transitions are already present." << std::endl;
          // A list holding any decoy is taken as already prepared. Like PREPARED_PQP, it skips
          // decoy generation and the IPF check.
          return unwrittenLibrary(GlimraLibraryPreparation::normalized(std::move(list)), LibraryMode::PREPARED_PQP);
        }
        // Source IDs are checked only for lists that will go on to peptide query preparation.
        GlimraLibraryIDNormalizer::checkSourceIDs(list);
        info << "Auto-detected transition_list library input because no decoy transitions were found. Running "
                "peptide query preparation."
             << std::endl;
        result.mode = LibraryMode::TRANSITION_LIST;
        list_in_memory = true;
        if (REUSABLE_NORMALIZED_TYPES.count(type))
        {
          // The list as its normalized PQP holds it, without writing that file and reading it back.
          TransitionPQPFile::keepStoredForm(list, prepared_library);
          // From here on, messages about the list name prepared_library rather than tr.
          list_source = prepared_library;
          info << "Reusing the normalized PQP from AUTO library detection for empirical assay preparation."
               << std::endl;
        }
        else if (File::exists(prepared_library) && !File::remove(prepared_library))
        {
          // A prepared_library left from an earlier run that cannot be removed stops the stage
          // here.
          throw Exception::FileNotWritable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, prepared_library);
        }
      }
    }

    // Evaluated once, before the branch, for both the predicted path and the empirical path.
    const GlimraLibraryPreparation::DecoyGeneratorParameters decoys = options.decoys();
    // Reached only by the predicted and transition-list paths, because those are the ones that
    // generate assays.
    if (options.peptidoform_inference && !options.assay.enable_ipf)
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "Peptidoform inference was requested, but PeptideQueryParameters:AssayGenerator:"
                                        "enable_ipf is false. Enable IPF-capable library preparation first.");
    }

    if (result.mode == LibraryMode::PREDICTED)
    {
      info << "Using predicted library mode: digesting FASTA and materializing native PeptDeep predictions."
           << std::endl;
      // AUTO with a FASTA input also reaches this point. So `predicted` must be filled for any
      // FASTA input, not only when PREDICTED is named.
      if (!options.predicted)
      {
        throw Exception::Precondition(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                      "A predicted library needs its prediction settings.");
      }
      // Written straight to prepared_library, so unwritten stays null and check has nothing more
      // to write for it.
      result.stats = preparation.preparePredictedLibraryToPQP(tr, prepared_library, options.assay, decoys,
                                                              *options.predicted, options.working_dir);
      return result;
    }
    info << "Using transition_list library mode: running peptide query preparation." << std::endl;
    // The whole input is read before the library is written, so the input may be the library's file.
    return unwrittenLibrary(list_in_memory
                              ? preparation.prepareEmpiricalLibrary(list, list_source, options.assay, decoys)
                              : preparation.prepareEmpiricalLibrary(tr, type, options.assay, decoys,
                                                                    options.library_params),
                            result.mode);
  }

  // The tests run in order: an empty library, or one holding decoys only, reports the missing
  // targets rather than the missing decoys.
  void LibraryStage::check(const PreparedLibrary& prepared, const std::string& prepared_library,
                           bool peptidoform_inference)
  {
    // A refused library is written all the same (kept with the working files for a look).
    auto refuseLibrary = [&](const std::string& message) {
      // A predicted library has unwritten null, because it is already at prepared_library.
      if (prepared.unwritten) GlimraLibraryPreparation::writePQP(*prepared.unwritten, prepared_library);
      throw Exception::IncompatibleInput(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, message);
    };
    if (!prepared.stats.hasTargets())
    {
      refuseLibrary("The prepared library holds decoys only, no target precursor to look for.");
    }
    if (!prepared.stats.hasDecoys())
    {
      refuseLibrary("The prepared library does not contain decoy transitions. SweepPipeline rescoring requires a "
                    "target/decoy library.");
    }
    if (peptidoform_inference && !prepared.stats.hasIdentifyingTransitions())
    {
      refuseLibrary("Peptidoform inference was requested, but the prepared library does not contain identifying/IPF "
                    "transitions.");
    }
  }

  void LibraryStage::keepPredicted(const PreparedLibrary& prepared, const std::string& prepared_library,
                                   const std::string& reusable_path)
  {
    // Only a predicted library is copied, and only when a path is given.
    if (prepared.mode != LibraryMode::PREDICTED || reusable_path.empty()) return;
    const std::string destination = File::absolutePath(reusable_path);
    const std::string source = File::absolutePath(prepared_library);
    // File::copy writes through the core's atomic output: the old file stays until the copy is
    // complete, and a failure names the destination and its cause.
    if (destination != source) File::copy(source, destination);
    getThreadLocalLogInfo() << "Wrote reusable prepared predicted library: " << destination << std::endl;
  }
} // namespace Zelvor
