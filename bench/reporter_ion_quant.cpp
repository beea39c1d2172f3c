// Benchmark of ReporterIonQuant's per-spectrum quantification (channel extraction, precursor
// purity, NNLS isotope correction, feature filling) on a large replicated TMT11 SPS-MS3 run.
//
//   reporter_ion_quant [--replicas N] [--data DIR] [--max-threads T]
//
// Replicates the MS2/MS3 spectra of ../shared/data/tmt/ms3_tmt11_mouse N times (default 400;
// native ids made unique), gives every MS2 spectrum one identification, and times the parallel
// quantification loop with 1, 2, 4, ... up to T threads (default: all cores). Prints groups/s,
// the speed-up over one thread and the peak resident memory.
// links: druv_ReporterIonQuant
#include "DRUVReporterIonQuant.h"

#include <zelvor/analysis/quantitation/IsobaricChannelExtractor.h>
#include <zelvor/analysis/quantitation/IsobaricSpectrumQuantifier.h>
#include <zelvor/base/ThreadBudget.h>
#include <zelvor/format/mzml/MzMLFile.h>

#include <omp.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

using namespace Zelvor;

namespace
{
  // Concatenates `replicas` copies of the source run, giving each copy its own id suffix and time
  // offset: "scan=5" in copy 2 becomes "scan=5 replica=2", with its RT raised by 200.
  MSExperiment replicate(const MSExperiment& source, int replicas)
  {
    MSExperiment run;
    run.reserveSpaceSpectra(source.size() * static_cast<std::size_t>(replicas));
    for (int r = 0; r < replicas; ++r)
    {
      const std::string suffix = " replica=" + std::to_string(r);
      for (MSSpectrum spectrum : source)
      {
        spectrum.setNativeID(spectrum.getNativeID() + suffix);
        // Non-empty precursor references get the same suffix, so each spectrum still points at its
        // parent inside its own copy.
        for (auto& precursor : spectrum.getPrecursors())
          if (!precursor.getSpectrumRef().empty()) precursor.setSpectrumRef(precursor.getSpectrumRef() + suffix);
        spectrum.setRT(spectrum.getRT() + 100.0 * r);
        run.addSpectrum(std::move(spectrum));
      }
    }
    return run;
  }
} // namespace

int main(int argc, char** argv)
{
  int replicas = 400;
  int max_threads = omp_get_num_procs();
  // The default data folder is two levels above this source file's recorded path, then
  // ../shared/data.
  std::filesystem::path data = std::filesystem::path(__FILE__).parent_path().parent_path() / ".." / "shared" / "data";
  // Options are read as key/value pairs; unknown keys and an unpaired trailing argument are
  // ignored.
  for (int i = 1; i + 1 < argc; i += 2)
  {
    const std::string key = argv[i];
    if (key == "--replicas") replicas = std::atoi(argv[i + 1]);
    else if (key == "--data") data = argv[i + 1];
    else if (key == "--max-threads") max_threads = std::atoi(argv[i + 1]);
  }
  const auto mzml = data / "tmt/ms3_tmt11_mouse/MS3_TMT11_Mouse_snip.mzML";
  if (!std::filesystem::exists(mzml))
  {
    std::cerr << "missing " << mzml << " (give --data DIR)" << std::endl;
    return 1;
  }
  MSExperiment source;
  MzMLFile().load(mzml.string(), source);

  DRUVReporterIonQuant tool;
  const IsobaricQuantitationMethod& method = *tool.methods().at("tmt11plex");
  // The extractor and settings keep pointers to the method, and settings to the extractor, so all
  // three must outlive every quantification round.
  IsobaricChannelExtractor extractor(&method);
  IsobaricQuantSettings settings;
  settings.method = &method;
  settings.extractor = &extractor;
  settings.correction_matrix = method.getIsotopeCorrectionMatrix();
  settings.calculate_id_purity = true;

  IsobaricFileState file;
  file.spectra = replicate(source, replicas);
  // Every MS2 spectrum is indexed by native id and becomes one group; any MS3 spectrum sets
  // has_ms3.
  for (std::size_t i = 0; i < file.spectra.size(); ++i)
  {
    if (file.spectra[i].getMSLevel() == 2) file.ms2_index[file.spectra[i].getNativeID()] = i;
    if (file.spectra[i].getMSLevel() == 3) file.has_ms3 = true;
  }
  std::printf("spectra: %zu, identified MS2 spectra (groups): %zu\n", file.spectra.size(), file.ms2_index.size());

  double single = 0.0;
  for (int threads = 1; threads <= max_threads; threads *= 2)
  {
    // Each round rebuilds groups and per-group state from scratch, so every thread count starts
    // from the same input rather than from the previous round's results.
    file.groups.clear();
    file.group_references.clear();
    file.unassigned.clear();
    for (const auto& [reference, index] : file.ms2_index)
    {
      PeptideIdentification id;
      PeptideHit hit(1.0, 1, 3, AASequence::fromString("PEPTIDEK"));
      id.insertHit(hit);
      id.setSpectrumReference(reference);
      file.group_references.push_back(reference);
      // One group per MS2 spectrum, holding one placeholder identification that references that
      // spectrum; group_references stays parallel to groups.
      file.groups.emplace_back(1, id);
    }
    file.file_map.clear();
    // file_map gets one slot per group, and each channel's mz_deltas one value per group.
    file.file_map.resize(file.groups.size());
    file.channel_stats.assign(method.getNumberOfChannels(), ChannelQC());
    for (auto& s : file.channel_stats) s.mz_deltas.assign(file.groups.size(), 0.0);
    // The thread budget is set before the clock starts, so only quantifyGroups is timed.
    ThreadBudget::set(static_cast<unsigned>(threads));
    const auto start = std::chrono::steady_clock::now();
    IsobaricSpectrumQuantifier(settings).quantifyGroups(file);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (threads == 1) single = seconds;
    std::printf("threads %2d: %8.3f s  %10.0f groups/s  speed-up %.2f\n", threads, seconds, double(file.groups.size()) / seconds,
                single / seconds);
    // When the next doubling would overshoot, threads is set so that the doubling lands on
    // max_threads: with 12 cores the rounds run 1, 2, 4, 8, 12.
    if (threads < max_threads && threads * 2 > max_threads) threads = max_threads / 2; // end on all cores
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is taken as kilobytes, so dividing by 1024 gives megabytes.
  std::printf("peak resident memory: %.1f MB\n", double(usage.ru_maxrss) / 1024.0);
  return 0;
}
