// Identifying transitions of the precursor ion itself, seen in MS2 (its first isotopes): evidence
// that the precursor is there, shared by all of its peptidoforms and so evidence of none of them
// alone. Peptidoform inference takes their scores as the MS2 precursor evidence.
#pragma once

#include <zelvor/kernel/LightTargetedExperiment.h>

#include <string>
#include <vector>

namespace Zelvor
{
  namespace PrecursorIonTransitions
  {
    // Isotopes 0 .. ISOTOPES - 1 of the precursor.
    constexpr int ISOTOPES = 3;

    // Whether a transition is one of these (by its annotation "MS2_Precursor_i<isotope>").
    bool is(const Glimra::LightTransition& t);

    // The precursor-ion transitions of compound `c`, supporting every one of `peptidoforms`.
    std::vector<Glimra::LightTransition> of(const Glimra::LightCompound& c, const std::vector<std::string>& peptidoforms);

    // The product m/z of precursor-ion transition `t` moved from the precursor at `from_mz` to
    // the one at `to_mz` (of the same charge): the same isotope of the other precursor.
    double moved(const Glimra::LightTransition& t, double from_mz, double to_mz);
  } // namespace PrecursorIonTransitions
} // namespace Zelvor
