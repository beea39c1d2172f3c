// Physical constants of the chemistry family (CODATA 2018 / IUPAC).
#pragma once

namespace Zelvor::Constants
{
  // Proton rest mass in unified atomic mass units.
  inline constexpr double PROTON_MASS_U = 1.007276466621;
  // Electron rest mass in unified atomic mass units.
  inline constexpr double ELECTRON_MASS_U = 0.000548579909065;
  // Mass difference between 13C and 12C, the spacing of peptide isotope peaks.
  inline constexpr double C13C12_MASSDIFF_U = 1.0033548378;
  // Average mass of one averagine unit (C4.9384 H7.7583 N1.3577 O1.4773 S0.0417).
  inline constexpr double AVERAGINE_UNIT_MASS = 111.1254;
} // namespace Zelvor::Constants
