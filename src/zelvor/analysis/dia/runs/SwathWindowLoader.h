// SWATH window files: one window per line, lower and upper m/z bound separated by a tab or
// blanks; a first line that does not start with a number is a header. Empty lines and lines
// starting with '#' are skipped. Extra columns are ignored.
#pragma once

#include <zelvor/analysis/dia/runs/SwathMap.h>

#include <string>
#include <vector>

namespace Zelvor
{
  class SwathWindowLoader
  {
  public:
    // Throws FileNotFound, ParseError (a bound that is no number, lower >= upper, no window).
    static void readSwathWindows(const std::string& filename, std::vector<double>& swath_prec_lower,
                                 std::vector<double>& swath_prec_upper);

    // Replaces the m/z bounds of the maps that are not MS1 maps by the windows of the file, in
    // map order, or with sort_swath_maps by ascending centre against ascending lower bound; the
    // maps keep their order. The number of windows must equal the number of those maps
    // (IllegalArgument). Each map's centre must lie inside its new window; otherwise
    // IllegalArgument, or only a warning with `force`.
    static void annotateSwathMapsFromFile(const std::string& filename, std::vector<Glimra::SwathMap>& swath_maps,
                                          bool sort_swath_maps, bool force);
  };
} // namespace Zelvor
