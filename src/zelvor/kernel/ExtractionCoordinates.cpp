/*
 * Turns a targeted assay list into extraction coordinates. prepare makes one entry per transition,
 * or one per compound and isotope for MS1, with ranges around the library RT. prepareInRunTime
 * reuses prepare and then moves each range into run time through a transformation.
 */
#include <zelvor/kernel/ExtractionCoordinates.h>

#include <zelvor/chemistry/Constants.h>
#include <zelvor/kernel/TransformationDescription.h>

#include <algorithm>
#include <unordered_map>

namespace Zelvor
{
  namespace
  {
  }

  std::vector<ExtractionCoordinates> ExtractionCoordinates::prepare(const Glimra::LightTargetedExperiment& list,
                                                                    double rt_window, bool ms1, int isotopes)
  {
    std::vector<ExtractionCoordinates> out;
    // A non-positive window sets both ends to -1, which wholeRun() reads as the whole run.
    const auto range = [rt_window](ExtractionCoordinates& c, double rt) {
      if (rt_window > 0)
      {
        c.rt_start = rt - rt_window / 2;
        c.rt_end = rt + rt_window / 2;
      }
      else
      {
        c.rt_start = c.rt_end = -1.0;
      }
    };
    if (ms1)
    {
      // A negative isotope count acts as 0, giving one monoisotopic entry per compound.
      out.reserve(list.compounds.size() * static_cast<std::size_t>(std::max(isotopes, 0) + 1));
      for (const auto& cp : list.compounds)
      {
        const int charge = cp.charge > 0 ? cp.charge : 1;
        for (int i = 0; i <= std::max(isotopes, 0); ++i)
        {
          ExtractionCoordinates c;
          c.id = cp.id + "_Precursor_i" + std::to_string(i);
          c.precursor_id = cp.id;
          c.isotope = i;
          c.precursor_mz = cp.precursor_mz;
          // A non-positive charge is treated as 1. Precursor m/z 500 with charge 2 puts isotope 1
          // at 500 plus half the 13C-12C mass difference.
          c.mz = cp.precursor_mz + i * Constants::C13C12_MASSDIFF_U / charge;
          c.ion_mobility = cp.drift_time;
          c.decoy = cp.decoy;
          range(c, cp.rt);
          out.push_back(std::move(c));
        }
      }
      return out;
    }
    std::unordered_map<std::string, const Glimra::LightCompound*> compounds;
    // A repeated compound id keeps its first compound.
    for (const auto& cp : list.compounds) compounds.emplace(cp.id, &cp);
    out.reserve(list.transitions.size());
    for (const auto& t : list.transitions)
    {
      ExtractionCoordinates c;
      c.id = t.transition_name;
      c.precursor_id = t.peptide_ref;
      c.transition_id = t.transition_name;
      c.mz = t.product_mz;
      c.precursor_mz = t.precursor_mz;
      c.decoy = t.decoy;
      const auto it = compounds.find(t.peptide_ref);
      // The compound's value first: calibration corrects the compounds' ion mobilities.
      const double compound_im = it != compounds.end() ? it->second->drift_time : -1.0;
      // Without a compound or a non-negative drift time, the transition's own precursor ion
      // mobility is used.
      c.ion_mobility = compound_im >= 0 ? compound_im : t.precursor_im;
      // A transition whose compound is missing is centred at RT 0.
      range(c, it != compounds.end() ? it->second->rt : 0.0);
      out.push_back(std::move(c));
    }
    return out;
  }

  std::vector<ExtractionCoordinates>
  ExtractionCoordinates::prepareInRunTime(const Glimra::LightTargetedExperiment& list,
                                          const TransformationDescription& to_run, double rt_window,
                                          double extra_rt_window, bool ms1, int isotopes)
  {
    // Passing -1 makes prepare leave every range as the whole run.
    if (rt_window <= 0) return prepare(list, -1.0, ms1, isotopes);
    auto coordinates = prepare(list, 0.0, ms1, isotopes);
    // prepare() with a zero window leaves no range; take the library RT from the list again.
    std::unordered_map<std::string, double> rt;
    for (const auto& cp : list.compounds) rt.emplace(cp.id, cp.rt);
    // rt_window 60 with extra_rt_window 20 gives h 40, so a library RT mapped to 120 yields [80,
    // 160].
    const double h = (rt_window + extra_rt_window) * 0.5;
    for (auto& c : coordinates)
    {
      const auto it = rt.find(c.precursor_id);
      // A coordinate whose compound is missing is placed around the transformed RT 0.
      const double run_rt = to_run.apply(it != rt.end() ? it->second : 0.0);
      c.rt_start = run_rt - h;
      c.rt_end = run_rt + h;
    }
    return coordinates;
  }
} // namespace Zelvor
