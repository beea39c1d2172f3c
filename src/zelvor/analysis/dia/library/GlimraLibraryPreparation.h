// Preparation of the target and decoy library of a DIA analysis, written as a PQP library:
// normalisation of a transition list (TraML, TSV, PQP) to PQP, assay generation (fragment
// annotation, fragment type, charge and m/z filters, top-N transitions, minimum transitions)
// and decoy generation (shuffle, pseudo-reverse, reverse, shift; decoy tag, seed, sequence
// identity threshold, switching the C-terminal K/R). With enable_ipf, every modified target
// peptide also gets identifying transitions: fragments of its alternative site localizations
// that not all of them share, each naming the peptidoforms it supports, and (unless
// use_identification_ms2_precursors is off) the precursor ion itself in MS2 (PrecursorIonTransitions.h).
//
// Not in this build: library prediction from a FASTA database (no deep-learning runtime or
// models); it ends with Exception::NotImplemented.
// The digestion that precedes prediction (enzyme, missed cleavages, lengths, fixed and
// variable modifications, precursor charges) is built: digestForPrediction.
#pragma once

#include <zelvor/kernel/GlimraLibraryIDNormalizer.h>
#include <zelvor/kernel/LightTargetedExperiment.h>
#include <zelvor/base/FileTypes.h>
#include <zelvor/base/Param.h>
#include <zelvor/base/ProgressLogger.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Zelvor
{
  class GlimraLibraryPreparation : public ProgressLogger
  {
  public:
    struct LibraryStats
    {
      std::size_t precursors = 0;
      std::size_t transitions = 0;
      std::size_t decoy_precursors = 0;
      std::size_t decoy_transitions = 0;
      std::size_t identifying_transitions = 0;
      bool hasDecoys() const { return decoy_transitions > 0; }
      bool hasTargets() const { return decoy_precursors < precursors; }
      bool hasIdentifyingTransitions() const { return identifying_transitions > 0; }
    };

    // A prepared library before it is written: renumbered to canonical identifiers, with the
    // source identifiers by position (written to TRAML_ID).
    struct NormalizedLibrary
    {
      Glimra::LightTargetedExperiment list;
      GlimraLibraryIDNormalizer::SourceIDsInOrder sources;
      LibraryStats stats;
    };

    struct AssayGeneratorParameters
    {
      int min_transitions = 6;
      int max_transitions = 6;
      std::vector<std::string> allowed_fragment_types = {"b", "y"};
      std::vector<std::int64_t> allowed_fragment_charges = {1, 2, 3, 4};
      bool enable_detection_specific_losses = false;
      bool enable_detection_unspecific_losses = false;
      double precursor_mz_threshold = 0.025;
      double precursor_lower_mz_limit = 400.0;
      double precursor_upper_mz_limit = 1200.0;
      double product_mz_threshold = 0.025;
      double product_lower_mz_limit = 350.0;
      double product_upper_mz_limit = 2000.0;
      bool enable_ipf = false;
      std::int64_t max_num_alternative_localizations = 10000;
      bool use_identification_ms2_precursors = true;
      bool use_identification_specific_losses = true;
      bool enable_identification_unspecific_losses = false;
      bool enable_swath_specifity = false;
      bool disable_decoy_transitions = false;
      int ipf_decoy_seed = 1; // draws the decoys' identifying ions; negative: a seed of its own each time
      bool test_mode = false;
      std::string unimod_file;
      bool reuse_existing_modifications_db = false;
      std::vector<std::pair<double, double>> swath_windows;
    };

    struct DecoyGeneratorParameters
    {
      std::string method = "shuffle"; // shuffle, pseudo-reverse, reverse, shift
      std::string decoy_tag = "DECOY_";
      double min_decoy_fraction = 0.8;
      double aim_decoy_fraction = 1.0;
      int shuffle_seed = 42; // negative: a seed of its own each time (decoys that differ from run to run)
      int shuffle_max_attempts = 30;
      double shuffle_sequence_identity_threshold = 0.5;
      double shift_precursor_mz_shift = 0.0;
      double shift_product_mz_shift = 20.0;
      double product_mz_threshold = 0.025;
      std::vector<std::string> allowed_fragment_types = {"b", "y"};
      std::vector<std::int64_t> allowed_fragment_charges = {1, 2, 3, 4};
      bool enable_detection_specific_losses = false;
      bool enable_detection_unspecific_losses = false;
      bool switchKR = true;
      bool separate = false; // write only the decoys
    };

    struct PredictedLibraryParameters
    {
      std::string enzyme = "Trypsin";
      int missed_cleavages = 1;
      int min_peptide_length = 7;
      int max_peptide_length = 30;
      std::vector<int> precursor_charges = {2, 3};
      std::vector<std::string> fixed_modifications;
      std::vector<std::string> variable_modifications;
      int max_variable_modifications = 1;
      bool clip_nterm_methionine = true;
      int prediction_batch_size = 1024;
      int inference_threads = 1;
      double nce = 27.0;
      int instrument_index = 0;
      bool predict_ccs = false;
      std::string rt_model, ccs_model, ms2_model;
    };

    // One precursor to predict: a modified peptide at one charge, with the proteins it occurs in.
    struct PredictionPrecursor
    {
      std::string sequence;          // unmodified
      std::string modified_sequence; // UniMod notation, e.g. "PEPC(UniMod:4)TIDEK"
      int charge = 0;
      double precursor_mz = 0.0;
      std::vector<std::string> proteins; // FASTA identifiers, in file order
    };

    // Digests every protein of the FASTA file (also without its initiator methionine when
    // clip_nterm_methionine is set), keeps peptides within the length limits, applies the
    // fixed modifications, enumerates up to max_variable_modifications variable ones, and
    // makes one precursor per charge (ascending). Precursors are ordered by first
    // appearance. Throws InvalidParameter for an unknown enzyme or modification.
    static std::vector<PredictionPrecursor> digestForPrediction(const std::string& fasta,
                                                                const PredictedLibraryParameters& prediction);

    // Makes the modification database ready (a Unimod file, when given, must exist).
    void ensureUnimodLoaded(const AssayGeneratorParameters& assay) const;

    // Reads the list (TraML, TSV or the MRM layout, PQP) and writes it as a PQP library with
    // canonical identifiers (source identifiers in TRAML_ID). The input is read completely
    // before the output is written, so input and output may be the same file.
    LibraryStats normalizeLibraryToPQP(const std::string& in, FileTypes::Type type, const std::string& out,
                                       const Param& library_params);

    // Renumbers a list in memory (GlimraLibraryIDNormalizer), keeping its source identifiers;
    // the list is used up.
    static NormalizedLibrary normalized(Glimra::LightTargetedExperiment&& library);
    // Writes a normalized library as a PQP library with its source identifiers in TRAML_ID, as
    // normalizeLibraryToPQP does with a list it reads.
    static void writePQP(const NormalizedLibrary& library, const std::string& out);
    // normalizeLibraryToPQP and prepareEmpiricalLibraryToPQP without the writing.
    NormalizedLibrary normalizeLibrary(const std::string& in, FileTypes::Type type, const Param& library_params);
    NormalizedLibrary prepareEmpiricalLibrary(const std::string& in, FileTypes::Type type,
                                              const AssayGeneratorParameters& assay,
                                              const DecoyGeneratorParameters& decoys, const Param& library_params);
    NormalizedLibrary prepareEmpiricalLibrary(Glimra::LightTargetedExperiment& library, const std::string& source,
                                              const AssayGeneratorParameters& assay,
                                              const DecoyGeneratorParameters& decoys);

    // Targets of the list (its decoys are dropped) through assay generation, then decoys.
    LibraryStats prepareEmpiricalLibraryToPQP(const std::string& in, FileTypes::Type type, const std::string& out,
                                              const AssayGeneratorParameters& assay,
                                              const DecoyGeneratorParameters& decoys, const Param& library_params,
                                              const std::string& working_dir);

    // Digests the FASTA (digestForPrediction), then throws Exception::NotImplemented: the
    // prediction of RT, ion mobility and fragment intensities needs a deep-learning runtime
    // and models that this build does not include.
    LibraryStats preparePredictedLibraryToPQP(const std::string& fasta, const std::string& out,
                                              const AssayGeneratorParameters& assay,
                                              const DecoyGeneratorParameters& decoys,
                                              const PredictedLibraryParameters& prediction,
                                              const std::string& working_dir);

    // The building blocks, on lists in memory. loadLibrary throws FileEmpty for a list without
    // transitions.
    static Glimra::LightTargetedExperiment loadLibrary(const std::string& in, FileTypes::Type type,
                                                       const Param& library_params);
    // Annotates (neutral-loss ions too as the detection losses allow: specific ones, H2O from
    // S/T/E/D and NH3 from K/R/Q/N, only from fragments that hold such a residue), filters and
    // trims the targets' transitions; drops precursors outside the precursor limits and assays
    // with fewer than min_transitions transitions.
    static void generateAssays(Glimra::LightTargetedExperiment& library, const AssayGeneratorParameters& assay);
    // Identifying transitions of the modified target peptides (see the file comment).
    static void addIdentifyingTransitions(Glimra::LightTargetedExperiment& library, const AssayGeneratorParameters& assay);
    // Adds one decoy per target precursor (as far as the method allows); throws
    // InvalidValue when fewer than min_decoy_fraction of the targets got a decoy. With switchKR
    // the decoy's C-terminal K/R is swapped and its precursor m/z moves by the mass difference;
    // without, it keeps its target's terminal residue and precursor m/z. Its fragments are those
    // of its own sequence (target ions whose annotation lies more than product_mz_threshold off
    // their m/z are annotated anew; neutral-loss ions kept as the decoy's detection losses
    // allow) and carry the target's library intensities shifted by one fragment.
    // A decoy of a target with identifying transitions gets as many identifying ions of its own
    // site isomers, drawn with assay.ipf_decoy_seed (unless disable_decoy_transitions), and its
    // target's precursor ions moved to its precursor m/z.
    static void generateDecoys(Glimra::LightTargetedExperiment& library, const DecoyGeneratorParameters& decoys,
                               const AssayGeneratorParameters& assay);
    // The decoy of a modified sequence ("PEPT(UniMod:21)IDEK") by the method, or empty when
    // no decoy below the identity threshold was found.
    static std::string decoySequence(const std::string& modified_sequence, const DecoyGeneratorParameters& decoys,
                                     std::uint64_t seed);
    static LibraryStats statistics(const Glimra::LightTargetedExperiment& library);

  private:
    NormalizedLibrary prepareTargetsAndDecoys_(Glimra::LightTargetedExperiment& library, const std::string& source,
                                               const AssayGeneratorParameters& assay,
                                               const DecoyGeneratorParameters& decoys);
  };
} // namespace Zelvor
