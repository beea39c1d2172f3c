// Repeated identifications of one spectrum: the same (spectrum, peptidoform, charge) named more than once,
// e.g. when the results of several search engines were concatenated.
#pragma once

#include <zelvor/kernel/PeptideIdentification.h>

#include <string>

namespace Zelvor::RepeatedIdentifications
{
  struct UnresolvedIdentifications
  {
    std::size_t removed = 0;      // identifications dropped as repeats
    std::size_t chimeric = 0;     // spectra whose identifications name different peptidoforms
    std::size_t unreferenced = 0; // identifications without spectrum reference (not checked)
    std::size_t undecided = 0;    // groups of repeats whose score orientations disagree (left as they are)
    std::string example;          // one repeat, e.g. "PEPTIDEK/2 in spectrum 'scan=12'"
  };

  // Keeps one identification per (spectrum reference, peptidoform of its best hit, charge): the one with
  // the best top score (the first on ties). Order is kept; identifications without hits are not grouped.
  UnresolvedIdentifications reduceToOnePerSpectrum(PeptideIdentificationList& identifications);
} // namespace Zelvor::RepeatedIdentifications
