// The annotations of one PEFF entry (modified residues, disulfide bonds, variants,
// processed regions), how a UniProt feature becomes annotation items, and finalisation.
#pragma once

#include "ModificationNames.h"
#include "UniProtXMLFile.h"

#include <cstddef>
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

  // Decimal position, "?" for 0.
  std::string positionText(std::int32_t position);

  // Drops a leading "(Microbial infection) " and everything from the first semicolon on.
  std::string cleanFeatureDescription(const std::string& text);

  // A one-character replacement that is a letter or "*".
  bool isSingleResidueText(const std::string& text);
} // namespace Zelvor
