/*
 * Reads a table of precursor m/z windows and writes its bounds onto the non-MS1 SWATH maps.
 * readSwathWindows fills two parallel vectors with one lower and one upper bound per accepted
 * line. annotateSwathMapsFromFile calls it, pairs the k-th window with the k-th non-MS1 map (both
 * optionally sorted) and overwrites that map's lower and upper bounds. The maps keep their
 * positions in the vector; only their bounds change.
 */
#include <zelvor/analysis/dia/runs/SwathWindowLoader.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/StringUtils.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace Zelvor
{
  void SwathWindowLoader::readSwathWindows(const std::string& filename, std::vector<double>& swath_prec_lower,
                                           std::vector<double>& swath_prec_upper)
  {
    std::ifstream in(filename);
    if (!File::exists(filename)) throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
    if (!in) throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
    // Cleared first, so the outputs hold only this file's windows.
    swath_prec_lower.clear();
    swath_prec_upper.clear();
    std::string line;
    std::size_t line_nr = 0;
    while (std::getline(in, line))
    {
      // line_nr counts every line read, including blank and '#' lines, so only a non-numeric first
      // line of the file is taken as a header.
      ++line_nr;
      const std::string text = StringUtils::trim(line);
      if (text.empty() || text[0] == '#') continue;
      std::istringstream fields(text);
      std::string a, b;
      // Only the first two whitespace-separated fields are read; any further columns stay unread
      // in the stream.
      fields >> a >> b;
      double lower = 0, upper = 0;
      const bool numbers = StringUtils::tryToDouble(a, lower) && StringUtils::tryToDouble(b, upper);
      if (!numbers)
      {
        if (line_nr == 1) continue; // header
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename + ":" + std::to_string(line_nr),
                                    "expected two m/z bounds, found '" + text + "'");
      }
      // Equal bounds are rejected as well, for example '400 400'.
      if (!(lower < upper))
      {
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename + ":" + std::to_string(line_nr),
                                    "the lower bound must be below the upper bound");
      }
      swath_prec_lower.push_back(lower);
      swath_prec_upper.push_back(upper);
    }
    // A file with only a header, blank lines or comments has no window and fails here.
    if (swath_prec_lower.empty())
    {
      throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename, "no window in the file");
    }
  }

  void SwathWindowLoader::annotateSwathMapsFromFile(const std::string& filename,
                                                    std::vector<Glimra::SwathMap>& swath_maps, bool sort_swath_maps,
                                                    bool force)
  {
    std::vector<double> lower, upper;
    readSwathWindows(filename, lower, upper);
    // The maps keep their order (callers hold lists parallel to them); with sort_swath_maps
    // the windows are handed out in the order of the maps' centres, and of the file's lower bounds.
    std::vector<std::size_t> targets;
    // Only maps whose ms1 flag is false receive windows; collecting their indices skips the MS1
    // maps without moving them.
    for (std::size_t i = 0; i < swath_maps.size(); ++i)
      if (!swath_maps[i].ms1) targets.push_back(i);
    if (targets.size() != lower.size())
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                       "The number of windows in " + filename + " (" + std::to_string(lower.size()) +
                                         ") differs from the number of SWATH maps in the data (" +
                                         std::to_string(targets.size()) + ").");
    }
    std::vector<std::size_t> windows(lower.size());
    for (std::size_t k = 0; k < windows.size(); ++k) windows[k] = k;
    if (sort_swath_maps)
    {
      // Stable sorts keep map order among equal centres and file order among equal lower bounds.
      // Example: the file lists 400-425 then 600-625, and the maps have centres 612.5 then 412.5.
      // Unsorted, the 612.5 map gets 400-425 and fails the check below; sorted, it gets 600-625.
      std::stable_sort(targets.begin(), targets.end(),
                       [&](std::size_t a, std::size_t b) { return swath_maps[a].center < swath_maps[b].center; });
      std::stable_sort(windows.begin(), windows.end(), [&](std::size_t a, std::size_t b) { return lower[a] < lower[b]; });
    }
    for (std::size_t k = 0; k < targets.size(); ++k)
    {
      auto& m = swath_maps[targets[k]];
      const double lo = lower[windows[k]], hi = upper[windows[k]];
      // The bounds are inclusive: a centre exactly at lo or hi passes.
      if (m.center < lo || m.center > hi)
      {
        const std::string text = "The window " + StringUtils::toString(lo) + "-" + StringUtils::toString(hi) + " of " +
                                 filename + " does not contain the centre " + StringUtils::toString(m.center) +
                                 " of SWATH map " + std::to_string(targets[k]) + ".";
        // With force, the warning is logged and the window is still assigned below.
        if (!force) throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, text);
        getThreadLocalLogWarn() << "Warning: " << text << std::endl;
      }
      m.lower = lo;
      m.upper = hi;
    }
  }
} // namespace Zelvor
