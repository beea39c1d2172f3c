// Transition libraries in Parquet: the library tables of a GRZPQ archive (GRZParquetFile.h),
// that is a directory with version.parquet, gene.parquet, protein.parquet, peptide.parquet,
// precursor.parquet, transition.parquet and the five mapping tables, with the columns of the
// PQP tables (TransitionPQPFile.h). Any GRZPQ result archive is also such a library.
#pragma once

#include <zelvor/kernel/GlimraLibraryIDNormalizer.h>
#include <zelvor/kernel/LightTargetedExperiment.h>
#include <zelvor/base/ProgressLogger.h>

#include <string>

namespace Zelvor
{
  class TransitionParquetFile : public ProgressLogger
  {
  public:
    // Reads the library; precursors and transitions are named by their decimal IDs. When
    // `mapping` is given it receives the TRAML_ID of every precursor and transition that has
    // one. Throws FileNotFound, ParseError (not a library), InvalidValue (one TRAML_ID on two
    // precursors).
    void convertParquetToTargetedExperiment(const std::string& path, Glimra::LightTargetedExperiment& experiment,
                                            GlimraLibraryIDNormalizer::SourceIDMapping* mapping = nullptr);

    // Writes the list as a library directory (replacing one at `path` only when complete);
    // identifiers as TransitionPQPFile::convertLightTargetedExperimentToPQP writes them.
    void convertLightTargetedExperimentToParquet(const std::string& path,
                                                 const Glimra::LightTargetedExperiment& experiment,
                                                 const GlimraLibraryIDNormalizer::SourceIDMapping* mapping = nullptr);
  };
} // namespace Zelvor
