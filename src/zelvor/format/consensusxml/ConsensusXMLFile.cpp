/*
 * Reads and writes the consensusXML 1.7 format for a ConsensusMap. Loading streams parser events
 * through ConsensusXMLHandler: identification elements go to IdentificationXMLParser and
 * data-processing elements to DataProcessingReader, and the rest build consensus features, their
 * grouped elements, the column headers and the map's own attributes. The handler's feature_ and
 * header_ track the open element, so each UserParam lands on the innermost one. Storing builds the
 * document in a string, hands it to an AtomicFileWriter stream whenever it grows past 1 MiB, and
 * calls commit last.
 */
#include <zelvor/base/AtomicFileWriter.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/StringUtils.h>
#include <zelvor/format/consensusxml/ConsensusXMLFile.h>
#include <zelvor/format/featurexml/MapXMLCommon.h>
#include <zelvor/format/idxml/IdentificationXML.h>
#include <zelvor/format/userparam/UserParamXML.h>
#include <zelvor/format/xml/XMLEscape.h>
#include <zelvor/format/xml/XMLHandler.h>

#include <optional>

namespace Zelvor
{
  using namespace Internal::MapXML;

  namespace
  {
    class ConsensusXMLHandler : public Internal::XMLHandler
    {
    public:
      ConsensusXMLHandler(const std::string& filename, ConsensusMap& map)
        : XMLHandler(filename, "1.7"), map_(map),
          parser_(*this, map.getProteinIdentifications(), [this](PeptideIdentification&& id, std::string_view element) {
            // Unassigned identifications go to the map, others to the open consensus element; one
            // outside both is a fatal error.
            if (element == "UnassignedPeptideIdentification") map_.getUnassignedPeptideIdentifications().push_back(std::move(id));
            else if (feature_) feature_->getPeptideIdentifications().push_back(std::move(id));
            else fatalError("PeptideIdentification outside a consensus element");
          })
      {
        // Registers this name so the parser treats it as a peptide identification element too.
        parser_.addPeptideElementName("UnassignedPeptideIdentification");
      }

      bool tryOnStartElementUTF8(std::string_view name, const Internal::XMLAttributes& attributes) override
      {
        // Both sub-parsers get the first chance at every element; names nobody recognises fall
        // through and are accepted without effect.
        if (parser_.startElement(name, attributes) || processing_.startElement(name, attributes)) return true;
        if (name == "UserParam")
        {
          MetaInfoInterface* target = metaTarget_();
          auto [key, parsed] = UserParamXML::read(*this, attributes);
          target->setMetaValue(std::move(key), std::move(parsed));
        }
        else if (name == "element")
        {
          if (!feature_) fatalError("element outside a consensus element");
          FeatureHandle h;
          // "map" and "id" are required; a missing or non-digit value is fatal.
          h.setMapIndex(unsigned_(attributes, "map"));
          h.setUniqueId(unsigned_(attributes, "id"));
          h.setRT(number_(attributes, "rt", 0.0));
          h.setMZ(number_(attributes, "mz", 0.0));
          h.setIntensity(number_(attributes, "it", 0.0));
          h.setCharge(int(number_(attributes, "charge", 0.0)));
          h.setWidth(number_(attributes, "width", 0.0));
          // insert returns false for a second element with the same map index and id.
          if (!feature_->insert(h)) fatalError("repeated element (map " + std::to_string(h.getMapIndex()) + ", id " + std::to_string(h.getUniqueId()) + ")");
        }
        else if (name == "consensusElement")
        {
          // Starts a fresh feature, replacing any unfinished one.
          feature_.emplace();
          std::string id = attributes.valueUTF8("id");
          // The "e_" prefix is dropped and non-digits are skipped, so "e_12x3" gives 123, matching
          // what store writes.
          if (StringUtils::startsWith(id, "e_")) id.erase(0, 2);
          std::uint64_t uid = 0;
          for (char c : id)
            if (c >= '0' && c <= '9') uid = uid * 10 + std::uint64_t(c - '0');
          feature_->setUniqueId(uid);
          feature_->setQuality(number_(attributes, "quality", 0.0));
          feature_->setCharge(int(number_(attributes, "charge", 0.0)));
          feature_->setWidth(number_(attributes, "width", 0.0));
        }
        else if (name == "centroid")
        {
          if (!feature_) fatalError("centroid outside a consensus element");
          feature_->setRT(number_(attributes, "rt", 0.0));
          feature_->setMZ(number_(attributes, "mz", 0.0));
          feature_->setIntensity(number_(attributes, "it", 0.0));
        }
        else if (name == "map")
        {
          // header_ points into the column header map, whose entries stay put as others are added,
          // so UserParams inside this element go to it until </map>.
          const std::uint64_t key = unsigned_(attributes, "id");
          if (map_.getColumnHeaders().count(key)) fatalError("repeated map id " + std::to_string(key));
          auto& header = map_.getColumnHeaders()[key];
          header.filename = attributes.valueUTF8("name");
          header.label = attributes.valueUTF8("label");
          header.size = std::size_t(unsigned_(attributes, "size"));
          header.unique_id = unsigned_(attributes, "unique_id");
          header_ = &header;
        }
        else if (name == "consensusXML")
        {
          std::string id = attributes.valueUTF8("id");
          if (StringUtils::startsWith(id, "cm_")) id.erase(0, 3);
          std::uint64_t uid = 0;
          for (char c : id)
            if (c >= '0' && c <= '9') uid = uid * 10 + std::uint64_t(c - '0');
          map_.setUniqueId(uid);
          std::string type;
          // The experiment type is set only when the attribute is present and non-empty.
          if (attributes.valueUTF8("experiment_type", type) && !type.empty()) map_.setExperimentType(type);
          map_.setIdentifier(attributes.valueUTF8("document_id"));
        }
        return true;
      }

      bool tryOnEndElementUTF8(std::string_view name) override
      {
        // End events are offered to the sub-parsers first, as start events are.
        if (parser_.endElement(name) || processing_.endElement(name)) return true;
        if (name == "consensusElement")
        {
          map_.push_back(std::move(*feature_));
          feature_.reset();
        }
        else if (name == "map") header_ = nullptr;
        return true;
      }

      // Character data carries nothing in this format and is ignored.
      bool tryOnCharactersUTF8(std::string_view) override { return true; }

    private:
      // Priority: the open consensus element, then the open map header, then the data-processing
      // target, else the map itself.
      MetaInfoInterface* metaTarget_()
      {
        if (feature_) return &*feature_;
        if (header_) return header_;
        if (MetaInfoInterface* target = processing_.metaTarget()) return target;
        return &map_;
      }

      // A missing or empty attribute gives the fallback; whitespace is trimmed, and anything else
      // that is not a number is fatal.
      double number_(const Internal::XMLAttributes& attributes, std::string_view name, double fallback) const
      {
        std::string text;
        if (!attributes.valueUTF8(name, text) || text.empty()) return fallback;
        double value = 0.0;
        if (!StringUtils::tryToDouble(StringUtils::trimView(text), value)) fatalError("not a number: '" + text + "'");
        return value;
      }

      // Strict: digits only, with no sign or spaces; a missing or empty value is fatal.
      std::uint64_t unsigned_(const Internal::XMLAttributes& attributes, std::string_view name) const
      {
        const std::string text = attributes.valueUTF8(name);
        std::uint64_t value = 0;
        if (text.empty()) fatalError("missing attribute '" + std::string(name) + "'");
        for (char c : text)
        {
          if (c < '0' || c > '9') fatalError("not an unsigned integer: '" + text + "'");
          value = value * 10 + std::uint64_t(c - '0');
        }
        return value;
      }

      ConsensusMap& map_;
      Internal::IdentificationXMLParser parser_;
      std::optional<ConsensusFeature> feature_;
      ConsensusMap::ColumnHeader* header_ = nullptr;
      // Declared after map_, so map_ is already bound when this initializer runs, since members
      // are initialized in declaration order.
      DataProcessingReader processing_{*this, map_.getDataProcessing()};
    };

    void appendNumberAttribute(std::string& out, const char* name, double value)
    {
      out += ' ';
      out += name;
      out += "=\"";
      appendDouble(out, value);
      out += '"';
    }
  } // namespace

  ConsensusXMLFile::ConsensusXMLFile() : XMLFile("", "1.7") {}

  void ConsensusXMLFile::load(const std::string& filename, ConsensusMap& map)
  {
    // The map is cleared first, so a load never mixes old content with the file's.
    map.clear(true);
    ConsensusXMLHandler handler(filename, map);
    parse_(filename, &handler);
  }

  void ConsensusXMLFile::store(const std::string& filename, const ConsensusMap& map)
  {
    AtomicFileWriter file(filename);
    std::ostream& os = file.stream();
    const auto flush = [&os](std::string& buffer) { flushTo(os, buffer); };
    std::string out;
    out.reserve(1 << 21);
    // The unique id gets the "cm_" prefix that load strips again.
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<consensusXML version=\"1.7\" id=\"cm_" + std::to_string(map.getUniqueId()) +
           "\" experiment_type=\"" + XMLEscape::attribute(map.getExperimentType()) + "\"";
    Internal::IdentificationXMLWriter ids(map.getProteinIdentifications());
    // The flush lambda is passed in so this helper can empty the buffer as it writes.
    writeMapHead(out, map.getIdentifier(), map.getDataProcessing(), ids, map.getUnassignedPeptideIdentifications(), flush);
    out += "\t<mapList count=\"" + std::to_string(map.getColumnHeaders().size()) + "\">\n";
    for (const auto& [key, header] : map.getColumnHeaders())
    {
      out += "\t\t<map id=\"" + std::to_string(key) + "\" name=\"" + XMLEscape::attribute(header.filename) + "\" label=\"" +
             XMLEscape::attribute(header.label) + "\" size=\"" + std::to_string(header.size) + "\" unique_id=\"" +
             std::to_string(header.unique_id) + "\"";
      // A header with no meta values closes itself; otherwise its UserParams are nested inside.
      if (header.isMetaEmpty()) out += "/>\n";
      else
      {
        out += ">\n";
        appendMetaValues(out, header, 3);
        out += "\t\t</map>\n";
      }
    }
    out += "\t</mapList>\n\t<consensusElementList>\n";
    for (const auto& feature : map)
    {
      out += "\t\t<consensusElement id=\"e_" + std::to_string(feature.getUniqueId()) + "\"";
      appendNumberAttribute(out, "quality", feature.getQuality());
      out += " charge=\"" + std::to_string(feature.getCharge()) + "\"";
      // Width is left out when zero; load reads a missing width as 0.0, so the value survives a
      // round trip.
      if (feature.getWidth() != 0.0) appendNumberAttribute(out, "width", feature.getWidth());
      out += ">\n\t\t\t<centroid";
      appendNumberAttribute(out, "rt", feature.getRT());
      appendNumberAttribute(out, "mz", feature.getMZ());
      appendNumberAttribute(out, "it", feature.getIntensity());
      out += "/>\n\t\t\t<groupedElementList>\n";
      for (const auto& h : feature.getFeatures())
      {
        out += "\t\t\t\t<element map=\"" + std::to_string(h.getMapIndex()) + "\" id=\"" + std::to_string(h.getUniqueId()) + "\"";
        appendNumberAttribute(out, "rt", h.getRT());
        appendNumberAttribute(out, "mz", h.getMZ());
        appendNumberAttribute(out, "it", h.getIntensity());
        out += " charge=\"" + std::to_string(h.getCharge()) + "\"";
        if (h.getWidth() != 0.0) appendNumberAttribute(out, "width", h.getWidth());
        out += "/>\n";
      }
      out += "\t\t\t</groupedElementList>\n";
      for (const auto& id : feature.getPeptideIdentifications()) ids.writePeptide(out, id, 3, "PeptideIdentification", true);
      appendMetaValues(out, feature, 3);
      out += "\t\t</consensusElement>\n";
      // Flushing once the buffer passes 1 MiB keeps it near its 2 MiB reservation, however many
      // elements the map holds.
      if (out.size() > (1u << 20)) flush(out);
    }
    out += "\t</consensusElementList>\n";
    appendMetaValues(out, map, 1);
    out += "</consensusXML>\n";
    flush(out);
    // commit is reached only if every earlier step returned without throwing.
    file.commit();
  }
} // namespace Zelvor
