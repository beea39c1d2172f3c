// Precursor purities of an identified spectrum of an isobaric run: the purity of the
// quantification spectrum's precursors and the MS1-based purity of the identified precursor.
#pragma once

namespace Zelvor
{
  class MSExperiment;

  // -1 means not computed.
  struct IsobaricPurities
  {
    double quant = -1.0;     // of the quantification spectrum's precursors (MS3: SPS ions in the MS2 spectrum)
    double precursor = -1.0; // of the MS2 precursor in its MS1 spectrum
  };

  struct IsobaricPurityOptions
  {
    bool has_ms3 = false;
    double precursor_isotope_deviation = 10.0;
    bool calculate_id_purity = false;
    bool purity_interpolation = true;
  };

  class IsobaricPurityCalculator
  {
  public:
    // q: quantification spectrum, v: identified MS2 spectrum, w: its MS1 spectrum (-1: none).
    // FAIMS runs take the nearest earlier MS1 spectrum of the MS2 spectrum's compensation voltage.
    static IsobaricPurities compute(long q, long v, long w, const MSExperiment& spectra, const IsobaricPurityOptions& options);
  };
} // namespace Zelvor
