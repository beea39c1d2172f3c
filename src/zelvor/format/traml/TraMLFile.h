// TraML 1.0 reader (the PSI transition markup language), over the SAX engine.
//
// Read: ProteinList (id, "protein accession" MS:1000885, Sequence), CompoundList (Peptide with
// sequence, ProteinRef, Modification with location and UNIMOD term, "charge state" MS:1000041,
// "peptide group label" MS:1000893, RetentionTime: "normalized retention time" MS:1000896
// preferred over "local retention time" MS:1000895 and "predicted retention time" MS:1000897,
// ion mobility MS:1002476 / MS:1002815; Compound likewise), TransitionList (Precursor and
// Product "isolation window target m/z" MS:1000827 and "charge state"; the first
// Interpretation's ion series (frag: a/b/c/x/y/z ion) and ordinal MS:1000903; "product ion
// intensity" MS:1001226 as library intensity; "decoy SRM transition" MS:1002007; userParams
// "annotation", "detecting_transition", "identifying_transition", "quantifying_transition").
// IntermediateProduct, configurations, predictions and the TargetList are skipped.
#pragma once

#include <zelvor/base/ProgressLogger.h>
#include <zelvor/format/xml/XMLFile.h>

#include <string>

namespace Zelvor
{
  class TargetedExperiment;

  class TraMLFile : public Internal::XMLFile, public ProgressLogger
  {
  public:
    TraMLFile();
    // Throws FileNotFound, ParseError (malformed XML, a transition without a target
    // reference, a reference to an unknown peptide or compound, numbers that do not parse).
    void load(const std::string& filename, TargetedExperiment& experiment);
  };
} // namespace Zelvor
