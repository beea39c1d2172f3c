// Hill-based detection of peptide features in LC-MS1 data, in the manner of the published
// Biosaur2 method: centroids of consecutive MS1 spectra are linked by m/z into hills, hills are
// split at valleys of their intensity profile, and hills whose m/z differ by the 13C spacing of a
// charge and that co-elute are grouped into isotope patterns. Each accepted pattern is one
// peptide feature with its monoisotopic m/z, charge, retention-time range and intensity.
//
// Frames with one ion-mobility value per peak (timsTOF) are first merged over ion mobility into
// one m/z centroid list per spectrum.
#pragma once

#include <zelvor/base/DefaultParamHandler.h>
#include <zelvor/base/ProgressLogger.h>
#include <zelvor/kernel/MSExperiment.h>

#include <cstddef>
#include <string>
#include <vector>

namespace Zelvor
{
  class FeatureMap;

  class Biosaur2Algorithm : public DefaultParamHandler, public ProgressLogger
  {
  public:
    // A mass trace over consecutive MS1 spectra.
    struct Hill
    {
      std::size_t hill_idx = 0;
      std::vector<std::size_t> scan_indices; // positions among the MS1 spectra, consecutive
      std::vector<double> mz_values;
      std::vector<double> intensities;
      std::vector<double> rt_values; // seconds
      double mz = 0.0;               // intensity-weighted mean
      double rt_start = 0.0;
      double rt_end = 0.0;
      double rt_apex = 0.0;
      double intensity_apex = 0.0;
      double intensity_sum = 0.0;
      std::size_t scan_apex = 0;
      std::size_t length() const { return scan_indices.size(); }
      std::size_t firstScan() const { return scan_indices.front(); }
      std::size_t lastScan() const { return scan_indices.back(); }
    };

    // An isotope hill of a feature: the hill, its isotope number (1 = first 13C isotope), its
    // m/z error against the expected position (ppm) and the correlation of its profile with the
    // monoisotopic hill's.
    struct IsotopeCandidate
    {
      std::size_t hill_idx = 0;
      int isotope_number = 0;
      double mass_diff_ppm = 0.0;
      double correlation = 0.0;
    };

    struct PeptideFeature
    {
      double mz = 0.0;         // monoisotopic m/z
      double mass_calib = 0.0; // neutral monoisotopic mass
      int charge = 0;
      double rt_start = 0.0; // seconds
      double rt_end = 0.0;
      double rt_apex = 0.0;
      double intensity_apex = 0.0;
      double intensity_sum = 0.0;
      std::size_t n_isotopes = 0; // including the monoisotopic hill
      std::size_t n_scans = 0;
      std::size_t scan_apex = 0;
      double score = 0.0; // cosine similarity to the averagine isotope pattern
      std::size_t mono_hill_idx = 0;
      std::vector<IsotopeCandidate> isotopes;
    };

    Biosaur2Algorithm();

    // The run the algorithm works on (its MS1 spectra are used).
    MSExperiment& getMSData() { return ms_data_; }
    const MSExperiment& getMSData() const { return ms_data_; }
    void setMSData(MSExperiment data) { ms_data_ = std::move(data); }

    // Detects hills and features of the run. The feature map gets one feature per peptide
    // feature (retention times in seconds), in the same order.
    void run(FeatureMap& feature_map, std::vector<Hill>& hills, std::vector<PeptideFeature>& features);

    // The steps of run, for callers that need them one by one.
    // Hills of the MS1 spectra, those shorter than the minimum hill length left out.
    std::vector<Hill> detectHills(const MSExperiment& experiment) const;
    std::vector<Hill> splitHills(std::vector<Hill> hills) const;
    std::vector<PeptideFeature> detectFeatures(const std::vector<Hill>& hills) const;
    void convertToFeatureMap(const std::vector<PeptideFeature>& features, const std::vector<Hill>& hills,
                             FeatureMap& feature_map) const;

    // Tab-separated tables (retention times in minutes, as the published layout has them), written
    // through a temporary name; UnableToCreateFile when the file cannot be created.
    void writeHills(const std::vector<Hill>& hills, const std::string& path) const;
    // Where the hills go when no path is given: the features' output path with the extension of its
    // file name (not of a folder) replaced by ".hills.tsv".
    static std::string defaultHillsPath(const std::string& out);
    void writeTSV(const std::vector<PeptideFeature>& features, const std::string& path) const;

  protected:
    void updateMembers_() override;

  private:
    MSExperiment ms_data_;
    double min_intensity_ = 1.0;
    double min_mz_ = 350.0;
    double max_mz_ = 1500.0;
    double hill_ppm_ = 8.0;
    double isotope_ppm_ = 8.0;
    double hill_valley_factor_ = 1.3;
    double isotope_valley_factor_ = 5.0;
    std::size_t min_hill_length_ = 2;
    int min_charge_ = 1;
    int max_charge_ = 6;
    int isotopes_for_intensity_ = 0;
    bool negative_mode_ = false;
    double min_correlation_ = 0.7;
    double min_averagine_score_ = 0.7;
    std::size_t min_isotopes_ = 2;
  };
} // namespace Zelvor
