/*
 * Turns each group of identifications of one file into a consensus feature, with the groups
 * processed in parallel. quantifyGroups first copies spectrum RT and m/z onto identifications that
 * lack them, then runs quantifyGroup for every group index, each call writing only its own
 * feature, statistics slot and outcome slot. Afterwards bookkeep walks the outcomes serially: it
 * counts failures, logs warnings and moves the identifications of unquantified groups to
 * unassigned. The settings are held by reference, so they must outlive the quantifier.
 */
#include <zelvor/analysis/quantitation/IsobaricSpectrumQuantifier.h>

#include <zelvor/analysis/quantitation/IsobaricQuantitationMethod.h>
#include <zelvor/analysis/quantitation/NonNegativeLeastSquaresSolver.h>
#include <zelvor/analysis/quantitation/PrecursorPurity.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/ParallelFor.h>

#include <algorithm>
#include <atomic>
#include <limits>

namespace Zelvor
{
  const std::string ID_MERGE_INDEX = "id_merge_index";

  IsobaricSpectrumQuantifier::IsobaricSpectrumQuantifier(const IsobaricQuantSettings& settings) : settings_(settings) {}

  // Used both for groups that end up in a feature and for groups moved to unassigned, so every
  // identification that leaves a group carries the run identifier and the file index.
  void IsobaricSpectrumQuantifier::stamp(PeptideIdentification& id, std::uint64_t file_index) const
  {
    id.setIdentifier(settings_.run_identifier);
    id.setMetaValue(ID_MERGE_INDEX, static_cast<unsigned long long>(file_index));
  }

  // v and q must be valid spectrum indices, and the MS2 spectrum must have a precursor, because
  // front() is read unconditionally; quantifyGroup checks for a precursor before calling. The
  // feature takes its RT and m/z from the MS2 spectrum and its precursor. Each channel handle
  // takes the RT of the quantification spectrum and the channel's reporter m/z.
  void IsobaricSpectrumQuantifier::fillConsensusFeature(ConsensusFeature& feature, PeptideIdentificationList& group,
                                                        const MSExperiment& spectra, long v, long q, const std::vector<double>& corrected,
                                                        const IsobaricPurities& purities, std::uint64_t file_index) const
  {
    const IsobaricQuantitationMethod& method = *settings_.method;
    const MSSpectrum& ms2 = spectra[static_cast<std::size_t>(v)];
    const MSSpectrum& quant = spectra[static_cast<std::size_t>(q)];
    const Precursor& precursor = ms2.getPrecursors().front();
    feature.setRT(ms2.getRT());
    feature.setMZ(precursor.getMZ());

    const std::size_t channels = method.getNumberOfChannels();
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels; ++c)
    {
      const double value = corrected[c];
      // Values below min_reporter_intensity become 0, both in the handle and in the summed feature
      // intensity.
      const float intensity = value < settings_.min_reporter_intensity ? 0.0f : static_cast<float>(value);
      // Map index file_index * channels + c gives every (file, channel) pair its own column: with
      // 10 channels, channel 3 of file 2 is column 23.
      feature.insert(FeatureHandle(file_index * channels + c, c, quant.getRT(), method.getChannelInformation()[c].center, intensity));
      sum += intensity;
    }
    // Only positive purities are written, so a purity of 0 leaves the meta value absent.
    if (purities.precursor > 0.0) feature.setMetaValue("precursor_purity", purities.precursor);
    if (purities.quant > 0.0) feature.setMetaValue("quant_precursor_purity", purities.quant);
    feature.setMetaValue("scan_id", quant.getNativeID());
    feature.setMetaValue("precursor_intensity", static_cast<float>(precursor.getIntensity()));
    feature.setCharge(precursor.getCharge());
    feature.setIntensity(sum);

    for (auto& id : group) stamp(id, file_index);
    // The group is moved into the feature, and its slot is reset to a defined empty list.
    feature.getPeptideIdentifications() = std::move(group);
    group = PeptideIdentificationList();
  }

  // Counts only when every identification with hits has the same top sequence; mixed sequences, or
  // no hits at all, return false and leave matched and precursors untouched. The fragment charge
  // limit is the precursor charge minus 1, but at least 1: charge 3 allows up to 2, while charge 1
  // or a missing precursor allows 1.
  bool IsobaricSpectrumQuantifier::countSpsMatches(const PeptideIdentificationList& group, const MSSpectrum& ms2, const MSSpectrum& quant,
                                                   int& matched, int& precursors) const
  {
    const AASequence* sequence = nullptr;
    for (const auto& id : group)
    {
      if (id.getHits().empty()) continue;
      const AASequence& s = id.getHits().front().getSequence();
      if (!sequence) sequence = &s;
      else if (!(s == *sequence)) return false;
    }
    if (!sequence) return false;
    const int z = ms2.getPrecursors().empty() ? 1 : ms2.getPrecursors().front().getCharge();
    matched = PrecursorPurity::countSPSPrecursorsMatchingPeptideFragments(quant.getPrecursors(), *sequence, settings_.sps_tolerance,
                                                                          settings_.sps_tolerance_ppm, std::max(z - 1, 1));
    precursors = static_cast<int>(quant.getPrecursors().size());
    return true;
  }

  // Runs concurrently for different i. It reads the spectra and writes only slot i of file_map,
  // groups and each channel's mz_deltas, which must already be sized to the group count, plus a
  // shared per-channel counter through an atomic reference. A missing spectrum, a missing MS3
  // product, an uncovered scan window and a missing precursor each return before anything is
  // written.
  IsobaricSpectrumQuantifier::Outcome IsobaricSpectrumQuantifier::quantifyGroup(IsobaricFileState& file, std::size_t i) const
  {
    const auto found = file.ms2_index.find(file.group_references[i]);
    if (found == file.ms2_index.end()) return Outcome::MISSING_SPECTRUM;
    const long v = static_cast<long>(found->second);
    // at() throws for an index past the run's spectra, and the exception ends quantifyGroups.
    const MSSpectrum& ms2 = file.spectra.getSpectra().at(static_cast<std::size_t>(v));
    // w is the precursor spectrum of v, used only for the purity calculation.
    const long w = file.spectra.getPrecursorSpectrum(v);
    // With MS3, q is the first product spectrum of v, or -1 when there is none; without MS3 the
    // MS2 spectrum is also the quantification spectrum.
    const long q = file.has_ms3 ? file.spectra.getFirstProductSpectrum(v) : v;
    if (file.has_ms3 && q == -1) return Outcome::SKIPPED;
    const MSSpectrum& quant = file.spectra.getSpectra().at(static_cast<std::size_t>(q));
    const IsobaricQuantitationMethod& method = *settings_.method;
    if (!IsobaricChannelExtractor::scanWindowCoversChannels(quant, method, settings_.reporter_mass_shift)) return Outcome::SKIPPED;
    // Without a precursor there is no m/z, charge or purity for the feature.
    if (ms2.getPrecursors().empty()) return Outcome::NO_PRECURSOR;

    const IsobaricPurities purities = IsobaricPurityCalculator::compute(
      q, v, w, file.spectra,
      {file.has_ms3, settings_.precursor_isotope_deviation, settings_.calculate_id_purity, settings_.purity_interpolation});
    // Checked after the purity is computed, so a product spectrum that is not MS3 throws instead
    // of being skipped.
    if (file.has_ms3 && quant.getMSLevel() != 3)
    {
      throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "MS3 spectrum expected but not found.",
                                    std::to_string(quant.getMSLevel()));
    }
    const std::size_t channel_count = method.getNumberOfChannels();
    // Each record starts as (NaN, 0), so a channel the extractor leaves unset keeps NaN as its m/z
    // delta.
    std::vector<ChannelRecord> records(channel_count, ChannelRecord(std::numeric_limits<double>::quiet_NaN(), 0));
    const std::vector<double> extracted = settings_.extractor->extractSingleSpec(q, file.spectra, records);

    PeptideIdentificationList& group = file.groups[i];
    int matched = -1, precursors = -1;
    // The && chain short-circuits: countSpsMatches runs only with MS3 and the option on, and when
    // it does not run or returns false, matched and precursors stay -1 and no SPS meta values are
    // written.
    const bool sps_counted = settings_.count_sps_matches && file.has_ms3 && countSpsMatches(group, ms2, quant, matched, precursors);

    // Without isotope correction, the extracted intensities are used as they are.
    std::vector<double> corrected = extracted;
    if (settings_.isotope_correction)
    {
      Matrix<double> matrix = settings_.correction_matrix; // the solver works on its own copy
      NonNegativeLeastSquaresSolver::solve(matrix, extracted, corrected);
    }
    ConsensusFeature& feature = file.file_map[i];
    fillConsensusFeature(feature, group, file.spectra, v, q, corrected, purities, file.file_index);
    if (sps_counted)
    {
      feature.setMetaValue("sps_matched_ions", matched);
      feature.setMetaValue("sps_precursor_count", precursors);
    }
    for (std::size_t c = 0; c < channel_count; ++c)
    {
      // Each group writes its own slot i of the m/z deltas, so the threads never share these
      // slots.
      file.channel_stats[c].mz_deltas[i] = records[c].first;
      // atomic_ref is needed because every thread may increment the same per-channel counter when
      // more than one signal fell into a channel.
      if (records[c].second > 1) std::atomic_ref<std::uint32_t>(file.channel_stats[c].signal_not_unique).fetch_add(1);
    }
    return Outcome::QUANTIFIED;
  }

  // Existing RT and m/z are kept; only missing values are taken from the MS2 spectrum and its
  // first precursor. Runs before the parallel loop.
  void IsobaricSpectrumQuantifier::fillSpectrumPositions(IsobaricFileState& file)
  {
    for (std::size_t i = 0; i < file.groups.size(); ++i)
    {
      const auto found = file.ms2_index.find(file.group_references[i]);
      // A reference past the run's spectra is reported by the group loop, not here.
      if (found == file.ms2_index.end() || found->second >= file.spectra.size()) continue;
      const MSSpectrum& ms2 = file.spectra[found->second];
      for (auto& id : file.groups[i])
      {
        if (!id.hasRT()) id.setRT(ms2.getRT());
        if (!id.hasMZ() && !ms2.getPrecursors().empty()) id.setMZ(ms2.getPrecursors().front().getMZ());
      }
    }
  }

  void IsobaricSpectrumQuantifier::quantifyGroups(IsobaricFileState& file) const
  {
    fillSpectrumPositions(file);
    // Every slot is preset, and each worker writes only the index it was given.
    std::vector<Outcome> outcomes(file.groups.size(), Outcome::QUANTIFIED);
    ParallelForOptions options;
    // A static schedule splits the group range into fixed blocks.
    options.schedule = ParallelSchedule::Static;
    parallelFor(file.groups.size(), [&](std::size_t i) { outcomes[i] = quantifyGroup(file, i); }, options);
    // Runs after all workers finish, so counters and messages are produced on one thread.
    bookkeep(file, outcomes);
  }

  void IsobaricSpectrumQuantifier::bookkeep(IsobaricFileState& file, const std::vector<Outcome>& outcomes) const
  {
    // In group order, so that messages and results do not depend on the number of threads.
    for (std::size_t i = 0; i < file.groups.size(); ++i)
    {
      const std::string& reference = file.group_references[i];
      switch (outcomes[i])
      {
        // Quantified groups were already moved into their feature and need no bookkeeping.
        case Outcome::QUANTIFIED: continue;
        case Outcome::MISSING_SPECTRUM:
          // The first failing group, in group order, becomes the example reference.
          if (file.missing_count == 0) file.missing_example = reference;
          ++file.missing_count;
          break;
        case Outcome::NO_PRECURSOR:
          if (file.no_precursor_count == 0) file.no_precursor_example = reference;
          ++file.no_precursor_count;
          break;
        case Outcome::SKIPPED:
        {
          ++file.skipped_count;
          // SKIPPED is only returned after the reference was found in ms2_index, so at() succeeds
          // here.
          const long v = static_cast<long>(file.ms2_index.at(reference));
          // q is recomputed to tell the two skip reasons apart: -1 means no MS3 product, otherwise
          // the scan window missed reporter ions.
          const long q = file.has_ms3 ? file.spectra.getFirstProductSpectrum(v) : v;
          if (q == -1)
          {
            getThreadLocalLogWarn() << "MS2 spectrum " << reference << " at index " << v
                                    << " does not have a corresponding MS3 spectrum. Skipping quantification and adding to unassigned.\n";
          }
          else
          {
            getThreadLocalLogWarn() << "The scan window of spectrum " << file.spectra[static_cast<std::size_t>(q)].getNativeID()
                                    << " does not cover all reporter ions. Skipping quantification and adding to unassigned.\n";
          }
          break;
        }
      }
      // Identifications of every unquantified group are stamped like those in features and moved
      // to unassigned, and the moved-from group is cleared.
      for (auto& id : file.groups[i])
      {
        stamp(id, file.file_index);
        file.unassigned.push_back(std::move(id));
      }
      file.groups[i].clear();
    }
  }
} // namespace Zelvor
