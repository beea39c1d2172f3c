// TargetedMapSlicer: map, priority-peptide and batch helpers.
#include "DRUVTargetedMapSlicer.h"

#include <zelvor/analysis/dia/extraction/GlimraHelper.h>
#include <zelvor/analysis/dia/extraction/PeakMapExtractor.h>
#include <zelvor/analysis/dia/runs/SpectrumAccessZelvorInMemory.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/format/handlers/FileHandler.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/format/parquet/XIPMParquetConsumer.h>
#include <zelvor/format/transitiontsv/TransitionTSVFile.h>

#include <algorithm>

using namespace Zelvor;

// True as soon as one map has a spectrum access that holds at least one spectrum; the
// short-circuit on `m.sptr` skips maps without access, so an empty list or a list of such maps
// gives false.
bool DRUVTargetedMapSlicer::hasSpectraMaps_(const std::vector<Glimra::SwathMap>& maps)
{
  return std::any_of(maps.begin(), maps.end(),
                     [](const Glimra::SwathMap& m) { return m.sptr && m.sptr->getNrSpectra() != 0; });
}

// If several maps are flagged `ms1`, the last one wins because each match overwrites `access`. The
// result is null when no map is flagged, and a null access is returned without the in-memory wrap.
Glimra::SpectrumAccessPtr DRUVTargetedMapSlicer::getMs1MapAccess_(const std::vector<Glimra::SwathMap>& maps,
                                                                  bool load_into_memory)
{
  Glimra::SpectrumAccessPtr access;
  for (const auto& m : maps)
    if (m.ms1) access = m.sptr;
  if (access && load_into_memory) access = Glimra::SpectrumAccessZelvorInMemory::inMemory(access);
  return access;
}

// Batch size and batch index are handed on unchanged, so their meaning is the one
// `GlimraHelper::sliceCompoundBatch` gives them.
Glimra::LightTargetedExperiment DRUVTargetedMapSlicer::sliceCompoundBatch_(const Glimra::LightTargetedExperiment& source,
                                                                           std::size_t batch_size, std::size_t batch)
{
  return GlimraHelper::sliceCompoundBatch(source, batch_size, batch);
}

// The library times are mapped into the run's time through `to_run`, and
// `extra_rt_extraction_window` is passed alongside the main window. `ms1` and `isotopes` choose
// which coordinates are produced.
std::vector<ExtractionCoordinates>
DRUVTargetedMapSlicer::prepareExtractionCoordinates_(const Glimra::LightTargetedExperiment& sub,
                                                     const TransformationDescription& to_run,
                                                     const ChromExtractParams& params, bool ms1, int isotopes)
{
  // A non-positive window extracts the whole run, as the option's help says.
  return ExtractionCoordinates::prepareInRunTime(sub, to_run, params.rt_extraction_window,
                                                 params.extra_rt_extraction_window, ms1, isotopes);
}

// Extracts the peak maps of one compound batch and hands each non-empty one to `consumer`, tagged
// with MS level 1 or 2. `counter` is only incremented, never reset, so it can total the maps over
// all batches of a run.
void DRUVTargetedMapSlicer::extractAndConsumeBatch_(Glimra::ISpectrumAccess& access,
                                                    const Glimra::LightTargetedExperiment& sub,
                                                    const TransformationDescription& to_run,
                                                    const ChromExtractParams& params,
                                                    const MzCorrection& correction, bool ms1, int isotopes,
                                                    std::int64_t run_number, const std::string& run_id,
                                                    XIPMParquetConsumer& consumer, std::size_t& counter)
{
  auto coordinates = prepareExtractionCoordinates_(sub, to_run, params, ms1, isotopes);
  // The m/z correction must reach the coordinates before extraction, because the extractor windows
  // around `c.mz`. The loop is skipped for an identity correction.
  if (!correction.isIdentity())
    for (auto& c : coordinates) c.mz = correction.apply(c.mz);
  std::vector<PeakMap> maps;
  PeakMapExtractor().extractPeakMaps(access, maps, coordinates, params.mz_extraction_window, params.ppm,
                                     params.im_extraction_window, params.extraction_function);
  for (const auto& m : maps)
  {
    // Empty maps are neither written nor counted, so `counter` equals the number of maps the
    // consumer received.
    if (m.empty()) continue;
    consumer.consumePeakMap(m, run_number, run_id, ms1 ? 1 : 2);
    ++counter;
  }
}

// Collects the distinct non-empty peptide sequences of all files; the `std::set` drops duplicates
// across files. Empty or missing paths are skipped without a message. A file that throws while
// being read is logged as a warning and adds no sequences, because insertion only starts after a
// successful conversion.
std::set<std::string> DRUVTargetedMapSlicer::loadPriorityPeptides_(const std::vector<std::string>& paths,
                                                                   const Param& library)
{
  std::set<std::string> peptides;
  for (const auto& path : paths)
  {
    if (path.empty() || !File::exists(path)) continue;
    try
    {
      // A fresh reader per file, configured each time from `library`, so no state carries over
      // from an earlier file.
      TransitionTSVFile reader;
      reader.setParameters(library);
      Glimra::LightTargetedExperiment list;
      reader.convertTSVToTargetedExperiment(path, FileHandler::getType(path), list);
      for (const auto& c : list.compounds)
        if (!c.sequence.empty()) peptides.insert(c.sequence);
    }
    catch (const std::exception& e)
    {
      getThreadLocalLogWarn() << "Failed to load priority peptide file " << path << ": " << e.what() << std::endl;
    }
  }
  return peptides;
}
