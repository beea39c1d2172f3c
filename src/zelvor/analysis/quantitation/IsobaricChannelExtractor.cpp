/*
 * Reads reporter intensities from one spectrum by binary-searching a window of
 * ±reporter_mass_shift_ around each channel's m/z. It also builds consensus-map column headers and
 * logs per-channel statistics. The method pointer is held, not owned, and must outlive the
 * extractor; its channel list fixes the length and order of every per-channel vector here.
 * reporter_mass_shift_ starts at 0.002 and changes only when updateMembers_ runs.
 */
#include <zelvor/analysis/quantitation/IsobaricChannelExtractor.h>

#include <zelvor/analysis/quantitation/IsobaricQuantitationMethod.h>
#include <zelvor/analysis/quantitation/IsobaricReagentTerms.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/Median.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/MSExperiment.h>
#include <zelvor/kernel/MSSpectrum.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Zelvor
{
  IsobaricChannelExtractor::IsobaricChannelExtractor(const IsobaricQuantitationMethod* method)
    : DefaultParamHandler("IsobaricChannelExtractor"), method_(method)
  {
    defaults_.setValue("select_activation", "auto",
                       "Activation method of the spectra to quantify ('auto' or 'any': no selection by activation).");
    defaults_.setValue("reporter_mass_shift", 0.002, "Allowed shift (left and right) of a reporter peak from its channel m/z (Th).");
    defaults_.setMinFloat("reporter_mass_shift", 0.0001);
    defaults_.setMaxFloat("reporter_mass_shift", 0.5);
    defaults_.setValue("min_reporter_intensity", 0.0,
                       "Reporter intensities below this value are stored as 0 (absent).");
    defaults_.setMinFloat("min_reporter_intensity", 0.0);
    defaults_.setValue("purity_interpolation", "true",
                       "Interpolate the precursor purity between the MS1 spectra before and after the MS2 spectrum.");
    defaults_.setValidStrings("purity_interpolation", {"true", "false"});
    defaults_.setValue("precursor_isotope_deviation", 10.0,
                       "Maximum deviation (ppm) of a precursor isotope peak from its expected m/z in the purity computation.");
    defaults_.setMinFloat("precursor_isotope_deviation", 0.0);
    defaultsToParam_();
  }

  void IsobaricChannelExtractor::updateMembers_()
  {
    reporter_mass_shift_ = static_cast<double>(param_.getValue("reporter_mass_shift"));
  }

  std::vector<double> IsobaricChannelExtractor::extractSingleSpec(long index, const MSExperiment& spectra,
                                                                  std::vector<ChannelRecord>& records) const
  {
    // The sign is tested first because casting a negative long to size_t would wrap to a huge
    // value.
    if (index < 0 || static_cast<std::size_t>(index) >= spectra.size())
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                       "spectrum index " + std::to_string(index) + " is outside the run");
    }
    const MSSpectrum& spectrum = spectra[static_cast<std::size_t>(index)];
    const auto& channels = method_->getChannelInformation();
    std::vector<double> intensities(channels.size(), 0.0);
    // Each record starts as (NaN, 0), the no-peak state, and each intensity starts at 0; the loop
    // below overwrites both for every channel.
    records.assign(channels.size(), ChannelRecord(std::numeric_limits<double>::quiet_NaN(), 0));
    const bool profile = spectrum.getType() == SpectrumSettings::SpectrumType::PROFILE;
    for (std::size_t c = 0; c < channels.size(); ++c)
    {
      const double low = channels[c].center - reporter_mass_shift_;
      const double high = channels[c].center + reporter_mass_shift_;
      // Both searches assume peaks sorted by m/z: lower_bound gives the first peak at or above
      // low, and upper_bound from there gives the first above high. Example: center 126.127726
      // with shift 0.002 gives the window 126.125726 to 126.129726.
      const auto first =
        std::lower_bound(spectrum.begin(), spectrum.end(), low, [](const auto& p, double mz) { return p.getMZ() < mz; });
      const auto last = std::upper_bound(first, spectrum.end(), high, [](double mz, const auto& p) { return mz < p.getMZ(); });
      // Starting at -1 lets any finite peak above -1 win, including an intensity of 0. The strict
      // > keeps the earlier, lower-m/z peak on ties. best_delta is the signed deviation of the
      // winning peak from the center.
      double best = -1.0;
      auto best_position = spectrum.end();
      double best_delta = std::numeric_limits<double>::quiet_NaN();
      std::uint32_t count = 0;
      for (auto it = first; it != last; ++it)
      {
        if (it->getMZ() < low || it->getMZ() > high) continue;
        const double intensity = it->getIntensity();
        // Non-finite intensities are neither counted nor eligible, so count is the number of
        // finite points in the window.
        if (!std::isfinite(intensity)) continue;
        ++count;
        if (intensity > best)
        {
          best = intensity;
          best_position = it;
          best_delta = it->getMZ() - channels[c].center;
        }
      }
      // Only a positive apex is widened. With an empty window best stays -1 and best_position
      // stays end(), so this guard also keeps end() out of the subtraction below.
      if (profile && best > 0.0)
      {
        // Profile data: the area of the peak is the sum of its points, from the apex outwards
        // while the signal falls and stays above 0.
        const std::size_t apex = static_cast<std::size_t>(best_position - spectrum.begin());
        double sum = best;
        // Walks left from the apex and stops at the first point that is not positive (NaN
        // included) or that rises above its right neighbour; equal values continue. Example:
        // 2,7,5,9 with apex 9 adds 5, then stops at 7, giving 14.
        for (std::size_t k = apex; k > 0;)
        {
          --k;
          const double value = spectrum[k].getIntensity();
          if (!(value > 0.0) || value > spectrum[k + 1].getIntensity()) break;
          sum += value;
        }
        // Same rule to the right. Example: apex 9 followed by 6,1,3 adds 6 and 1, then stops at 3.
        for (std::size_t k = apex + 1; k < spectrum.size(); ++k)
        {
          const double value = spectrum[k].getIntensity();
          if (!(value > 0.0) || value > spectrum[k - 1].getIntensity()) break;
          sum += value;
        }
        best = sum;
      }
      // Non-positive results, including the -1 of an empty window, are stored as 0.
      intensities[c] = best > 0.0 ? best : 0.0;
      // In profile mode the record still holds the apex deviation, and count is the number of
      // points in the window rather than the number of peaks.
      records[c] = ChannelRecord(best_delta, count);
    }
    return intensities;
  }

  bool IsobaricChannelExtractor::scanWindowCoversChannels(const MSSpectrum& spectrum, const IsobaricQuantitationMethod& method,
                                                          double shift)
  {
    const auto& windows = spectrum.getScanWindows();
    // A spectrum with no scan windows counts as covering every channel.
    if (windows.empty()) return true;
    for (const auto& channel : method.getChannelInformation())
    {
      const bool covered = std::any_of(windows.begin(), windows.end(), [&](const ScanWindow& w) {
        // A single window must hold a channel's whole interval; different channels may lie in
        // different windows.
        return w.begin <= channel.center - shift && channel.center + shift <= w.end;
      });
      if (!covered) return false;
    }
    return true;
  }

  void IsobaricChannelExtractor::registerChannelsInOutputMap(ConsensusMap& map, const std::string& filename) const
  {
    auto& headers = map.getColumnHeaders();
    // Numbering continues after the last existing key, so columns added by earlier calls keep
    // theirs. Example: keys 0 to 5 make the new columns 6, 7, and so on.
    std::uint64_t next = headers.empty() ? 0 : headers.rbegin()->first + 1;
    for (const auto& channel : method_->getChannelInformation())
    {
      ConsensusMap::ColumnHeader header;
      header.filename = filename;
      header.label = method_->getMethodName() + "_" + channel.name;
      header.size = 0;
      // IsobaricNormalizer reads channel_id to map a column back to its channel.
      header.setMetaValue("channel_id", channel.id);
      header.setMetaValue("channel_name", channel.name);
      header.setMetaValue("channel_description", channel.description);
      header.setMetaValue("center", channel.center);
      const ReagentTerm reagent = IsobaricReagentTerms::of(method_->getMethodName(), channel.name);
      // An empty accession means no term is known for this method and channel, so no reagent
      // values are written.
      if (!reagent.accession.empty())
      {
        header.setMetaValue("reagent_accession", reagent.accession);
        header.setMetaValue("reagent_name", reagent.name);
        if (!reagent.value.empty()) header.setMetaValue("reagent_value", reagent.value);
      }
      headers[next++] = header;
    }
    map.setExperimentType("labeled_MS2");
  }

  void IsobaricChannelExtractor::printStatsWithMissing(const std::vector<ChannelQC>& stats) const
  {
    const auto& channels = method_->getChannelInformation();
    // Lines go to the calling thread's information log.
    auto& info = getThreadLocalLogInfo();
    // The loop stops at the shorter of stats and the channel list, so extra entries on either side
    // are ignored.
    for (std::size_t c = 0; c < stats.size() && c < channels.size(); ++c)
    {
      std::vector<double> deltas;
      std::size_t missing = 0;
      for (double d : stats[c].mz_deltas)
      {
        // A NaN delta marks a spectrum where the channel had no peak; it is counted as missing and
        // left out of the median.
        if (std::isfinite(d)) deltas.push_back(d);
        else ++missing;
      }
      const double median = Zelvor::median(deltas);
      info << "Channel " << channels[c].name << ": median m/z deviation " << median << " Th, " << missing
           << " spectra without reporter peak, " << stats[c].signal_not_unique
           << " spectra with more than one peak in the tolerance." << std::endl;
    }
  }
} // namespace Zelvor
