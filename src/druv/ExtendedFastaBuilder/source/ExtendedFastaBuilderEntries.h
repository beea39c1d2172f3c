// Conversion of one UniProtKB entry into the canonical PEFF entry and its rebuilt isoforms,
// with finalised annotations.
#pragma once

#include "EntryAnnotations.h"
#include "ModificationNames.h"
#include "UniProtXMLFile.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Zelvor
{
  struct IsoformEntry
  {
    std::string id;
    std::string name;
    std::string sequence; // never empty
    EntryAnnotations annotations;
  };

  struct ConvertedEntry
  {
    UniProtEntry entry;
    EntryAnnotations annotations;
    std::uint64_t isoform_features_written = 0;
    std::uint64_t isoform_features_not_applied = 0;
    std::uint64_t canonical_annotations_mapped = 0;
    std::uint64_t canonical_annotations_not_mapped = 0;
    std::string prefix;
    std::vector<IsoformEntry> isoforms;
  };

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
