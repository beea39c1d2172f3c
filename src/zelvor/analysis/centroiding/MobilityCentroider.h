// Peak picking in the ion-mobility dimension of frames that carry one ion-mobility value per
// peak (concatenated form, e.g. a timsTOF frame). Each method replaces the raw points of a
// spectrum by picked peaks: intensity-weighted m/z and ion mobility, summed intensity, so that
// every picked peak lies within the m/z and ion-mobility range of the points it was made of.
//
// The picking methods are const and keep no state between calls: one configured object may be
// shared by threads picking different spectra. A spectrum whose ion-mobility array does not
// match its peaks throws ParseError; spectra without ion mobility are left unchanged.
#pragma once

#include <zelvor/base/DefaultParamHandler.h>

namespace Zelvor
{
  class MSSpectrum;

  class MobilityCentroider : public DefaultParamHandler
  {
  public:
    MobilityCentroider();

    // Mobilograms: points within the m/z tolerance of the most intense free point form one
    // mobilogram, which is split into peaks at its valleys.
    void pickIMTraces(MSSpectrum& spectrum) const;
    // Two-dimensional clusters: the most intense free point collects the free points within the
    // m/z and ion-mobility tolerances.
    void pickIMCluster(MSSpectrum& spectrum) const;
    // Traces along ion mobility: points of consecutive mobility scans linked by m/z, split at
    // valleys, each trace one peak.
    void pickIMElutionProfiles(MSSpectrum& spectrum) const;

  protected:
    void updateMembers_() override;

  private:
    struct TracesSettings
    {
      double mz_tolerance_ppm = 15.0;
      double valley_factor = 1.3;
      int smoothing_width = 1;
      int min_points = 1;
    };
    struct ClusterSettings
    {
      double mz_tolerance_ppm = 15.0;
      double im_tolerance_percent = 3.0;
      int min_points = 1;
    };
    struct ProfileSettings
    {
      double mz_tolerance_ppm = 15.0;
      int max_scan_gap = 1;
      double valley_factor = 1.3;
      int min_length = 1;
    };
    TracesSettings traces_;
    ClusterSettings cluster_;
    ProfileSettings profiles_;
  };
} // namespace Zelvor
