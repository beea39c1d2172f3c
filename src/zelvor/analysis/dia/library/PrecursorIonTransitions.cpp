/*
 * Builds and recognizes the MS2 transitions of a precursor's own isotopes. of() makes one
 * identifying transition per isotope at that isotope's m/z, is() finds them again by flag and
 * annotation prefix, and moved() shifts one onto another precursor of the same charge.
 */
#include <zelvor/analysis/dia/library/PrecursorIonTransitions.h>

#include <zelvor/chemistry/Constants.h>

#include <algorithm>

namespace Zelvor
{
  namespace PrecursorIonTransitions
  {
    namespace
    {
      const std::string ANNOTATION = "MS2_Precursor_i";
    } // namespace

    bool is(const Glimra::LightTransition& t)
    {
      // rfind at position 0 tests whether the annotation starts with the prefix; the identifying
      // flag must be set as well.
      return t.identifying_transition && t.annotation.rfind(ANNOTATION, 0) == 0;
    }

    std::vector<Glimra::LightTransition> of(const Glimra::LightCompound& c, const std::vector<std::string>& peptidoforms)
    {
      std::vector<Glimra::LightTransition> ions;
      // A charge below 1 is taken as 1, so the isotope spacing below never divides by zero.
      const int charge = std::max(1, c.charge);
      for (int isotope = 0; isotope < ISOTOPES; ++isotope)
      {
        Glimra::LightTransition t;
        t.annotation = ANNOTATION + std::to_string(isotope);
        t.transition_name = c.id + "_UIS_" + t.annotation;
        t.peptide_ref = c.id;
        t.precursor_mz = c.precursor_mz;
        t.precursor_im = c.drift_time;
        // Isotopes lie the C13–C12 mass difference over the charge apart, e.g. about 0.5017 m/z
        // apart at charge 2.
        t.product_mz = c.precursor_mz + isotope * Constants::C13C12_MASSDIFF_U / charge;
        t.fragment_charge = charge;
        t.library_intensity = 0.0;
        t.detecting_transition = false;
        t.quantifying_transition = false;
        t.identifying_transition = true;
        t.peptidoforms = peptidoforms;
        ions.push_back(std::move(t));
      }
      return ions;
    }

    double moved(const Glimra::LightTransition& t, double from_mz, double to_mz)
    {
      // The offset from the old precursor, i.e. the isotope step, is carried over unchanged.
      return to_mz + (t.product_mz - from_mz);
    }
  } // namespace PrecursorIonTransitions
} // namespace Zelvor
