// The PSI-MS terms the mzML reader and writer use themselves (names as in the ontology).
#pragma once

#include <string>

namespace Zelvor::MzMLTerms
{
  // MSChromatogram::ChromatogramType as an int, -1 when the accession is no chromatogram type.
  int chromatogramTypeFromAccession(const std::string& accession);
  // Accession and name of a chromatogram type.
  const char* chromatogramTypeAccession(int type);
  const char* chromatogramTypeName(int type);
  // Name of a dissociation method accession; empty when not one of the common methods.
  std::string activationName(const std::string& accession);
} // namespace Zelvor::MzMLTerms
