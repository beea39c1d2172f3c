// Axes of a timsTOF frame: TOF index -> m/z and scan number -> 1/K0, from the calibrations
// stored in analysis.tdf (or the acquisition ranges when there are none).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace Zelvor::Tims
{
  // TOF index -> m/z. With an MzCalibration row (model 1) the flight time
  //   t = index * timebase + delay  (ns)
  // relates to m/z by  t = C0 + sqrt(1e12 / C1 * (m + C4)) + C2 * m,  solved for m by Newton
  // steps once per index into a table; a frame's temperatures (T1, T2) against the
  // calibration's scale m by 1 - 1e-6 * (dC1 * dT1 + dC2 * dT2). Without calibration, sqrt(m/z)
  // is linear in the index across [MzAcqRangeLower, MzAcqRangeUpper]. A recalibration, when
  // set, maps sqrt(m/z) linearly: sqrt(m') = recal_offset + recal_slope * sqrt(m).
  struct MzConverter
  {
    bool calibrated = false;
    double timebase = 0.2, delay = 0.0, t1 = 0, t2 = 0, dc1 = 0, dc2 = 0, c0 = 0, c1 = 1, c2 = 0, c4 = 0;
    double intercept = 0.0;
    double slope = 1.0;
    double recal_offset = 0.0;
    double recal_slope = 1.0;
    std::vector<double> table;

    double solve(double t) const
    {
      const double k = std::sqrt(1e12 / c1);
      double m = c1 * ((t - c0) * 1e-6) * ((t - c0) * 1e-6);
      for (int i = 0; i < 8; ++i)
      {
        const double root = std::sqrt(std::max(m + c4, 1e-12));
        const double f = c0 + k * root + c2 * m - t;
        const double df = 0.5 * k / root + c2;
        const double step = f / df;
        m -= step;
        if (std::fabs(step) < 1e-12 * std::max(m, 1.0)) break;
      }
      return m;
    }

    double uncorrected(double index) const
    {
      if (calibrated) return solve(index * timebase + delay);
      const double r = intercept + slope * index;
      return r * r;
    }

    double recalibrated(double mz) const
    {
      if (recal_slope == 1.0 && recal_offset == 0.0) return mz;
      const double r = recal_offset + recal_slope * std::sqrt(std::max(mz, 0.0));
      return r * r;
    }

    void build(std::size_t samples)
    {
      table.resize(samples + 1);
      for (std::size_t i = 0; i <= samples; ++i) table[i] = recalibrated(uncorrected(static_cast<double>(i)));
    }

    double scale(double frame_t1, double frame_t2) const
    {
      if (!calibrated || std::isnan(frame_t1) || std::isnan(frame_t2)) return 1.0;
      return 1.0 - 1e-6 * (dc1 * (frame_t1 - t1) + dc2 * (frame_t2 - t2));
    }

    double operator()(std::uint32_t tof) const
    {
      if (tof < table.size()) return table[tof];
      return recalibrated(uncorrected(static_cast<double>(tof)));
    }

    // m/z at a fractional TOF index (sub-bin positions), linear between neighbouring indices.
    double at(double index) const
    {
      const double lower = std::floor(std::max(index, 0.0));
      const auto i = static_cast<std::uint32_t>(lower);
      const double a = (*this)(i);
      return a + ((*this)(i + 1) - a) * (index - lower);
    }
  };

  // Scan number -> 1/K0 (V·s/cm²). The TIMS calibration (model 2) names the scan range of the
  // ramp: scan C4 is at the upper end of the acquisition range (OneOverK0AcqRangeUpper) and scan
  // C1 at its lower end; 1/K0 falls linearly in between (within 0.006 of the vendor conversion
  // on timsTOF Pro data). Without calibration the range spans all scans.
  struct ImConverter
  {
    double upper = 1.6, lower = 0.6;
    double first_scan = 0.0, last_scan = 1.0;
    std::vector<double> table;

    double linear(double scan) const { return upper - (upper - lower) * (scan - first_scan) / (last_scan - first_scan); }
    void build(std::size_t scans)
    {
      table.resize(scans + 1);
      for (std::size_t s = 0; s <= scans; ++s) table[s] = linear(static_cast<double>(s));
    }
    double operator()(std::size_t scan) const { return scan < table.size() ? table[scan] : linear(static_cast<double>(scan)); }
  };
} // namespace Zelvor::Tims
