/*
 * Assigns FAIMS compensation voltages to identifications and keeps data of different voltages
 * apart, both when identifications are mapped to features and when runs are linked. The voltage
 * travels as the FAIMS_CV meta value and is read as a CVKey, an optional whose empty value means
 * no voltage. annotateCompensationVoltages must run first so identifications carry the value.
 * annotate then maps identifications per voltage, and groupByCV splits maps per voltage through
 * splitByCV_, groups each part and merges the results with appendMap.
 */
#include <zelvor/analysis/quantitation/labeled/MS1LabeledFAIMS.h>
#include <zelvor/analysis/quantitation/labeled/MS1LabelKeys.h>

#include <zelvor/base/Exception.h>
#include <zelvor/kernel/IMTypes.h>
#include <zelvor/kernel/SpectrumLookup.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace Zelvor
{
  namespace
  {
    // Voltages within 0.01 of each other count as equal, e.g. -45.004 matches an MS1 voltage of
    // -45.0.
    constexpr double CV_TOLERANCE = 0.01;
  }

  // An absent key gives no voltage; unlike getCV_, a non-finite value is returned as it is.
  CVKey cvOf(const MetaInfoInterface& holder)
  {
    if (!holder.metaValueExists(MS1LabelKeys::FAIMS_CV)) return std::nullopt;
    return static_cast<double>(holder.getMetaValue(MS1LabelKeys::FAIMS_CV));
  }

  CVKey MS1LabeledFAIMS::getCV_(const MetaInfoInterface& holder)
  {
    const CVKey cv = cvOf(holder);
    if (cv && !std::isfinite(*cv))
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "FAIMS compensation voltages must be finite.");
    }
    return cv;
  }

  // Walks the spectra from RTBegin of the given retention time while the time stays exactly equal.
  // It returns the first spectrum whose voltage compares equal, including two empty voltages, and
  // gives nullptr when none matches.
  const MSSpectrum* spectrumAtSameRTAndCV(const MSExperiment& experiment, const MSSpectrum& spectrum, const CVKey& cv)
  {
    for (auto it = experiment.RTBegin(spectrum.getRT()); it != experiment.getSpectra().end() && it->getRT() == spectrum.getRT(); ++it)
    {
      if (cvOf(*it) == cv) return &*it;
    }
    return nullptr;
  }

  // Gives each identification the voltage of an MS1 spectrum. Non-FAIMS MS2 and higher spectra
  // inherit the last FAIMS voltage seen, while a non-FAIMS MS1 spectrum clears it: an MS1 at -45
  // followed by a plain MS2 gives -45 for the MS2. A drift time of -1 or a non-finite one counts
  // as missing and throws. Data without any FAIMS MS1 spectrum returns without touching the
  // identifications.
  void MS1LabeledFAIMS::annotateCompensationVoltages(const MSExperiment& all_spectra, PeptideIdentificationList& identifications)
  {
    const auto& spectra = all_spectra.getSpectra();
    std::vector<CVKey> spectrum_cv(spectra.size());
    std::set<double> ms1_cvs;
    CVKey current;
    for (std::size_t i = 0; i < spectra.size(); ++i)
    {
      const MSSpectrum& spectrum = spectra[i];
      if (spectrum.getDriftTimeUnit() == DriftTimeUnit::FAIMS_COMPENSATION_VOLTAGE)
      {
        const double cv = spectrum.getDriftTime();
        if (!std::isfinite(cv) || cv == -1.0)
        {
          throw Exception::MissingInformation(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "A FAIMS spectrum has no valid compensation voltage.");
        }
        current = cv;
        if (spectrum.getMSLevel() == 1) ms1_cvs.insert(cv);
      }
      else if (spectrum.getMSLevel() < 2)
      {
        current.reset();
      }
      spectrum_cv[i] = current;
    }
    if (ms1_cvs.empty()) return;

    const bool reference_missing = std::any_of(identifications.begin(), identifications.end(),
                                               [](const PeptideIdentification& id) { return id.getSpectrumReference().empty(); });
    std::map<double, std::map<double, std::string>> ms2_by_cv;
    // The RT-to-native-ID tables are built only when some identification lacks a reference: one
    // table per voltage, holding MS2 spectra with a known voltage.
    if (reference_missing)
    {
      for (std::size_t i = 0; i < spectra.size(); ++i)
      {
        if (spectra[i].getMSLevel() != 2 || !spectrum_cv[i]) continue;
        auto& table = ms2_by_cv[*spectrum_cv[i]];
        const auto [it, inserted] = table.emplace(spectra[i].getRT(), spectra[i].getNativeID());
        // Two spectra at one retention time cannot be told apart.
        if (!inserted) it->second.clear();
      }
    }
    SpectrumLookup lookup;
    lookup.readSpectra(spectra, SpectrumLookup::default_scan_regexp);
    // References of the form "scan=N" or "index=N" are also accepted when the native ID look-up
    // fails.
    lookup.addReferenceFormat("^scan=(?<SCAN>\\d+)$");
    lookup.addReferenceFormat("^index=(?<INDEX0>\\d+)$");

    for (auto& identification : identifications)
    {
      // Starts from the identification's own FAIMS_CV. A failed look-up of the reference is not an
      // error and just leaves index empty.
      CVKey cv = getCV_(identification);
      const std::string reference = identification.getSpectrumReference();
      if (!reference.empty())
      {
        std::optional<std::size_t> index;
        try
        {
          index = lookup.findByNativeID(reference);
        }
        catch (const Exception::ElementNotFound&)
        {
          try
          {
            index = lookup.findByReference(reference);
          }
          catch (const Exception::ElementNotFound&)
          {
          }
          catch (const Exception::ParseError&)
          {
          }
        }
        // The spectrum's voltage replaces the identification's, but only after the two agree
        // within the tolerance.
        if (index && spectrum_cv[*index])
        {
          if (cv && std::fabs(*cv - *spectrum_cv[*index]) > CV_TOLERANCE)
          {
            throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                              "Identification and spectrum disagree on the FAIMS compensation voltage: '" + reference + "'.");
          }
          cv = spectrum_cv[*index];
        }
      }
      if (!cv)
      {
        // Without any voltage, only a single-voltage run can be resolved, by taking its one MS1
        // voltage.
        if (ms1_cvs.size() != 1)
        {
          throw Exception::MissingInformation(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                              "Cannot determine the FAIMS compensation voltage for identification '" + reference +
                                                "'. Multi-CV data require valid spectrum references or FAIMS_CV annotations; RT alone is ambiguous.");
        }
        cv = *ms1_cvs.begin();
      }
      // The voltage is snapped to the single MS1 voltage within tolerance and stored as that MS1
      // value, so later grouping by CV uses exact keys. Example: with MS1 voltages {-45, -60},
      // -45.004 gives -45, while -50 matches none and throws.
      std::vector<double> near;
      for (double ms1_cv : ms1_cvs)
      {
        if (std::fabs(ms1_cv - *cv) <= CV_TOLERANCE) near.push_back(ms1_cv);
      }
      if (near.size() > 1)
      {
        throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "Ambiguous FAIMS compensation voltage annotation.");
      }
      if (near.empty())
      {
        throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                          "Identification '" + reference + "' has a FAIMS compensation voltage absent from the MS1 spectra.");
      }
      identification.setMetaValue(MS1LabelKeys::FAIMS_CV, near.front());

      // Reference repair picks the MS2 spectrum of the same voltage nearest in RT. On a tie the
      // later one wins, because the earlier replaces it only when strictly closer: table {100.0,
      // 101.0} and RT 100.5 give 101.0. The pick fails beyond lookup.rt_tolerance or on an RT
      // cleared as a duplicate.
      if (reference.empty())
      {
        const auto fail = []() {
          return Exception::MissingInformation(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                               "Cannot repair a missing spectrum reference at the identification's FAIMS CV and RT. Provide valid MS2 "
                                               "spectrum references.");
        };
        const auto table = ms2_by_cv.find(near.front());
        const double rt = identification.getRT();
        if (table == ms2_by_cv.end() || table->second.empty() || !std::isfinite(rt)) throw fail();
        auto best = table->second.lower_bound(rt);
        if (best == table->second.end() || (best != table->second.begin() && rt - std::prev(best)->first < best->first - rt))
        {
          best = std::prev(best);
        }
        if (std::fabs(best->first - rt) > lookup.rt_tolerance || best->second.empty()) throw fail();
        identification.setSpectrumReference(best->second);
      }
    }
  }

  // Attaches identifications to multiplets per voltage. owner maps each channel's unique id to its
  // multiplet and map index, and identifications are copied with their position p under ID_INDEX
  // so map_ids results can be traced back. Each voltage group of channel features is mapped only
  // with identifications of the same voltage. An identification joins a given multiplet at most
  // once, with its channel's map index; identifications no channel took become unassigned. Only
  // the first group's data processing is copied.
  void MS1LabeledFAIMS::annotate(const MappingFunction& map_ids, ConsensusMap& multiplets, const FeatureMap& channel_features,
                                 const PeptideIdentificationList& identifications, const std::vector<ProteinIdentification>& protein_ids)
  {
    const std::string ID_INDEX = "MS1Label:id_index";
    std::map<std::uint64_t, std::pair<std::size_t, std::uint64_t>> owner;
    for (std::size_t i = 0; i < multiplets.size(); ++i)
    {
      for (const auto& handle : multiplets[i].getFeatures()) owner[handle.getUniqueId()] = {i, handle.getMapIndex()};
    }

    std::map<CVKey, FeatureMap> feature_groups;
    for (const auto& feature : channel_features) feature_groups[getCV_(feature)].push_back(feature);
    // With no channel features, one empty group is still mapped.
    if (feature_groups.empty()) feature_groups[std::nullopt];

    std::map<CVKey, PeptideIdentificationList> id_groups;
    for (std::size_t p = 0; p < identifications.size(); ++p)
    {
      PeptideIdentification copy = identifications[p];
      copy.setMetaValue(ID_INDEX, static_cast<std::uint64_t>(p));
      id_groups[getCV_(copy)].push_back(std::move(copy));
    }

    std::vector<std::set<std::uint64_t>> attached(multiplets.size());
    std::vector<bool> used(identifications.size(), false);
    bool first_group = true;
    for (auto& [key, group] : feature_groups)
    {
      group.updateRanges();
      const auto ids = id_groups.find(key);
      map_ids(group, ids == id_groups.end() ? PeptideIdentificationList() : ids->second, protein_ids);
      if (first_group)
      {
        multiplets.getDataProcessing().insert(multiplets.getDataProcessing().end(), group.getDataProcessing().begin(), group.getDataProcessing().end());
        first_group = false;
      }
      for (const auto& feature : group)
      {
        if (feature.getPeptideIdentifications().empty()) continue;
        const auto it = owner.find(feature.getUniqueId());
        if (it == owner.end())
        {
          throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "A channel feature does not belong to any multiplet.",
                                        std::to_string(feature.getUniqueId()));
        }
        const auto [multiplet, map_index] = it->second;
        for (const auto& id : feature.getPeptideIdentifications())
        {
          const auto p = static_cast<std::uint64_t>(id.getMetaValue(ID_INDEX));
          // attached is kept per multiplet, so the same identification may join several multiplets
          // but never one twice.
          if (!attached[multiplet].insert(p).second) continue;
          PeptideIdentification copy = id;
          copy.removeMetaValue(ID_INDEX);
          copy.setMetaValue("map_index", map_index);
          multiplets[multiplet].getPeptideIdentifications().push_back(std::move(copy));
          used[p] = true;
        }
      }
    }
    auto& runs = multiplets.getProteinIdentifications();
    runs.insert(runs.end(), protein_ids.begin(), protein_ids.end());
    for (std::size_t p = 0; p < identifications.size(); ++p)
    {
      if (!used[p]) multiplets.getUnassignedPeptideIdentifications().push_back(identifications[p]);
    }
    multiplets.updateRanges();
  }

  // Splits maps by voltage into parallel lists: each voltage gets a copy of every input map,
  // emptied and with zero column sizes, so position m keeps matching input map m. Features and
  // unassigned identifications go to their voltage's copy, and column sizes are recounted from the
  // handles; a handle whose column is absent throws. Having no voltages at all gives one empty
  // key, so grouping still runs.
  std::map<CVKey, std::vector<ConsensusMap>> MS1LabeledFAIMS::splitByCV_(const std::vector<ConsensusMap>& maps)
  {
    std::set<CVKey> keys;
    for (const auto& map : maps)
    {
      for (const auto& feature : map) keys.insert(getCV_(feature));
      for (const auto& id : map.getUnassignedPeptideIdentifications()) keys.insert(getCV_(id));
    }
    if (keys.empty()) keys.insert(std::nullopt);
    std::vector<ConsensusMap> empty_maps = maps;
    for (auto& map : empty_maps)
    {
      map.clear(false);
      map.getUnassignedPeptideIdentifications().clear();
      for (auto& [index, header] : map.getColumnHeaders()) header.size = 0;
    }
    std::map<CVKey, std::vector<ConsensusMap>> result;
    for (const auto& key : keys) result[key] = empty_maps;
    for (std::size_t m = 0; m < maps.size(); ++m)
    {
      for (const auto& feature : maps[m])
      {
        ConsensusMap& target = result[getCV_(feature)][m];
        for (const auto& handle : feature.getFeatures())
        {
          const auto header = target.getColumnHeaders().find(handle.getMapIndex());
          if (header == target.getColumnHeaders().end())
          {
            throw Exception::ElementNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                             "column header " + std::to_string(handle.getMapIndex()) + " of a consensus feature");
          }
          ++header->second.size;
        }
        target.push_back(feature);
      }
      for (const auto& id : maps[m].getUnassignedPeptideIdentifications())
      {
        result[getCV_(id)][m].getUnassignedPeptideIdentifications().push_back(id);
      }
    }
    return result;
  }

  // Groups each voltage separately so features of different voltages never link. It stamps the
  // voltage on the resulting features and appends the parts to out in key order, with the empty
  // key first.
  void MS1LabeledFAIMS::groupByCV(const GroupingFunction& group, const std::vector<ConsensusMap>& maps, ConsensusMap& out)
  {
    out.clear(true);
    for (auto& [key, list] : splitByCV_(maps))
    {
      for (auto& map : list) map.updateRanges();
      ConsensusMap result;
      group(list, result);
      if (key)
      {
        for (auto& feature : result) feature.setMetaValue(MS1LabelKeys::FAIMS_CV, *key);
      }
      appendMap(out, result);
    }
    out.updateRanges();
  }

  // Into a target without column headers, the source is copied whole. Otherwise every source
  // column must exist in the target, sizes are added, and only features and unassigned
  // identifications are appended.
  void MS1LabeledFAIMS::appendMap(ConsensusMap& target, const ConsensusMap& source)
  {
    if (target.getColumnHeaders().empty())
    {
      target = source;
      return;
    }
    for (const auto& [index, header] : source.getColumnHeaders())
    {
      const auto it = target.getColumnHeaders().find(index);
      if (it == target.getColumnHeaders().end())
      {
        throw Exception::ElementNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "column header " + std::to_string(index) + " of the target map");
      }
      it->second.size += header.size;
    }
    target.insert(target.end(), source.begin(), source.end());
    auto& unassigned = target.getUnassignedPeptideIdentifications();
    unassigned.insert(unassigned.end(), source.getUnassignedPeptideIdentifications().begin(), source.getUnassignedPeptideIdentifications().end());
  }
} // namespace Zelvor
