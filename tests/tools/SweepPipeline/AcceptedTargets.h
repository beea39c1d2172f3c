// Target precursors a SweepPipeline results table accepts at 1% FDR.
#pragma once

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace ZelvorTest
{
  // Splits the tab-separated header and finds the precursor, decoy and qvalue columns by name. It
  // then counts the distinct precursor values in rows whose decoy cell is "0" and whose qvalue is
  // at most 0.01. Rows with fewer cells than the header are skipped, and a precursor repeated
  // across rows counts once.
  inline std::size_t acceptedTargets(const std::filesystem::path& results)
  {
    std::ifstream in(results);
    std::string line;
    std::getline(in, line);
    std::vector<std::string> header;
    // line is reused as the buffer for each cell once the header has been read.
    for (std::stringstream cells(line); std::getline(cells, line, '\t');) header.push_back(line);
    const auto column = [&](const std::string& name) {
      return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
    };
    const std::size_t precursor = column("precursor"), decoy = column("decoy"), qvalue = column("qvalue");
    std::set<std::string> accepted;
    while (std::getline(in, line))
    {
      std::vector<std::string> cells;
      for (std::stringstream row(line); std::getline(row, line, '\t');) cells.push_back(line);
      if (cells.size() < header.size()) continue;
      if (cells[decoy] == "0" && std::stod(cells[qvalue]) <= 0.01) accepted.insert(cells[precursor]);
    }
    return accepted.size();
  }
} // namespace ZelvorTest
