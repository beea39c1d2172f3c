// PQP transition libraries: an SQLite file with these tables (schema version 3):
//   VERSION(ID INT)
//   GENE(ID INTEGER PRIMARY KEY, GENE_NAME TEXT, DECOY INT)
//   PROTEIN(ID INTEGER PRIMARY KEY, PROTEIN_ACCESSION TEXT, DECOY INT)
//   PEPTIDE(ID INTEGER PRIMARY KEY, UNMODIFIED_SEQUENCE TEXT, MODIFIED_SEQUENCE TEXT, DECOY INT)
//   PRECURSOR(ID INTEGER PRIMARY KEY, TRAML_ID TEXT, GROUP_LABEL TEXT, PRECURSOR_MZ REAL, CHARGE INT,
//             LIBRARY_INTENSITY REAL, LIBRARY_RT REAL, LIBRARY_DRIFT_TIME REAL, DECOY INT)
//   TRANSITION(ID INTEGER PRIMARY KEY, TRAML_ID TEXT, PRODUCT_MZ REAL, CHARGE INT, TYPE CHAR(1),
//              ANNOTATION TEXT, ORDINAL INT, DETECTING INT, IDENTIFYING INT, QUANTIFYING INT,
//              LIBRARY_INTENSITY REAL, DECOY INT)
//   PEPTIDE_GENE_MAPPING(PEPTIDE_ID INT, GENE_ID INT)
//   PEPTIDE_PROTEIN_MAPPING(PEPTIDE_ID INT, PROTEIN_ID INT)
//   PRECURSOR_PEPTIDE_MAPPING(PRECURSOR_ID INT, PEPTIDE_ID INT)
//   TRANSITION_PRECURSOR_MAPPING(TRANSITION_ID INT, PRECURSOR_ID INT)
//   TRANSITION_PEPTIDE_MAPPING(TRANSITION_ID INT, PEPTIDE_ID INT)  -- identifying transitions
// ID is the library's own identifier; TRAML_ID keeps the identifier of the source list (empty
// when none). A missing LIBRARY_DRIFT_TIME is NULL. Read into the light list, precursor and
// transition identifiers are the decimal IDs; proteins are named by their accession.
#pragma once

#include <zelvor/kernel/GlimraLibraryIDNormalizer.h>
#include <zelvor/kernel/LightTargetedExperiment.h>
#include <zelvor/base/ProgressLogger.h>

#include <functional>
#include <map>
#include <string>

namespace Zelvor
{
  class TransitionPQPFile : public ProgressLogger
  {
  public:
    // Throws FileNotFound, ParseError (not a PQP library, broken references).
    // legacy_traml_id: name precursors and transitions by their TRAML_ID instead of their ID.
    void convertPQPToTargetedExperiment(const std::string& filename, Glimra::LightTargetedExperiment& experiment,
                                        bool legacy_traml_id = false);

    // Writes a new library through a temporary file (an existing file is replaced on success).
    // Precursors and transitions with canonical (decimal) identifiers keep them as ID, others are
    // numbered in list order; TRAML_ID is the source identifier from the mapping when it holds
    // one, else the list's identifier.
    void convertLightTargetedExperimentToPQP(const std::string& filename,
                                             const Glimra::LightTargetedExperiment& experiment,
                                             const GlimraLibraryIDNormalizer::SourceIDMapping* mapping = nullptr);
    // The same, TRAML_ID taken by position from the sources of normalizeSourceIDsInOrder.
    void convertLightTargetedExperimentToPQP(const std::string& filename,
                                             const Glimra::LightTargetedExperiment& experiment,
                                             const GlimraLibraryIDNormalizer::SourceIDsInOrder& sources);

    // The list as writing it here and reading it back, every precursor and transition named by
    // its TRAML_ID again, would give it; nothing is written. Its identifiers must have passed
    // GlimraLibraryIDNormalizer::checkSourceIDs. A value the reader would refuse is refused as
    // the reader of `filename` (the library that would have been written) refuses it.
    static void keepStoredForm(Glimra::LightTargetedExperiment& experiment, const std::string& filename);

    // The library written from a list with canonical identifiers numbered in list order (as
    // GlimraLibraryIDNormalizer::normalizeSourceIDsInOrder leaves it), read back by its IDs, as
    // keepStoredForm makes it from a copy; the list itself is left as it is (it may be written
    // meanwhile). IllegalArgument for a list numbered otherwise.
    static Glimra::LightTargetedExperiment storedFormByID(const Glimra::LightTargetedExperiment& renumbered,
                                                          const std::string& filename);

    // ID (as text) -> TRAML_ID of the table "PRECURSOR" or "TRANSITION" (IllegalArgument for
    // another name). A NULL TRAML_ID reads as empty.
    static std::map<std::string, std::string> getPQPCurrentIDToTraMLIDMap(const std::string& filename,
                                                                         const std::string& table);

  private:
    using SourceOf = std::function<const std::string&(std::size_t, const std::string&)>;
    void writeLibrary_(const std::string& filename, const Glimra::LightTargetedExperiment& experiment,
                       const SourceOf& precursor_source, const SourceOf& transition_source);
  };
} // namespace Zelvor
