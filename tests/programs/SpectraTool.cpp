// Test helper for the spectra formats; its commands: USAGE below (also printed by --help).
#include <zelvor/base/Exception.h>
#include <zelvor/format/bruker/BrukerTimsFile.h>
#include <zelvor/format/mzml/MSDataWritingConsumer.h>
#include <zelvor/format/mzml/MzMLFile.h>
#include <zelvor/kernel/MSExperiment.h>

#include "HelpFlag.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

using namespace Zelvor;

namespace
{
  // Printed to stdout for a lone help flag and to stderr when fewer than three arguments follow
  // the program name; convert also accepts "mz32" (32-bit m/z), which this text does not list.
  const char* const USAGE =
    "Usage: SpectraTool dump <in> <out.json>             spectra and chromatograms as JSON (mzML or Bruker .d)\n"
    "       SpectraTool convert <in> <out.mzML> [opts]   load and store (opts: zlib, numpress, noindex, stream,\n"
    "                                                    and Bruker reader settings as bruker:KEY=VALUE)\n";

  // Appends v as a JSON number in the shortest form that reads back to the same double; NaN and
  // infinities become null because JSON has no literal for them, so 0.5 gives "0.5" and NaN gives
  // "null".
  void num(std::string& o, double v)
  {
    if (!std::isfinite(v))
    {
      o += "null";
      return;
    }
    char b[32];
    auto r = std::to_chars(b, b + 32, v);
    o.append(b, r.ptr);
  }

  // Builds the whole JSON document in memory before opening the output, so a failing load writes
  // no file. Load errors propagate as exceptions to main. Returns 2 when the output cannot be
  // opened and 0 otherwise. A directory is always read as Bruker with the default reader settings.
  int dump(const std::string& in, const std::string& out)
  {
    MSExperiment e;
    if (std::filesystem::is_directory(in))
    {
      BrukerTimsFile().load(in, e);
    }
    else
    {
      MzMLFile f;
      // Turning off m/z sorting makes the dumped peaks follow the order stored in the file.
      f.getOptions().setSortSpectraByMZ(false);
      f.load(in, e);
    }
    std::string o = "{\"spectra\":[";
    for (std::size_t i = 0; i < e.size(); ++i)
    {
      const auto& s = e[i];
      if (i) o += ",";
      // Each spectrum object holds, in order: id, ms_level, rt, precursors, precursor_index, mz,
      // intensity and im.
      o += "{\"id\":\"" + s.getNativeID() + "\",\"ms_level\":" + std::to_string(s.getMSLevel()) + ",\"rt\":";
      num(o, s.getRT());
      o += ",\"precursors\":[";
      for (std::size_t k = 0; k < s.getPrecursors().size(); ++k)
      {
        const auto& p = s.getPrecursors()[k];
        if (k) o += ",";
        o += "{\"mz\":";
        num(o, p.getMZ());
        o += ",\"charge\":" + std::to_string(p.getCharge()) + ",\"target\":";
        num(o, p.getIsolationWindowTarget());
        o += ",\"lower\":";
        num(o, p.getIsolationWindowLowerOffset());
        o += ",\"upper\":";
        num(o, p.getIsolationWindowUpperOffset());
        o += "}";
      }
      // The experiment supplies this index for spectrum i, and it is written as a plain signed
      // integer.
      o += "],\"precursor_index\":" + std::to_string(e.getPrecursorSpectrum(static_cast<long>(i)));
      o += ",\"mz\":[";
      // mz and intensity are parallel arrays of s.size() entries each, so the same position in
      // both describes one peak.
      for (std::size_t k = 0; k < s.size(); ++k)
      {
        if (k) o += ",";
        num(o, s[k].getMZ());
      }
      o += "],\"intensity\":[";
      for (std::size_t k = 0; k < s.size(); ++k)
      {
        if (k) o += ",";
        num(o, s[k].getIntensity());
      }
      o += "],\"im\":[";
      // Without ion mobility data, im stays an empty array. Otherwise it is the float data array
      // at the position that getIMData().first names.
      if (s.containsIMData())
      {
        const auto& a = s.getFloatDataArrays()[s.getIMData().first];
        for (std::size_t k = 0; k < a.size(); ++k)
        {
          if (k) o += ",";
          num(o, a[k]);
        }
      }
      o += "]}";
    }
    o += "],\"chromatograms\":[";
    // Chromatograms use the same layout with parallel rt and intensity arrays.
    for (std::size_t i = 0; i < e.getNrChromatograms(); ++i)
    {
      const auto& c = e.getChromatogram(i);
      if (i) o += ",";
      o += "{\"id\":\"" + c.getNativeID() + "\",\"rt\":[";
      for (std::size_t k = 0; k < c.size(); ++k)
      {
        if (k) o += ",";
        num(o, c[k].getRT());
      }
      o += "],\"intensity\":[";
      for (std::size_t k = 0; k < c.size(); ++k)
      {
        if (k) o += ",";
        num(o, c[k].getIntensity());
      }
      o += "]}";
    }
    o += "]}\n";
    // Opening in binary mode avoids newline translation, and the whole document goes out in one
    // fwrite.
    std::FILE* f = std::fopen(out.c_str(), "wb");
    if (!f) return 2;
    std::fwrite(o.data(), 1, o.size(), f);
    std::fclose(f);
    return 0;
  }

  // Sets one reader setting from "bruker:KEY=VALUE"; false for an unknown key.
  bool setBrukerOption(BrukerTimsFile::Config& config, const std::string& opt)
  {
    // The key is the text between the 7-character "bruker:" prefix and the first '='. For example,
    // "bruker:calibrate=true" has '=' at 16, which gives key substr(7, 9) = "calibrate" and value
    // "true". Without an '=', eq is npos: the key runs to the end and the value is the whole
    // option, because npos + 1 wraps to 0.
    const auto eq = opt.find('=');
    const std::string key = opt.substr(7, eq - 7);
    const std::string value = opt.substr(eq + 1);
    using Algo = BrukerTimsFile::CentroidAlgorithm;
    // Parsed for every key but only read by the two algorithm keys. Any value other than exactly
    // "hillbased" or "greedy2d" selects OFF.
    const Algo algo = value == "hillbased" ? Algo::HILLBASED : value == "greedy2d" ? Algo::GREEDY2D : Algo::OFF;
    // Flags become true only for the exact text "true". Numbers go through std::stof, stod, stoll
    // or stoi, which throw std::invalid_argument or std::out_of_range on bad text. Those are not
    // Exception::BaseException, so main's catch does not take them.
    if (key == "ms1_centroid_algo") config.ms1_centroid_algo = algo;
    else if (key == "ms2_centroid_algo") config.ms2_centroid_algo = algo;
    else if (key == "ms1_centroid_mz_ppm") config.ms1_centroid_mz_ppm = std::stof(value);
    else if (key == "ms1_centroid_im_pct") config.ms1_centroid_im_pct = std::stof(value);
    else if (key == "ms2_centroid_mz_ppm") config.ms2_centroid_mz_ppm = std::stof(value);
    else if (key == "centroid_valley_factor") config.centroid_valley_factor = std::stod(value);
    else if (key == "ms1_centroid_min_hill_length") config.ms1_centroid_min_hill_length = std::stoll(value);
    else if (key == "ms2_centroid_min_hill_length") config.ms2_centroid_min_hill_length = std::stoll(value);
    else if (key == "centroid_max_scan_gap") config.centroid_max_scan_gap = std::stoll(value);
    else if (key == "expose_hill_bounds") config.expose_hill_bounds = value == "true";
    else if (key == "isotopic_prefilter") config.isotopic_prefilter = value == "true";
    else if (key == "isotopic_prefilter_tol_ppm") config.isotopic_prefilter_tol_ppm = std::stod(value);
    else if (key == "dia_ms2_n_neighbors") config.dia_ms2_n_neighbors = std::stoi(value);
    else if (key == "dia_ms2_min_support") config.dia_ms2_min_support = std::stoi(value);
    else if (key == "dia_ms2_centroid") config.dia_ms2_centroid = value == "true";
    else if (key == "calibrate") config.calibrate = value == "true";
    else if (key == "calibration_tolerance") config.calibration_tolerance = std::stod(value);
    else return false;
    return true;
  }

  // Applies the options in the given order, so a repeated option simply sets the same value again.
  // Unknown options without the "bruker:" prefix are ignored, while an unknown Bruker key stops
  // with exit code 1 before any reading.
  int convert(const std::string& in, const std::string& out, const std::vector<std::string>& opts)
  {
    PeakFileOptions options;
    BrukerTimsFile::Config bruker;
    bool stream = false;
    for (const auto& opt : opts)
    {
      // rfind with start position 0 only matches at the front, so this tests whether opt starts
      // with "bruker:".
      if (opt.rfind("bruker:", 0) == 0)
      {
        if (!setBrukerOption(bruker, opt))
        {
          std::cerr << "unknown reader setting " << opt << "\n";
          return 1;
        }
      }
      else if (opt == "zlib") options.setCompression(true);
      else if (opt == "noindex") options.setWriteIndex(false);
      else if (opt == "stream") stream = true;
      else if (opt == "numpress")
      {
        // Numpress uses the linear scheme with mass accuracy 0.0001 for m/z and time arrays, and
        // SLOF for intensities.
        options.getNumpressConfigurationMassTime().scheme = NumpressConfig::Scheme::LINEAR;
        options.getNumpressConfigurationMassTime().linear_mass_accuracy = 0.0001;
        options.getNumpressConfigurationIntensity().scheme = NumpressConfig::Scheme::SLOF;
      }
      else if (opt == "mz32") options.setMz32Bit(true);
    }
    MzMLFile f;
    f.getOptions().setSortSpectraByMZ(false);
    // Streaming reads the input through MzMLFile and hands the data to the consumer, which writes
    // to out. On this path the Bruker settings are never used. finish() runs only after transform
    // has delivered everything.
    if (stream)
    {
      PlainMSDataWritingConsumer consumer(out);
      consumer.setOptions(options);
      f.transform(in, &consumer);
      consumer.finish();
      return 0;
    }
    MSExperiment e;
    // The Bruker reader, with the collected settings, is chosen for a directory or a name ending
    // in ".d.zip"; anything else is read as mzML without m/z sorting.
    if (std::filesystem::is_directory(in) || in.ends_with(".d.zip")) BrukerTimsFile().load(in, e, bruker);
    else f.load(in, e);
    // Writing uses a separate MzMLFile that carries only the collected write options, so the
    // reader's sorting setting does not apply to the output.
    MzMLFile w;
    w.setOptions(options);
    w.store(out, e);
    return 0;
  }
} // namespace

// Exit codes: 0 for success, 1 for usage errors, unknown commands or unknown Bruker keys, 2 when
// dump cannot open its output, and 3 for a library exception.
int main(int argc, char** argv)
{
  if (argc == 2 && isHelpFlag(argv[1]))
  {
    std::cout << USAGE;
    return 0;
  }
  if (argc < 4)
  {
    std::cerr << USAGE;
    return 1;
  }
  try
  {
    const std::string cmd = argv[1];
    // argc is at least 4 here, so the range is valid and empty when no options follow. dump
    // ignores these options.
    std::vector<std::string> opts(argv + 4, argv + argc);
    if (cmd == "dump") return dump(argv[2], argv[3]);
    if (cmd == "convert") return convert(argv[2], argv[3], opts);
  }
  catch (const Exception::BaseException& e)
  {
    std::cerr << "Error: " << e.getName() << ": " << e.what() << "\n";
    return 3;
  }
  // Reached only for a command other than dump or convert.
  return 1;
}
