// One PEFF entry as it is written: the UniProt entry, its annotations (modified residues,
// disulfide bonds, variants, processed regions) and its rebuilt isoforms.
#pragma once

#include <zelvor/format/peff/ModificationNames.h>
#include <zelvor/format/uniprot/UniProtXMLFile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Zelvor
{
  struct ModResItem
  {
    std::int32_t position = 0; // 0: unknown
    bool half_cystine = false;
    const PtmListEntry* ptm = nullptr; // not owned; the PTM-list map outlives every entry
    std::string name;
    std::int32_t id = -1;
  };

  struct DisulfideBond
  {
    // Indices into pending_half_cystines while filling, into mod_res after finalisation.
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    bool connected = true;
    std::int32_t id = -1;
  };

  struct VariantSimple
  {
    std::int32_t position = 0;
    char residue = 0;
    std::int32_t id = -1;
  };

  struct VariantComplex
  {
    std::int32_t begin = 0;
    std::int32_t end = 0;
    std::string sequence;
    std::int32_t id = -1;
  };

  struct ProcessedRegion
  {
    std::int32_t begin = 0;
    std::int32_t end = 0;
    std::string term;
    std::string name;
    std::int32_t id = -1;
  };

  struct EntryAnnotations
  {
    std::vector<ModResItem> pending_mod_res;
    std::vector<ModResItem> pending_half_cystines;
    std::vector<DisulfideBond> disulfide_bonds;
    std::vector<VariantSimple> variants_simple;
    std::vector<VariantComplex> variants_complex;
    std::vector<ProcessedRegion> processed;
    std::vector<ModResItem> mod_res; // after finalisation: all modifications sorted by position
  };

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
} // namespace Zelvor
