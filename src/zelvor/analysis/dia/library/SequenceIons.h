// The pieces of a library's assays and decoys that read a peptide: its modified sequence cut into
// residues, the fragment ions of a series with their neutral losses and annotations, the ions a
// transition may be moved to, and the site isomers' distinguishing ions.
#pragma once

#include <zelvor/analysis/dia/library/GlimraLibraryPreparation.h>
#include <zelvor/chemistry/AASequence.h>
#include <zelvor/kernel/LightTargetedExperiment.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Zelvor::SequenceIons
{
  // A modified sequence cut into residues (each with the modifications written after it)
  // and the terminal modifications.
  struct Tokens
  {
    std::string n_term, c_term;
    std::vector<std::string> residues;

    // The tokens of a modified sequence such as ".(Acetyl)PEPT(Phospho)IDEK" (a leading "." before
    // the N-terminal modifications, one before the C-terminal ones).
    static Tokens of(const std::string& text);
    // The sequence written back.
    std::string text() const;
    // The residues without their modifications.
    std::string unmodified() const;
  };

  bool allowedType(const std::vector<std::string>& types, const std::string& type);

  bool allowedCharge(const std::vector<std::int64_t>& charges, int charge);

  Residue::ResidueType ionType(const std::string& type);

  // m/z of fragment `type` `number` at `charge`, or a negative value when it does not exist.
  double fragmentMZ(const AASequence& seq, const std::string& type, int number, int charge);

  // Whether the annotation names a neutral loss (e.g. "y5-18" or "b3-H2O").
  bool hasLoss(const std::string& annotation);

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
  const NeutralLoss* lossOf(const std::string& annotation);

  // Whether fragment `type` `number` of the unmodified sequence may carry the loss under the rule.
  bool lossAllowed(std::string_view residues, const std::string& type, int number, const NeutralLoss& loss,
                   LossRule rule);

  std::string ionAnnotation(const std::string& type, int number, int charge, const NeutralLoss* loss);

  // The plain ion (null) and the neutral losses the rule allows fragment `type` `number` to carry.
  std::vector<const NeutralLoss*> ionVariants(std::string_view residues, const std::string& type, int number,
                                              LossRule rule);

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
                                LossRule losses);

  // The m/z of the ion a transition is annotated as (its type, number, charge and the loss its
  // annotation names), or a negative value when that ion does not exist or its loss is not allowed.
  double annotatedIonMZ(const AASequence& seq, std::string_view residues, const Glimra::LightTransition& t,
                        LossRule losses);

  // Checks a transition's annotation against its product m/z; one that is off by more than the
  // tolerance is annotated anew with the nearest ion. False when no ion lies within the tolerance.
  bool annotateTransition(Glimra::LightTransition& t, const AASequence& seq, std::string_view residues,
                          const std::vector<std::string>& types, int max_charge, double tolerance, LossRule losses);

  // Whether a fragment m/z passes the assay's filters of detecting fragments: within the product
  // limits, away from the precursor and outside the precursor's own isolation window.
  bool admissibleFragment(double mz, double precursor_mz, const GlimraLibraryPreparation::AssayGeneratorParameters& assay);

  // Residues a modification may sit on: those carrying it in the peptide, and S/T/Y for
  // phosphorylation.
  std::string sitesOf(const std::string& modification, const Tokens& t);

  // Every placement of the peptide's residue modifications on residues that may carry them
  // (the given one first), at most `limit` of them. Terminal modifications stay.
  std::vector<Tokens> alternativeLocalizations(const Tokens& given, std::int64_t limit);

  // The site isomers of a peptide (its given form first) and the fragment ions that tell them
  // apart: fragments of one form within the assay's limits that not every form shares, each
  // naming the forms it fits.
  struct SiteIsomerIons
  {
    std::vector<std::string> forms;
    std::vector<Glimra::LightTransition> transitions;
  };

  SiteIsomerIons siteIsomerIons(const Glimra::LightCompound& c,
                                const GlimraLibraryPreparation::AssayGeneratorParameters& assay);
} // namespace Zelvor::SequenceIons
