// mzIdentML 1.1 and 1.2 reader (plain or gzip).
//
// Mapping: every SpectrumIdentification (search) becomes one ProteinIdentification: its identifier is the
// SpectrumIdentification id, the search engine the analysis software's name, the search parameters come from
// the SpectrumIdentificationProtocol and the SearchDatabase; its protein hits are the database sequences that
// its peptide evidences name (sequence, "Description"), with the scores of ProteinDetectionHypothesis elements,
// and its indistinguishable groups the ProteinAmbiguityGroups. Every SpectrumIdentificationResult becomes one
// PeptideIdentification (spectrum_reference = spectrumID, RT from "scan start time", m/z from the first item)
// whose hits are its SpectrumIdentificationItems; every cvParam and userParam of an item is a meta value of the
// hit (by name), the main score is the first of a list of known search-engine scores (see the .cpp), and
// "target_decoy" is "target", "decoy" or "target+decoy" from the evidences. Peptide evidence positions are
// 0-based; "-" flanking residues become '[' and ']'.
#pragma once

#include <zelvor/format/xml/XMLFile.h>
#include <zelvor/kernel/PeptideIdentification.h>
#include <zelvor/kernel/ProteinIdentification.h>

#include <string>
#include <vector>

namespace Zelvor
{
  class MzIdentMLFile : public Internal::XMLFile
  {
  public:
    MzIdentMLFile();
    // Throws FileNotFound, FileNotReadable, ParseError (also for references to elements that do not exist).
    void load(const std::string& filename, std::vector<ProteinIdentification>& protein_ids, PeptideIdentificationList& peptide_ids);
  };
} // namespace Zelvor
