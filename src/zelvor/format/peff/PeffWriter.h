// The PEFF 1.0 text: header blocks, entry header lines with their
// keys and annotation tags, sequence lines, and the escaping of free-text values.
#pragma once

#include <zelvor/format/peff/ModificationNames.h>
#include <zelvor/format/peff/PeffEntry.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace Zelvor
{
  struct PeffHeaderBlock
  {
    std::string db_name;
    std::string prefix;
    std::string db_description;
    std::string db_source;
    std::string db_version;
    std::string db_date;
    std::int32_t number_of_entries = 0;
    bool has_annotation_identifiers = false;
  };

  // What the annotation tags need beside the annotations themselves.
  struct PeffTagSources
  {
    const OboNameMap& psimod_names;
    const OboNameMap& unimod_names;
    OboFallbackTracker& tracker;
    bool processing = true;
    bool modifications = true;
    bool variations = true;
  };

  std::ostream& writeHeaderBlock(std::ostream& os, const PeffHeaderBlock& header);

  void writeCanonicalEntry(std::ostream& os, const ConvertedEntry& converted, const EntryAnnotations& annotations,
                           const std::string& prefix, const OboNameMap& psimod_names, const OboNameMap& unimod_names,
                           OboFallbackTracker& tracker, bool processing, bool modifications, bool variations);

  void writeIsoformEntry(std::ostream& os, const ConvertedEntry& converted, const IsoformEntry& isoform,
                         const std::string& prefix, const OboNameMap& psimod_names, const OboNameMap& unimod_names,
                         OboFallbackTracker& tracker, bool processing, bool modifications, bool variations);

  // The tags of one entry, appended to its header line (no line feed).
  void writeAnnotationTags(std::ostream& os, const std::string& label, std::int32_t length,
                           const EntryAnnotations& annotations, const OboNameMap& psimod_names,
                           const OboNameMap& unimod_names, OboFallbackTracker& tracker, bool processing, bool modifications,
                           bool variations);
  // Same, appending to a text.
  void appendAnnotationTags(std::string& out, const std::string& label, std::int32_t length,
                            const EntryAnnotations& annotations, const PeffTagSources& sources);

  // Decimal position, "?" for 0.
  std::string positionText(std::int32_t position);

  // A one-character replacement that is a letter or "*".
  bool isSingleResidueText(const std::string& text);
  // A complex variant of one known position and one residue, written as a simple variant.
  bool isSingleResidueSubstitution(const VariantComplex& variant);

  // The text with every control character (line breaks included) replaced by a space, so that
  // a value never ends the header line it is written in.
  std::string singleLine(const std::string& text);
  // Position of the first character that is not a residue letter (A-Z), npos when there is none.
  std::size_t firstNonResidue(const std::string& sequence);
  // Transliterated to ASCII, control characters replaced by spaces; backslashes, vertical bars and unbalanced parentheses escaped.
  std::string escapePeffValue(const std::string& text);
  // Latin-1 Supplement and Latin Extended-A letters to plain ASCII letters, anything else non-ASCII to "?".
  std::string transliterateToAscii(const std::string& text);
  // "1" to "5" for UniProt's protein-existence texts, else empty.
  std::string proteinExistenceLevel(const std::string& existence);
} // namespace Zelvor
