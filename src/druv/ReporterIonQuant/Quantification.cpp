// ReporterIonQuant: the parallel quantification of the spectrum groups of one file and the file's closing steps.
#include "DRUVReporterIonQuant.h"

#include <zelvor/analysis/quantitation/IsobaricNormalizer.h>
#include <zelvor/analysis/quantitation/NonNegativeLeastSquaresSolver.h>
#include <zelvor/analysis/quantitation/PrecursorPurity.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/LogStream.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <numeric>

namespace Zelvor
{
  namespace
  {
    constexpr double FAIMS_CV_TOLERANCE = 0.01;

    bool isFaims(const MSSpectrum& spectrum) { return spectrum.getDriftTimeUnit() == DriftTimeUnit::FAIMS_COMPENSATION_VOLTAGE; }

    double meanOf(const std::vector<double>& values)
    {
      if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
      return std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
    }

    // Why a group was not quantified.
    enum class Outcome : unsigned char
    {
      QUANTIFIED,
      MISSING_SPECTRUM,
      SKIPPED
    };
  } // namespace

  std::pair<double, double> DRUVReporterIonQuant::computePurities_(long q, long v, long w, const MSExperiment& spectra, bool has_ms3,
                                                                   double precursor_isotope_deviation, bool calculate_id_purity,
                                                                   bool purity_interpolation)
  {
    double quant_purity = -1.0;
    if (has_ms3)
    {
      quant_purity = meanOf(PrecursorPurity::computeSingleScanPrecursorPurities(q, v, spectra, precursor_isotope_deviation));
      if (!calculate_id_purity) return {quant_purity, -1.0};
    }

    const MSSpectrum& ms2 = spectra[static_cast<std::size_t>(v)];
    long m = w;
    bool faims = false;
    if (isFaims(ms2) && w >= 0 && isFaims(spectra[static_cast<std::size_t>(w)]))
    {
      faims = true;
      if (std::fabs(ms2.getDriftTime() - spectra[static_cast<std::size_t>(w)].getDriftTime()) >= FAIMS_CV_TOLERANCE)
      {
        m = -1;
        for (long k = v - 1; k >= 0; --k)
        {
          const MSSpectrum& candidate = spectra[static_cast<std::size_t>(k)];
          if (candidate.getMSLevel() == 1 && isFaims(candidate) &&
              std::fabs(candidate.getDriftTime() - ms2.getDriftTime()) < FAIMS_CV_TOLERANCE)
          {
            m = k;
            break;
          }
        }
      }
    }

    double precursor_purity = -1.0;
    if (m >= 0)
    {
      std::vector<double> purities;
      if (purity_interpolation)
      {
        long n = m;
        for (long k = q + 1; k < static_cast<long>(spectra.size()); ++k)
        {
          const MSSpectrum& candidate = spectra[static_cast<std::size_t>(k)];
          if (candidate.getMSLevel() != 1) continue;
          if (faims && !(isFaims(candidate) && std::fabs(candidate.getDriftTime() - ms2.getDriftTime()) < FAIMS_CV_TOLERANCE)) continue;
          n = k;
          break;
        }
        purities = PrecursorPurity::computeInterpolatedPrecursorPurity(v, m, n, spectra, precursor_isotope_deviation);
      }
      else
      {
        purities = PrecursorPurity::computeSingleScanPrecursorPurities(v, m, spectra, precursor_isotope_deviation);
      }
      // An MS2 spectrum without precursor has no purity.
      if (!purities.empty()) precursor_purity = purities.front();
    }
    if (!has_ms3) quant_purity = precursor_purity;
    return {quant_purity, precursor_purity};
  }

  void DRUVReporterIonQuant::fillConsensusFeature_(ConsensusFeature& feature, PeptideIdentificationList& group, const MSExperiment& spectra,
                                                   long v, long q, const std::vector<double>& corrected,
                                                   const IsobaricQuantitationMethod& method, const std::pair<double, double>& purities,
                                                   double min_reporter_intensity, std::uint64_t file_index) const
  {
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
      const float intensity = value < min_reporter_intensity ? 0.0f : static_cast<float>(value);
      feature.insert(FeatureHandle(file_index * channels + c, c, quant.getRT(), method.getChannelInformation()[c].center, intensity));
      sum += intensity;
    }
    if (purities.second > 0.0) feature.setMetaValue("precursor_purity", purities.second);
    if (purities.first > 0.0) feature.setMetaValue("quant_precursor_purity", purities.first);
    feature.setMetaValue("scan_id", quant.getNativeID());
    feature.setMetaValue("precursor_intensity", static_cast<float>(precursor.getIntensity()));
    feature.setCharge(precursor.getCharge());
    feature.setIntensity(sum);

    for (auto& id : group) stampIdentification_(id, file_index);
    feature.getPeptideIdentifications() = std::move(group);
    group = PeptideIdentificationList();
  }

  void DRUVReporterIonQuant::quantifySpectrumGroups_(FileState& file, const RunSettings& settings) const
  {
    const long n = static_cast<long>(file.groups.size());
    const IsobaricQuantitationMethod& method = *settings.method;
    const std::size_t channel_count = method.getNumberOfChannels();
    std::vector<Outcome> outcome(file.groups.size(), Outcome::QUANTIFIED);
    std::vector<char> no_precursor(file.groups.size(), 0);
    std::mutex lock;
    // The failure of the lowest group index is rethrown after the loop (deterministic for any thread count).
    std::exception_ptr failure;
    long failure_index = n;

#pragma omp parallel for schedule(static)
    for (long i = 0; i < n; ++i)
    {
      try
      {
        const std::string& r = file.group_references[static_cast<std::size_t>(i)];
        const auto found = file.ms2_index.find(r);
        if (found == file.ms2_index.end())
        {
          outcome[static_cast<std::size_t>(i)] = Outcome::MISSING_SPECTRUM;
          continue;
        }
        const long v = static_cast<long>(found->second);
        const MSSpectrum& ms2 = file.spectra.getSpectra().at(static_cast<std::size_t>(v));
        const long w = file.spectra.getPrecursorSpectrum(v);
        const long q = file.has_ms3 ? file.spectra.getFirstProductSpectrum(v) : v;

        if (file.has_ms3 && q == -1)
        {
          std::lock_guard<std::mutex> guard(lock);
          getThreadLocalLogWarn() << "MS2 spectrum " << r << " at index " << v
                                  << " does not have a corresponding MS3 spectrum. Skipping quantification and adding to unassigned.\n";
          outcome[static_cast<std::size_t>(i)] = Outcome::SKIPPED;
          continue;
        }
        const MSSpectrum& quant = file.spectra.getSpectra().at(static_cast<std::size_t>(q));
        if (!IsobaricChannelExtractor::scanWindowCoversChannels(quant, method, settings.reporter_mass_shift))
        {
          std::lock_guard<std::mutex> guard(lock);
          getThreadLocalLogWarn() << "The scan window of spectrum " << quant.getNativeID()
                                  << " does not cover all reporter ions. Skipping quantification and adding to unassigned.\n";
          outcome[static_cast<std::size_t>(i)] = Outcome::SKIPPED;
          continue;
        }
        if (ms2.getPrecursors().empty())
        {
          // Without a precursor there is no m/z, charge or purity for the feature.
          outcome[static_cast<std::size_t>(i)] = Outcome::SKIPPED;
          no_precursor[static_cast<std::size_t>(i)] = 1;
          continue;
        }

        const auto purities = computePurities_(q, v, w, file.spectra, file.has_ms3, settings.precursor_isotope_deviation,
                                               settings.calculate_id_purity, settings.purity_interpolation);
        if (file.has_ms3 && quant.getMSLevel() != 3)
        {
          throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "MS3 spectrum expected but not found.",
                                        std::to_string(quant.getMSLevel()));
        }
        std::vector<ChannelRecord> records(channel_count, ChannelRecord(std::numeric_limits<double>::quiet_NaN(), 0));
        const std::vector<double> extracted = settings.extractor->extractSingleSpec(q, file.spectra, records);

        PeptideIdentificationList& group = file.groups[static_cast<std::size_t>(i)];
        bool sps_counted = false;
        int matched = -1, precursors = -1;
        if (settings.count_sps_matches && file.has_ms3)
        {
          const AASequence* sequence = nullptr;
          bool agree = true;
          for (const auto& id : group)
          {
            if (id.getHits().empty()) continue;
            const AASequence& s = id.getHits().front().getSequence();
            if (!sequence) sequence = &s;
            else if (!(s == *sequence)) agree = false;
          }
          if (sequence && agree)
          {
            const int z = ms2.getPrecursors().empty() ? 1 : ms2.getPrecursors().front().getCharge();
            matched = PrecursorPurity::countSPSPrecursorsMatchingPeptideFragments(quant.getPrecursors(), *sequence, settings.sps_tolerance,
                                                                                  settings.sps_tolerance_ppm, std::max(z - 1, 1));
            precursors = static_cast<int>(quant.getPrecursors().size());
            sps_counted = true;
          }
        }

        std::vector<double> corrected = extracted;
        if (settings.isotope_correction)
        {
          Matrix<double> matrix = settings.correction_matrix;
          NonNegativeLeastSquaresSolver::solve(matrix, extracted, corrected);
        }
        ConsensusFeature& feature = file.file_map[static_cast<std::size_t>(i)];
        fillConsensusFeature_(feature, group, file.spectra, v, q, corrected, method, purities, settings.min_reporter_intensity,
                              file.file_index);
        if (sps_counted)
        {
          feature.setMetaValue("sps_matched_ions", matched);
          feature.setMetaValue("sps_precursor_count", precursors);
        }
        for (std::size_t c = 0; c < channel_count; ++c)
        {
          file.channel_stats[c].mz_deltas[static_cast<std::size_t>(i)] = records[c].first;
          if (records[c].second > 1)
          {
#pragma omp atomic
            file.channel_stats[c].signal_not_unique += 1;
          }
        }
      }
      catch (...)
      {
        std::lock_guard<std::mutex> guard(lock);
        if (i < failure_index)
        {
          failure_index = i;
          failure = std::current_exception();
        }
      }
    }
    if (failure) std::rethrow_exception(failure);

    // Bookkeeping in group order, so that the result does not depend on the number of threads.
    for (std::size_t i = 0; i < file.groups.size(); ++i)
    {
      if (outcome[i] == Outcome::MISSING_SPECTRUM)
      {
        if (file.missing_count == 0) file.missing_example = file.group_references[i];
        ++file.missing_count;
      }
      else if (outcome[i] == Outcome::SKIPPED)
      {
        if (no_precursor[i])
        {
          if (file.no_precursor_count == 0) file.no_precursor_example = file.group_references[i];
          ++file.no_precursor_count;
        }
        for (auto& id : file.groups[i])
        {
          stampIdentification_(id, file.file_index);
          file.unassigned.push_back(std::move(id));
        }
        file.groups[i].clear();
      }
    }
  }

  void DRUVReporterIonQuant::closeFile_(FileState& file, const RunSettings& settings, ConsensusMap& merged) const
  {
    if (file.missing_count > 0)
    {
      throw Exception::MissingInformation(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                          std::to_string(file.missing_count) + " identified spectra (e.g. '" + file.missing_example +
                                            "') of " + file.id_path + " are not in the spectrum file " + file.spectra_path +
                                            ". Check that the identification and spectrum files are given in matching order and "
                                            "that the mzML is the one that was searched.");
    }
    if (file.no_precursor_count > 0)
    {
      getThreadLocalLogWarn() << "Warning: " << file.no_precursor_count << " identified MS2 spectra of " << file.spectra_path
                              << " (e.g. '" << file.no_precursor_example
                              << "') have no precursor, so they cannot be quantified. Their identifications are added to the "
                                 "unassigned identifications."
                              << std::endl;
    }
    settings.extractor->printStatsWithMissing(file.channel_stats);

    if (!file.unassigned.empty())
    {
      getThreadLocalLogInfo() << "Adding " << file.unassigned.size()
                              << " peptide identifications that could not be quantified to unassigned IDs." << std::endl;
      auto& target = merged.getUnassignedPeptideIdentifications();
      target.reserve(target.size() + file.unassigned.size());
      for (auto& id : file.unassigned) target.push_back(std::move(id));
      file.unassigned.clear();
    }

    const std::size_t before = file.file_map.size();
    file.file_map.erase(std::remove_if(file.file_map.begin(), file.file_map.end(), [](const ConsensusFeature& f) { return f.empty(); }),
                        file.file_map.end());
    const std::size_t removed = before - file.file_map.size();
    if (removed > 0)
    {
      getThreadLocalLogInfo() << "Removed " << removed << " unquantified consensus feature(s) without reporter "
                              << "channels (their peptide identifications are kept in the unassigned IDs)." << std::endl;
    }

    if (settings.normalization && !file.file_map.empty())
    {
      const std::size_t channels = settings.method->getNumberOfChannels();
      for (std::size_t c = 0; c < channels; ++c)
      {
        const std::uint64_t key = file.file_index * channels + c;
        file.file_map.getColumnHeaders()[key] = merged.getColumnHeaders().at(key);
      }
      IsobaricNormalizer(*settings.method).normalize(file.file_map);
    }

    merged.reserve(merged.size() + file.file_map.size());
    for (auto& feature : file.file_map) merged.push_back(std::move(feature));
    file.file_map.clear();
  }
} // namespace Zelvor
