// Reading speed of the timsTOF reader under each of its settings.
//   tims_reader RUN.d|RUN.d.zip SETTING [REPEATS]
// Loads the run REPEATS times (default 20) with the named setting and prints frames per second
// and the peaks of the last load. Settings: as-read, ms1-hillbased, ms2-hillbased, greedy2d,
// dia-sum-1, dia-sum-2, dia-centroid, prefilter, calibrate.
#include <zelvor/format/bruker/BrukerTimsFile.h>
#include <zelvor/kernel/MSExperiment.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <string>

using namespace Zelvor;
using Config = BrukerTimsFile::Config;
using Algo = BrukerTimsFile::CentroidAlgorithm;

int main(int argc, char** argv)
{
  const std::map<std::string, std::function<void(Config&)>> settings = {
    {"as-read", [](Config&) {}},
    {"ms1-hillbased", [](Config& c) { c.ms1_centroid_algo = Algo::HILLBASED; }},
    {"ms2-hillbased", [](Config& c) { c.ms2_centroid_algo = Algo::HILLBASED; }},
    {"greedy2d", [](Config& c) { c.ms1_centroid_algo = c.ms2_centroid_algo = Algo::GREEDY2D; c.ms1_centroid_im_pct = 3; }},
    {"dia-sum-1", [](Config& c) { c.dia_ms2_n_neighbors = 1; }},
    {"dia-sum-2", [](Config& c) { c.dia_ms2_n_neighbors = 2; }},
    {"dia-centroid", [](Config& c) { c.dia_ms2_n_neighbors = 1; c.dia_ms2_centroid = true; }},
    {"prefilter", [](Config& c) { c.isotopic_prefilter = true; }},
    {"calibrate", [](Config& c) { c.calibrate = true; }},
  };
  if (argc < 3 || !settings.count(argv[2]))
  {
    std::cerr << "usage: tims_reader RUN.d SETTING [REPEATS]\n";
    return 1;
  }
  Config config;
  settings.at(argv[2])(config);
  const int repeats = argc > 3 ? std::stoi(argv[3]) : 20;
  BrukerTimsFile reader;
  reader.setLogType(ProgressLogger::NO_PROGRESS);
  MSExperiment run;
  std::size_t frames = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repeats; ++i)
  {
    reader.load(argv[1], run, config);
    for (const auto& s : run.getSpectra())
    {
      // one spectrum per MS1 frame; the windows of an MS2 frame share its frame number
      frames += s.getMSLevel() == 1 || s.getNativeID().find("scanStart=1 ") != std::string::npos;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::size_t peaks = 0;
  for (const auto& s : run.getSpectra()) peaks += s.size();
  std::cout << argv[2] << "\t" << frames / seconds << " frames/s\t" << peaks << " peaks\n";
  return 0;
}
