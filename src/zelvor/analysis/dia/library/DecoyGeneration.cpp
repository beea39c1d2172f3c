// GlimraLibraryPreparation: the decoys of a library, a decoy sequence per target (shuffled,
// reversed or shifted) with its transitions moved onto the decoy's own ions.
#include <zelvor/analysis/dia/library/GlimraLibraryPreparation.h>

#include <zelvor/analysis/dia/library/LibraryPositions.h>
#include <zelvor/analysis/dia/library/MobilityTrend.h>
#include <zelvor/analysis/dia/library/PrecursorIonTransitions.h>
#include <zelvor/analysis/dia/library/SequenceIons.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/PagePrefault.h>
#include <zelvor/base/ParallelFor.h>
#include <zelvor/base/StringUtils.h>
#include <zelvor/chemistry/AASequence.h>
#include <zelvor/chemistry/ModificationsDB.h>
#include <zelvor/kernel/GlimraDataAccessHelper.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace Zelvor
{
  using namespace SequenceIons;
  using namespace LibraryPositions;

  namespace
  {
    // Residues a shuffle moves at least, where it keeps the protease site's neighbours in place.
    constexpr std::size_t SHUFFLED_AT_LEAST = 4;

    // Whether switchKR switches the C-terminal residue of `target`.
    bool switchesTerminus(const Tokens& target, const GlimraLibraryPreparation::DecoyGeneratorParameters& decoys)
    {
      return decoys.switchKR && !target.residues.empty() &&
             (target.residues.back()[0] == 'K' || target.residues.back()[0] == 'R');
    }

    double identity(const Tokens& a, const Tokens& b)
    {
      if (a.residues.empty()) return 1.0;
      std::size_t same = 0;
      for (std::size_t i = 0; i < a.residues.size(); ++i) same += a.residues[i][0] == b.residues[i][0] ? 1 : 0;
      return static_cast<double>(same) / static_cast<double>(a.residues.size());
    }

    // The m/z of a decoy's counterpart of a neutral-loss ion (same type, number, charge and loss),
    // or a negative value when the decoy's fragment may not give that loss off.
    double decoyLossIonMZ(const AASequence& decoy, std::string_view residues, const Glimra::LightTransition& ion,
                          const NeutralLoss& loss, LossRule rule)
    {
      if (!lossAllowed(residues, ion.fragment_type, ion.fragment_nr, loss, rule)) return -1.0;
      const double plain = fragmentMZ(decoy, ion.fragment_type, ion.fragment_nr, ion.fragment_charge);
      return plain < 0 ? plain : plain - loss.mass / ion.fragment_charge;
    }

    // Shuffles tried for a decoy with room for as many ions as its target has.
    constexpr int ROOMY_DECOY_ATTEMPTS = 30;

    // Numbers of the ions of one series (type and charge) of a peptide that pass the assay's
    // filters, in increasing order.
    std::vector<int> admissibleNumbers(const AASequence& seq, const std::string& type, int charge, double precursor_mz,
                                       const GlimraLibraryPreparation::AssayGeneratorParameters& assay, int lowest,
                                       int highest)
    {
      std::vector<int> numbers;
      double mz = fragmentMZ(seq, type, 1, charge);
      if (mz < 0) return numbers;
      // Each next ion of the series is one residue longer: from the N-terminus for a, b and c
      // ions, from the C-terminus for the others.
      const bool prefix = type == "a" || type == "b" || type == "c";
      const int length = static_cast<int>(seq.size());
      for (int number = 1; number < length && number <= highest; ++number)
      {
        if (number > 1) mz += seq[static_cast<std::size_t>(prefix ? number - 1 : length - number)].getInternalMonoWeight() / charge;
        if (number >= lowest && admissibleFragment(mz, precursor_mz, assay)) numbers.push_back(number);
      }
      return numbers;
    }

    // What the decoys of a library are made from: the library, its transitions by compound, its
    // targets' sequences, the settings, the seeds of the decoy sequences and of the decoys'
    // identifying ions, and the ion numbers the library's targets use (none shorter than
    // `shortest` residues, none closer than `nearest_full` to the whole peptide).
    struct DecoySource
    {
      const Glimra::LightTargetedExperiment& library;
      const TransitionGroups& transitions_of; // by compound_of
      const std::vector<std::size_t>& compound_of; // each compound's first compound of its identifier
      const NameIndex& target_sequences;
      const GlimraLibraryPreparation::DecoyGeneratorParameters& decoys;
      const GlimraLibraryPreparation::AssayGeneratorParameters& assay;
      std::uint64_t base_seed, identifying_seed;
      int shortest, nearest_full;
      LossRule decoy_losses;
      const MobilityTrend& mobility;
    };

    struct Decoy
    {
      Glimra::LightCompound compound;
      std::vector<Glimra::LightTransition> transitions;
    };

    // The decoy sequence of target `c` (the `k`th target; its transitions `own`), or empty.
    std::string roomyDecoySequence(const DecoySource& s, const Glimra::LightCompound& c, const std::string& target_text,
                                   std::span<const std::size_t> own, std::size_t k)
    {
      // The series the target's detecting ions come from, and how many ions they are.
      std::set<std::pair<std::string, int>> target_series;
      std::size_t target_detecting = 0;
      for (auto i : own)
      {
        const auto& t = s.library.transitions[i];
        if (!t.detecting_transition || t.fragment_type.empty()) continue;
        target_series.emplace(t.fragment_type, t.fragment_charge);
        ++target_detecting;
      }
      // A decoy must be a peptide the library could hold in its target's place: with at least as
      // many admissible ions within the library's ion numbers as its target has detecting ions.
      // A shuffle short of them is tried again (a few times, the roomiest kept): its missing
      // ions would have to be ions no target of the library has, which meet no signal, while
      // every false target of the library had the room.
      auto room = [&](const AASequence& seq) {
        std::size_t count = 0;
        for (const auto& [type, charge] : target_series)
          count += admissibleNumbers(seq, type, charge, c.precursor_mz, s.assay, s.shortest,
                                     static_cast<int>(seq.size()) - s.nearest_full)
                     .size();
        return count;
      };
      std::string decoy_text;
      std::size_t best_room = 0;
      const int attempts = s.decoys.method == "shuffle" ? ROOMY_DECOY_ATTEMPTS : 1;
      for (int attempt = 0; attempt < attempts; ++attempt)
      {
        const std::string text =
          GlimraLibraryPreparation::decoySequence(target_text, s.decoys, s.base_seed * 1000003u + k + static_cast<std::uint64_t>(attempt) * 0x9E3779B97F4A7C15ULL);
        // A decoy that equals some target is no decoy.
        if (text.empty() || (s.decoys.method != "shift" && s.target_sequences.find(Tokens::of(text).unmodified()) != NO_POSITION)) continue;
        const std::size_t r = s.decoys.method == "shift" ? target_detecting : room(AASequence::fromString(text));
        if (decoy_text.empty() || r > best_room)
        {
          decoy_text = text;
          best_room = r;
        }
        if (best_room >= target_detecting) break;
      }
      return decoy_text;
    }

    // The decoy compound of target `c`: tagged identifiers, its own sequence and precursor m/z.
    Glimra::LightCompound decoyCompound(const DecoySource& s, const Glimra::LightCompound& c,
                                        const std::string& decoy_text, const AASequence& target_seq,
                                        const AASequence& decoy_seq)
    {
      const Tokens decoy_tokens = Tokens::of(decoy_text);
      Glimra::LightCompound d = c;
      d.id = s.decoys.decoy_tag + c.id;
      d.decoy = true;
      d.sequence = decoy_tokens.unmodified();
      d.full_peptide_name = decoy_text;
      GlimraDataAccessHelper::parseModifiedSequence(decoy_text, d.modifications);
      // Without switchKR a decoy keeps its target's composition and so its precursor m/z: it
      // stands for a false target that co-isolates with its target, meeting the same MS1 signal
      // and isolation window, so MS1 presence alone cannot tell targets from decoys. With
      // switchKR its terminal K/R is swapped and its precursor m/z moves by the mass difference
      // (the library's own offset from the theoretical mass kept). Its fragments are its own.
      if (s.decoys.method == "shift") d.precursor_mz = c.precursor_mz + s.decoys.shift_precursor_mz_shift;
      else
        d.precursor_mz =
          c.precursor_mz + (decoy_seq.getMonoWeight() - target_seq.getMonoWeight()) / std::max(1, c.charge);
      // A precursor of the decoy's m/z has the mobility the library's peptides of that m/z and
      // charge have: the target's moved along their trend. One that kept its target's would sit
      // off the trend, where no absent peptide of its m/z sits, and meet other mobility windows.
      d.drift_time = s.mobility.moved(c.charge, c.drift_time, c.precursor_mz, d.precursor_mz);
      for (auto& p : d.protein_refs) p = s.decoys.decoy_tag + p;
      if (!d.gene_name.empty())
      {
        std::vector<std::string> genes;
        for (const auto& g : StringUtils::split(d.gene_name, ';')) genes.push_back(s.decoys.decoy_tag + g);
        d.gene_name = StringUtils::join(genes, ";");
      }
      return d;
    }

    // Decoy ion `dt` renumbered as ion `number` of its type, at `mz`.
    void renumberIon(Glimra::LightTransition& dt, int number, double mz)
    {
      dt.product_mz = mz;
      dt.fragment_nr = number;
      dt.annotation =
        dt.fragment_type + std::to_string(number) + (dt.fragment_charge > 1 ? "^" + std::to_string(dt.fragment_charge) : "");
    }

    // Moves decoy ion `dt` to the ion nearest number `number` (within [lowest, highest], of the first
    // of `types` that has one) for which `admissible(type, number, charge)` gives an m/z (-1: none).
    // False where no such ion exists.
    template <class Admissible>
    bool moveToNearestIon(Glimra::LightTransition& dt, const std::vector<std::string>& types, int number, int length,
                          int lowest, int highest, Admissible&& admissible)
    {
      for (const std::string& type : types)
        for (int step = 0; step < length; ++step)
          for (const int candidate : {number + step, number - step})
          {
            if (candidate < lowest || candidate > highest) continue;
            const double mz = admissible(type, candidate, dt.fragment_charge);
            if (mz < 0) continue;
            dt.fragment_type = type;
            renumberIon(dt, candidate, mz);
            return true;
          }
      return false;
    }

    // The decoy transitions of target `c` (its transitions `own`) for decoy compound `d`.
    std::vector<Glimra::LightTransition> decoyTransitions(const DecoySource& s, const Glimra::LightCompound& c,
                                                          const Glimra::LightCompound& d,
                                                          std::span<const std::size_t> own,
                                                          const AASequence& target_seq, const AASequence& decoy_seq)
    {
      std::vector<Glimra::LightTransition> ts;
      // A decoy takes, for each detecting ion of its target, the ion at the same place in its own
      // series of admissible ions (those passing the assay filters), not the ion of the same
      // number. The target's ions were chosen among its own admissible ions: an ion of a low
      // number is in its library only where the target's composition lifts it over the product
      // limit. Ions of the same number would keep the decoy from its own low ions wherever the
      // target's were too light, while a false target that shares a short end with a real
      // peptide keeps exactly those, the ions such chance coincidences are made of. Where both
      // series pass the filters alike, the place is the number.
      const std::string target_residues = target_seq.toUnmodifiedString();
      const std::string& decoy_residues = d.sequence;
      std::set<std::tuple<std::string, int, int>> taken;
      std::vector<std::string> target_types; // of the detecting ions, in list order
      for (auto i : own)
      {
        const auto& t = s.library.transitions[i];
        if (t.detecting_transition && !t.fragment_type.empty() &&
            std::find(target_types.begin(), target_types.end(), t.fragment_type) == target_types.end())
          target_types.push_back(t.fragment_type);
      }
      const int lowest = s.shortest, highest = static_cast<int>(decoy_seq.size()) - s.nearest_full;
      std::map<std::pair<std::string, int>, std::pair<std::vector<int>, std::vector<int>>> series;
      auto seriesOf = [&](const std::string& type, int charge) -> const auto& {
        auto [it, added] = series.try_emplace({type, charge});
        if (added)
          it->second = {admissibleNumbers(target_seq, type, charge, c.precursor_mz, s.assay, lowest, highest),
                        admissibleNumbers(decoy_seq, type, charge, d.precursor_mz, s.assay, lowest, highest)};
        return it->second;
      };
      auto free = [&](const std::string& type, int number, int charge) { return !taken.count({type, number, charge}); };
      // The ion at place `place` of the decoy's series, or the nearest free one; 0 if none is free.
      auto atPlace = [&](const std::vector<int>& numbers, std::size_t place, const std::string& type, int charge) {
        for (std::size_t step = 0; step < numbers.size(); ++step)
        {
          if (place + step < numbers.size() && free(type, numbers[place + step], charge)) return numbers[place + step];
          if (step <= place && free(type, numbers[place - step], charge)) return numbers[place - step];
        }
        return 0;
      };
      // An admissible ion the decoy does not use yet.
      auto admissibleIon = [&](const std::string& type, int number, int charge) {
        const double mz = fragmentMZ(decoy_seq, type, number, charge);
        return mz >= 0 && admissibleFragment(mz, d.precursor_mz, s.assay) && free(type, number, charge) ? mz : -1.0;
      };
      for (auto i : own)
      {
        const auto& t = s.library.transitions[i];
        // Identifying fragment ions are the decoy's own (decoyIdentifyingIons); its precursor ions
        // are its target's, moved.
        if (t.identifying_transition && !t.detecting_transition &&
            (s.assay.disable_decoy_transitions || !PrecursorIonTransitions::is(t)))
          continue;
        // A decoy ion is its target's ion moved: it keeps that ion's library intensity and roles.
        Glimra::LightTransition dt = t;
        dt.peptidoforms.clear(); // a decoy identifying transition stands for the decoy peptide
        dt.transition_name = s.decoys.decoy_tag + t.transition_name;
        dt.peptide_ref = d.id;
        dt.decoy = true;
        dt.precursor_mz = d.precursor_mz;
        if (dt.precursor_im >= 0) dt.precursor_im += d.drift_time - c.drift_time;
        if (PrecursorIonTransitions::is(t))
        {
          dt.product_mz = PrecursorIonTransitions::moved(t, c.precursor_mz, d.precursor_mz);
        }
        else if (s.decoys.method == "shift")
        {
          dt.product_mz = t.product_mz + s.decoys.shift_product_mz_shift;
        }
        else
        {
          // The target's ion as annotated, checked against its m/z within the decoy tolerance.
          const LossRule losses = s.decoy_losses;
          if (!annotateTransition(dt, target_seq, target_residues, s.decoys.allowed_fragment_types,
                                  std::max(1, c.charge), s.decoys.product_mz_threshold, losses))
            continue;
          if (!allowedType(s.decoys.allowed_fragment_types, dt.fragment_type) ||
              !allowedCharge(s.decoys.allowed_fragment_charges, dt.fragment_charge))
            continue;
          if (hasLoss(dt.annotation))
          {
            // A neutral-loss ion keeps its type and number: the decoy's fragment less the same loss.
            const NeutralLoss* loss = lossOf(dt.annotation);
            const double mz = loss ? decoyLossIonMZ(decoy_seq, decoy_residues, dt, *loss, losses) : -1.0;
            const std::string series = dt.fragment_type + "-" + (loss ? loss->name : "");
            if (mz < 0 || (dt.detecting_transition && !admissibleFragment(mz, d.precursor_mz, s.assay)) ||
                !free(series, dt.fragment_nr, dt.fragment_charge))
              continue;
            dt.product_mz = mz;
            taken.emplace(series, dt.fragment_nr, dt.fragment_charge);
            ts.push_back(std::move(dt));
            continue;
          }
          // The ion as annotated (dt may be renumbered below).
          const struct
          {
            std::string fragment_type;
            int fragment_nr, fragment_charge;
          } ion{dt.fragment_type, dt.fragment_nr, dt.fragment_charge};
          const double mz = fragmentMZ(decoy_seq, ion.fragment_type, ion.fragment_nr, ion.fragment_charge);
          if (mz < 0) continue;
          dt.product_mz = mz;
          const auto& [target_numbers, decoy_numbers] = seriesOf(ion.fragment_type, ion.fragment_charge);
          const auto at = std::find(target_numbers.begin(), target_numbers.end(), ion.fragment_nr);
          int placed = 0;
          if (t.detecting_transition && at != target_numbers.end() && !decoy_numbers.empty())
          {
            // The same relative place where the two series differ in length.
            const auto index = static_cast<double>(at - target_numbers.begin());
            const double scale = target_numbers.size() > 1 ? static_cast<double>(decoy_numbers.size() - 1) /
                                                               static_cast<double>(target_numbers.size() - 1)
                                                           : 0.0;
            placed = atPlace(decoy_numbers, static_cast<std::size_t>(std::llround(index * scale)),
                             ion.fragment_type, ion.fragment_charge);
            if (placed > 0) renumberIon(dt, placed, fragmentMZ(decoy_seq, ion.fragment_type, placed, ion.fragment_charge));
          }
          if (placed == 0 && t.detecting_transition &&
              (!admissibleFragment(mz, d.precursor_mz, s.assay) || !free(ion.fragment_type, ion.fragment_nr, ion.fragment_charge)))
          {
            // No free place in its series: the nearest free admissible ion within the library's
            // numbers, of one of its target's types; else the decoy goes without this ion, as a
            // target without one of its fragments (an ion of a number no library ion has meets
            // no signal).
            if (!moveToNearestIon(dt, target_types, ion.fragment_nr, static_cast<int>(decoy_seq.size()), lowest, highest,
                                  admissibleIon))
              continue;
          }
          taken.emplace(dt.fragment_type, dt.fragment_nr, dt.fragment_charge);
        }
        ts.push_back(std::move(dt));
      }
      return ts;
    }

    // The identifying ions of decoy `d` (the `k`th target's; `own` its target's transitions): as
    // many as its target has, drawn at random (seeded by ipf_decoy_seed) from the ions that tell
    // the decoy's own site isomers apart, so they stand for the decoy peptide as its target's do
    // for the target. Drawn, not the first ones, which would favour the first ion series.
    std::vector<Glimra::LightTransition> decoyIdentifyingIons(const DecoySource& s, const Glimra::LightCompound& d,
                                                              std::span<const std::size_t> own, std::size_t k)
    {
      const auto wanted = static_cast<std::size_t>(std::count_if(own.begin(), own.end(), [&](std::size_t i) {
        const auto& t = s.library.transitions[i];
        return t.identifying_transition && !t.detecting_transition && !PrecursorIonTransitions::is(t);
      }));
      if (wanted == 0 || s.assay.disable_decoy_transitions) return {};
      std::vector<Glimra::LightTransition> ions = siteIsomerIons(d, s.assay).transitions;
      if (ions.size() > wanted)
      {
        std::vector<std::size_t> order(ions.size());
        std::iota(order.begin(), order.end(), 0);
        std::mt19937_64 rng(s.identifying_seed * 1000003u + k);
        std::shuffle(order.begin(), order.end(), rng);
        order.resize(wanted);
        std::sort(order.begin(), order.end()); // in ion order
        std::vector<Glimra::LightTransition> drawn;
        for (const auto i : order) drawn.push_back(std::move(ions[i]));
        ions.swap(drawn);
      }
      for (auto& t : ions)
      {
        t.peptidoforms.clear(); // a decoy identifying transition stands for the decoy peptide
        t.decoy = true;
      }
      return ions;
    }

    // The ion numbers the library's target peptides use in their detecting transitions (`owner`: the
    // compound of each transition): none shorter than the first figure, none closer than the second
    // to the whole peptide (both the largest int when there are none).
    std::pair<int, int> targetIonNumbers(const Glimra::LightTargetedExperiment& library,
                                         const std::vector<std::size_t>& owner)
    {
      constexpr int none = std::numeric_limits<int>::max();
      std::mutex mutex;
      std::pair<int, int> least{none, none};
      inBlocks(owner.size(), [&](std::size_t from, std::size_t to) {
        std::pair<int, int> block{none, none};
        for (std::size_t i = from; i < to; ++i)
        {
          const auto& t = library.transitions[i];
          if (owner[i] == NO_POSITION || t.decoy || !t.detecting_transition || t.fragment_type.empty() || t.fragment_nr < 1)
            continue;
          const auto& c = library.compounds[owner[i]];
          if (c.decoy || !c.isPeptide()) continue;
          block.first = std::min(block.first, t.fragment_nr);
          block.second = std::min(block.second, static_cast<int>(c.sequence.size()) - t.fragment_nr);
        }
        const std::lock_guard<std::mutex> lock(mutex);
        least = {std::min(least.first, block.first), std::min(least.second, block.second)};
      });
      return least;
    }

    // Appends the decoys among the first `count` candidates (`compounds` of them) and their proteins,
    // each named once, in name order; the candidates are used up. The transitions, the library's and
    // the decoys', are moved into a list of the whole size on all cores.
    void addDecoys(Glimra::LightTargetedExperiment& library, std::vector<std::optional<Decoy>>& candidates,
                   std::size_t count, std::size_t compounds)
    {
      const std::size_t first_decoy = library.compounds.size();
      library.compounds.reserve(first_decoy + compounds);
      std::vector<std::size_t> offset(count); // where each decoy's transitions go
      std::size_t end = library.transitions.size();
      for (std::size_t k = 0; k < count; ++k)
      {
        offset[k] = end;
        if (!candidates[k]) continue;
        end += candidates[k]->transitions.size();
        library.compounds.push_back(std::move(candidates[k]->compound));
      }
      std::vector<Glimra::LightTransition> transitions;
      transitions.reserve(end);
      PagePrefault::inParallel(transitions.data(), end * sizeof(Glimra::LightTransition));
      transitions.resize(end);
      inBlocks(library.transitions.size(), [&](std::size_t from, std::size_t to) {
        std::move(library.transitions.begin() + static_cast<std::ptrdiff_t>(from),
                  library.transitions.begin() + static_cast<std::ptrdiff_t>(to),
                  transitions.begin() + static_cast<std::ptrdiff_t>(from));
      });
      parallelFor(
        candidates.size(),
        [&](std::size_t k) {
          if (k < count && candidates[k])
            std::move(candidates[k]->transitions.begin(), candidates[k]->transitions.end(),
                      transitions.begin() + static_cast<std::ptrdiff_t>(offset[k]));
          candidates[k].reset();
        },
        {0, 64});
      library.transitions.swap(transitions);
      std::vector<std::string_view> proteins;
      for (std::size_t i = first_decoy; i < library.compounds.size(); ++i)
        for (const auto& p : library.compounds[i].protein_refs)
          if (proteins.empty() || proteins.back() != p) proteins.push_back(p); // a protein's peptides mostly follow each other
      std::sort(proteins.begin(), proteins.end());
      proteins.erase(std::unique(proteins.begin(), proteins.end()), proteins.end());
      library.proteins.reserve(library.proteins.size() + proteins.size());
      for (const std::string_view p : proteins) library.proteins.push_back(Glimra::LightProtein{std::string(p), ""});
    }

    // The decoy of the target at `index` of the library (the `k`th target), or none.
    std::optional<Decoy> decoyOf(const DecoySource& s, std::size_t index, std::size_t k)
    {
      const auto& c = s.library.compounds[index];
      if (!c.isPeptide()) return std::nullopt;
      const std::string target_text = c.full_peptide_name.empty() ? c.sequence : c.full_peptide_name;
      const std::span<const std::size_t> own = s.transitions_of.of(s.compound_of[index]);
      const std::string decoy_text = roomyDecoySequence(s, c, target_text, own, k);
      if (decoy_text.empty()) return std::nullopt;
      const AASequence target_seq = AASequence::fromString(target_text);
      const AASequence decoy_seq = AASequence::fromString(decoy_text);
      Glimra::LightCompound d = decoyCompound(s, c, decoy_text, target_seq, decoy_seq);
      // The assay limits hold for a decoy's precursor as for its target's: one moved out of them
      // (switchKR) would be searched nowhere and count as a decoy that never scores.
      if (d.precursor_mz < s.assay.precursor_lower_mz_limit || d.precursor_mz > s.assay.precursor_upper_mz_limit)
        return std::nullopt;
      std::vector<Glimra::LightTransition> ts = decoyTransitions(s, c, d, own, target_seq, decoy_seq);
      const auto detecting = std::count_if(ts.begin(), ts.end(), [](const Glimra::LightTransition& t) {
        return t.detecting_transition;
      });
      if (detecting < std::max(1, s.assay.min_transitions)) return std::nullopt; // identifying ones do not count
      for (auto& t : decoyIdentifyingIons(s, d, own, k)) ts.push_back(std::move(t));
      return Decoy{std::move(d), std::move(ts)};
    }
  } // namespace

  std::string GlimraLibraryPreparation::decoySequence(const std::string& modified_sequence,
                                                      const DecoyGeneratorParameters& decoys, std::uint64_t seed)
  {
    const Tokens target = Tokens::of(modified_sequence);
    if (target.residues.size() < 2) return "";
    if (decoys.method == "shift") return target.text();
    Tokens decoy = target;
    auto switch_kr = [&](Tokens& t) {
      if (!decoys.switchKR) return;
      std::string& last = t.residues.back();
      if (last[0] == 'K') last[0] = 'R';
      else if (last[0] == 'R') last[0] = 'K';
    };
    if (decoys.method == "reverse")
    {
      std::reverse(decoy.residues.begin(), decoy.residues.end());
    }
    else if (decoys.method == "pseudo-reverse")
    {
      std::reverse(decoy.residues.begin(), decoy.residues.end() - 1);
    }
    else if (decoys.method == "shuffle")
    {
      // The C-terminal residue stays (the protease site); the rest is shuffled until the
      // sequence identity to the target is at most the threshold. Where switchKR switches that
      // residue, the one before it stays as well: real peptides share the protease's preferences
      // next to its site, so their short y ions meet those of other peptides more often than a
      // shuffle's do; and the decoy's b ion of n-2 residues keeps its target's composition, as an
      // absent peptide sharing a stretch with a present one shares its ions. With the site
      // switched, no decoy y ion equals its target's.
      std::mt19937_64 rng(seed);
      const std::ptrdiff_t kept_end =
        switchesTerminus(target, decoys) && target.residues.size() >= 2 + SHUFFLED_AT_LEAST ? 2 : 1;
      Tokens best = target;
      double best_identity = 2.0;
      for (int attempt = 0; attempt < std::max(1, decoys.shuffle_max_attempts); ++attempt)
      {
        Tokens t = target;
        std::shuffle(t.residues.begin(), t.residues.end() - kept_end, rng);
        const double id = identity(target, t);
        if (id < best_identity)
        {
          best = t;
          best_identity = id;
        }
        if (id <= decoys.shuffle_sequence_identity_threshold) break;
      }
      if (best_identity > decoys.shuffle_sequence_identity_threshold) return "";
      decoy = best;
    }
    else
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                       "Unknown decoy method '" + decoys.method +
                                         "' (shuffle, pseudo-reverse, reverse or shift).");
    }
    switch_kr(decoy);
    if (decoy.unmodified() == target.unmodified()) return ""; // a palindrome gives no decoy
    return decoy.text();
  }

  void GlimraLibraryPreparation::generateDecoys(Glimra::LightTargetedExperiment& library,
                                                const DecoyGeneratorParameters& decoys,
                                                const AssayGeneratorParameters& assay)
  {
    const CompoundPositions positions(library.compounds);
    const std::vector<std::size_t> owner = positions.ofTransitions(library.transitions);
    const TransitionGroups transitions_of(owner, library.compounds.size());
    std::vector<std::size_t> targets;
    std::vector<std::string_view> sequences;
    for (std::size_t i = 0; i < library.compounds.size(); ++i)
    {
      if (library.compounds[i].decoy) continue;
      targets.push_back(i);
      sequences.push_back(library.compounds[i].sequence);
    }
    // The views of the targets' sequences stay in place until the decoys are added.
    const NameIndex target_sequences(std::move(sequences));
    const std::size_t wanted = std::min(
      targets.size(), static_cast<std::size_t>(std::ceil(std::max(0.0, decoys.aim_decoy_fraction) * static_cast<double>(targets.size()))));
    // A negative seed asks for decoys that differ from one preparation to the next.
    const std::uint64_t base_seed =
      decoys.shuffle_seed < 0 ? std::random_device{}() : static_cast<std::uint64_t>(decoys.shuffle_seed);
    const LossRule decoy_losses{decoys.enable_detection_specific_losses, decoys.enable_detection_unspecific_losses};
    const std::uint64_t identifying_seed =
      assay.ipf_decoy_seed < 0 ? std::random_device{}() : static_cast<std::uint64_t>(assay.ipf_decoy_seed);
    // The ion numbers the library's targets use: none shorter than `shortest` residues, none
    // closer than `nearest_full` residues to the whole peptide. A decoy ion outside them could
    // not be a library ion of any false target.
    const auto [shortest, nearest_full] = targetIonNumbers(library, owner);

    // The decoy of every target, made in parallel (each from a seed of its own); then the first
    // `wanted` of them in target order.
    const MobilityTrend mobility(library);
    const DecoySource source{library,      transitions_of, positions.first(), target_sequences,
                             decoys,       assay,          base_seed,         identifying_seed,
                             shortest,     nearest_full,   decoy_losses,      mobility};
    std::vector<std::optional<Decoy>> candidates(targets.size());
    parallelFor(targets.size(), [&](std::size_t k) { candidates[k] = decoyOf(source, targets[k], k); }, {0, 64});
    // The first `wanted` decoys, counted before any is moved into the library.
    std::size_t made = 0, last_candidate = 0;
    for (std::size_t k = 0; k < targets.size() && made < wanted; ++k)
    {
      if (!candidates[k]) continue;
      ++made;
      last_candidate = k + 1;
    }
    const double needed = decoys.min_decoy_fraction * static_cast<double>(targets.size());
    if (!targets.empty() && static_cast<double>(made) < needed)
    {
      throw Exception::IncompatibleInput(
        __FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
        "Too few decoys could be generated: " + std::to_string(made) + " for the library's " +
          std::to_string(targets.size()) + " target precursors, where DecoyGenerator:min_decoy_fraction " +
          StringUtils::toString(decoys.min_decoy_fraction, false) + " needs at least " +
          std::to_string(static_cast<std::size_t>(std::ceil(needed))) + " (method " + decoys.method +
          "). Use a library that holds decoys, a larger library, or a lower DecoyGenerator:min_decoy_fraction");
    }
    if (decoys.separate)
    {
      library.compounds.clear();
      library.transitions.clear();
      library.proteins.clear();
    }
    addDecoys(library, candidates, last_candidate, made);
  }
} // namespace Zelvor
