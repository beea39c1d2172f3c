/*
 * Reads modified peptide sequences into residue tokens and derives fragment ions from them through
 * AASequence. fragmentMZ, ionVariants and the loss helpers give each ion's m/z; nearestIon and
 * annotatedIonMZ build on them so annotateTransition can confirm or replace a transition's
 * annotation. alternativeLocalizations moves residue modifications over their allowed sites.
 * siteIsomerIons compares the fragments of those forms and keeps as identifying transitions only
 * the ions that not every form shares, each naming the forms it fits. NEUTRAL_LOSSES and LossRule
 * decide which water and ammonia losses an ion may carry.
 */
#include <zelvor/analysis/dia/library/SequenceIons.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/StringUtils.h>
#include <zelvor/chemistry/AASequence.h>
#include <zelvor/chemistry/ModificationsDB.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace Zelvor::SequenceIons
{
  // Scans left to right. A leading '.' is skipped, and groups before the first residue become
  // n_term. Each letter starts a residue, a group after a residue is appended to it, and
  // everything after a later '.' goes to c_term. Other characters are dropped. Example:
  // ".(Acetyl)PEPT(Phospho)IDEK" gives n_term "(Acetyl)" and residues P,E,P,T(Phospho),I,D,E,K.
  Tokens Tokens::of(const std::string& text)
  {
    Tokens t;
    std::size_t i = 0;
    // Returns the bracket group starting at `from`, counting nested brackets of the same kind so
    // "[+[x]]" is one group.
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
      // When no closing bracket is found, j reaches the end and the group runs to the last
      // character of the text.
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
      // After the C-terminal '.', the rest of the text is read as groups into c_term and parsing
      // ends.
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
        // A group before any residue counts as N-terminal even without a leading '.'.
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

  std::string Tokens::text() const
  {
    // Terminal groups are written behind a '.', a form of() reads back into the same tokens; an
    // N-terminal group gets the '.' even when the input had none.
    std::string out = n_term.empty() ? "" : "." + n_term;
    for (const auto& r : residues) out += r;
    if (!c_term.empty()) out += "." + c_term;
    return out;
  }

  std::string Tokens::unmodified() const
  {
    std::string out;
    // The first character of each token is its residue letter, since of() starts every token with
    // one.
    for (const auto& r : residues) out += r[0];
    return out;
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
    // Unknown types map to Residue::Full, which fragmentMZ and siteIsomerIons treat as no such
    // series.
    return Residue::Full;
  }

  double fragmentMZ(const AASequence& seq, const std::string& type, int number, int charge)
  {
    // Fragment numbers run from 1 to length-1, so a 10-residue peptide has b1..b9 and y1..y9;
    // anything else, or a charge below 1, gives -1.
    if (number < 1 || static_cast<std::size_t>(number) >= seq.size() || charge < 1) return -1.0;
    const Residue::ResidueType ion = ionType(type);
    if (ion == Residue::Full) return -1.0;
    // a, b and c ions take the first `number` residues, x, y and z the last `number`, e.g. y3 of
    // PEPTIDEK is the suffix DEK.
    const bool prefix = type == "a" || type == "b" || type == "c";
    const AASequence part = prefix ? seq.getPrefix(static_cast<std::size_t>(number)) : seq.getSuffix(static_cast<std::size_t>(number));
    return part.getMZ(charge, ion);
  }

  bool hasLoss(const std::string& annotation) { return annotation.find('-') != std::string::npos; }

  const NeutralLoss* lossOf(const std::string& annotation)
  {
    const auto dash = annotation.find('-');
    if (dash == std::string::npos) return nullptr;
    // The name runs from after the dash to the next '^' or the end: "y5-H2O^2" gives "H2O" and
    // "b3-18" gives "18". It matches a loss by its name or its nominal mass.
    const std::string name = annotation.substr(dash + 1, annotation.find('^', dash) - dash - 1);
    for (const auto& loss : NEUTRAL_LOSSES)
      if (name == loss.name || name == loss.nominal) return &loss;
    return nullptr;
  }

  bool lossAllowed(std::string_view residues, const std::string& type, int number, const NeutralLoss& loss,
                   LossRule rule)
  {
    // Unspecific losses are allowed on every fragment. A specific one needs a residue of the
    // fragment that gives it off, e.g. y2 of PEPTIDEK (EK) may lose NH3 through K.
    if (rule.unspecific) return true;
    if (!rule.specific || number < 1 || static_cast<std::size_t>(number) > residues.size()) return false;
    const bool prefix = type == "a" || type == "b" || type == "c";
    const auto part = prefix ? residues.substr(0, static_cast<std::size_t>(number))
                             : residues.substr(residues.size() - static_cast<std::size_t>(number));
    return part.find_first_of(loss.residues) != std::string_view::npos;
  }

  std::string ionAnnotation(const std::string& type, int number, int charge, const NeutralLoss* loss)
  {
    // Charge 1 is left implicit: b3 at charge 1 with water loss is "b3-H2O", y5 at charge 2 is
    // "y5^2".
    return type + std::to_string(number) + (loss ? std::string("-") + loss->name : "") +
           (charge > 1 ? "^" + std::to_string(charge) : "");
  }

  std::vector<const NeutralLoss*> ionVariants(std::string_view residues, const std::string& type, int number,
                                              LossRule rule)
  {
    // The null entry, the plain ion, comes first, so every fragment is tried without a loss even
    // when no loss applies.
    std::vector<const NeutralLoss*> variants{nullptr};
    if (rule.any())
      for (const auto& loss : NEUTRAL_LOSSES)
        if (lossAllowed(residues, type, number, loss, rule)) variants.push_back(&loss);
    return variants;
  }

  std::optional<Ion> nearestIon(const AASequence& seq, std::string_view residues, double mz,
                                const std::vector<std::string>& types, int max_charge, double tolerance,
                                LossRule losses)
  {
    std::optional<Ion> best;
    // The tolerance shrinks to the best error found so far. Only a larger error is rejected, so an
    // equally close candidate found later replaces the earlier one.
    double best_error = tolerance;
    for (const auto& type : types)
      for (int z = 1; z <= max_charge; ++z)
        for (int n = 1; static_cast<std::size_t>(n) < seq.size(); ++n)
        {
          const double plain = fragmentMZ(seq, type, n, z);
          if (plain < 0) continue;
          auto consider = [&](const NeutralLoss* loss) {
            // A loss lowers m/z by its mass divided by the charge, e.g. 18.0106/2 ≈ 9.0053 for H2O
            // at charge 2.
            const double ion = loss ? plain - loss->mass / z : plain;
            if (std::abs(ion - mz) > best_error) return;
            best_error = std::abs(ion - mz);
            best = Ion{type, n, z, loss, ion};
          };
          for (const NeutralLoss* loss : ionVariants(residues, type, n, losses)) consider(loss);
        }
    return best;
  }

  double annotatedIonMZ(const AASequence& seq, std::string_view residues, const Glimra::LightTransition& t,
                        LossRule losses)
  {
    if (t.fragment_type.empty()) return -1.0;
    // A charge of 0 or below is read as 1 here; annotateTransition writes the 1 back only when the
    // given annotation is confirmed.
    const int charge = t.fragment_charge > 0 ? t.fragment_charge : 1;
    const double plain = fragmentMZ(seq, t.fragment_type, t.fragment_nr, charge);
    // A dash with an unknown or disallowed loss makes the annotation unusable (-1) instead of
    // falling back to the plain ion.
    if (plain < 0 || !hasLoss(t.annotation)) return plain;
    const NeutralLoss* loss = lossOf(t.annotation);
    if (!loss || !lossAllowed(residues, t.fragment_type, t.fragment_nr, *loss, losses)) return -1.0;
    return plain - loss->mass / charge;
  }

  bool annotateTransition(Glimra::LightTransition& t, const AASequence& seq, std::string_view residues,
                          const std::vector<std::string>& types, int max_charge, double tolerance, LossRule losses)
  {
    const double given = annotatedIonMZ(seq, residues, t, losses);
    // The given annotation is kept when its ion lies within tolerance, even if another ion would
    // be nearer.
    if (given >= 0 && std::abs(given - t.product_mz) <= tolerance)
    {
      if (t.fragment_charge == 0) t.fragment_charge = 1;
      return true;
    }
    // Otherwise the nearest allowed ion replaces type, number, charge and annotation; the product
    // m/z itself is not changed.
    const auto ion = nearestIon(seq, residues, t.product_mz, types, max_charge, tolerance, losses);
    if (!ion) return false;
    t.fragment_type = ion->type;
    t.fragment_nr = ion->number;
    t.fragment_charge = ion->charge;
    t.annotation = ionAnnotation(ion->type, ion->number, ion->charge, ion->loss);
    return true;
  }

  bool admissibleFragment(double mz, double precursor_mz, const GlimraLibraryPreparation::AssayGeneratorParameters& assay)
  {
    // Example with limits 350–2000 and a window 500–525 holding a precursor at 510: a fragment at
    // 515 is rejected, one at 530 passes.
    if (mz < assay.product_lower_mz_limit || mz > assay.product_upper_mz_limit) return false;
    if (std::abs(mz - precursor_mz) <= assay.precursor_mz_threshold) return false;
    // Only the first window that holds the precursor decides; when none does, the window test is
    // skipped.
    for (const auto& w : assay.swath_windows)
      if (precursor_mz >= w.first && precursor_mz <= w.second) return mz < w.first || mz > w.second;
    return true;
  }

  std::string sitesOf(const std::string& modification, const Tokens& t)
  {
    std::string sites;
    // Each residue letter carrying exactly this modification is listed once.
    for (const auto& r : t.residues)
      if (r.size() > 1 && r.substr(1) == modification && sites.find(r[0]) == std::string::npos) sites += r[0];
    // Phosphorylation written in any of these forms may also sit on any S, T or Y, whether or not
    // the peptide carries it there.
    if (modification == "(UniMod:21)" || modification == "(Phospho)" || modification == "[+79.966331]" ||
        modification == "[+79.9663]" || modification == "(UniMod:21)")
    {
      for (const char c : std::string("STY"))
        if (sites.find(c) == std::string::npos) sites += c;
    }
    return sites;
  }

  std::vector<Tokens> alternativeLocalizations(const Tokens& given, std::int64_t limit)
  {
    // std::map orders modifications by their text, so `mods` below lists the copies of each kind
    // as one contiguous block.
    std::map<std::string, int> count; // modification -> how often
    for (const auto& r : given.residues)
      if (r.size() > 1) ++count[r.substr(1)];
    // Residue modifications are stripped while terminal groups stay; every placement starts from
    // this bare form.
    Tokens bare = given;
    for (auto& r : bare.residues) r.resize(1);
    std::vector<Tokens> out{given};
    // `seen` starts with the given form, so the placement that reproduces it is not added twice.
    std::set<std::string> seen{given.text()};
    std::vector<std::pair<std::string, std::string>> mods; // (modification, allowed residues), one per occurrence
    for (const auto& [mod, n] : count)
      for (int i = 0; i < n; ++i) mods.emplace_back(mod, sitesOf(mod, given));
    // Depth-first placement, modifications in a fixed order on increasing positions.
    Tokens current = bare;
    std::function<void(std::size_t, std::size_t)> place = [&](std::size_t m, std::size_t from) {
      // The limit counts the given form, so a limit of 1 returns it alone.
      if (static_cast<std::int64_t>(out.size()) >= limit) return;
      if (m == mods.size())
      {
        if (seen.insert(current.text()).second) out.push_back(current);
        return;
      }
      // Copies of one modification go on strictly increasing positions, so swapping identical
      // copies never gives a new form; a different modification starts again from position 0.
      const bool same_as_previous = m > 0 && mods[m - 1].first == mods[m].first;
      for (std::size_t p = same_as_previous ? from : 0; p < current.residues.size(); ++p)
      {
        auto& r = current.residues[p];
        // A residue holds at most one modification, and only at a site listed for that
        // modification.
        if (r.size() > 1 || mods[m].second.find(r[0]) == std::string::npos) continue;
        r += mods[m].first;
        place(m + 1, p + 1);
        r.resize(1);
      }
    };
    // With more modifications than residues, only the given form is returned. Example:
    // PEPS(Phospho)TIDEK gets sites S,T,Y. Placing on S reproduces the given form and is dropped;
    // placing on T adds PEPST(Phospho)IDEK.
    if (!mods.empty() && mods.size() <= given.residues.size()) place(0, 0);
    return out;
  }

  SiteIsomerIons siteIsomerIons(const Glimra::LightCompound& c,
                                const GlimraLibraryPreparation::AssayGeneratorParameters& assay)
  {
    SiteIsomerIons out;
    // The full modified name is preferred; the plain sequence is the fallback.
    const std::string text = c.full_peptide_name.empty() ? c.sequence : c.full_peptide_name;
    const Tokens given = Tokens::of(text);
    const auto forms = alternativeLocalizations(given, std::max<std::int64_t>(1, assay.max_num_alternative_localizations));
    // With no second form there is nothing to tell apart, so forms and transitions stay empty.
    if (forms.size() < 2) return out;
    std::vector<AASequence> sequences;
    for (std::size_t f = 0; f < forms.size(); ++f)
    {
      // The given form keeps its original text; the other forms use the rewritten token text.
      out.forms.push_back(f == 0 ? text : forms[f].text());
      sequences.push_back(AASequence::fromString(out.forms.back()));
    }
    const std::pair<double, double>* window = nullptr;
    // The first swath window holding the precursor is used for the specificity check below.
    for (const auto& w : assay.swath_windows)
      if (!window && c.precursor_mz >= w.first && c.precursor_mz <= w.second) window = &w;
    const LossRule losses{assay.use_identification_specific_losses, assay.enable_identification_unspecific_losses};
    const int max_charge = std::max(1, c.charge);
    const std::size_t length = given.residues.size();
    const std::string residues = given.unmodified(); // the same in every form
    // Ions already made, keyed by annotation and m/z rounded to 0.0001, so two forms giving the
    // same ion at the same m/z yield one transition.
    std::set<std::pair<std::string, long long>> made; // (annotation, m/z in 1e-4 units)
    for (const auto& type : assay.allowed_fragment_types)
    {
      if (ionType(type) == Residue::Full) continue;
      for (int z = 1; z <= max_charge; ++z)
      {
        if (!allowedCharge(assay.allowed_fragment_charges, z)) continue;
        // Losses are judged on the unmodified residues, which every form shares, so each form is
        // tried with the same ion variants.
        for (int n = 1; static_cast<std::size_t>(n) < length; ++n)
          for (const NeutralLoss* loss : ionVariants(residues, type, n, losses))
        {
          std::vector<double> mz(forms.size());
          for (std::size_t f = 0; f < forms.size(); ++f)
          {
            mz[f] = fragmentMZ(sequences[f], type, n, z);
            if (loss && mz[f] >= 0) mz[f] -= loss->mass / z;
          }
          // Each form's ion is checked against the product limits, the precursor m/z and, with
          // enable_swath_specifity, the precursor's window.
          for (std::size_t f = 0; f < forms.size(); ++f)
          {
            if (mz[f] < assay.product_lower_mz_limit || mz[f] > assay.product_upper_mz_limit) continue;
            if (std::abs(mz[f] - c.precursor_mz) <= assay.precursor_mz_threshold) continue;
            if (assay.enable_swath_specifity && window && mz[f] >= window->first && mz[f] <= window->second) continue;
            std::vector<std::string> supported;
            // The forms whose same ion lies within product_mz_threshold of this one are the forms
            // the transition supports.
            for (std::size_t g = 0; g < forms.size(); ++g)
              if (std::abs(mz[g] - mz[f]) <= assay.product_mz_threshold) supported.push_back(out.forms[g]);
            if (supported.size() == forms.size()) continue; // shared by all: does not identify
            const std::string annotation = ionAnnotation(type, n, z, loss);
            if (!made.insert({annotation, std::llround(mz[f] * 1e4)}).second) continue;
            Glimra::LightTransition t;
            // The form index in the name keeps ions of the same annotation from different forms
            // apart.
            t.transition_name = c.id + "_UIS_" + std::to_string(f) + "_" + annotation;
            t.peptide_ref = c.id;
            t.precursor_mz = c.precursor_mz;
            t.precursor_im = c.drift_time;
            t.product_mz = mz[f];
            t.fragment_type = type;
            t.fragment_nr = n;
            t.fragment_charge = z;
            t.annotation = annotation;
            // These are identifying transitions only: not detecting or quantifying, and with zero
            // library intensity.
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
} // namespace Zelvor::SequenceIons
