// Streaming reader of UniProtKB XML: keeps only what the PEFF output needs and hands one
// UniProtEntry at a time to a callback, so memory stays flat whatever the database size.
#pragma once

#include <zelvor/format/xml/XMLFile.h>
#include <zelvor/format/xml/XMLHandler.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Zelvor
{
  // One <feature>. Positions are 1-based; 0 means unknown.
  struct UniProtFeature
  {
    std::string type;
    std::string id;
    std::string description;
    std::string location_sequence; // isoform the feature is annotated on; empty: canonical
    bool has_position = false;
    bool has_range = false;
    std::int32_t position = 0;
    std::int32_t begin = 0;
    std::int32_t end = 0;
    std::string unreadable_position; // the first position text that is no position (read as 0)
    std::string original;
    std::string variation;
  };

  // One <isoform> of the alternative-products comment.
  struct UniProtIsoform
  {
    std::string id;
    std::string name;
    std::string sequence_type; // "displayed", "described", ...
    std::string sequence_ref;  // splice-variant feature ids, blank-separated
  };

  struct UniProtEntry
  {
    std::string dataset;
    std::string accession;
    std::vector<std::string> secondary_accessions;
    std::string entry_name;
    std::string recommended_name;
    std::string gene_name;
    std::string taxonomy_id;
    std::string organism_name;
    std::string protein_existence;
    std::string sequence_version;
    std::string entry_version;
    std::string sequence;
    std::vector<UniProtFeature> features;
    std::vector<UniProtIsoform> isoforms;
  };

  using UniProtEntryCallback = std::function<void(UniProtEntry&&)>;

  namespace Internal
  {
    class UniProtXMLHandler : public XMLHandler
    {
    public:
      UniProtXMLHandler(const std::string& filename, UniProtEntryCallback callback);
      ~UniProtXMLHandler() override;

      void onStartElement(const char16_t* qname, const XMLAttributes& attributes) override;
      void onEndElement(const char16_t* qname) override;
      void onCharacters(const char16_t* chars, std::size_t length) override;

    private:
      enum class Target
      {
        None,
        Accession,
        EntryName,
        FullName,
        GeneName,
        OrganismName,
        Sequence,
        FeatureOriginal,
        FeatureVariation,
        IsoformId,
        IsoformName
      };

      void resetEntry_();
      static void resetFeature_(UniProtFeature& feature);

      UniProtEntryCallback callback_;
      UniProtEntry entry_;
      std::int32_t depth_ = 0;
      std::int32_t entry_depth_ = 0;
      std::int32_t recommended_name_depth_ = 0;
      std::int32_t gene_depth_ = 0;
      std::int32_t organism_depth_ = 0;
      std::int32_t comment_depth_ = 0;
      std::int32_t isoform_depth_ = 0;
      std::int32_t feature_depth_ = 0;
      bool full_name_seen_ = false;
      std::string text_;
      Target target_ = Target::None;
      UniProtFeature feature_;
      UniProtIsoform isoform_;
      std::string tag_; // reused buffer for the converted element name
    };
  } // namespace Internal

  class UniProtXMLFile : public Internal::XMLFile
  {
  public:
    UniProtXMLFile() = default;
    // Parses the whole file (plain or gzip) and calls callback once per <entry>, in document
    // order. Parser and callback exceptions pass through unchanged.
    void load(const std::string& filename, UniProtEntryCallback callback);
  };

  // Base-10 position attribute; empty, trailing garbage or negative give 0.
  std::int32_t parseUniProtPosition(const std::string& text);
} // namespace Zelvor
