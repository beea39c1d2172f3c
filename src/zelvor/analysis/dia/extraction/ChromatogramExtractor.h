// Extraction of ion chromatograms from the spectra of one SWATH map: for every target m/z the
// summed intensity within the m/z window (tophat) or weighted by a triangle (bartlett), per
// spectrum within the target's RT range, optionally within an ion-mobility window. One pass
// over the spectra serves all targets.
#pragma once

#include <zelvor/analysis/dia/extraction/ChromExtractParams.h>
#include <zelvor/kernel/ISpectrumAccess.h>

#include <vector>

namespace Zelvor
{
  // m/z correction applied to the targets: observed = mz * (1 + ppm(mz) * 1e-6), with
  // ppm(mz) = c0 + c1 * mz + c2 * mz^2.
  // Where a run shows a library m/z: a ppm error polynomial in m/z, then a constant offset in Th.
  struct MzCorrection
  {
    double c0 = 0.0, c1 = 0.0, c2 = 0.0;
    double shift = 0.0;
    double apply(double mz) const { return mz * (1.0 + (c0 + c1 * mz + c2 * mz * mz) * 1e-6) + shift; }
    bool isIdentity() const { return c0 == 0.0 && c1 == 0.0 && c2 == 0.0 && shift == 0.0; }
  };

  class ChromatogramExtractor
  {
  public:
    struct Target
    {
      double mz = 0.0;
      double rt_start = 0.0; // rt_start > rt_end: the whole run
      double rt_end = -1.0;
      double im = -1.0; // centre of the ion-mobility window; negative: none
    };

    struct Trace
    {
      std::vector<double> rt;
      std::vector<double> intensity;
    };

    using MzCorrection = Zelvor::MzCorrection;

    // One trace per target, in target order; every trace has a point for each spectrum in the
    // target's RT range (zero when nothing was found). Throws IllegalArgument for an unknown
    // extraction function.
    static std::vector<Trace> extract(Glimra::ISpectrumAccess& access, const std::vector<Target>& targets,
                                      const ChromExtractParams& params, const MzCorrection& correction = {});
    // The same into `traces`, whose traces keep their capacity from one call to the next.
    static void extract(Glimra::ISpectrumAccess& access, const std::vector<Target>& targets,
                        const ChromExtractParams& params, const MzCorrection& correction, std::vector<Trace>& traces);

    // The most intense peak within [mz - half_width, mz + half_width] of the spectrum at `rt`
    // (NaN m/z when none), with the intensity-weighted ion mobility of the window's peaks
    // (-1 without an ion-mobility array).
    struct ApexPeak
    {
      double mz;
      double intensity = 0.0;
      double im = -1.0;
    };
    static ApexPeak apexPeak(Glimra::ISpectrumAccess& access, double rt, double mz, double half_width);
    // The same for several m/z values in one spectrum (fetched once).
    static std::vector<ApexPeak> apexPeaks(Glimra::ISpectrumAccess& access, double rt, const std::vector<double>& mz,
                                           const std::vector<double>& half_width);

    // The ion mobilogram of one m/z window in the spectrum at `rt`: the window's intensities summed
    // into `bins` equal ion-mobility bins over [im_low, im_high] (bin centres in `rt` of the
    // result, which is empty without an ion-mobility array). With im_low > im_high the range is
    // that of the window's peaks.
    static Trace mobilogram(Glimra::ISpectrumAccess& access, double rt, double mz, double half_width, double im_low,
                            double im_high, std::size_t bins);
    // The same for several m/z windows of one spectrum (fetched once).
    static std::vector<Trace> mobilograms(Glimra::ISpectrumAccess& access, double rt, const std::vector<double>& mz,
                                          const std::vector<double>& half_width, double im_low, double im_high,
                                          std::size_t bins);
    // The same summed over the spectra with RT in [rt_low, rt_high], or over the one nearest to
    // its centre when none lies inside (e.g. MS1 scans between the MS2 spectra of a peak).
    // The range must be given (im_low <= im_high).
    static std::vector<Trace> mobilograms(Glimra::ISpectrumAccess& access, double rt_low, double rt_high,
                                          const std::vector<double>& mz, const std::vector<double>& half_width,
                                          double im_low, double im_high, std::size_t bins);

    // The intensity of one spectrum at one m/z window (same rules as extract).
    static double integrate(const std::vector<double>& mz, const std::vector<double>& intensity,
                            const std::vector<double>* im, double target_mz, double half_width, double target_im,
                            double im_half_width, bool bartlett);
  };
} // namespace Zelvor
