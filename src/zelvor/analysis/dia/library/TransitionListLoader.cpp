/*
 * Loads a transition list from TraML, PQP, TSV or GRZPQ into the light targeted form and settles
 * its identifiers. listType picks the file type, and read converts the file by that type and
 * rejects an empty list. load then normalizes TraML/TSV identifiers or validates the canonical
 * ones of PQP/GRZPQ, optionally filling a map between library and source identifiers.
 * loadWithOwnIDs reads TraML or TSV without normalizing and only checks the source identifiers.
 */
#include <zelvor/analysis/dia/library/TransitionListLoader.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/format/handlers/FileHandler.h>
#include <zelvor/format/grzpq/TransitionParquetFile.h>
#include <zelvor/format/pqp/TransitionPQPFile.h>
#include <zelvor/format/traml/TraMLFile.h>
#include <zelvor/format/transitiontsv/TransitionTSVFile.h>
#include <zelvor/kernel/GlimraDataAccessHelper.h>
#include <zelvor/kernel/TargetedExperiment.h>

namespace Zelvor
{
  namespace
  {
    // The list as its file holds it; a GRZPQ library's source identifiers go to `grzpq_sources`
    // when given.
    Glimra::LightTargetedExperiment read(FileTypes::Type tr_type, const std::string& tr_file,
                                         const Param& tsv_reader_param,
                                         GlimraLibraryIDNormalizer::SourceIDMapping* grzpq_sources,
                                         ProgressLogger::LogType log_type)
    {
      Glimra::LightTargetedExperiment result;
      ProgressLogger progress;
      progress.setLogType(log_type);

      if (tr_type == FileTypes::TRAML)
      {
        progress.startProgress(0, 1, "Load TraML file");
        TargetedExperiment targeted;
        TraMLFile reader;
        // The TraML reader's own progress output is switched off, so only this one loading step is
        // reported.
        reader.setLogType(ProgressLogger::NO_PROGRESS);
        reader.load(tr_file, targeted);
        GlimraDataAccessHelper::convertTargetedExp(targeted, result);
        progress.endProgress();
      }
      else if (tr_type == FileTypes::PQP)
      {
        progress.startProgress(0, 1, "Load PQP file");
        TransitionPQPFile().convertPQPToTargetedExperiment(tr_file, result, false);
        progress.endProgress();
      }
      else if (tr_type == FileTypes::TSV)
      {
        progress.startProgress(0, 1, "Load TSV file");
        TransitionTSVFile reader;
        reader.setParameters(tsv_reader_param);
        reader.convertTSVToTargetedExperiment(tr_file, FileTypes::TSV, result);
        progress.endProgress();
      }
      else if (tr_type == FileTypes::GRZPQ)
      {
        progress.startProgress(0, 1, "Load Parquet library");
        // Only the GRZPQ reader receives the source-identifier map.
        TransitionParquetFile().convertParquetToTargetedExperiment(tr_file, result, grzpq_sources);
        progress.endProgress();
      }
      else
      {
        // Any other type, UNKNOWN included, is logged and then rejected.
        getThreadLocalLogError() << "Provide valid TraML, TSV, PQP or GRZPQ transition file." << std::endl;
        throw Exception::IncompatibleInput(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "Need to provide valid input file.");
      }
      // A list that parses but holds no transition is an error for every type.
      if (result.transitions.empty())
      {
        throw Exception::FileEmpty(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, tr_file,
                                   "the library holds no transition");
      }
      return result;
    }
  } // namespace

  FileTypes::Type TransitionListLoader::listType(const std::string& tr, const std::string& tr_type)
  {
    const FileTypes::Type detected = FileHandler::getType(tr);
    const FileTypes::Type explicit_type = FileTypes::nameToType(tr_type);
    // Either side UNKNOWN, or both equal, is accepted. A known explicit type wins; otherwise the
    // detected type is returned, possibly UNKNOWN, which read() rejects when loading.
    if (explicit_type == FileTypes::UNKNOWN || detected == FileTypes::UNKNOWN || detected == explicit_type)
    {
      return explicit_type != FileTypes::UNKNOWN ? explicit_type : detected;
    }
    // Both types are known and differ, e.g. explicit TSV on a file detected as PQP; the message
    // names the detected type to use instead.
    const std::string detected_name = FileTypes::typeToName(detected);
    throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                      "Explicit library type '-tr_type " + tr_type +
                                        "' does not match the detected file type '" + detected_name + "' for '" + tr +
                                        "'. Use '-tr_type " + detected_name + "' or omit '-tr_type' to auto-detect.");
  }

  Glimra::LightTargetedExperiment TransitionListLoader::load(FileTypes::Type tr_type, const std::string& tr_file,
                                                             const Param& tsv_reader_param,
                                                             GlimraLibraryIDNormalizer::SourceIDMapping* mapping,
                                                             ProgressLogger::LogType log_type)
  {
    // `local` collects the mapping and is moved out only at the end, so `mapping` stays unchanged
    // when loading throws.
    GlimraLibraryIDNormalizer::SourceIDMapping local;
    Glimra::LightTargetedExperiment result =
      read(tr_type, tr_file, tsv_reader_param, mapping != nullptr ? &local : nullptr, log_type);
    if (tr_type == FileTypes::TRAML || tr_type == FileTypes::TSV)
    {
      // TraML and TSV identifiers are normalized even when no mapping is requested; the mapping
      // this returns becomes `local`.
      local = GlimraLibraryIDNormalizer::normalizeSourceIDs(result);
    }
    else
    {
      // PQP and GRZPQ lists must already carry canonical identifiers; a GRZPQ mapping is the one
      // its reader filled.
      GlimraLibraryIDNormalizer::validateCanonicalIDs(result);
      if (tr_type == FileTypes::PQP && mapping != nullptr)
      {
        // Each PQP precursor ID is mapped to its TRAML_ID; precursors with an empty source ID are
        // left out of both directions.
        for (const auto& [library_id, source_id] : TransitionPQPFile::getPQPCurrentIDToTraMLIDMap(tr_file, "PRECURSOR"))
        {
          if (source_id.empty()) continue;
          local.library_to_source_precursor[library_id] = source_id;
          auto [it, inserted] = local.source_to_library_precursor.emplace(source_id, library_id);
          // The same pair seen twice is accepted, but one source ID for two PRECURSOR.ID values
          // would make the reverse lookup ambiguous, so the load aborts.
          if (!inserted && it->second != library_id)
          {
            throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, tr_file,
                                        "PQP precursor TRAML_ID '" + source_id + "' maps to multiple PRECURSOR.ID values");
          }
        }
        // Transitions get only the library-to-source direction, so no uniqueness check is done for
        // them.
        for (const auto& [library_id, source_id] : TransitionPQPFile::getPQPCurrentIDToTraMLIDMap(tr_file, "TRANSITION"))
        {
          if (!source_id.empty()) local.library_to_source_transition[library_id] = source_id;
        }
      }
    }
    if (mapping != nullptr) *mapping = std::move(local);
    return result;
  }

  Glimra::LightTargetedExperiment TransitionListLoader::loadWithOwnIDs(FileTypes::Type tr_type,
                                                                       const std::string& tr_file,
                                                                       const Param& tsv_reader_param,
                                                                       ProgressLogger::LogType log_type)
  {
    // Only TraML and TSV are accepted here; any other type is rejected before reading.
    if (tr_type != FileTypes::TRAML && tr_type != FileTypes::TSV)
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                       "Only TraML and TSV lists keep identifiers of their own.");
    }
    Glimra::LightTargetedExperiment result = read(tr_type, tr_file, tsv_reader_param, nullptr, log_type);
    // No normalization runs: identifiers stay as the file gives them and are only checked.
    GlimraLibraryIDNormalizer::checkSourceIDs(result);
    return result;
  }
} // namespace Zelvor
