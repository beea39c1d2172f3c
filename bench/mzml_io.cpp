// mzML throughput: full load, streaming read and streaming mzML-to-mzML transform.
//   mzml_io generate <out.mzML> <megabytes> <source.mzML>...  realistic run from real spectra
//   mzml_io load <file>                                       whole run into memory
//   mzml_io maps <file>                                       whole run into memory as DIA window maps
//   mzml_io read <file>                                       streaming read (peaks decoded, then dropped)
//   mzml_io transform <in> <out> [zlib]                       streaming read + write
//   mzml_io digest <file>                                     SHA-1 of every decoded array
// Each mode prints one line: mode, megabytes, seconds, MB/s, peak resident memory (MB), then its
// counts. Peers, floors and repeats: bench/run_mzml_bench.py.
#include <zelvor/analysis/dia/runs/TargetedDataFileLoader.h>
#include <zelvor/base/SHA1.h>
#include <zelvor/format/mzml/MSDataWritingConsumer.h>
#include <zelvor/format/mzml/MzMLFile.h>
#include <zelvor/format/mzml/MzMLWriter.h>
#include <zelvor/kernel/IMSDataConsumer.h>
#include <zelvor/kernel/MSExperiment.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

using namespace Zelvor;

namespace
{
  double peakMB()
  {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
  }

  struct Counter : Interfaces::IMSDataConsumer
  {
    std::size_t spectra = 0, peaks = 0;
    double checksum = 0;
    void consumeSpectrum(MSSpectrum& s) override
    {
      ++spectra;
      peaks += s.size();
      if (!s.empty()) checksum += s[0].getMZ();
    }
    void consumeChromatogram(MSChromatogram&) override {}
    void setExpectedSize(std::size_t, std::size_t) override {}
    void setExperimentalSettings(const ExperimentalSettings&) override {}
  };

  // SHA-1 over the decoded m/z and intensity arrays (as float64) of every spectrum, in file order.
  struct Digest : Interfaces::IMSDataConsumer
  {
    SHA1 sha;
    std::size_t spectra = 0, peaks = 0;
    std::vector<double> values;
    void consumeSpectrum(MSSpectrum& s) override
    {
      ++spectra;
      peaks += s.size();
      values.clear();
      for (const auto& p : s) values.push_back(p.getMZ());
      for (const auto& p : s) values.push_back(static_cast<double>(p.getIntensity()));
      sha.update(values.data(), values.size() * sizeof(double));
    }
    void consumeChromatogram(MSChromatogram&) override {}
    void setExpectedSize(std::size_t, std::size_t) override {}
    void setExperimentalSettings(const ExperimentalSettings&) override {}
  };

  void report(const std::string& mode, const std::string& file, double seconds)
  {
    const double mb = static_cast<double>(std::filesystem::file_size(file)) / (1024.0 * 1024.0);
    std::printf("%-10s %10.1f MB %8.2f s %8.1f MB/s  peak %8.1f MB\n", mode.c_str(), mb, seconds, mb / seconds, peakMB());
  }
} // namespace

int main(int argc, char** argv)
{
  if (argc < 3)
  {
    std::cerr << "usage: mzml_io generate|load|read|transform ...\n";
    return 1;
  }
  const std::string mode = argv[1];
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  try
  {
    if (mode == "generate" && argc >= 5)
    {
      const std::string out = argv[2];
      const double target = std::stod(argv[3]) * 1024.0 * 1024.0;
      std::vector<MSExperiment> sources;
      for (int i = 4; i < argc; ++i)
      {
        sources.emplace_back();
        MzMLFile f;
        f.getOptions().setSortSpectraByMZ(false);
        f.load(argv[i], sources.back());
      }
      PeakFileOptions options;
      MzMLWriter writer(out, options);
      writer.setExperimentalSettings(sources.front().getExperimentalSettings());
      // Estimate the count so the list header is right (the writer corrects it anyway).
      double rt = 0;
      std::size_t n = 0;
      std::uint64_t bytes = 0;
      while (static_cast<double>(bytes) < target)
      {
        for (const auto& run : sources)
        {
          for (MSSpectrum s : run.getSpectra())
          {
            s.setNativeID("scan=" + std::to_string(++n));
            s.setRT(rt);
            rt += 0.05;
            for (auto& p : s.getPrecursors()) p.setSpectrumRef("");
            writer.writeSpectrum(s);
            bytes += 200 + s.size() * 16; // about 12 bytes per peak in base64 plus markup
          }
        }
      }
      writer.finish();
      report(mode, out, elapsed());
      std::printf("spectra %zu\n", n);
      return 0;
    }
    const std::string in = argv[2];
    if (mode == "load")
    {
      MSExperiment e;
      MzMLFile().load(in, e);
      report(mode, in, elapsed());
      std::printf("spectra %zu peaks %zu\n", e.size(), e.getSize());
    }
    else if (mode == "maps")
    {
      const auto maps = TargetedDataFileLoader::loadFile(in, "", std::make_shared<ExperimentalSettings>(), "normal");
      report(mode, in, elapsed());
      std::size_t spectra = 0;
      for (const auto& m : maps) spectra += m.sptr->getNrSpectra();
      std::printf("maps %zu spectra %zu\n", maps.size(), spectra);
    }
    else if (mode == "read")
    {
      Counter counter;
      MzMLFile f;
      f.getOptions().setSortSpectraByMZ(false);
      f.transform(in, &counter);
      report(mode, in, elapsed());
      std::printf("spectra %zu peaks %zu\n", counter.spectra, counter.peaks);
    }
    else if (mode == "digest")
    {
      Digest digest;
      MzMLFile f;
      f.getOptions().setSortSpectraByMZ(false);
      f.transform(in, &digest);
      std::printf("spectra %zu peaks %zu sha1 %s\n", digest.spectra, digest.peaks, digest.sha.hexDigest().c_str());
    }
    else if (mode == "transform" && argc >= 4)
    {
      MzMLFile f;
      f.getOptions().setSortSpectraByMZ(false);
      PlainMSDataWritingConsumer consumer(argv[3]);
      if (argc >= 5 && std::string(argv[4]) == "zlib") consumer.getOptions().setCompression(true);
      f.transform(in, &consumer);
      consumer.finish();
      report(mode, in, elapsed());
    }
    else
    {
      std::cerr << "unknown mode\n";
      return 1;
    }
  }
  catch (const std::exception& e)
  {
    std::cerr << "Error: " << e.what() << "\n";
    return 2;
  }
  return 0;
}
