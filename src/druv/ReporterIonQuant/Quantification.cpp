// ReporterIonQuant: the quantification of the spectrum groups of one file and the file's closing steps.
#include "DRUVReporterIonQuant.h"

#include <zelvor/analysis/quantitation/IsobaricNormalizer.h>
#include <zelvor/analysis/quantitation/ReporterRegionSurvey.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/StringUtils.h>

#include <algorithm>
#include <iomanip>
#include <sstream>

namespace Zelvor
{
  // Quantification itself is done by an IsobaricSpectrumQuantifier built from the settings. It
  // works on file.groups and file.file_map, which readAndGroup_ sized to match, and it records any
  // skipped spectra in file.skipped_count.
  void DRUVReporterIonQuant::quantifySpectrumGroups_(IsobaricFileState& file, const IsobaricQuantSettings& settings) const
  {
    IsobaricSpectrumQuantifier(settings).quantifyGroups(file);
  }

  namespace
  {
    // Gives one text entry per mass, separated by ", ", with m/z to four decimals. The channels go
    // in parentheses only when non-empty, followed by the spectrum count, for example "A (ch) in
    // 40 spectra, B in 12 spectra". An empty vector gives an empty string.
    std::string listMasses(const std::vector<ReporterMass>& masses)
    {
      std::ostringstream text;
      text << std::fixed << std::setprecision(4);
      for (std::size_t i = 0; i < masses.size(); ++i)
      {
        text << (i ? ", " : "") << masses[i].mz;
        if (!masses[i].channels.empty()) text << " (" << masses[i].channels << ")";
        text << " in " << masses[i].spectra << " spectra";
      }
      return text.str();
    }
  } // namespace

  // Each outcome uses the survey of the run's reporter region, taken with the configured mass
  // shift. A kit with no reporter signal throws. Empty kit channels, strong peaks off the kit's
  // channels and profile spectra each only log a warning, so the run goes on.
  void DRUVReporterIonQuant::surveyReporterRegion_(const IsobaricFileState& file, const IsobaricQuantSettings& settings) const
  {
    const IsobaricQuantitationMethod& kit = *settings.method;
    const ReporterRegionSurvey survey = ReporterRegionSurvey::ofFile(file, kit, settings.reporter_mass_shift);
    // With no quantified spectra there is nothing to judge, so no error and no warning is raised.
    if (survey.spectra() == 0) return;
    const std::string matching = survey.matchingKit();
    // The hint about a matching kit is built once and appended to the error and to the first two
    // warnings. It stays empty when no known kit matches.
    const std::string advice = matching.empty() ? std::string() : " The reporter peaks seen match the kit '" + matching + "'.";
    if (survey.kitAbsent())
    {
      std::ostringstream channels;
      channels << std::fixed << std::setprecision(4);
      for (const auto& channel : kit.getChannelInformation()) channels << (channel.id ? ", " : "") << channel.center;
      // At most six masses are named. An empty list means the region has no peak at all, which
      // selects the other error text.
      const auto strongest = survey.strongestMasses(6);
      throw ToolFailure(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, INCOMPATIBLE_INPUT,
                        "Error: the reporter ions of the kit '" + kit.getMethodName() + "' (m/z " + channels.str() +
                        ") are missing from the " + std::to_string(survey.spectra()) + " quantified spectra of " + file.spectra_path +
                        ": no channel has a peak in half of them or more. " +
                        (strongest.empty() ? std::string("The reporter region (m/z 112 to 136) holds no peak at all.")
                        : "The strongest reporter masses seen: " + listMasses(strongest) + "." + advice) +
                        " Choose the kit the samples were labelled with (option 'type').");
    }
    // A channel counts as empty only while other channels are full. This is a warning, not an
    // error, because part of the kit may be unused.
    const std::vector<std::string> empty = survey.emptyChannels();
    if (!empty.empty())
    {
      getThreadLocalLogWarn() << "Warning: the channel(s) " << StringUtils::join(empty, ", ") << " of the kit '" << kit.getMethodName()
                              << "' are empty across the " << survey.spectra() << " quantified spectra of " << file.spectra_path
                              << " while other channels are full. Check that option 'type' names the kit the samples were "
                                 "labelled with."
                              << advice << std::endl;
    }
    const std::vector<ReporterMass> foreign = survey.foreignChannels();
    if (!foreign.empty())
    {
      getThreadLocalLogWarn() << "Warning: the quantified spectra of " << file.spectra_path << " hold strong reporter peaks where the kit '"
                              << kit.getMethodName() << "' has no channel: " << listMasses(foreign)
                              << ". Their signal is not quantified. Check that option 'type' names the kit the samples were "
                                 "labelled with."
                              << advice << std::endl;
    }
    // Profile intensities are sums of profile points, so the warning counts how many spectra are
    // affected rather than rejecting the run.
    if (survey.profileSpectra() > 0)
    {
      getThreadLocalLogWarn() << "Warning: " << survey.profileSpectra() << " of the " << survey.spectra() << " quantified spectra of "
                              << file.spectra_path
                              << " are profile spectra: each reporter intensity is the sum of the points of its profile peak, "
                                 "not the intensity of a centroid, so it is not comparable with values from centroided data. "
                                 "Centroid the spectra first (peak picking) for centroid intensities."
                              << std::endl;
    }
  }

  // Throws only if there were identified spectra, every consensus feature stayed empty, and at
  // least one spectrum was skipped. A run that quantified even one feature passes, and so does a
  // run where nothing was skipped.
  void DRUVReporterIonQuant::checkSpectraQuantified_(const IsobaricFileState& file, const IsobaricQuantitationMethod& kit) const
  {
    const bool none_quantified = std::all_of(file.file_map.begin(), file.file_map.end(), [](const ConsensusFeature& f) { return f.empty(); });
    // Checking groups.empty() matters because std::all_of over an empty file_map is true, so a run
    // with no groups would otherwise look fully unquantified.
    if (file.groups.empty() || !none_quantified || file.skipped_count == 0) return;
    const auto& channels = kit.getChannelInformation();
    std::ostringstream range;
    // The m/z range runs from the center of the kit's first listed channel to that of its last.
    range << std::fixed << std::setprecision(4) << channels.front().center << " to " << channels.back().center;
    // The wording follows has_ms3. With MS3 present, the skipped spectra lacked a covering MS3.
    // Without it, their MS2 scan window missed the reporters.
    throw ToolFailure(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, INCOMPATIBLE_INPUT,
                      "Error: none of the " + std::to_string(file.groups.size()) + " identified spectra of " + file.spectra_path +
                      " could be quantified: " + std::to_string(file.skipped_count) +
                      (file.has_ms3 ? " have no MS3 spectrum or one whose scan window does not cover"
                      : " are MS2 spectra whose scan window does not cover, and the file holds no MS3 spectra with,") +
                      " the reporter ions of the kit '" + kit.getMethodName() + "' (m/z " + range.str() +
                      "). An SPS-MS3 run whose MS3 spectra were left out of the file (a conversion that kept MS levels 1 and 2 only) "
                      "looks like this: convert the run again with its MS3 spectra.");
  }

  // Closes one run in a fixed order: warnings, channel stats, moving unassigned IDs into merged,
  // dropping empty features, optional normalization, then moving the features into merged.
  // Afterwards file.unassigned and file.file_map are empty.
  void DRUVReporterIonQuant::closeFile_(IsobaricFileState& file, const IsobaricQuantSettings& settings, ConsensusMap& merged) const
  {
    if (file.missing_count > 0)
    {
      getThreadLocalLogWarn() << "Warning: " << file.missing_count << " identified spectra of " << file.id_path << " (e.g. '"
                              << file.missing_example << "') name no MS2 spectrum of " << file.spectra_path
                              << " (sought by native ID, scan number, index and spectrum title), so they cannot be quantified. Their identifications are added to the "
                                 "unassigned identifications."
                              << std::endl;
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
      // The identifications are moved, not copied. The moved-from entries are then cleared so they
      // cannot be appended a second time.
      auto& target = merged.getUnassignedPeptideIdentifications();
      target.reserve(target.size() + file.unassigned.size());
      for (auto& id : file.unassigned) target.push_back(std::move(id));
      file.unassigned.clear();
    }

    const std::size_t before = file.file_map.size();
    file.file_map.erase(std::remove_if(file.file_map.begin(), file.file_map.end(), [](const ConsensusFeature& f) { return f.empty(); }),
                        file.file_map.end());
    // The count is the size difference around erase/remove_if. For example, 100 features with 7
    // empty leaves 93, so removed is 7.
    const std::size_t removed = before - file.file_map.size();
    if (removed > 0)
    {
      getThreadLocalLogInfo() << "Removed " << removed << " unquantified consensus feature(s) without reporter "
                              << "channels (their peptide identifications are kept in the unassigned IDs)." << std::endl;
    }

    // Empty features are dropped first so they do not take part in normalization. Normalization is
    // skipped when no features remain.
    if (settings.normalization && !file.file_map.empty())
    {
      const std::size_t channels = settings.method->getNumberOfChannels();
      for (std::size_t c = 0; c < channels; ++c)
      {
        // Each run owns one block of channel columns. With 10 channels, file_index 2 gives keys 20
        // to 29. at() throws if merged lacks a key, which is why the headers must be registered in
        // readAndGroup_ first.
        const std::uint64_t key = file.file_index * channels + c;
        file.file_map.getColumnHeaders()[key] = merged.getColumnHeaders().at(key);
      }
      IsobaricNormalizer(*settings.method).normalize(file.file_map);
    }

    // Features are moved into merged and the local map is cleared, which keeps the "empty after
    // close" state.
    merged.reserve(merged.size() + file.file_map.size());
    for (auto& feature : file.file_map) merged.push_back(std::move(feature));
    file.file_map.clear();
  }
} // namespace Zelvor
