/*
 * Reads UniProtKB XML as a stream of start, end and character events and builds one UniProtEntry
 * per <entry>, handing it to the callback as soon as that element closes. The handler counts
 * element depth in depth_ and records the depth at which the entry, recommended name, gene,
 * organism, feature, alternative-products comment and isoform opened. A context ends only when an
 * element with the same tag closes at that recorded depth. onStartElement picks a Target for the
 * element just opened, onCharacters collects text only while a Target is set, and onEndElement
 * stores that text by Target and then clears it.
 */
#include <zelvor/format/uniprot/UniProtXMLFile.h>

#include <cctype>
#include <climits>
#include <utility>

namespace Zelvor
{
  namespace
  {
    // UTF-16 to UTF-8; a high surrogate followed by a low one is combined, every other unit
    // (a lone surrogate too) is its own code point.
    void appendUtf16(std::string& out, const char16_t* chars, std::size_t length)
    {
      for (std::size_t i = 0; i < length; ++i)
      {
        std::uint32_t cp = chars[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length && chars[i + 1] >= 0xDC00 && chars[i + 1] <= 0xDFFF)
        {
          // Combines the pair into one code point above 0xFFFF, e.g. 0xD83D and 0xDE00: 55357 *
          // 1024 + 56832 - 56613888 = 128512 (0x1F600), which then takes the four-byte branch.
          cp = cp * 1024 + chars[i + 1] - 56613888u;
          ++i;
        }
        // The ranges below pick one to four UTF-8 bytes; the leading byte carries the high bits
        // and each following byte six bits under the 0x80 marker.
        if (cp < 0x80)
        {
          out.push_back(static_cast<char>(cp));
        }
        else if (cp < 0x800)
        {
          out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
          out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
        else if (cp <= 0xFFFF)
        {
          out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
          out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
          out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
        else
        {
          out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
          out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
          out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
          out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
      }
    }

    std::size_t length16(const char16_t* text)
    {
      std::size_t n = 0;
      while (text[n] != 0) ++n;
      return n;
    }

    void assignUtf16(std::string& out, const char16_t* text)
    {
      out.clear();
      // A null attribute value or name yields an empty string rather than a read through null.
      if (text != nullptr) appendUtf16(out, text, length16(text));
    }

    void assignWithoutWhitespace(std::string& target, const std::string& text)
    {
      target.clear();
      target.reserve(text.size());
      for (const char c : text)
      {
        // Residue text can be split over lines with indentation, so every whitespace byte is
        // dropped, e.g. "MKT\n    AYI" becomes "MKTAYI".
        if (!std::isspace(static_cast<unsigned char>(c))) target.push_back(c);
      }
    }

    std::string attribute(const Internal::XMLAttributes& attributes, const char* name)
    {
      std::string value;
      assignUtf16(value, attributes.value(name));
      return value;
    }

    // The attribute "position"; a text that is no position reads as 0 and is kept in `unreadable`.
    std::int32_t positionAttribute(const Internal::XMLAttributes& attributes, std::string& unreadable)
    {
      const std::string text = attribute(attributes, "position");
      const std::int32_t position = parseUniProtPosition(text);
      // Only the first unreadable text is kept, so a later bad begin or end on the same feature
      // does not replace the first one reported.
      if (position == 0 && !text.empty() && unreadable.empty()) unreadable = text;
      return position;
    }
  } // namespace

  std::int32_t parseUniProtPosition(const std::string& text)
  {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    {
      negative = text[i] == '-';
      ++i;
    }
    // A lone sign or an all-blank text has no digits and reads as 0.
    if (i == text.size()) return 0;
    long long value = 0;
    for (; i < text.size(); ++i)
    {
      const char c = text[i];
      if (c < '0' || c > '9') return 0;
      value = value * 10 + (c - '0');
      // Checked after every digit, so the long long never overflows; "2147483648" reads as 0.
      if (value > INT_MAX) return 0;
    }
    // A minus sign reads as 0 even with valid digits, and "+5" reads as 5; trailing blanks are not
    // skipped, so "5 " reads as 0.
    return negative ? 0 : static_cast<std::int32_t>(value);
  }

  namespace Internal
  {
    UniProtXMLHandler::UniProtXMLHandler(const std::string& filename, UniProtEntryCallback callback) :
        XMLHandler(filename, ""), callback_(std::move(callback))
    {
    }

    UniProtXMLHandler::~UniProtXMLHandler() = default;

    void UniProtXMLHandler::resetEntry_()
    {
      entry_ = UniProtEntry();
      isoform_ = UniProtIsoform();
      full_name_seen_ = false;
      recommended_name_depth_ = 0;
      gene_depth_ = 0;
      organism_depth_ = 0;
      isoform_depth_ = 0;
      feature_depth_ = 0;
    }

    void UniProtXMLHandler::resetFeature_(UniProtFeature& feature)
    {
      feature = UniProtFeature();
    }

    void UniProtXMLHandler::onStartElement(const char16_t* qname, const XMLAttributes& attributes)
    {
      // depth_ goes up here and down at the end of onEndElement, so a start and its end see the
      // same depth, which the depth checks compare against.
      ++depth_;
      // Text and target belong only to the element just opened; the text of a previous sibling or
      // of a parent before this child is dropped.
      text_.clear();
      target_ = Target::None;
      assignUtf16(tag_, qname);
      const std::string& tag = tag_;

      // Inside an alternative-products comment only isoforms are read; nothing else in it reaches
      // the entry or the feature checks below.
      if (comment_depth_ != 0)
      {
        if (isoform_depth_ == 0)
        {
          if (tag == "isoform")
          {
            isoform_ = UniProtIsoform();
            isoform_depth_ = depth_;
          }
          // Elements in the comment but outside an isoform are skipped.
          return;
        }
        if (tag == "id")
        {
          // Only the first id and first name of an isoform are kept; later ones get no target, so
          // their text is not collected.
          if (isoform_.id.empty()) target_ = Target::IsoformId;
        }
        else if (tag == "name")
        {
          if (isoform_.name.empty()) target_ = Target::IsoformName;
        }
        else if (tag == "sequence")
        {
          isoform_.sequence_type = attribute(attributes, "type");
          isoform_.sequence_ref = attribute(attributes, "ref");
        }
        return;
      }

      // Outside an <entry>, only a new entry start matters; root and header elements are skipped.
      if (entry_depth_ == 0)
      {
        if (tag == "entry")
        {
          resetEntry_();
          entry_depth_ = depth_;
          entry_.dataset = attribute(attributes, "dataset");
          entry_.entry_version = attribute(attributes, "version");
        }
        return;
      }

      if (tag == "comment")
      {
        // Other comment types are not tracked, so their children go through the checks below; the
        // depth and parent conditions there keep them from matching.
        if (attribute(attributes, "type") == "alternative products") comment_depth_ = depth_;
        return;
      }
      // A feature nested in a feature does not restart it, because feature_depth_ is already set.
      if (feature_depth_ == 0 && tag == "feature")
      {
        resetFeature_(feature_);
        feature_depth_ = depth_;
        feature_.type = attribute(attributes, "type");
        feature_.id = attribute(attributes, "id");
        feature_.description = attribute(attributes, "description");
        return;
      }
      // While in a feature, its children never reach the entry-level checks below.
      if (feature_depth_ != 0)
      {
        if (tag == "position")
        {
          feature_.has_position = true;
          // Several <position>, <begin> or <end> children overwrite the earlier value, while the
          // flags stay set.
          feature_.position = positionAttribute(attributes, feature_.unreadable_position);
        }
        else if (tag == "begin")
        {
          feature_.has_range = true;
          feature_.begin = positionAttribute(attributes, feature_.unreadable_position);
        }
        else if (tag == "end")
        {
          feature_.has_range = true;
          feature_.end = positionAttribute(attributes, feature_.unreadable_position);
        }
        else if (tag == "original")
        {
          // Every <original> is collected and the last one wins; only the first <variation> is
          // kept.
          target_ = Target::FeatureOriginal;
        }
        else if (tag == "variation")
        {
          if (feature_.variation.empty()) target_ = Target::FeatureVariation;
        }
        else if (tag == "location")
        {
          feature_.location_sequence = attribute(attributes, "sequence");
        }
        return;
      }

      if (tag == "accession")
      {
        target_ = Target::Accession;
      }
      else if (tag == "recommendedName" && recommended_name_depth_ == 0)
      {
        recommended_name_depth_ = depth_;
      }
      else if (tag == "fullName" && recommended_name_depth_ != 0 && !full_name_seen_)
      {
        target_ = Target::FullName;
      }
      else if (tag == "gene" && gene_depth_ == 0)
      {
        gene_depth_ = depth_;
      }
      else if (tag == "name" && gene_depth_ != 0 && entry_.gene_name.empty() && attribute(attributes, "type") == "primary")
      {
        target_ = Target::GeneName;
      }
      else if (tag == "organism" && organism_depth_ == 0)
      {
        organism_depth_ = depth_;
      }
      else if (tag == "name" && organism_depth_ != 0 && entry_.organism_name.empty() &&
               attribute(attributes, "type") == "scientific")
      {
        target_ = Target::OrganismName;
      }
      else if (tag == "dbReference" && organism_depth_ != 0 && entry_.taxonomy_id.empty() &&
               attribute(attributes, "type") == "NCBI Taxonomy")
      {
        entry_.taxonomy_id = attribute(attributes, "id");
      }
      else if (tag == "proteinExistence" && entry_.protein_existence.empty())
      {
        entry_.protein_existence = attribute(attributes, "type");
      }
      else if (tag == "sequence" && depth_ == entry_depth_ + 1 && !attribute(attributes, "length").empty())
      {
        if (entry_.sequence_version.empty()) entry_.sequence_version = attribute(attributes, "version");
        target_ = Target::Sequence;
      }
      else if (tag == "name" && depth_ == entry_depth_ + 1 && gene_depth_ == 0 && organism_depth_ == 0 &&
               recommended_name_depth_ == 0 && entry_.entry_name.empty())
      {
        target_ = Target::EntryName;
      }
    }

    void UniProtXMLHandler::onEndElement(const char16_t* qname)
    {
      assignUtf16(tag_, qname);
      const std::string& tag = tag_;

      if (comment_depth_ != 0)
      {
        // Appended, not assigned, and cleared right after, so only text between this element's
        // start and end is used.
        if (target_ == Target::IsoformId) isoform_.id += text_;
        else if (target_ == Target::IsoformName) isoform_.name += text_;
        target_ = Target::None;
        text_.clear();
        // The depth and tag check ensures that only the closing tag of the isoform that opened the
        // context ends it.
        if (isoform_depth_ != 0 && isoform_depth_ == depth_ && tag == "isoform")
        {
          entry_.isoforms.push_back(std::move(isoform_));
          isoform_ = UniProtIsoform();
          isoform_depth_ = 0;
        }
        // Closing the comment returns to normal entry parsing; depth_ still drops here because
        // this branch returns early.
        if (depth_ == comment_depth_ && tag == "comment") comment_depth_ = 0;
        --depth_;
        return;
      }

      switch (target_)
      {
        case Target::Accession:
          // The first accession is the primary one; each later one is added to the secondary list
          // in document order.
          if (entry_.accession.empty()) entry_.accession = text_;
          else entry_.secondary_accessions.push_back(text_);
          break;
        case Target::EntryName: entry_.entry_name = text_; break;
        case Target::GeneName: entry_.gene_name = text_; break;
        case Target::OrganismName: entry_.organism_name = text_; break;
        // Residue texts: pretty-printed files break them over lines, so white space goes as in the sequence.
        case Target::FeatureOriginal: assignWithoutWhitespace(feature_.original, text_); break;
        case Target::FeatureVariation: assignWithoutWhitespace(feature_.variation, text_); break;
        case Target::FullName:
          entry_.recommended_name = text_;
          full_name_seen_ = true;
          break;
        case Target::Sequence: assignWithoutWhitespace(entry_.sequence, text_); break;
        default: break;
      }
      target_ = Target::None;
      text_.clear();

      // Context depths are cleared only when their own tag closes at the recorded depth, so nested
      // elements of the same name do not end them early.
      if (recommended_name_depth_ == depth_ && tag == "recommendedName") recommended_name_depth_ = 0;
      else if (gene_depth_ == depth_ && tag == "gene") gene_depth_ = 0;
      else if (organism_depth_ == depth_ && tag == "organism") organism_depth_ = 0;
      else if (feature_depth_ == depth_ && tag == "feature")
      {
        entry_.features.push_back(std::move(feature_));
        resetFeature_(feature_);
        feature_depth_ = 0;
      }
      else if (entry_depth_ == depth_ && tag == "entry")
      {
        // The entry is moved to the callback, and resetEntry_ then assigns a fresh entry, so the
        // next entry does not depend on the moved-from state.
        if (callback_) callback_(std::move(entry_));
        resetEntry_();
        entry_depth_ = 0;
      }
      --depth_;
    }

    void UniProtXMLHandler::onCharacters(const char16_t* chars, std::size_t length)
    {
      // The parser may deliver one text in several chunks, so chunks are appended until the
      // element ends.
      if (target_ != Target::None) appendUtf16(text_, chars, length);
    }
  } // namespace Internal

  void UniProtXMLFile::load(const std::string& filename, UniProtEntryCallback callback)
  {
    Internal::UniProtXMLHandler handler(filename, std::move(callback));
    parse_(filename, handler, false);
  }
} // namespace Zelvor
