#include <zelvor/analysis/dia/library/GlimraLibraryPreparation.h>
#include <zelvor/analysis/dia/library/MobilityTrend.h>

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
  namespace
  {
    // A modified sequence cut into residues (each with the modifications written after it)
    // and the terminal modifications.
    struct Tokens
    {
      std::string n_term, c_term;
      std::vector<std::string> residues;

      static Tokens of(const std::string& text)
      {
        Tokens t;
        std::size_t i = 0;
        auto group = [&](std::size_t from) {
          const char open = text[from];
          const char close = open == '(' ? ')' : ']';
          int depth = 0;
          std::size_t j = from;
          for (; j < text.size(); ++j)
          {
            if (text[j] == open) ++depth;
            else if (text[j] == close && --depth == 0) break;
          }
          return text.substr(from, std::min(j, text.size() - 1) - from + 1);
        };
        if (i < text.size() && text[i] == '.') ++i;
        while (i < text.size() && (text[i] == '(' || text[i] == '['))
        {
          const std::string g = group(i);
          t.n_term += g;
          i += g.size();
        }
        while (i < text.size())
        {
          const char c = text[i];
          if (c == '.')
          {
            ++i;
            while (i < text.size())
            {
              const std::string g = group(i);
              t.c_term += g;
              i += g.size();
            }
            break;
          }
          if (c == '(' || c == '[')
          {
            const std::string g = group(i);
            if (t.residues.empty()) t.n_term += g;
            else t.residues.back() += g;
            i += g.size();
            continue;
          }
          if (std::isalpha(static_cast<unsigned char>(c))) t.residues.emplace_back(1, c);
          ++i;
        }
        return t;
      }

      std::string text() const
      {
        std::string out = n_term.empty() ? "" : "." + n_term;
        for (const auto& r : residues) out += r;
        if (!c_term.empty()) out += "." + c_term;
        return out;
      }
      std::string unmodified() const
      {
        std::string out;
        for (const auto& r : residues) out += r[0];
        return out;
      }
    };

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

    bool allowedType(const std::vector<std::string>& types, const std::string& type)
    {
      return std::find(types.begin(), types.end(), type) != types.end();
    }
    bool allowedCharge(const std::vector<std::int64_t>& charges, int charge)
    {
      return std::find(charges.begin(), charges.end(), static_cast<std::int64_t>(charge)) != charges.end();
    }

    Residue::ResidueType ionType(const std::string& type)
    {
      if (type == "a") return Residue::AIon;
      if (type == "b") return Residue::BIon;
      if (type == "c") return Residue::CIon;
      if (type == "x") return Residue::XIon;
      if (type == "y") return Residue::YIon;
      if (type == "z") return Residue::ZIon;
      return Residue::Full;
    }

    // m/z of fragment `type` `number` at `charge`, or a negative value when it does not exist.
    double fragmentMZ(const AASequence& seq, const std::string& type, int number, int charge)
    {
      if (number < 1 || static_cast<std::size_t>(number) >= seq.size() || charge < 1) return -1.0;
      const Residue::ResidueType ion = ionType(type);
      if (ion == Residue::Full) return -1.0;
      const bool prefix = type == "a" || type == "b" || type == "c";
      const AASequence part = prefix ? seq.getPrefix(static_cast<std::size_t>(number)) : seq.getSuffix(static_cast<std::size_t>(number));
      return part.getMZ(charge, ion);
    }

    // Whether the annotation names a neutral loss (e.g. "y5-18" or "b3-H2O").
    bool hasLoss(const std::string& annotation) { return annotation.find('-') != std::string::npos; }

    // A neutral loss of a fragment: its mass and the residues that give it off (specific losses).
    struct NeutralLoss
    {
      const char* name;
      const char* nominal; // the nominal mass as libraries also write it ("y5-18")
      double mass;
      const char* residues;
    };
    constexpr NeutralLoss NEUTRAL_LOSSES[] = {{"H2O", "18", 18.0105646837, "STED"}, {"NH3", "17", 17.0265491015, "KRQN"}};

    // Which neutral losses detecting transitions may carry: specific ones only from a fragment
    // holding a residue that gives the loss off, unspecific ones from any fragment.
    struct LossRule
    {
      bool specific = false;
      bool unspecific = false;
      bool any() const { return specific || unspecific; }
    };

    // The neutral loss an annotation names ("y5-H2O^2", "b3-18"); null for none or an unknown one.
    const NeutralLoss* lossOf(const std::string& annotation)
    {
      const auto dash = annotation.find('-');
      if (dash == std::string::npos) return nullptr;
      const std::string name = annotation.substr(dash + 1, annotation.find('^', dash) - dash - 1);
      for (const auto& loss : NEUTRAL_LOSSES)
        if (name == loss.name || name == loss.nominal) return &loss;
      return nullptr;
    }

    // Whether fragment `type` `number` of the unmodified sequence may carry the loss under the rule.
    bool lossAllowed(std::string_view residues, const std::string& type, int number, const NeutralLoss& loss,
                     LossRule rule)
    {
      if (rule.unspecific) return true;
      if (!rule.specific || number < 1 || static_cast<std::size_t>(number) > residues.size()) return false;
      const bool prefix = type == "a" || type == "b" || type == "c";
      const auto part = prefix ? residues.substr(0, static_cast<std::size_t>(number))
                               : residues.substr(residues.size() - static_cast<std::size_t>(number));
      return part.find_first_of(loss.residues) != std::string_view::npos;
    }

    std::string ionAnnotation(const std::string& type, int number, int charge, const NeutralLoss* loss)
    {
      return type + std::to_string(number) + (loss ? std::string("-") + loss->name : "") +
             (charge > 1 ? "^" + std::to_string(charge) : "");
    }

    // The plain ion (null) and the neutral losses the rule allows fragment `type` `number` to carry.
    std::vector<const NeutralLoss*> ionVariants(std::string_view residues, const std::string& type, int number,
                                                LossRule rule)
    {
      std::vector<const NeutralLoss*> variants{nullptr};
      if (rule.any())
        for (const auto& loss : NEUTRAL_LOSSES)
          if (lossAllowed(residues, type, number, loss, rule)) variants.push_back(&loss);
      return variants;
    }

    // A fragment ion of a peptide, with or without a neutral loss.
    struct Ion
    {
      std::string type;
      int number = 0, charge = 0;
      const NeutralLoss* loss = nullptr;
      double mz = -1.0;
    };

    // The ion of the sequence nearest to `mz` within `tolerance`: of the given types, charges 1 to
    // `max_charge`, and the neutral losses the rule allows; none when no ion is that close.
    std::optional<Ion> nearestIon(const AASequence& seq, std::string_view residues, double mz,
                                  const std::vector<std::string>& types, int max_charge, double tolerance,
                                  LossRule losses)
    {
      std::optional<Ion> best;
      double best_error = tolerance;
      for (const auto& type : types)
        for (int z = 1; z <= max_charge; ++z)
          for (int n = 1; static_cast<std::size_t>(n) < seq.size(); ++n)
          {
            const double plain = fragmentMZ(seq, type, n, z);
            if (plain < 0) continue;
            auto consider = [&](const NeutralLoss* loss) {
              const double ion = loss ? plain - loss->mass / z : plain;
              if (std::abs(ion - mz) > best_error) return;
              best_error = std::abs(ion - mz);
              best = Ion{type, n, z, loss, ion};
            };
            for (const NeutralLoss* loss : ionVariants(residues, type, n, losses)) consider(loss);
          }
      return best;
    }

    // The m/z of the ion a transition is annotated as (its type, number, charge and the loss its
    // annotation names), or a negative value when that ion does not exist or its loss is not allowed.
    double annotatedIonMZ(const AASequence& seq, std::string_view residues, const Glimra::LightTransition& t,
                          LossRule losses)
    {
      if (t.fragment_type.empty()) return -1.0;
      const int charge = t.fragment_charge > 0 ? t.fragment_charge : 1;
      const double plain = fragmentMZ(seq, t.fragment_type, t.fragment_nr, charge);
      if (plain < 0 || !hasLoss(t.annotation)) return plain;
      const NeutralLoss* loss = lossOf(t.annotation);
      if (!loss || !lossAllowed(residues, t.fragment_type, t.fragment_nr, *loss, losses)) return -1.0;
      return plain - loss->mass / charge;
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

    // Checks a transition's annotation against its product m/z; one that is off by more than the
    // tolerance is annotated anew with the nearest ion. False when no ion lies within the tolerance.
    bool annotateTransition(Glimra::LightTransition& t, const AASequence& seq, std::string_view residues,
                            const std::vector<std::string>& types, int max_charge, double tolerance, LossRule losses)
    {
      const double given = annotatedIonMZ(seq, residues, t, losses);
      if (given >= 0 && std::abs(given - t.product_mz) <= tolerance)
      {
        if (t.fragment_charge == 0) t.fragment_charge = 1;
        return true;
      }
      const auto ion = nearestIon(seq, residues, t.product_mz, types, max_charge, tolerance, losses);
      if (!ion) return false;
      t.fragment_type = ion->type;
      t.fragment_nr = ion->number;
      t.fragment_charge = ion->charge;
      t.annotation = ionAnnotation(ion->type, ion->number, ion->charge, ion->loss);
      return true;
    }

    // Whether a fragment m/z passes the assay's filters of detecting fragments: within the product
    // limits, away from the precursor and outside the precursor's own isolation window.
    bool admissibleFragment(double mz, double precursor_mz, const GlimraLibraryPreparation::AssayGeneratorParameters& assay)
    {
      if (mz < assay.product_lower_mz_limit || mz > assay.product_upper_mz_limit) return false;
      if (std::abs(mz - precursor_mz) <= assay.precursor_mz_threshold) return false;
      for (const auto& w : assay.swath_windows)
        if (precursor_mz >= w.first && precursor_mz <= w.second) return mz < w.first || mz > w.second;
      return true;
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

    // Residues a modification may sit on: those carrying it in the peptide, and S/T/Y for
    // phosphorylation.
    std::string sitesOf(const std::string& modification, const Tokens& t)
    {
      std::string sites;
      for (const auto& r : t.residues)
        if (r.size() > 1 && r.substr(1) == modification && sites.find(r[0]) == std::string::npos) sites += r[0];
      if (modification == "(UniMod:21)" || modification == "(Phospho)" || modification == "[+79.966331]" ||
          modification == "[+79.9663]" || modification == "(UniMod:21)")
      {
        for (const char c : std::string("STY"))
          if (sites.find(c) == std::string::npos) sites += c;
      }
      return sites;
    }

    // Every placement of the peptide's residue modifications on residues that may carry them
    // (the given one first), at most `limit` of them. Terminal modifications stay.
    std::vector<Tokens> alternativeLocalizations(const Tokens& given, std::int64_t limit)
    {
      std::map<std::string, int> count; // modification -> how often
      for (const auto& r : given.residues)
        if (r.size() > 1) ++count[r.substr(1)];
      Tokens bare = given;
      for (auto& r : bare.residues) r.resize(1);
      std::vector<Tokens> out{given};
      std::set<std::string> seen{given.text()};
      std::vector<std::pair<std::string, std::string>> mods; // (modification, allowed residues), one per occurrence
      for (const auto& [mod, n] : count)
        for (int i = 0; i < n; ++i) mods.emplace_back(mod, sitesOf(mod, given));
      // Depth-first placement, modifications in a fixed order on increasing positions.
      Tokens current = bare;
      std::function<void(std::size_t, std::size_t)> place = [&](std::size_t m, std::size_t from) {
        if (static_cast<std::int64_t>(out.size()) >= limit) return;
        if (m == mods.size())
        {
          if (seen.insert(current.text()).second) out.push_back(current);
          return;
        }
        const bool same_as_previous = m > 0 && mods[m - 1].first == mods[m].first;
        for (std::size_t p = same_as_previous ? from : 0; p < current.residues.size(); ++p)
        {
          auto& r = current.residues[p];
          if (r.size() > 1 || mods[m].second.find(r[0]) == std::string::npos) continue;
          r += mods[m].first;
          place(m + 1, p + 1);
          r.resize(1);
        }
      };
      if (!mods.empty() && mods.size() <= given.residues.size()) place(0, 0);
      return out;
    }

    // The site isomers of a peptide (its given form first) and the fragment ions that tell them
    // apart: fragments of one form within the assay's limits that not every form shares, each
    // naming the forms it fits.
    struct SiteIsomerIons
    {
      std::vector<std::string> forms;
      std::vector<Glimra::LightTransition> transitions;
    };

    SiteIsomerIons siteIsomerIons(const Glimra::LightCompound& c,
                                  const GlimraLibraryPreparation::AssayGeneratorParameters& assay)
    {
      SiteIsomerIons out;
      const std::string text = c.full_peptide_name.empty() ? c.sequence : c.full_peptide_name;
      const Tokens given = Tokens::of(text);
      const auto forms = alternativeLocalizations(given, std::max<std::int64_t>(1, assay.max_num_alternative_localizations));
      if (forms.size() < 2) return out;
      std::vector<AASequence> sequences;
      for (std::size_t f = 0; f < forms.size(); ++f)
      {
        out.forms.push_back(f == 0 ? text : forms[f].text());
        sequences.push_back(AASequence::fromString(out.forms.back()));
      }
      const std::pair<double, double>* window = nullptr;
      for (const auto& w : assay.swath_windows)
        if (!window && c.precursor_mz >= w.first && c.precursor_mz <= w.second) window = &w;
      const LossRule losses{assay.use_identification_specific_losses, assay.enable_identification_unspecific_losses};
      const int max_charge = std::max(1, c.charge);
      const std::size_t length = given.residues.size();
      const std::string residues = given.unmodified(); // the same in every form
      std::set<std::pair<std::string, long long>> made; // (annotation, m/z in 1e-4 units)
      for (const auto& type : assay.allowed_fragment_types)
      {
        if (ionType(type) == Residue::Full) continue;
        for (int z = 1; z <= max_charge; ++z)
        {
          if (!allowedCharge(assay.allowed_fragment_charges, z)) continue;
          for (int n = 1; static_cast<std::size_t>(n) < length; ++n)
            for (const NeutralLoss* loss : ionVariants(residues, type, n, losses))
          {
            std::vector<double> mz(forms.size());
            for (std::size_t f = 0; f < forms.size(); ++f)
            {
              mz[f] = fragmentMZ(sequences[f], type, n, z);
              if (loss && mz[f] >= 0) mz[f] -= loss->mass / z;
            }
            for (std::size_t f = 0; f < forms.size(); ++f)
            {
              if (mz[f] < assay.product_lower_mz_limit || mz[f] > assay.product_upper_mz_limit) continue;
              if (std::abs(mz[f] - c.precursor_mz) <= assay.precursor_mz_threshold) continue;
              if (assay.enable_swath_specifity && window && mz[f] >= window->first && mz[f] <= window->second) continue;
              std::vector<std::string> supported;
              for (std::size_t g = 0; g < forms.size(); ++g)
                if (std::abs(mz[g] - mz[f]) <= assay.product_mz_threshold) supported.push_back(out.forms[g]);
              if (supported.size() == forms.size()) continue; // shared by all: does not identify
              const std::string annotation = ionAnnotation(type, n, z, loss);
              if (!made.insert({annotation, std::llround(mz[f] * 1e4)}).second) continue;
              Glimra::LightTransition t;
              t.transition_name = c.id + "_UIS_" + std::to_string(f) + "_" + annotation;
              t.peptide_ref = c.id;
              t.precursor_mz = c.precursor_mz;
              t.precursor_im = c.drift_time;
              t.product_mz = mz[f];
              t.fragment_type = type;
              t.fragment_nr = n;
              t.fragment_charge = z;
              t.annotation = annotation;
              t.library_intensity = 0.0;
              t.detecting_transition = false;
              t.quantifying_transition = false;
              t.identifying_transition = true;
              t.peptidoforms = std::move(supported);
              out.transitions.push_back(std::move(t));
            }
          }
        }
      }
      return out;
    }

    // No position: a name not in an index, the compound of a transition whose reference names none
    // or that a grouping leaves out.
    constexpr std::size_t NO_POSITION = std::numeric_limits<std::size_t>::max();

    // Runs body(from, to) over blocks of [0, count) on all cores.
    template <typename Body>
    void inBlocks(std::size_t count, Body&& body)
    {
      constexpr std::size_t block = 4096;
      parallelFor((count + block - 1) / block, [&](std::size_t b) { body(b * block, std::min(count, (b + 1) * block)); });
    }

    // Positions of names; a repeated name stands for its first position. The index views the names.
    class NameIndex
    {
    public:
      explicit NameIndex(std::vector<std::string_view> names) : names_(std::move(names))
      {
        positions_.reserve(names_.size());
        for (std::size_t i = 0; i < names_.size(); ++i)
        {
          positions_.findOrAdd(std::hash<std::string_view>()(names_[i]), i,
                               [&](std::size_t p) { return names_[p] == names_[i]; });
        }
      }

      // The first position of the name, or NO_POSITION.
      std::size_t find(std::string_view name) const
      {
        const std::size_t p =
          positions_.find(std::hash<std::string_view>()(name), [&](std::size_t q) { return names_[q] == name; });
        return p == PositionsByHash::NONE ? NO_POSITION : p;
      }

    private:
      std::vector<std::string_view> names_;
      PositionsByHash positions_;
    };

    std::vector<std::string_view> identifiers(const std::vector<Glimra::LightCompound>& compounds)
    {
      std::vector<std::string_view> ids(compounds.size());
      for (std::size_t i = 0; i < compounds.size(); ++i) ids[i] = compounds[i].id;
      return ids;
    }

    // The compounds' positions by identifier; a repeated identifier stands for its first compound.
    // The index views the compounds' identifiers.
    class CompoundPositions
    {
    public:
      explicit CompoundPositions(const std::vector<Glimra::LightCompound>& compounds)
        : position_(identifiers(compounds)), first_(compounds.size())
      {
        inBlocks(compounds.size(), [&](std::size_t from, std::size_t to) {
          for (std::size_t i = from; i < to; ++i) first_[i] = position_.find(compounds[i].id);
        });
      }

      // The first compound with compound i's identifier.
      std::size_t first(std::size_t i) const { return first_[i]; }
      const std::vector<std::size_t>& first() const { return first_; }

      // The compound each transition refers to (NO_POSITION for none), found on all cores.
      std::vector<std::size_t> ofTransitions(const std::vector<Glimra::LightTransition>& transitions) const
      {
        std::vector<std::size_t> owner(transitions.size());
        inBlocks(transitions.size(), [&](std::size_t from, std::size_t to) {
          const std::string* last = nullptr; // a compound's transitions mostly follow each other
          std::size_t last_owner = NO_POSITION;
          for (std::size_t i = from; i < to; ++i)
          {
            const std::string& ref = transitions[i].peptide_ref;
            if (!last || *last != ref)
            {
              last_owner = position_.find(ref);
              last = &ref;
            }
            owner[i] = last_owner;
          }
        });
        return owner;
      }

    private:
      NameIndex position_;
      std::vector<std::size_t> first_;
    };

    // Transition positions grouped by their compound (none for NO_POSITION), each group in list order.
    class TransitionGroups
    {
    public:
      TransitionGroups(const std::vector<std::size_t>& owner, std::size_t compounds) : offset_(compounds + 1, 0)
      {
        for (const std::size_t p : owner)
          if (p != NO_POSITION) ++offset_[p + 1];
        for (std::size_t p = 0; p < compounds; ++p)
        {
          if (offset_[p + 1] > 0) non_empty_.push_back(p);
          offset_[p + 1] += offset_[p];
        }
        members_.resize(offset_.back());
        std::vector<std::size_t> next(offset_.begin(), offset_.end() - 1);
        for (std::size_t i = 0; i < owner.size(); ++i)
          if (owner[i] != NO_POSITION) members_[next[owner[i]]++] = i;
      }

      std::span<const std::size_t> of(std::size_t p) const
      {
        return {members_.data() + offset_[p], offset_[p + 1] - offset_[p]};
      }
      std::span<std::size_t> of(std::size_t p) { return {members_.data() + offset_[p], offset_[p + 1] - offset_[p]}; }
      // The compounds with transitions, in order.
      const std::vector<std::size_t>& nonEmpty() const { return non_empty_; }

    private:
      std::vector<std::size_t> offset_, members_, non_empty_;
    };

    // The transitions at `taken` (positions of `from`, in the order wanted); `from` is used up. In
    // place where `taken` increases.
    std::vector<Glimra::LightTransition> gatherTransitions(std::vector<Glimra::LightTransition>& from,
                                                           const std::vector<std::size_t>& taken)
    {
      if (std::adjacent_find(taken.begin(), taken.end(), std::greater_equal<>()) == taken.end())
      {
        for (std::size_t j = 0; j < taken.size(); ++j)
          if (taken[j] != j) from[j] = std::move(from[taken[j]]);
        from.erase(from.begin() + static_cast<std::ptrdiff_t>(taken.size()), from.end());
        return std::move(from);
      }
      std::vector<Glimra::LightTransition> out;
      out.reserve(taken.size());
      for (const std::size_t i : taken) out.push_back(std::move(from[i]));
      return out;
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

  void GlimraLibraryPreparation::ensureUnimodLoaded(const AssayGeneratorParameters& assay) const
  {
    if (!assay.unimod_file.empty() && !File::exists(assay.unimod_file))
    {
      throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, assay.unimod_file);
    }
    ModificationsDB::getInstance();
  }

  Glimra::LightTargetedExperiment GlimraLibraryPreparation::loadLibrary(const std::string& in, FileTypes::Type type,
                                                                        const Param& library_params)
  {
    Glimra::LightTargetedExperiment lib;
    if (type == FileTypes::TRAML)
    {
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
      // Carry the source identifiers on: a prepared library names things as its source did.
      const auto precursors = TransitionPQPFile::getPQPCurrentIDToTraMLIDMap(in, "PRECURSOR");
      const auto transitions = TransitionPQPFile::getPQPCurrentIDToTraMLIDMap(in, "TRANSITION");
      std::set<std::string> used;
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
      used.clear();
      for (auto& t : lib.transitions)
      {
        auto r = renamed.find(t.peptide_ref);
        if (r != renamed.end()) t.peptide_ref = r->second;
        auto it = transitions.find(t.transition_name);
        if (it != transitions.end() && !it->second.empty() && used.insert(it->second).second) t.transition_name = it->second;
      }
    }
    else
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                       "Library preparation reads TraML, TSV and PQP transition lists, not '" +
                                         FileTypes::typeToName(type) + "' (" + in + ").");
    }
    return lib;
  }

  GlimraLibraryPreparation::LibraryStats GlimraLibraryPreparation::statistics(const Glimra::LightTargetedExperiment& library)
  {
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
    const NormalizedLibrary library = normalizeLibrary(in, type, library_params);
    writePQP(library, out);
    return library.stats;
  }

  GlimraLibraryPreparation::NormalizedLibrary GlimraLibraryPreparation::normalizeLibrary(const std::string& in,
                                                                                         FileTypes::Type type,
                                                                                         const Param& library_params)
  {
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
      if (compound.precursor_mz < assay.precursor_lower_mz_limit || compound.precursor_mz > assay.precursor_upper_mz_limit)
        return false;
      // Fragments inside the precursor's own isolation window are not specific.
      if (!admissibleFragment(t.product_mz, compound.precursor_mz, assay)) return false;
      if (compound.isPeptide())
      {
        if (!sequence)
        {
          sequence = AASequence::fromString(compound.full_peptide_name.empty() ? compound.sequence
                                                                              : compound.full_peptide_name);
        }
        // Annotation: keep a given one when it fits, else the nearest theoretical ion (neutral-loss
        // ions among them as the detection losses allow); unannotated fragments cannot be checked
        // nor decoyed.
        const std::string residues = sequence->toUnmodifiedString();
        if (!annotateTransition(t, *sequence, residues, assay.allowed_fragment_types, std::max(1, compound.charge),
                                assay.product_mz_threshold,
                                {assay.enable_detection_specific_losses, assay.enable_detection_unspecific_losses}))
          return false;
      }
      if (!t.fragment_type.empty() && !allowedType(assay.allowed_fragment_types, t.fragment_type)) return false;
      if (t.fragment_charge > 0 && !allowedCharge(assay.allowed_fragment_charges, t.fragment_charge)) return false;
      t.detecting_transition = true;
      t.quantifying_transition = true;
      t.identifying_transition = false;
      return true;
    };

    // The target transitions of every target compound (decoys are made anew), in list order.
    const CompoundPositions positions(library.compounds);
    std::vector<std::size_t> owner = positions.ofTransitions(library.transitions);
    inBlocks(owner.size(), [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i)
        if (owner[i] != NO_POSITION && (library.compounds[owner[i]].decoy || library.transitions[i].decoy))
          owner[i] = NO_POSITION;
    });
    TransitionGroups groups(owner, library.compounds.size());

    // Each compound's transitions annotated and filtered, then its top N by library intensity kept
    // in list order, on all cores. A group's first `chosen[p]` members are then the transitions it
    // keeps; `assayed[p]`: whether the compound keeps its assay. Dropped transitions are freed here.
    const auto most = static_cast<std::size_t>(std::max(0, assay.max_transitions));
    const auto least = static_cast<std::size_t>(std::max(0, assay.min_transitions));
    std::vector<std::size_t> chosen(library.compounds.size(), 0);
    std::vector<char> assayed(library.compounds.size(), 0);
    parallelFor(
      groups.nonEmpty().size(),
      [&](std::size_t k) {
        const std::size_t p = groups.nonEmpty()[k];
        const std::span<std::size_t> members = groups.of(p);
        std::vector<std::size_t> kept;
        std::optional<AASequence> sequence;
        for (const std::size_t i : members)
          if (annotate(library.transitions[i], library.compounds[p], sequence)) kept.push_back(i);
        std::vector<std::size_t> order(kept.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
          return library.transitions[kept[a]].library_intensity > library.transitions[kept[b]].library_intensity;
        });
        if (order.size() > most) order.resize(most);
        assayed[p] = !kept.empty() && order.size() >= least;
        std::sort(order.begin(), order.end());
        if (assayed[p])
        {
          for (std::size_t j = 0; j < order.size(); ++j) kept[j] = kept[order[j]];
          kept.resize(order.size());
        }
        else
          kept.clear();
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
        std::copy(kept.begin(), kept.end(), members.begin());
        chosen[p] = kept.size();
      },
      {0, 64});

    // The assays in compound order, each compound's transitions in list order.
    std::vector<std::size_t> taken;
    std::size_t compounds_kept = 0;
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
    for (std::size_t i = 0; i < library.compounds.size(); ++i)
      if (!library.compounds[i].decoy && assayed[positions.first(i)]) result.compounds.push_back(std::move(library.compounds[i]));
    result.transitions = gatherTransitions(library.transitions, taken);
    if (assay.enable_ipf) addIdentifyingTransitions(result, assay);
    // Proteins still referred to.
    std::unordered_set<std::string_view> used;
    for (const auto& c : result.compounds) used.insert(c.protein_refs.begin(), c.protein_refs.end());
    result.proteins.erase(std::remove_if(result.proteins.begin(), result.proteins.end(),
                                         [&](const Glimra::LightProtein& p) { return !used.count(p.id); }),
                          result.proteins.end());
    library = std::move(result);
  }

  void GlimraLibraryPreparation::addIdentifyingTransitions(Glimra::LightTargetedExperiment& library,
                                                            const AssayGeneratorParameters& assay)
  {
    std::vector<Glimra::LightTransition> added;
    for (const auto& c : library.compounds)
    {
      if (c.decoy || !c.isPeptide()) continue;
      SiteIsomerIons ions = siteIsomerIons(c, assay);
      if (ions.forms.size() < 2) continue; // nothing to tell apart
      added.insert(added.end(), std::make_move_iterator(ions.transitions.begin()),
                   std::make_move_iterator(ions.transitions.end()));
      if (assay.use_identification_ms2_precursors)
        for (auto& ion : PrecursorIonTransitions::of(c, ions.forms)) added.push_back(std::move(ion));
    }
    library.transitions.insert(library.transitions.end(), std::make_move_iterator(added.begin()),
                               std::make_move_iterator(added.end()));
  }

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
    if (!targets.empty() && static_cast<double>(made) < decoys.min_decoy_fraction * static_cast<double>(targets.size()))
    {
      throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                    "Too few decoys could be generated (" + std::to_string(made) + " for " +
                                      std::to_string(targets.size()) + " targets; min_decoy_fraction " +
                                      StringUtils::toString(decoys.min_decoy_fraction, false) + ")",
                                    decoys.method);
    }
    if (decoys.separate)
    {
      library.compounds.clear();
      library.transitions.clear();
      library.proteins.clear();
    }
    addDecoys(library, candidates, last_candidate, made);
  }

  GlimraLibraryPreparation::LibraryStats GlimraLibraryPreparation::prepareEmpiricalLibraryToPQP(
    const std::string& in, FileTypes::Type type, const std::string& out, const AssayGeneratorParameters& assay,
    const DecoyGeneratorParameters& decoys, const Param& library_params, const std::string&)
  {
    const NormalizedLibrary library = prepareEmpiricalLibrary(in, type, assay, decoys, library_params);
    writePQP(library, out);
    return library.stats;
  }

  GlimraLibraryPreparation::NormalizedLibrary GlimraLibraryPreparation::prepareEmpiricalLibrary(
    const std::string& in, FileTypes::Type type, const AssayGeneratorParameters& assay,
    const DecoyGeneratorParameters& decoys, const Param& library_params)
  {
    startProgress(0, 4, "preparing the target and decoy library");
    Glimra::LightTargetedExperiment lib = loadLibrary(in, type, library_params);
    setProgress(1);
    return prepareTargetsAndDecoys_(lib, in, assay, decoys);
  }

  GlimraLibraryPreparation::NormalizedLibrary GlimraLibraryPreparation::prepareEmpiricalLibrary(
    Glimra::LightTargetedExperiment& library, const std::string& source, const AssayGeneratorParameters& assay,
    const DecoyGeneratorParameters& decoys)
  {
    startProgress(0, 4, "preparing the target and decoy library");
    setProgress(1);
    return prepareTargetsAndDecoys_(library, source, assay, decoys);
  }

  GlimraLibraryPreparation::NormalizedLibrary GlimraLibraryPreparation::prepareTargetsAndDecoys_(
    Glimra::LightTargetedExperiment& lib, const std::string& in, const AssayGeneratorParameters& assay,
    const DecoyGeneratorParameters& decoys)
  {
    generateAssays(lib, assay);
    if (lib.compounds.empty())
    {
      throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                    "No assay passed the assay generation filters", in);
    }
    setProgress(2);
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
    if (prediction.min_peptide_length < 1 || prediction.max_peptide_length < prediction.min_peptide_length)
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "The peptide length limits must satisfy 1 <= min <= max.");
    }
    std::vector<int> charges = prediction.precursor_charges;
    std::sort(charges.begin(), charges.end());
    charges.erase(std::unique(charges.begin(), charges.end()), charges.end());
    if (charges.empty() || charges.front() < 1)
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "Precursor charges must be given and be at least 1.");
    }
    ModifiedPeptideGenerator::Modifications fixed, variable;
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

    ProteaseDigestion digestion(prediction.enzyme, static_cast<std::size_t>(std::max(0, prediction.missed_cleavages)));
    const auto standard = [](std::string_view peptide) {
      return std::all_of(peptide.begin(), peptide.end(),
                         [](char c) { return std::string_view("ACDEFGHIKLMNPQRSTVWY").find(c) != std::string_view::npos; });
    };

    std::vector<PredictionPrecursor> out;
    std::map<std::string, std::size_t> index; // modified sequence + "/" + charge -> position in out
    FASTAFile reader;
    reader.readStart(fasta);
    FASTAEntry entry;
    while (reader.readNext(entry))
    {
      std::string protein = entry.sequence;
      std::transform(protein.begin(), protein.end(), protein.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      // The whole protein, then (when asked) the mature form without the initiator methionine.
      std::vector<std::pair<std::size_t, std::string_view>> forms = {{0, protein}};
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
          const std::size_t start = offset + static_cast<std::size_t>(peptide.data() - form.data());
          const bool n_term = start == offset; // the (mature) protein's N-terminus
          const bool c_term = start + peptide.size() == protein.size();
          AASequence seq = AASequence::fromString(std::string(peptide));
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
    const std::vector<PredictionPrecursor> precursors = digestForPrediction(fasta, prediction);
    throw Exception::ExternalExecutableNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "deep-learning runtime",
                                    "Library prediction from a FASTA database ('" + fasta + "', " +
                                      std::to_string(precursors.size()) +
                                      " precursors after digestion) needs a deep-learning runtime and prediction "
                                      "models, which this build does not include; provide a transition list or a "
                                      "prepared PQP library instead.");
  }
} // namespace Zelvor
