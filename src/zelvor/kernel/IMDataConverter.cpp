/*
 * Converts ion-mobility spectra between two forms and splits a run by FAIMS compensation voltage.
 * In the concatenated form a float data array holds one ion-mobility value per peak; in the
 * per-frame form each spectrum holds a single drift time. splitByIonMobility goes from the
 * concatenated form to the per-frame form, and concatenate rebuilds the concatenated form from
 * per-frame spectra. splitByFAIMSCV consumes the run it is given, moving each spectrum into the
 * group for its voltage.
 */
#include <zelvor/kernel/IMDataConverter.h>

#include <cmath>
#include <limits>

#include <zelvor/base/Exception.h>

#include <algorithm>
#include <map>

namespace Zelvor
{
  std::vector<MSSpectrum> IMDataConverter::splitByIonMobility(const MSSpectrum& frame)
  {
    if (!frame.containsIMData()) return {frame};
    const auto [im_index, unit] = frame.getIMData();
    const auto& im = frame.getFloatDataArrays()[im_index];
    // Keying by the exact float value keeps groups in increasing ion mobility and merges peaks
    // with equal values. For example, values 0.9, 1.1, 0.9 give two spectra: 0.9 with two peaks,
    // then 1.1 with one.
    std::map<float, MSSpectrum> by_value;
    // The loop stops at the shorter of the peak list and the ion-mobility array.
    for (std::size_t i = 0; i < frame.size() && i < im.size(); ++i)
    {
      auto [it, inserted] = by_value.try_emplace(im[i]);
      if (inserted)
      {
        MSSpectrum& s = it->second;
        // Assigning through the SpectrumSettings base copies only that part of the frame; RT, MS
        // level and name are then set one by one.
        static_cast<SpectrumSettings&>(s) = frame;
        s.setRT(frame.getRT());
        s.setMSLevel(frame.getMSLevel());
        s.setName(frame.getName());
        s.setDriftTime(im[i]);
        s.setDriftTimeUnit(unit);
      }
      it->second.push_back(frame[i]);
    }
    std::vector<MSSpectrum> result;
    result.reserve(by_value.size());
    for (auto& [value, s] : by_value)
    {
      // Peaks arrive in frame order, so each split spectrum is sorted by position before it is
      // moved out of the map.
      s.sortByPosition();
      result.push_back(std::move(s));
    }
    return result;
  }

  MSSpectrum IMDataConverter::concatenate(const std::vector<MSSpectrum>& spectra)
  {
    // An empty list has no first spectrum to take settings and unit from.
    if (spectra.empty())
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "no spectra to concatenate");
    }
    // The first spectrum's unit is the reference; any later spectrum with another unit throws part
    // way through, and nothing is returned.
    const DriftTimeUnit unit = spectra.front().getDriftTimeUnit();
    MSSpectrum out;
    static_cast<SpectrumSettings&>(out) = spectra.front();
    out.setRT(spectra.front().getRT());
    out.setMSLevel(spectra.front().getMSLevel());
    out.setName(spectra.front().getName());
    std::size_t n = 0;
    // Counting all peaks first lets the peaks and the ion-mobility values reserve once.
    for (const auto& s : spectra) n += s.size();
    out.reserve(n);
    std::vector<float> im;
    im.reserve(n);
    for (const auto& s : spectra)
    {
      if (s.getDriftTimeUnit() != unit)
      {
        throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                         "spectra with different drift-time units cannot be concatenated");
      }
      for (const auto& p : s)
      {
        out.push_back(p);
        // Every peak of s gets s's drift time, narrowed to float, so im stays parallel to out's
        // peaks. Spectra of 3 and 2 peaks at 0.8 and 1.0 give 0.8, 0.8, 0.8, 1.0, 1.0.
        im.push_back(static_cast<float>(s.getDriftTime()));
      }
    }
    out.setIMData(std::move(im), unit);
    out.sortByPosition();
    return out;
  }

  std::vector<std::pair<double, MSExperiment>> IMDataConverter::splitByFAIMSCV(MSExperiment&& run)
  {
    std::vector<std::pair<double, MSExperiment>> groups;
    // Linear search for the group of a voltage. NaN never equals itself, so it is matched
    // explicitly; otherwise every spectrum without a voltage would open a new group. A new group
    // copies the run's ExperimentalSettings. The returned reference must be used at once, because
    // a later emplace_back can move the groups.
    const auto groupOf = [&groups, &run](double cv) -> MSExperiment& {
      for (auto& [value, group] : groups)
      {
        if (value == cv || (std::isnan(value) && std::isnan(cv))) return group;
      }
      groups.emplace_back(cv, MSExperiment());
      static_cast<ExperimentalSettings&>(groups.back().second) = static_cast<const ExperimentalSettings&>(run);
      return groups.back().second;
    };
    for (auto& spectrum : run.getSpectra())
    {
      const bool faims = spectrum.getDriftTimeUnit() == DriftTimeUnit::FAIMS_COMPENSATION_VOLTAGE;
      // Any spectrum whose unit is not the FAIMS compensation voltage goes to the NaN group, even
      // one with a drift time in another unit.
      groupOf(faims ? spectrum.getDriftTime() : std::numeric_limits<double>::quiet_NaN()).addSpectrum(std::move(spectrum));
    }
    // The spectra were moved from, so the emptied entries are removed from the run.
    run.getSpectra().clear();
    // An empty run still yields one NaN group carrying the run settings, so the result always has
    // at least one group.
    if (groups.empty()) groupOf(std::numeric_limits<double>::quiet_NaN());
    return groups;
  }
} // namespace Zelvor
