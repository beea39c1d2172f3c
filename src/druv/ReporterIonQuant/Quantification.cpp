// ReporterIonQuant: the quantification of the spectrum groups of one file and the file's closing steps.
#include "DRUVReporterIonQuant.h"

#include <zelvor/analysis/quantitation/IsobaricNormalizer.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/LogStream.h>

#include <algorithm>

namespace Zelvor
{
  void DRUVReporterIonQuant::quantifySpectrumGroups_(IsobaricFileState& file, const IsobaricQuantSettings& settings) const
  {
    IsobaricSpectrumQuantifier(settings).quantifyGroups(file);
  }

  void DRUVReporterIonQuant::closeFile_(IsobaricFileState& file, const IsobaricQuantSettings& settings, ConsensusMap& merged) const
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
