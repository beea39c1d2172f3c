// m/z recalibration of a timsTOF run on known ions: the reference masses of the instrument's
// calibration (the tuning-mix ions that analysis.tdf lists for the run's polarity) are looked
// for in the MS1 frames, and sqrt(m/z), which is linear in the flight time, is corrected
// linearly so that the measured ions fall on their reference masses.
#pragma once

#include <zelvor/format/bruker/TimsPoints.h>

#include <string>
#include <vector>

namespace Zelvor
{
  class SqliteDatabase;
}

namespace Zelvor::Tims
{
  // ReferencePeakMasses of the CalibrationInfo table for the polarity ('+' or '-'); empty when absent.
  std::vector<double> readReferenceMasses(SqliteDatabase& db, char polarity);

  class ReferenceIonSearch
  {
  public:
    ReferenceIonSearch(std::vector<double> references, double tolerance_ppm);

    // Adds the points of one MS1 frame (m/z without recalibration).
    void addFrame(const Points& points);

    struct Fit
    {
      bool done = false;
      double offset = 0.0; // sqrt(m') = offset + slope * sqrt(m)
      double slope = 1.0;
      std::size_t ions = 0;        // reference ions used
      double largest_shift_ppm = 0; // largest correction at a used reference
      std::string reason;           // why it could not be done
    };

    // A reference counts when it was seen in at least half of the frames: its measured m/z is the
    // intensity-weighted mean of the points within the tolerance. One reference gives a scale of
    // sqrt(m/z), two or more a least-squares line.
    Fit fit() const;

  private:
    std::vector<double> references_;
    double tolerance_ppm_;
    std::size_t frames_ = 0;
    std::vector<double> sum_intensity_, sum_mz_;
    std::vector<std::size_t> frames_seen_;
  };
} // namespace Zelvor::Tims
