// How a UniProt feature becomes annotation items of a PEFF entry, and their finalisation.
#pragma once

#include <zelvor/format/peff/ModificationNames.h>
#include <zelvor/format/peff/PeffEntry.h>
#include <zelvor/format/uniprot/UniProtXMLFile.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Zelvor
{
  // Which annotations are built and how they are numbered.
  struct AnnotationOptions
  {
    bool annotation_identifiers = false;
    bool processing = true;
    bool modifications = true;
    bool variations = true;
  };

  // Adds the items of one feature; `label` names the entry in messages.
  void annotateFeature(const UniProtFeature& feature, const PtmListMap& ptm_list, EntryAnnotations& annotations,
                       bool processing, bool modifications, bool variations, const std::string& label);

  // Items in the pending lists, the variant lists and processed (bonds and mod_res not counted).
  std::size_t annotationCount(const EntryAnnotations& annotations);

  // Sorts the modifications, drops the connectivity of bonds beyond the sequence and assigns identifiers.
  void finalizeAnnotations(const AnnotationOptions& options, EntryAnnotations& annotations, const std::string& sequence,
                           const std::string& label);

  void sortModRes(EntryAnnotations& annotations);
  void checkBondLengths(EntryAnnotations& annotations, std::size_t sequence_length, const std::string& label);
  void assignAnnotationIdentifiers(EntryAnnotations& annotations, std::size_t sequence_length, bool processing,
                                   bool modifications, bool variations);

  bool hasAnnotationIdentifiers(const EntryAnnotations& annotations);

  // Drops a leading "(Microbial infection) " and everything from the first semicolon on.
  std::string cleanFeatureDescription(const std::string& text);
} // namespace Zelvor
