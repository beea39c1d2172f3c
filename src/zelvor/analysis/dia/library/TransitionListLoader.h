// Loads a transition list (TraML, TSV, PQP or GRZPQ) with canonical identifiers: TraML and TSV
// identifiers are normalized, PQP and GRZPQ ones validated.
#pragma once

#include <zelvor/base/FileTypes.h>
#include <zelvor/base/ProgressLogger.h>
#include <zelvor/kernel/GlimraLibraryIDNormalizer.h>
#include <zelvor/kernel/LightTargetedExperiment.h>

#include <string>

namespace Zelvor
{
  class Param;

  namespace TransitionListLoader
  {
    // `tsv_reader_param` configures the TSV reader. With `mapping`, it receives the library's
    // identifiers with those of the source file.
    Glimra::LightTargetedExperiment load(FileTypes::Type tr_type, const std::string& tr_file,
                                         const Param& tsv_reader_param,
                                         GlimraLibraryIDNormalizer::SourceIDMapping* mapping = nullptr,
                                         ProgressLogger::LogType log_type = ProgressLogger::NO_PROGRESS);

    // A TraML or TSV list with the identifiers its file gives (refused as normalizeSourceIDs
    // refuses them, but not renumbered, so that no table of identifiers is held beside it).
    // IllegalArgument for another type.
    Glimra::LightTargetedExperiment loadWithOwnIDs(FileTypes::Type tr_type, const std::string& tr_file,
                                                   const Param& tsv_reader_param,
                                                   ProgressLogger::LogType log_type = ProgressLogger::NO_PROGRESS);

    // The type of the list `tr`: `tr_type` when given (InvalidParameter when the file shows another
    // type), else the type detected from the file (UNKNOWN when none is).
    FileTypes::Type listType(const std::string& tr, const std::string& tr_type);
  } // namespace TransitionListLoader
} // namespace Zelvor
