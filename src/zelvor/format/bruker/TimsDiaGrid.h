// DIA MS2 signal on the (scan, TOF index) grid: frames of one window summed, isolated cells
// removed, and peaks picked on the smoothed grid.
#pragma once

#include <zelvor/format/bruker/TimsConverters.h>
#include <zelvor/format/bruker/TimsPoints.h>

#include <functional>

namespace Zelvor::Tims
{
  // The cells of all inputs, intensities of the same cell added; m/z is left to the caller.
  Points sumPoints(const std::vector<Points>& inputs);

  // Keeps the cells with at least `min_support` occupied cells among their 8 neighbours
  // (scan +-1, TOF index +-1); min_support 0 keeps all.
  Points removeIsolated(const Points& points, int min_support);

  // Smooths the grid with a Gaussian of one cell's sigma on both axes (3x3 kernel) and keeps each
  // cell whose smoothed value is above that of all 8 neighbours (ties go to the smaller scan,
  // then TOF index). Its position is refined per axis by a parabola through the smoothed values
  // of the cell and its two neighbours (at most half a cell); its intensity is the sum of the
  // 3x3 cells around it. `mz_at` converts a fractional TOF index.
  Centroids gaussianCentroids(const Points& points, const std::function<double(double)>& mz_at, const ImConverter& to_im);
} // namespace Zelvor::Tims
