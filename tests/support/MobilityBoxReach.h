// A small simulated diaPASEF run whose slanted windows hug the precursors' m/z-mobility trend,
// with each library precursor's ion-mobility distance to the nearest box of a window that holds
// its m/z (0 inside a box): the fixture of the window-choice tests of the DIA tools.
#pragma once

#include "TestSupport.h"

#include <functional>
#include <map>
#include <set>
#include <string>

namespace ZelvorTest
{
  struct MobilityBoxRun
  {
    ScratchDir dir;
    std::filesystem::path mzml, library;
    std::map<std::string, double> box_distance; // per target precursor (precursorKey)

    MobilityBoxRun();

    // Target precursors whose library mobility lies outside every box by more than 0 and at most
    // `reach` (the window meets a box), or by more than `reach` (it meets none).
    std::set<std::string> justOutside(double reach) const;
    std::set<std::string> beyond(double reach) const;
  };

  // A precursor named as the tools' outputs allow (their identifiers are renumbered): "SEQUENCE/charge".
  std::string precursorKey(const std::string& sequence, int charge);

  // The run, simulated once per test program.
  const MobilityBoxRun& mobilityBoxRun();

  // For full mobility extraction widths 0.02 and 0.06: the precursors (precursorKey) a tool
  // finds on the run with that width (`found`, given a scratch folder) hold at least 80% of those
  // just outside their box and none of those beyond the width's reach.
  void expectWindowsByMobilityReach(
    const std::function<std::set<std::string>(double width, const std::filesystem::path& dir)>& found);
} // namespace ZelvorTest
