/*
 * Turns a transition list into a target and decoy library and writes it as PQP. loadLibrary reads
 * TraML, TSV/MRM, PQP or GRZPQ into a LightTargetedExperiment. PQP and GRZPQ identifiers are
 * renamed back to the source's own names. normalized then renumbers the list and counts it, and
 * writePQP stores it. The empirical path runs loadLibrary, then prepareTargetsAndDecoys_ (target
 * check, generateAssays, generateDecoys, normalized) under a four-step progress count.
 * digestForPrediction turns a FASTA file into unique modified precursors per charge, and
 * preparePredictedLibraryToPQP runs that digestion and then throws.
 */
#include <zelvor/analysis/dia/library/GlimraLibraryPreparation.h>
#include <zelvor/analysis/dia/library/LibraryPositions.h>
#include <zelvor/analysis/dia/library/MobilityTrend.h>
#include <zelvor/analysis/dia/library/SequenceIons.h>

#include <zelvor/analysis/dia/library/PrecursorIonTransitions.h>

#include <zelvor/kernel/GlimraDataAccessHelper.h>
#include <zelvor/kernel/GlimraLibraryIDNormalizer.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/base/PagePrefault.h>
#include <zelvor/base/ParallelFor.h>
#include <zelvor/base/PositionsByHash.h>
#include <zelvor/base/StringUtils.h>
#include <zelvor/chemistry/AASequence.h>
#include <zelvor/chemistry/ModificationsDB.h>
#include <zelvor/chemistry/ModifiedPeptideGenerator.h>
#include <zelvor/chemistry/ProteaseDB.h>
#include <zelvor/chemistry/ProteaseDigestion.h>
#include <zelvor/format/fasta/FASTAFile.h>
#include <zelvor/format/grzpq/TransitionParquetFile.h>
#include <zelvor/format/pqp/TransitionPQPFile.h>
#include <zelvor/format/traml/TraMLFile.h>
#include <zelvor/format/transitiontsv/TransitionTSVFile.h>
#include <zelvor/kernel/TargetedExperiment.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <tuple>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <limits>
#include <span>
#include <string_view>

namespace Zelvor
{
  using namespace SequenceIons;
  using namespace LibraryPositions;

  void GlimraLibraryPreparation::ensureUnimodLoaded(const AssayGeneratorParameters& assay) const
  {
    // An empty path skips the check; a given path that does not exist fails with FileNotFound
    // before the database is touched.
    if (!assay.unimod_file.empty() && !File::exists(assay.unimod_file))
    {
      throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, assay.unimod_file);
    }
    // The returned instance is not kept; the call only requests the modification database.
    ModificationsDB::getInstance();
  }

  namespace
  {
    // Carries the source identifiers of a stored library on: a prepared library names things as
    // its source did. Each source identifier is given to its first holder only.
    template <class IDMap>
    void renameToSourceIDs(Glimra::LightTargetedExperiment& lib, const IDMap& precursors, const IDMap& transitions)
    {
      // Holds the source identifiers already handed out, so a second compound mapped to the same
      // name keeps its current id instead of colliding.
      std::set<std::string> used;
      // Maps each renamed compound's old id to its new one, so the transitions' peptide_ref can
      // follow in the second loop.
      std::unordered_map<std::string, std::string> renamed;
      for (auto& c : lib.compounds)
      {
        auto it = precursors.find(c.id);
        if (it != precursors.end() && !it->second.empty() && used.insert(it->second).second)
        {
          renamed[c.id] = it->second;
          c.id = it->second;
        }
      }
      // Transition names form a namespace of their own, so uniqueness is checked afresh for them.
      used.clear();
      for (auto& t : lib.transitions)
      {
        // Only references to renamed compounds change; a compound that kept its id needs no
        // update.
        auto r = renamed.find(t.peptide_ref);
        if (r != renamed.end()) t.peptide_ref = r->second;
        auto it = transitions.find(t.transition_name);
        if (it != transitions.end() && !it->second.empty() && used.insert(it->second).second) t.transition_name = it->second;
      }
    }
  } // namespace

  // Dispatches on the file type; every branch fills lib, and any other type throws
  // IncompatibleInput.
  Glimra::LightTargetedExperiment GlimraLibraryPreparation::loadLibrary(const std::string& in, FileTypes::Type type,
                                                                        const Param& library_params)
  {
    Glimra::LightTargetedExperiment lib;
    if (type == FileTypes::TRAML)
    {
      // TraML is read into the full TargetedExperiment model first and then converted to the light
      // form.
      TargetedExperiment full;
      TraMLFile reader;
      reader.setLogType(ProgressLogger::NO_PROGRESS);
      reader.load(in, full);
      GlimraDataAccessHelper::convertTargetedExp(full, lib);
    }
    else if (type == FileTypes::TSV || type == FileTypes::MRM)
    {
      TransitionTSVFile reader;
      reader.setParameters(library_params);
      reader.convertTSVToTargetedExperiment(in, type, lib);
    }
    else if (type == FileTypes::PQP)
    {
      TransitionPQPFile().convertPQPToTargetedExperiment(in, lib, false);
      // The precursor and transition id maps are read from the same PQP file after the conversion.
      renameToSourceIDs(lib, TransitionPQPFile::getPQPCurrentIDToTraMLIDMap(in, "PRECURSOR"),
                        TransitionPQPFile::getPQPCurrentIDToTraMLIDMap(in, "TRANSITION"));
    }
    else if (type == FileTypes::GRZPQ)
    {
      GlimraLibraryIDNormalizer::SourceIDMapping sources;
      // The Parquet reader fills the source id mapping during the same conversion, so no second
      // read is needed.
      TransitionParquetFile().convertParquetToTargetedExperiment(in, lib, &sources);
      renameToSourceIDs(lib, sources.library_to_source_precursor, sources.library_to_source_transition);
    }
    else
    {
      throw Exception::IncompatibleInput(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                         "Library preparation reads TraML, TSV, PQP and GRZPQ transition lists, not '" +
                                           FileTypes::typeToName(type) + "' (" + in + ").");
    }
    // Checked after every reader, so each caller can rely on a list with at least one transition.
    if (lib.transitions.empty())
    {
      throw Exception::FileEmpty(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, in, "the library holds no transition");
    }
    return lib;
  }

  GlimraLibraryPreparation::LibraryStats GlimraLibraryPreparation::statistics(const Glimra::LightTargetedExperiment& library)
  {
    // Counts come from the per-item decoy and identifying flags; compounds and transitions are
    // counted independently.
    LibraryStats s;
    for (const auto& c : library.compounds)
    {
      ++s.precursors;
      s.decoy_precursors += c.decoy ? 1 : 0;
    }
    for (const auto& t : library.transitions)
    {
      ++s.transitions;
      s.decoy_transitions += t.decoy ? 1 : 0;
      s.identifying_transitions += t.identifying_transition ? 1 : 0;
    }
    return s;
  }

  GlimraLibraryPreparation::LibraryStats GlimraLibraryPreparation::normalizeLibraryToPQP(const std::string& in,
                                                                                         FileTypes::Type type,
                                                                                         const std::string& out,
                                                                                         const Param& library_params)
  {
    // The whole library is read and normalized before writePQP opens the output, which lets in and
    // out name the same file.
    const NormalizedLibrary library = normalizeLibrary(in, type, library_params);
    writePQP(library, out);
    return library.stats;
  }

  GlimraLibraryPreparation::NormalizedLibrary GlimraLibraryPreparation::normalizeLibrary(const std::string& in,
                                                                                         FileTypes::Type type,
                                                                                         const Param& library_params)
  {
    // Two steps: loading, then normalizing.
    startProgress(0, 2, "normalizing the library");
    Glimra::LightTargetedExperiment lib = loadLibrary(in, type, library_params);
    setProgress(1);
    NormalizedLibrary library = normalized(std::move(lib));
    endProgress();
    return library;
  }

  GlimraLibraryPreparation::NormalizedLibrary GlimraLibraryPreparation::normalized(Glimra::LightTargetedExperiment&& library)
  {
    NormalizedLibrary result;
    // The order matters: ids are normalized first, statistics are taken on the renamed list, and
    // the list is moved last, since moving earlier would leave nothing to count.
    result.sources = GlimraLibraryIDNormalizer::normalizeSourceIDsInOrder(library);
    result.stats = statistics(library);
    result.list = std::move(library);
    return result;
  }

  void GlimraLibraryPreparation::writePQP(const NormalizedLibrary& library, const std::string& out)
  {
    TransitionPQPFile().convertLightTargetedExperimentToPQP(out, library.list, library.sources);
  }

  void GlimraLibraryPreparation::generateAssays(Glimra::LightTargetedExperiment& library,
                                                const AssayGeneratorParameters& assay)
  {
    // Annotates and filters one transition of a target compound; false: the transition is dropped.
    auto annotate = [&](Glimra::LightTransition& t, const Glimra::LightCompound& compound,
                        std::optional<AASequence>& sequence) {
      // A precursor outside the m/z limits fails every one of its transitions, so its compound
      // ends with nothing kept and loses its assay.
      if (compound.precursor_mz < assay.precursor_lower_mz_limit || compound.precursor_mz > assay.precursor_upper_mz_limit)
        return false;
      // Fragments inside the precursor's own isolation window are not specific.
      if (!admissibleFragment(t.product_mz, compound.precursor_mz, assay)) return false;
      if (compound.isPeptide())
      {
        // The sequence is parsed once per compound and shared by all its transitions through the
        // optional passed by reference; full_peptide_name wins when it is non-empty.
        if (!sequence)
        {
          sequence = AASequence::fromString(compound.full_peptide_name.empty() ? compound.sequence
                                                                              : compound.full_peptide_name);
        }
        // Annotation: keep a given one when it fits, else the nearest theoretical ion (neutral-loss
        // ions among them as the detection losses allow); unannotated fragments cannot be checked
        // nor decoyed.
        const std::string residues = sequence->toUnmodifiedString();
        // A compound charge of 0 or below is treated as 1.
        if (!annotateTransition(t, *sequence, residues, assay.allowed_fragment_types, std::max(1, compound.charge),
                                assay.product_mz_threshold,
                                {assay.enable_detection_specific_losses, assay.enable_detection_unspecific_losses}))
          return false;
      }
      // An empty fragment type or a charge of 0 or below skips the matching filter instead of
      // failing it.
      if (!t.fragment_type.empty() && !allowedType(assay.allowed_fragment_types, t.fragment_type)) return false;
      if (t.fragment_charge > 0 && !allowedCharge(assay.allowed_fragment_charges, t.fragment_charge)) return false;
      // Kept transitions become detecting and quantifying; identifying ones are only added later
      // by addIdentifyingTransitions.
      t.detecting_transition = true;
      t.quantifying_transition = true;
      t.identifying_transition = false;
      return true;
    };

    // The target transitions of every target compound (decoys are made anew), in list order.
    const CompoundPositions positions(library.compounds);
    // owner[i] is the compound position of transition i; decoy compounds and decoy transitions are
    // then set to NO_POSITION, so they belong to no group and are dropped.
    std::vector<std::size_t> owner = positions.ofTransitions(library.transitions);
    inBlocks(owner.size(), [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i)
        if (owner[i] != NO_POSITION && (library.compounds[owner[i]].decoy || library.transitions[i].decoy))
          owner[i] = NO_POSITION;
    });
    // Groups transition indices by owning compound; groups.of(p) is a writable span of compound
    // p's members, and nonEmpty lists the positions that have any.
    TransitionGroups groups(owner, library.compounds.size());

    // Each compound's transitions annotated and filtered, then its top N by library intensity kept
    // in list order, on all cores. A group's first `chosen[p]` members are then the transitions it
    // keeps; `assayed[p]`: whether the compound keeps its assay. Dropped transitions are freed here.
    const auto most = static_cast<std::size_t>(std::max(0, assay.max_transitions));
    const auto least = static_cast<std::size_t>(std::max(0, assay.min_transitions));
    std::vector<std::size_t> chosen(library.compounds.size(), 0);
    // char rather than bool: std::vector<bool> packs bits, so parallel tasks writing different
    // compounds' flags would touch shared bytes.
    std::vector<char> assayed(library.compounds.size(), 0);
    parallelFor(
      groups.nonEmpty().size(),
      [&](std::size_t k) {
        // Each task touches only its own compound's members, its chosen and assayed entries and
        // its transitions, so the tasks share no written state.
        const std::size_t p = groups.nonEmpty()[k];
        const std::span<std::size_t> members = groups.of(p);
        std::vector<std::size_t> kept;
        std::optional<AASequence> sequence;
        for (const std::size_t i : members)
          if (annotate(library.transitions[i], library.compounds[p], sequence)) kept.push_back(i);
        // order indexes kept; the stable sort ranks by descending intensity, with ties kept in
        // list order.
        std::vector<std::size_t> order(kept.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
          return library.transitions[kept[a]].library_intensity > library.transitions[kept[b]].library_intensity;
        });
        // Keeps the top `most`; e.g. intensities [5,9,5,1] with most 2 give order [1,0,2,3], then
        // [1,0], then [0,1] after the ascending sort below.
        if (order.size() > most) order.resize(most);
        // A compound keeps its assay only with at least one kept transition and at least `least`
        // of them; e.g. min_transitions 6 with 4 survivors drops it.
        assayed[p] = !kept.empty() && order.size() >= least;
        std::sort(order.begin(), order.end());
        if (assayed[p])
        {
          // Compacting in place is valid because order is ascending, so order[j] >= j and no entry
          // is overwritten before it is read.
          for (std::size_t j = 0; j < order.size(); ++j) kept[j] = kept[order[j]];
          kept.resize(order.size());
        }
        else
          kept.clear();
        // kept is a subsequence of members in member order, so one pass with j over kept finds
        // every kept index; every other member is dropped.
        for (std::size_t j = 0; const std::size_t i : members)
        {
          if (j < kept.size() && i == kept[j])
          {
            ++j;
            continue;
          }
          // A dropped transition is freed here, on all cores: it is moved out, not assigned over,
          // which would keep its strings' memory.
          [[maybe_unused]] const Glimra::LightTransition dropped = std::move(library.transitions[i]);
        }
        // The kept indices go to the front of the group's span, and chosen[p] records how many;
        // the span's remaining entries are not used afterwards.
        std::copy(kept.begin(), kept.end(), members.begin());
        chosen[p] = kept.size();
      },
      {0, 64});

    // The assays in compound order, each compound's transitions in list order.
    std::vector<std::size_t> taken;
    std::size_t compounds_kept = 0;
    // Walks compounds in list order so the assays come out in compound order; decoys and compounds
    // without an assay contribute nothing.
    for (std::size_t i = 0; i < library.compounds.size(); ++i)
    {
      if (library.compounds[i].decoy) continue;
      const std::size_t p = positions.first(i);
      if (!assayed[p]) continue;
      taken.insert(taken.end(), groups.of(p).begin(), groups.of(p).begin() + static_cast<std::ptrdiff_t>(chosen[p]));
      ++compounds_kept;
    }
    Glimra::LightTargetedExperiment result;
    result.proteins = std::move(library.proteins);
    result.compounds.reserve(compounds_kept);
    // Uses the same condition as the counting loop, so the reserve is exact.
    for (std::size_t i = 0; i < library.compounds.size(); ++i)
      if (!library.compounds[i].decoy && assayed[positions.first(i)]) result.compounds.push_back(std::move(library.compounds[i]));
    // Builds the new transition list from the indices in taken.
    result.transitions = gatherTransitions(library.transitions, taken);
    // Identifying transitions are appended only after the assays are fixed, and only with
    // enable_ipf.
    if (assay.enable_ipf) addIdentifyingTransitions(result, assay);
    // Proteins still referred to.
    std::unordered_set<std::string_view> used;
    for (const auto& c : result.compounds) used.insert(c.protein_refs.begin(), c.protein_refs.end());
    // Drops proteins that no kept compound refers to.
    result.proteins.erase(std::remove_if(result.proteins.begin(), result.proteins.end(),
                                         [&](const Glimra::LightProtein& p) { return !used.count(p.id); }),
                          result.proteins.end());
    // The old library, including the moved-from dropped transitions, is replaced as a whole.
    library = std::move(result);
  }

  void GlimraLibraryPreparation::addIdentifyingTransitions(Glimra::LightTargetedExperiment& library,
                                                            const AssayGeneratorParameters& assay)
  {
    // Collects all new transitions and appends them after every existing transition, in compound
    // order.
    std::vector<Glimra::LightTransition> added;
    for (const auto& c : library.compounds)
    {
      // Only target peptides get identifying ions.
      if (c.decoy || !c.isPeptide()) continue;
      SiteIsomerIons ions = siteIsomerIons(c, assay);
      // With fewer than two site forms there is no localization to tell apart, so the compound
      // gets no identifying ions.
      if (ions.forms.size() < 2) continue; // nothing to tell apart
      added.insert(added.end(), std::make_move_iterator(ions.transitions.begin()),
                   std::make_move_iterator(ions.transitions.end()));
      // The precursor ion transitions for the site forms are added only when
      // use_identification_ms2_precursors is set.
      if (assay.use_identification_ms2_precursors)
        for (auto& ion : PrecursorIonTransitions::of(c, ions.forms)) added.push_back(std::move(ion));
    }
    library.transitions.insert(library.transitions.end(), std::make_move_iterator(added.begin()),
                               std::make_move_iterator(added.end()));
  }

  GlimraLibraryPreparation::LibraryStats GlimraLibraryPreparation::prepareEmpiricalLibraryToPQP(
    const std::string& in, FileTypes::Type type, const std::string& out, const AssayGeneratorParameters& assay,
    const DecoyGeneratorParameters& decoys, const Param& library_params, const std::string&)
  {
    // The library is fully prepared before writePQP runs.
    const NormalizedLibrary library = prepareEmpiricalLibrary(in, type, assay, decoys, library_params);
    writePQP(library, out);
    return library.stats;
  }

  GlimraLibraryPreparation::NormalizedLibrary GlimraLibraryPreparation::prepareEmpiricalLibrary(
    const std::string& in, FileTypes::Type type, const AssayGeneratorParameters& assay,
    const DecoyGeneratorParameters& decoys, const Param& library_params)
  {
    // Four steps: loading, assay generation, decoy generation, normalization.
    startProgress(0, 4, "preparing the target and decoy library");
    Glimra::LightTargetedExperiment lib = loadLibrary(in, type, library_params);
    setProgress(1);
    return prepareTargetsAndDecoys_(lib, in, assay, decoys);
  }

  GlimraLibraryPreparation::NormalizedLibrary GlimraLibraryPreparation::prepareEmpiricalLibrary(
    Glimra::LightTargetedExperiment& library, const std::string& source, const AssayGeneratorParameters& assay,
    const DecoyGeneratorParameters& decoys)
  {
    // The in-memory overload has nothing to load, but marks step 1 done so its progress matches
    // the file overload.
    startProgress(0, 4, "preparing the target and decoy library");
    setProgress(1);
    return prepareTargetsAndDecoys_(library, source, assay, decoys);
  }

  GlimraLibraryPreparation::NormalizedLibrary GlimraLibraryPreparation::prepareTargetsAndDecoys_(
    Glimra::LightTargetedExperiment& lib, const std::string& in, const AssayGeneratorParameters& assay,
    const DecoyGeneratorParameters& decoys)
  {
    // Counted before generateAssays, which removes decoys and filtered compounds; the count feeds
    // the error message below.
    const std::size_t targets = static_cast<std::size_t>(
      std::count_if(lib.compounds.begin(), lib.compounds.end(), [](const auto& c) { return !c.decoy; }));
    // A list of decoys only has nothing to build assays or new decoys from.
    if (targets == 0)
    {
      throw Exception::IncompatibleInput(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                         in + ": the library holds decoys only, no target precursor");
    }
    generateAssays(lib, assay);
    // Every target failed the assay filters; the message reports the target count and
    // min_transitions.
    if (lib.compounds.empty())
    {
      throw Exception::InvalidParameter(
        __FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
        "No assay of the library's " + std::to_string(targets) +
          " target precursors passed the AssayGenerator filters (precursor and product m/z limits, allowed "
          "fragment types and charges, min_transitions " +
          std::to_string(assay.min_transitions) + "): widen them to fit the library");
    }
    setProgress(2);
    // Decoys are made from the assay-filtered targets only.
    generateDecoys(lib, decoys, assay);
    setProgress(3);
    NormalizedLibrary library = normalized(std::move(lib));
    endProgress();
    return library;
  }

  std::vector<GlimraLibraryPreparation::PredictionPrecursor>
  GlimraLibraryPreparation::digestForPrediction(const std::string& fasta, const PredictedLibraryParameters& prediction)
  {
    if (!ProteaseDB::getInstance()->hasEnzyme(prediction.enzyme))
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "Unknown enzyme '" + prediction.enzyme + "'.");
    }
    // E.g. min 7 and max 30 pass; min 0, or max below min, is rejected.
    if (prediction.min_peptide_length < 1 || prediction.max_peptide_length < prediction.min_peptide_length)
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "The peptide length limits must satisfy 1 <= min <= max.");
    }
    // Sorted and deduplicated: e.g. {3,2,3} becomes {2,3}.
    std::vector<int> charges = prediction.precursor_charges;
    std::sort(charges.begin(), charges.end());
    charges.erase(std::unique(charges.begin(), charges.end()), charges.end());
    // After sorting, front() is the smallest charge, so checking it alone covers every charge.
    if (charges.empty() || charges.front() < 1)
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "Precursor charges must be given and be at least 1.");
    }
    ModifiedPeptideGenerator::Modifications fixed, variable;
    // An unknown modification name is reported as InvalidParameter naming that element.
    try
    {
      fixed = ModifiedPeptideGenerator::getModifications(prediction.fixed_modifications);
      variable = ModifiedPeptideGenerator::getModifications(prediction.variable_modifications);
    }
    catch (const Exception::ElementNotFound& e)
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "Unknown modification '" + e.getElement() + "'.");
    }

    // A negative missed cleavage count clamps to 0.
    ProteaseDigestion digestion(prediction.enzyme, static_cast<std::size_t>(std::max(0, prediction.missed_cleavages)));
    // Keeps only peptides made entirely of the twenty listed letters; any other character skips
    // the peptide.
    const auto standard = [](std::string_view peptide) {
      return std::all_of(peptide.begin(), peptide.end(),
                         [](char c) { return std::string_view("ACDEFGHIKLMNPQRSTVWY").find(c) != std::string_view::npos; });
    };

    std::vector<PredictionPrecursor> out;
    // Finds an existing precursor by modified sequence and charge, so repeats across proteins
    // merge into one entry.
    std::map<std::string, std::size_t> index; // modified sequence + "/" + charge -> position in out
    FASTAFile reader;
    reader.readStart(fasta);
    FASTAEntry entry;
    while (reader.readNext(entry))
    {
      // An upper-cased copy; forms hold string_views into it, so it must outlive the digestion of
      // both forms.
      std::string protein = entry.sequence;
      std::transform(protein.begin(), protein.end(), protein.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      // The whole protein, then (when asked) the mature form without the initiator methionine.
      std::vector<std::pair<std::size_t, std::string_view>> forms = {{0, protein}};
      // The clipped form needs a leading M and at least one more residue; it is digested starting
      // at protein offset 1.
      if (prediction.clip_nterm_methionine && protein.size() > 1 && protein.front() == 'M')
      {
        forms.emplace_back(1, std::string_view(protein).substr(1));
      }
      for (const auto& [offset, form] : forms)
      {
        std::vector<std::string_view> peptides;
        digestion.digestUnmodified(form, peptides, static_cast<std::size_t>(prediction.min_peptide_length),
                                   static_cast<std::size_t>(prediction.max_peptide_length));
        for (const auto peptide : peptides)
        {
          if (!standard(peptide)) continue;
          // Maps the peptide back to whole-protein coordinates; e.g. the first peptide of the
          // clipped form starts at 1 and so counts as N-terminal.
          const std::size_t start = offset + static_cast<std::size_t>(peptide.data() - form.data());
          const bool n_term = start == offset; // the (mature) protein's N-terminus
          // Both forms end where the protein ends, so the C-terminal check uses the whole
          // protein's length.
          const bool c_term = start + peptide.size() == protein.size();
          AASequence seq = AASequence::fromString(std::string(peptide));
          // Fixed modifications are applied first; the variable ones are enumerated on top of
          // them.
          ModifiedPeptideGenerator::applyFixedModifications(fixed, seq, n_term, c_term);
          std::vector<AASequence> forms_of_peptide;
          ModifiedPeptideGenerator::applyVariableModifications(
            variable, seq, static_cast<std::size_t>(std::max(0, prediction.max_variable_modifications)),
            forms_of_peptide, true, n_term, c_term);
          for (const auto& modified : forms_of_peptide)
          {
            const std::string text = modified.toUniModString();
            for (const int z : charges)
            {
              const std::string key = text + "/" + std::to_string(z);
              // emplace inserts only for a new key, so a precursor's sequence and m/z come from
              // its first occurrence and later hits just add proteins.
              auto [it, inserted] = index.emplace(key, out.size());
              if (inserted)
              {
                PredictionPrecursor p;
                p.sequence = std::string(peptide);
                p.modified_sequence = text;
                p.charge = z;
                p.precursor_mz = modified.getMZ(z);
                out.push_back(std::move(p));
              }
              auto& proteins = out[it->second].proteins;
              // Skips the identifier when it is already the last one, which collapses repeats from
              // one entry (several sites, or both forms); a non-consecutive repeat of the same
              // identifier is appended again.
              if (proteins.empty() || proteins.back() != entry.identifier) proteins.push_back(entry.identifier);
            }
          }
        }
      }
    }
    return out;
  }

  GlimraLibraryPreparation::LibraryStats GlimraLibraryPreparation::preparePredictedLibraryToPQP(
    const std::string& fasta, const std::string&, const AssayGeneratorParameters&, const DecoyGeneratorParameters&,
    const PredictedLibraryParameters& prediction, const std::string&)
  {
    // The digestion runs in full, and its precursor count goes into the exception; this function
    // always throws and never returns a result.
    const std::vector<PredictionPrecursor> precursors = digestForPrediction(fasta, prediction);
    throw Exception::ExternalExecutableNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "deep-learning runtime",
                                    "Library prediction from a FASTA database ('" + fasta + "', " +
                                      std::to_string(precursors.size()) +
                                      " precursors after digestion) needs a deep-learning runtime and prediction "
                                      "models, which this build does not include; provide a transition list or a "
                                      "prepared PQP library instead.");
  }
} // namespace Zelvor
