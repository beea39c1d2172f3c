/*
 * Writes PEFF text: the header block, and for each canonical entry or isoform a '>' header line
 * with its keys and annotation tags, followed by the sequence in 60-residue lines. Each entry is
 * assembled in a string and written to the stream with a single insertion. appendAnnotationTags
 * turns EntryAnnotations into ModResPsi, ModResUnimod, ModRes, VariantSimple, VariantComplex,
 * Processed and DisulfideBond tags, each switched on by a flag in PeffTagSources, and it warns
 * about and drops positions past the sequence. Text values pass through escapePeffValue, which
 * reduces them to one ASCII line and escapes PEFF separators.
 */
#include <zelvor/format/peff/PeffWriter.h>

#include <zelvor/base/LogStream.h>

#include <vector>

namespace Zelvor
{
  namespace
  {
    // U+00C0 .. U+017F; null for the multiplication and division signs.
    constexpr const char* kTransliteration[192] = {
        "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I", "I",  // U+00C0
        "D", "N", "O", "O", "O", "O", "O", nullptr, "O", "U", "U", "U", "U", "Y", "Th", "ss",  // U+00D0
        "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",  // U+00E0
        "d", "n", "o", "o", "o", "o", "o", nullptr, "o", "u", "u", "u", "u", "y", "th", "y",  // U+00F0
        "A", "a", "A", "a", "A", "a", "C", "c", "C", "c", "C", "c", "C", "c", "D", "d",  // U+0100
        "D", "d", "E", "e", "E", "e", "E", "e", "E", "e", "E", "e", "G", "g", "G", "g",  // U+0110
        "G", "g", "G", "g", "H", "h", "H", "h", "I", "i", "I", "i", "I", "i", "I", "i",  // U+0120
        "I", "i", "IJ", "ij", "J", "j", "K", "k", "k", "L", "l", "L", "l", "L", "l", "L",  // U+0130
        "l", "L", "l", "N", "n", "N", "n", "N", "n", "n", "N", "n", "O", "o", "O", "o",  // U+0140
        "O", "o", "OE", "oe", "R", "r", "R", "r", "R", "r", "S", "s", "S", "s", "S", "s",  // U+0150
        "S", "s", "T", "t", "T", "t", "T", "t", "U", "u", "U", "u", "U", "u", "U", "u",  // U+0160
        "U", "u", "U", "u", "W", "w", "Y", "y", "Y", "Z", "z", "Z", "z", "Z", "z", "s",  // U+0170
    };

    // Holds only references to appendAnnotationTags' arguments for writeModResTag, so it must not
    // outlive that call.
    struct TagContext
    {
      std::string& out;
      const std::string& label;
      std::int32_t length;
      const EntryAnnotations& annotations;
      const PeffTagSources& sources;
    };

    bool inRange(std::int32_t p, std::int32_t length)
    {
      // A length below 1 means unknown and lets every position pass; only the upper bound is
      // checked.
      return length < 1 || p <= length;
    }

    void appendId(std::string& buffer, std::int32_t id)
    {
      // -1 marks an annotation without an identifier. Any other id starts the tuple with 'id:', so
      // id 4 gives '4:'.
      if (id == -1) return;
      buffer += std::to_string(static_cast<std::uint32_t>(id));
      buffer += ':';
    }

    void flushTag(std::string& out, const char* tag, const std::string& tuples)
    {
      // A tag with no tuples is left out entirely; otherwise the result reads ' \Tag=(…)(…)'.
      if (tuples.empty()) return;
      out += " \\";
      out += tag;
      out += '=';
      out += tuples;
    }

    // filter picks the items that belong to this tag, and accession_text gives the accession
    // written for each. A tuple reads (id:position|accession|name), for example
    // (3:45|MOD:nnnnn|Name). Position 0 is written as '?', and the name part is left out when the
    // name resolves empty.
    void writeModResTag(TagContext& ctx, const char* tag, const std::function<bool(const ModResItem&)>& filter,
                        const std::function<std::string(const ModResItem&)>& accession_text)
    {
      std::string tuples;
      for (const ModResItem& item : ctx.annotations.mod_res)
      {
        if (!filter(item)) continue;
        // The same test as inRange: positions are checked only when the sequence length is known.
        if (ctx.length > 0 && item.position > ctx.length)
        {
          getThreadLocalLogWarn() << "ExtendedFastaBuilder: " << ctx.label << " " << tag << " position " << item.position
                                  << " exceeds sequence length " << ctx.length << "; omitted." << std::endl;
          continue;
        }
        const std::string accession = accession_text(item);
        tuples += '(';
        appendId(tuples, item.id);
        tuples += positionText(item.position);
        tuples += '|';
        tuples += escapePeffValue(accession);
        // The name is looked up with the accession text as written, so Unimod keys match because
        // the 'UNIMOD:' prefix was added by accession_text.
        const std::string name = resolveModificationName(item, accession, ctx.sources.psimod_names,
                                                         ctx.sources.unimod_names, ctx.sources.tracker);
        if (!name.empty())
        {
          tuples += '|';
          tuples += escapePeffValue(name);
        }
        tuples += ')';
      }
      flushTag(ctx.out, tag, tuples);
    }

    void appendSequenceLines(std::string& out, const std::string& sequence)
    {
      const auto length = static_cast<std::int32_t>(sequence.size());
      // std::string::append clamps the count, so the last line holds the remainder. For example,
      // 130 residues give lines of 60, 60 and 10, and an empty sequence gives no line.
      for (std::int32_t start = 0; start < length; start += 60)
      {
        out.append(sequence, static_cast<std::size_t>(start), 60);
        out += '\n';
      }
    }

    void appendKey(std::string& out, const char* key, const std::string& value)
    {
      out += " \\";
      out += key;
      out += '=';
      out += value;
    }
  } // namespace

  void appendAnnotationTags(std::string& out, const std::string& label, std::int32_t length,
                            const EntryAnnotations& annotations, const PeffTagSources& sources)
  {
    // Tags are appended in a fixed order: modifications, variants, processed regions, then
    // disulfide bonds. The disulfide bonds are again gated by the modifications flag.
    TagContext ctx{out, label, length, annotations, sources};
    if (sources.modifications)
    {
      // The three filters split mod_res so that each item lands in exactly one tag. Items with a
      // PSI-MOD accession go to ModResPsi, items with only a Unimod accession go to ModResUnimod,
      // and ModRes takes items with no PTM-list entry or with neither accession.
      writeModResTag(
          ctx, "ModResPsi", [](const ModResItem& i) { return i.ptm != nullptr && !i.ptm->psimod_accession.empty(); },
          [](const ModResItem& i) { return i.ptm->psimod_accession; });
      writeModResTag(
          ctx, "ModResUnimod",
          [](const ModResItem& i) {
            return i.ptm != nullptr && i.ptm->psimod_accession.empty() && !i.ptm->unimod_accession.empty();
          },
          [](const ModResItem& i) { return "UNIMOD:" + i.ptm->unimod_accession; });
      writeModResTag(
          ctx, "ModRes",
          [](const ModResItem& i) {
            // ModRes passes an empty accession, so resolveModificationName returns the item's own
            // name and counts no fallback.
            return i.ptm == nullptr || (i.ptm->psimod_accession.empty() && i.ptm->unimod_accession.empty());
          },
          [](const ModResItem&) { return std::string(); });
    }
    if (sources.variations)
    {
      std::string tuples;
      for (const VariantSimple& v : annotations.variants_simple)
      {
        // Position 0 (unknown) is dropped without a warning.
        if (v.position == 0) continue;
        if (!inRange(v.position, length))
        {
          getThreadLocalLogWarn() << "ExtendedFastaBuilder: " << label << " VariantSimple position " << v.position
                                  << " exceeds sequence length " << length << "; omitted." << std::endl;
          continue;
        }
        tuples += '(';
        appendId(tuples, v.id);
        tuples += std::to_string(v.position);
        tuples += '|';
        tuples += escapePeffValue(std::string(1, v.residue));
        tuples += ')';
      }
      for (const VariantComplex& v : annotations.variants_complex)
      {
        // Single-residue complex variants (begin equal to end, sequence one letter or '*') are
        // written here as simple ones and skipped by the VariantComplex loop. One lying past the
        // sequence is dropped here without a message. Its warning comes from the second loop,
        // whose bounds check runs before that skip: begin = end = 500 with length 300 warns there.
        if (!isSingleResidueSubstitution(v) || !inRange(v.begin, length)) continue;
        tuples += '(';
        appendId(tuples, v.id);
        tuples += std::to_string(v.begin);
        tuples += '|';
        tuples += escapePeffValue(v.sequence);
        tuples += ')';
      }
      flushTag(out, "VariantSimple", tuples);

      tuples.clear();
      for (const VariantComplex& v : annotations.variants_complex)
      {
        // A missing begin or end is dropped silently, while a reversed range or a bound past the
        // sequence is warned about.
        if (v.begin == 0 || v.end == 0) continue;
        if (v.begin > v.end || !inRange(v.begin, length) || !inRange(v.end, length))
        {
          getThreadLocalLogWarn() << "ExtendedFastaBuilder: " << label << " VariantComplex " << v.begin << "-" << v.end
                                  << " is out of bounds (length " << length << "); omitted." << std::endl;
          continue;
        }
        if (isSingleResidueSubstitution(v)) continue;
        tuples += '(';
        appendId(tuples, v.id);
        tuples += std::to_string(v.begin);
        tuples += '|';
        tuples += std::to_string(v.end);
        tuples += '|';
        tuples += escapePeffValue(v.sequence);
        tuples += ')';
      }
      flushTag(out, "VariantComplex", tuples);
    }
    if (sources.processing)
    {
      std::string tuples;
      for (const ProcessedRegion& p : annotations.processed)
      {
        // Same rules as VariantComplex; each tuple reads (id:begin|end|term|name).
        if (p.begin == 0 || p.end == 0) continue;
        if (p.begin > p.end || !inRange(p.begin, length) || !inRange(p.end, length))
        {
          getThreadLocalLogWarn() << "ExtendedFastaBuilder: " << label << " Processed " << p.begin << "-" << p.end
                                  << " is out of bounds (length " << length << "); omitted." << std::endl;
          continue;
        }
        tuples += '(';
        appendId(tuples, p.id);
        tuples += std::to_string(p.begin);
        tuples += '|';
        tuples += std::to_string(p.end);
        tuples += '|';
        tuples += escapePeffValue(p.term);
        tuples += '|';
        tuples += escapePeffValue(p.name);
        tuples += ')';
      }
      flushTag(out, "Processed", tuples);
    }
    if (sources.modifications)
    {
      std::string tuples;
      for (const DisulfideBond& bond : annotations.disulfide_bonds)
      {
        // Bonds without an identifier are skipped, because a bond tuple starts with the bond's own
        // id.
        if (bond.id == -1) continue;
        tuples += '(';
        tuples += std::to_string(static_cast<std::uint32_t>(bond.id));
        tuples += ':';
        // first and second index mod_res here, and the tuple names those items' ids: bond 7
        // between items with ids 2 and 3 gives (7:2,3).
        tuples += std::to_string(static_cast<std::uint32_t>(annotations.mod_res[bond.first].id));
        tuples += ',';
        tuples += std::to_string(static_cast<std::uint32_t>(annotations.mod_res[bond.second].id));
        tuples += ')';
      }
      flushTag(out, "DisulfideBond", tuples);
    }
  }

  void writeAnnotationTags(std::ostream& os, const std::string& label, std::int32_t length,
                           const EntryAnnotations& annotations, const OboNameMap& psimod_names,
                           const OboNameMap& unimod_names, OboFallbackTracker& tracker, bool processing, bool modifications,
                           bool variations)
  {
    std::string out;
    appendAnnotationTags(out, label, length, annotations,
                         PeffTagSources{psimod_names, unimod_names, tracker, processing, modifications, variations});
    os << out;
  }

  std::ostream& writeHeaderBlock(std::ostream& os, const PeffHeaderBlock& header)
  {
    std::string out;
    out += "# DbName=" + header.db_name + "\n";
    out += "# Prefix=" + header.prefix + "\n";
    if (!header.db_description.empty()) out += "# DbDescription=" + header.db_description + "\n";
    // Decoy and SequenceType are fixed values. DbDescription, DbDate and HasAnnotationIdentifiers
    // appear only when set, and the block always ends with '# //'.
    out += "# Decoy=false\n";
    out += "# DbSource=" + header.db_source + "\n";
    out += "# DbVersion=" + header.db_version + "\n";
    if (!header.db_date.empty()) out += "# DbDate=" + header.db_date + "\n";
    out += "# NumberOfEntries=" + std::to_string(header.number_of_entries) + "\n";
    out += "# SequenceType=AA\n";
    if (header.has_annotation_identifiers) out += "# HasAnnotationIdentifiers=true\n";
    out += "# //\n";
    return os << out;
  }

  void writeCanonicalEntry(std::ostream& os, const ConvertedEntry& converted, const EntryAnnotations& annotations,
                           const std::string& prefix, const OboNameMap& psimod_names, const OboNameMap& unimod_names,
                           OboFallbackTracker& tracker, bool processing, bool modifications, bool variations)
  {
    const UniProtEntry& e = converted.entry;
    std::string out;
    // Reserves 256 bytes for the header line, plus the sequence and one newline per 60 residues.
    out.reserve(256 + e.sequence.size() + e.sequence.size() / 60);
    out += '>';
    out += prefix;
    out += ':';
    // The accession is only flattened to one line and is not escaped, while the key values below
    // go through escapePeffValue.
    out += singleLine(e.accession);
    if (!e.recommended_name.empty()) appendKey(out, "PName", "(" + escapePeffValue(e.recommended_name) + ")");
    if (!e.gene_name.empty()) appendKey(out, "GName", escapePeffValue(e.gene_name));
    if (!e.taxonomy_id.empty()) appendKey(out, "NcbiTaxId", escapePeffValue(e.taxonomy_id));
    if (!e.organism_name.empty()) appendKey(out, "TaxName", escapePeffValue(e.organism_name));
    // Length is omitted for an empty sequence.
    if (!e.sequence.empty()) appendKey(out, "Length", std::to_string(e.sequence.size()));
    if (!e.sequence_version.empty()) appendKey(out, "SV", escapePeffValue(e.sequence_version));
    if (!e.entry_version.empty()) appendKey(out, "EV", escapePeffValue(e.entry_version));
    const std::string level = proteinExistenceLevel(e.protein_existence);
    // Unrecognised existence text gives an empty level, and then no PE key.
    if (!level.empty()) appendKey(out, "PE", level);
    if (!e.entry_name.empty()) appendKey(out, "ID", escapePeffValue(e.entry_name));
    if (!e.secondary_accessions.empty())
    {
      std::string alt;
      for (const std::string& accession : e.secondary_accessions) alt += "(" + escapePeffValue(accession) + ")";
      appendKey(out, "AltAC", alt);
    }
    // Warnings are labelled with the accession. The annotations come from the parameter, not from
    // converted.annotations.
    appendAnnotationTags(out, e.accession, static_cast<std::int32_t>(e.sequence.size()), annotations,
                         PeffTagSources{psimod_names, unimod_names, tracker, processing, modifications, variations});
    out += '\n';
    appendSequenceLines(out, e.sequence);
    os << out;
  }

  void writeIsoformEntry(std::ostream& os, const ConvertedEntry& converted, const IsoformEntry& isoform,
                         const std::string& prefix, const OboNameMap& psimod_names, const OboNameMap& unimod_names,
                         OboFallbackTracker& tracker, bool processing, bool modifications, bool variations)
  {
    const UniProtEntry& e = converted.entry;
    std::string out;
    out.reserve(256 + isoform.sequence.size() + isoform.sequence.size() / 60);
    out += '>';
    out += prefix;
    out += ':';
    out += singleLine(isoform.id);
    // PName is always written. An isoform named '2' of a protein with recommended name 'Foo' gets
    // '(Isoform 2 of Foo)', and without a name the isoform id takes its place.
    std::string pname = "Isoform " + (isoform.name.empty() ? isoform.id : isoform.name);
    if (!e.recommended_name.empty()) pname += " of " + e.recommended_name;
    appendKey(out, "PName", "(" + escapePeffValue(pname) + ")");
    if (!e.gene_name.empty()) appendKey(out, "GName", escapePeffValue(e.gene_name));
    if (!e.taxonomy_id.empty()) appendKey(out, "NcbiTaxId", escapePeffValue(e.taxonomy_id));
    if (!e.organism_name.empty()) appendKey(out, "TaxName", escapePeffValue(e.organism_name));
    // Written unconditionally, since an isoform's sequence is never empty.
    appendKey(out, "Length", std::to_string(isoform.sequence.size()));
    if (!e.entry_name.empty()) appendKey(out, "ID", escapePeffValue(e.entry_name));
    appendAnnotationTags(out, isoform.id, static_cast<std::int32_t>(isoform.sequence.size()), isoform.annotations,
                         PeffTagSources{psimod_names, unimod_names, tracker, processing, modifications, variations});
    out += '\n';
    appendSequenceLines(out, isoform.sequence);
    os << out;
  }

  std::string transliterateToAscii(const std::string& text)
  {
    bool ascii = true;
    for (const char c : text)
    {
      if (static_cast<unsigned char>(c) >= 0x80)
      {
        ascii = false;
        break;
      }
    }
    // All-ASCII text is returned unchanged without decoding.
    if (ascii) return text;

    std::string out;
    out.reserve(text.size());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n)
    {
      const auto lead = static_cast<unsigned char>(text[i]);
      if (lead < 0x80)
      {
        out.push_back(static_cast<char>(lead));
        ++i;
        continue;
      }
      std::size_t count = 0;
      std::uint32_t cp = 0;
      // The lead byte gives the sequence length and its payload bits: 110xxxxx means two bytes,
      // 1110xxxx three, 11110xxx four.
      if ((lead & 0xE0) == 0xC0)
      {
        count = 2;
        cp = lead & 0x1F;
      }
      else if ((lead & 0xF0) == 0xE0)
      {
        count = 3;
        cp = lead & 0x0F;
      }
      else if ((lead & 0xF8) == 0xF0)
      {
        count = 4;
        cp = lead & 0x07;
      }
      else
      {
        // A stray continuation byte, or a lead byte of 0xF8 or above, becomes one '?'.
        out.push_back('?');
        ++i;
        continue;
      }
      // Every continuation byte must match 10xxxxxx and adds six bits. Example: 0xC3 0xA9 gives
      // (0x03 << 6) | 0x29 = 0xE9.
      bool complete = i + count <= n;
      for (std::size_t k = 1; complete && k < count; ++k)
      {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) complete = false;
        else cp = (cp << 6) | (next & 0x3F);
      }
      if (!complete)
      {
        // An incomplete sequence advances by a single byte, so its remaining bytes are examined
        // again and each stray continuation byte gives another '?'.
        out.push_back('?');
        ++i;
        continue;
      }
      // Only U+00C0 to U+017F are looked up, at index cp - 0xC0 (0xE9 gives index 41). A null
      // entry, or any code point outside that range, becomes '?'.
      const char* replacement = (cp >= 0xC0 && cp <= 0x17F) ? kTransliteration[cp - 0xC0] : nullptr;
      out += replacement != nullptr ? replacement : "?";
      i += count;
    }
    return out;
  }

  std::string singleLine(const std::string& text)
  {
    std::string line = text;
    for (char& c : line)
    {
      const auto byte = static_cast<unsigned char>(c);
      // Control characters and DEL are replaced by spaces one for one, so the length is kept;
      // bytes of 0x80 and above pass through unchanged.
      if (byte < 0x20 || byte == 0x7f) c = ' ';
    }
    return line;
  }

  std::size_t firstNonResidue(const std::string& sequence)
  {
    for (std::size_t i = 0; i < sequence.size(); ++i)
    {
      // Any byte outside 'A' to 'Z' stops the scan, so lower case, '*' and digits all count. The
      // result is npos when every byte is an upper-case letter or the text is empty.
      if (sequence[i] < 'A' || sequence[i] > 'Z') return i;
    }
    return std::string::npos;
  }

  std::string escapePeffValue(const std::string& text)
  {
    if (text.empty()) return {};
    // Transliteration runs first, so the escaping below sees only one line of ASCII.
    const std::string plain = singleLine(transliterateToAscii(text));
    std::vector<std::size_t> stack;
    std::vector<bool> unbalanced;
    bool any_paren = false;
    for (std::size_t i = 0; i < plain.size(); ++i)
    {
      if (plain[i] == '(' || plain[i] == ')')
      {
        any_paren = true;
        break;
      }
    }
    if (any_paren)
    {
      unbalanced.assign(plain.size(), false);
      // Parentheses are matched with a stack. A ')' with nothing open is marked unbalanced, and so
      // is every '(' still open at the end.
      for (std::size_t i = 0; i < plain.size(); ++i)
      {
        if (plain[i] == '(') stack.push_back(i);
        else if (plain[i] == ')')
        {
          if (stack.empty()) unbalanced[i] = true;
          else stack.pop_back();
        }
      }
      for (const std::size_t i : stack) unbalanced[i] = true;
    }
    std::string out;
    out.reserve(plain.size() + 4);
    for (std::size_t i = 0; i < plain.size(); ++i)
    {
      const char c = plain[i];
      // Backslash and '|' are always escaped, but parentheses only when unmatched. For example,
      // 'a(b)c)' becomes 'a(b)c\)' and '((x)' becomes '\((x)'.
      if (c == '\\' || c == '|' || (any_paren && unbalanced[i])) out.push_back('\\');
      out.push_back(c);
    }
    return out;
  }

  std::string proteinExistenceLevel(const std::string& existence)
  {
    // Maps UniProt's five existence phrases to PE levels 1 to 5; any other text gives an empty
    // string.
    if (existence == "evidence at protein level") return "1";
    if (existence == "evidence at transcript level") return "2";
    if (existence == "inferred from homology") return "3";
    if (existence == "predicted") return "4";
    if (existence == "uncertain") return "5";
    return {};
  }

  std::string positionText(std::int32_t position)
  {
    // Position 0 stands for unknown and prints as '?'.
    return position == 0 ? std::string("?") : std::to_string(position);
  }

  bool isSingleResidueText(const std::string& text)
  {
    if (text.size() != 1) return false;
    const char c = text[0];
    // Accepts exactly one letter of either case, or '*'.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '*';
  }

  bool isSingleResidueSubstitution(const VariantComplex& variant)
  {
    // A begin of 0 means unknown and never counts as a substitution.
    return variant.begin != 0 && variant.end == variant.begin && isSingleResidueText(variant.sequence);
  }
} // namespace Zelvor
