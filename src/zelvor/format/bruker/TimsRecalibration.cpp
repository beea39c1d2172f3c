/*
 * Reads the calibration reference masses for one polarity and fits a sqrt(m/z) correction to them.
 * Build a ReferenceIonSearch with ascending references, call addFrame once per MS1 frame, then
 * call fit. addFrame accumulates each reference's intensity and intensity-weighted m/z, and counts
 * the frames in which it appeared.
 */
#include <zelvor/format/bruker/TimsRecalibration.h>

#include <zelvor/base/Statistics.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <tuple>

namespace Zelvor::Tims
{
  std::vector<double> readReferenceMasses(SqliteDatabase& db, char polarity)
  {
    std::vector<double> masses;
    if (!db.tableExists("CalibrationInfo")) return masses;
    auto stmt = db.prepare("SELECT KeyPolarity, Value FROM CalibrationInfo WHERE KeyName = 'ReferencePeakMasses'");
    while (stmt.step())
    {
      const std::string key = stmt.getText(0);
      // Only rows whose key starts with the polarity character are used.
      if (key.empty() || key[0] != polarity) continue;
      const std::string_view blob = stmt.getBlob(1);
      // The blob is read as packed doubles: a trailing partial value is ignored, and non-finite or
      // non-positive masses are dropped.
      for (std::size_t at = 0; at + sizeof(double) <= blob.size(); at += sizeof(double))
      {
        double mass = 0;
        std::memcpy(&mass, blob.data() + at, sizeof(double)); // little-endian doubles
        if (std::isfinite(mass) && mass > 0) masses.push_back(mass);
      }
    }
    // addFrame's lower_bound needs ascending references.
    std::sort(masses.begin(), masses.end());
    return masses;
  }

  ReferenceIonSearch::ReferenceIonSearch(std::vector<double> references, double tolerance_ppm)
    : references_(std::move(references)), tolerance_ppm_(tolerance_ppm), sum_intensity_(references_.size(), 0.0),
      sum_mz_(references_.size(), 0.0), frames_seen_(references_.size(), 0)
  {
  }

  void ReferenceIonSearch::addFrame(const Points& points)
  {
    ++frames_;
    std::vector<char> seen(references_.size(), 0);
    for (const Point& p : points)
    {
      // the first reference whose window can hold p
      auto it = std::lower_bound(references_.begin(), references_.end(), p.mz / (1.0 + tolerance_ppm_ * 1e-6));
      for (; it != references_.end() && *it <= p.mz / (1.0 - tolerance_ppm_ * 1e-6); ++it)
      {
        if (std::fabs(p.mz - *it) > *it * tolerance_ppm_ * 1e-6) continue;
        const std::size_t r = static_cast<std::size_t>(it - references_.begin());
        sum_intensity_[r] += p.intensity;
        sum_mz_[r] += p.intensity * p.mz;
        seen[r] = 1;
      }
    }
    // Counts frames, not points, so many hits in one frame count once.
    for (std::size_t r = 0; r < references_.size(); ++r) frames_seen_[r] += seen[r];
  }

  ReferenceIonSearch::Fit ReferenceIonSearch::fit() const
  {
    Fit result;
    std::vector<double> x, y; // sqrt(measured), sqrt(reference)
    for (std::size_t r = 0; r < references_.size(); ++r)
    {
      // Example: over 10 frames, a reference seen in 5 is used and one seen in 4 is not.
      if (sum_intensity_[r] <= 0 || 2 * frames_seen_[r] < frames_) continue;
      x.push_back(std::sqrt(sum_mz_[r] / sum_intensity_[r]));
      y.push_back(std::sqrt(references_[r]));
    }
    if (references_.empty())
    {
      result.reason = "the run lists no reference masses of its calibration";
      return result;
    }
    if (frames_ == 0 || x.empty())
    {
      std::ostringstream text;
      text << "none of its " << references_.size() << " reference masses was found within " << tolerance_ppm_
           << " ppm in at least half of its " << frames_ << " MS1 frames";
      result.reason = text.str();
      return result;
    }
    if (x.size() == 1)
    {
      // With one reference the line passes through the origin.
      result.slope = y[0] / x[0];
    }
    else
    {
      const auto line = Math::leastSquaresLine(x, y);
      if (!line)
      {
        result.reason = "its reference ions do not span an m/z range";
        return result;
      }
      std::tie(result.slope, result.offset) = *line;
    }
    for (double xi : x)
    {
      const double corrected = result.offset + result.slope * xi;
      // The shift is (corrected² - measured²)/measured² in ppm; slope 1.000005 with offset 0 gives
      // about 10 ppm.
      result.largest_shift_ppm = std::max(result.largest_shift_ppm, std::fabs(corrected * corrected - xi * xi) / (xi * xi) * 1e6);
    }
    result.ions = x.size();
    result.done = true;
    return result;
  }
} // namespace Zelvor::Tims
