// Conversion of one UniProtKB entry into the canonical PEFF entry and its rebuilt isoforms,
// with finalised annotations.
#pragma once

#include "EntryAnnotations.h"

#include <zelvor/format/peff/ModificationNames.h>
#include <zelvor/format/peff/PeffEntry.h>
#include <zelvor/format/uniprot/UniProtXMLFile.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Zelvor
{
  struct ConversionOptions
  {
    bool annotation_identifiers = false;
    bool processing = true;
    bool modifications = true;
    bool variations = true;
    bool isoforms = true;
    bool canonical_features_on_isoforms = true;
  };

  // Sequence type of isoforms that could not be rebuilt (neither displayed nor described) to their count.
  using UnreconstructableIsoforms = std::map<std::string, std::uint64_t>;

  // "tr" for dataset "TrEMBL", else "sp".
  std::string entryPrefix(const UniProtEntry& entry);

  ConvertedEntry convertEntry(UniProtEntry&& entry, const PtmListMap& ptm_list, const std::string& prefix_option,
                              const ConversionOptions& options, UnreconstructableIsoforms& unreconstructable_isoforms);
} // namespace Zelvor
