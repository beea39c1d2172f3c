/*
 * Computes the two purities of one identified spectrum. With MS3 quantification, the quant purity
 * is the mean purity of q's precursors measured in v. If requested, or without MS3, the MS2
 * precursor's purity is then taken in its MS1 spectrum, either alone or interpolated with the next
 * MS1 spectrum after q. Under FAIMS, an MS1 spectrum only counts when its compensation voltage is
 * within 0.01 of the MS2 spectrum's; helpers search backwards from v and forwards from q for such
 * spectra.
 */
#include <zelvor/analysis/quantitation/IsobaricPurityCalculator.h>

#include <zelvor/analysis/quantitation/PrecursorPurity.h>
#include <zelvor/kernel/MSExperiment.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace Zelvor
{
  namespace
  {
    constexpr double FAIMS_CV_TOLERANCE = 0.01;

    bool isFaims(const MSSpectrum& spectrum) { return spectrum.getDriftTimeUnit() == DriftTimeUnit::FAIMS_COMPENSATION_VOLTAGE; }

    bool sameVoltage(const MSSpectrum& a, const MSSpectrum& b)
    {
      // Example: voltages -45.000 and -45.005 differ by 0.005, which counts as the same voltage.
      return std::fabs(a.getDriftTime() - b.getDriftTime()) < FAIMS_CV_TOLERANCE;
    }

    double meanOf(const std::vector<double>& values)
    {
      // An empty list gives NaN, so an MS3 case with no precursor purities stores NaN in quant
      // rather than -1.
      if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
      return std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
    }

    // The MS1 spectrum of MS2 spectrum v: w, or under FAIMS the nearest earlier MS1 spectrum of v's voltage.
    long ms1SpectrumOf(long v, long w, const MSExperiment& spectra, bool& faims)
    {
      const MSSpectrum& ms2 = spectra[static_cast<std::size_t>(v)];
      // faims holds only when both v and w carry a FAIMS voltage. A missing w (-1) switches it
      // off, and w is then returned unchanged.
      faims = isFaims(ms2) && w >= 0 && isFaims(spectra[static_cast<std::size_t>(w)]);
      if (!faims || sameVoltage(ms2, spectra[static_cast<std::size_t>(w)])) return w;
      // The search starts just before v and returns -1 when no MS1 spectrum of that voltage
      // precedes it.
      for (long k = v - 1; k >= 0; --k)
      {
        const MSSpectrum& candidate = spectra[static_cast<std::size_t>(k)];
        if (candidate.getMSLevel() == 1 && isFaims(candidate) && sameVoltage(candidate, ms2)) return k;
      }
      return -1;
    }

    // The first MS1 spectrum after q (of v's voltage under FAIMS), or m when there is none.
    long nextMs1Spectrum(long q, long v, long m, const MSExperiment& spectra, bool faims)
    {
      const MSSpectrum& ms2 = spectra[static_cast<std::size_t>(v)];
      // The search starts after q, not after v, so everything up to the quantification spectrum is
      // skipped. Returning m gives the interpolation the same MS1 spectrum on both sides.
      for (long k = q + 1; k < static_cast<long>(spectra.size()); ++k)
      {
        const MSSpectrum& candidate = spectra[static_cast<std::size_t>(k)];
        if (candidate.getMSLevel() != 1) continue;
        if (faims && !(isFaims(candidate) && sameVoltage(candidate, ms2))) continue;
        return k;
      }
      return m;
    }
  } // namespace

  IsobaricPurities IsobaricPurityCalculator::compute(long q, long v, long w, const MSExperiment& spectra,
                                                     const IsobaricPurityOptions& options)
  {
    IsobaricPurities result;
    if (options.has_ms3)
    {
      result.quant = meanOf(PrecursorPurity::computeSingleScanPrecursorPurities(q, v, spectra, options.precursor_isotope_deviation));
      // With MS3 and no ID purity requested, precursor stays -1.
      if (!options.calculate_id_purity) return result;
    }

    bool faims = false;
    const long m = ms1SpectrumOf(v, w, spectra, faims);
    if (m >= 0)
    {
      const std::vector<double> purities =
        options.purity_interpolation
          ? PrecursorPurity::computeInterpolatedPrecursorPurity(v, m, nextMs1Spectrum(q, v, m, spectra, faims), spectra,
                                                                options.precursor_isotope_deviation)
          : PrecursorPurity::computeSingleScanPrecursorPurities(v, m, spectra, options.precursor_isotope_deviation);
      // An MS2 spectrum without precursor has no purity.
      if (!purities.empty()) result.precursor = purities.front();
    }
    // Without MS3, quant copies the precursor purity, which is -1 when no MS1 spectrum was found
    // or the purity list was empty.
    if (!options.has_ms3) result.quant = result.precursor;
    return result;
  }
} // namespace Zelvor
