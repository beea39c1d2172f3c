// Ion-mobility vocabulary: drift-time units, how a spectrum carries ion mobility, and the
// recognition of ion-mobility data arrays.
#pragma once

#include <string>

namespace Zelvor
{
  class MSSpectrum;
  class MSExperiment;

  // Unit of a spectrum's drift time.
  enum class DriftTimeUnit
  {
    NONE = 0,
    MILLISECOND = 1,
    VSSC = 2, // 1/K0, volt-second per square centimetre
    FAIMS_COMPENSATION_VOLTAGE = 3,
    SIZE_OF_DRIFTTIMEUNIT
  };

  // How ion mobility is stored in a spectrum or a run.
  enum class IMFormat
  {
    NONE = 0,        // no ion mobility
    IM_PEAK = 1,     // concatenated: one ion-mobility value per peak (float data array)
    IM_SPECTRUM = 2, // per frame: one drift time per spectrum
    MIXED = 3,       // spectra of the run differ
    SIZE_OF_IMFORMAT
  };

  // Whether the ion-mobility dimension of a spectrum is already centroided.
  enum class IMPeakType
  {
    IM_PROFILE = 0,
    IM_CENTROIDED = 1,
    IM_UNKNOWN = 2
  };

  class IMTypes
  {
  public:
    // True for the CV accessions of ion-mobility arrays (MS:1002893 and its children).
    static bool isIMArrayAccession(const std::string& accession);
    // Array accession for concatenated data of a unit: 1/K0 -> "MS:1003006", ms -> "MS:1002477",
    // otherwise the generic "MS:1002893".
    static std::string arrayAccessionForUnit(DriftTimeUnit unit);
    static std::string arrayNameForAccession(const std::string& accession);
    // CV accession of a unit ("MS:1002814", "UO:0000028", "UO:0000218") and back.
    static std::string unitAccession(DriftTimeUnit unit);
    static DriftTimeUnit unitFromAccession(const std::string& accession);
    static std::string unitName(DriftTimeUnit unit);

    static IMFormat determineIMFormat(const MSSpectrum& spectrum);
    // "IM_PROFILE", "IM_CENTROIDED" or "IM_UNKNOWN".
    static std::string imPeakTypeToString(IMPeakType type);
    // Over the spectra of one MS level (0 = all levels): NONE when none carries ion mobility,
    // the common format when all agree, else MIXED.
    static IMFormat determineIMFormat(const MSExperiment& experiment, unsigned ms_level = 0);
  };
} // namespace Zelvor
