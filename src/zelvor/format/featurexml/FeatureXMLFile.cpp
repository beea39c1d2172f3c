/*
 * Reads and writes featureXML documents for a FeatureMap. Loading runs an XML handler that keeps a
 * stack of open features and offers each start and end tag first to the identification parser and
 * then to the processing reader. It collects element text until each end tag, where the value goes
 * into the innermost open feature. Storing builds the document in a string buffer, with
 * writeFeature recursing into subordinates. The buffer is handed to the output stream whenever it
 * passes 1 MiB, and the file is committed only after the last flush.
 */
#include <zelvor/base/AtomicFileWriter.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/StringUtils.h>
#include <zelvor/format/featurexml/FeatureXMLFile.h>
#include <zelvor/format/featurexml/MapXMLCommon.h>
#include <zelvor/format/idxml/IdentificationXML.h>
#include <zelvor/format/userparam/UserParamXML.h>
#include <zelvor/format/xml/XMLEscape.h>
#include <zelvor/format/xml/XMLHandler.h>

namespace Zelvor
{
  using namespace Internal::MapXML;

  namespace
  {
    // Strips `prefix` when present and reads the rest as a decimal number. Any non-digit gives 0,
    // and so does empty text: "f_42" with "f_" gives 42, "f_4a" gives 0, and a bare "42" also
    // gives 42.
    std::uint64_t idFromText(std::string_view text, std::string_view prefix)
    {
      if (StringUtils::startsWith(text, prefix)) text.remove_prefix(prefix.size());
      std::uint64_t value = 0;
      for (char c : text)
      {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + std::uint64_t(c - '0');
      }
      return value;
    }

    class FeatureXMLHandler : public Internal::XMLHandler
    {
    public:
      FeatureXMLHandler(const std::string& filename, FeatureMap& map)
        : XMLHandler(filename, "1.9"), map_(map),
          parser_(*this, map.getProteinIdentifications(), [this](PeptideIdentification&& id, std::string_view element) {
            if (element == "UnassignedPeptideIdentification") map_.getUnassignedPeptideIdentifications().push_back(std::move(id));
            else if (!features_.empty()) features_.back().getPeptideIdentifications().push_back(std::move(id));
            else fatalError("PeptideIdentification outside a feature");
          })
      {
        // Registers the map-level element with the parser, so its identifications reach the
        // callback above under that element name.
        parser_.addPeptideElementName("UnassignedPeptideIdentification");
      }

      bool tryOnStartElementUTF8(std::string_view name, const Internal::XMLAttributes& attributes) override
      {
        // Text is collected per element, so clearing here drops any text that came before a child
        // element.
        text_.clear();
        // The identification parser and then the processing reader see each start tag first; only
        // tags that neither of them takes reach the cases below.
        if (parser_.startElement(name, attributes) || processing_.startElement(name, attributes)) return true;
        if (name == "UserParam")
        {
          MetaInfoInterface* target = metaTarget_();
          if (!target) return true;
          auto [key, parsed] = UserParamXML::read(*this, attributes);
          target->setMetaValue(std::move(key), std::move(parsed));
        }
        else if (name == "feature")
        {
          // The new feature goes on top of the stack; its fields fill in as its child elements
          // close.
          features_.emplace_back();
          features_.back().setUniqueId(idFromText(attributes.valueUTF8("id"), "f_"));
        }
        else if (name == "position" || name == "quality")
        {
          // The dimension is kept until the closing tag, where 0 selects RT and any other value
          // m/z or the second quality; a non-numeric dim counts as 0.
          dimension_ = int(idFromText(attributes.valueUTF8("dim"), ""));
        }
        else if (name == "convexhull")
        {
          if (features_.empty()) fatalError("convexhull outside a feature");
          features_.back().getConvexHulls().emplace_back();
        }
        else if (name == "pt" || name == "hullpoint")
        {
          if (features_.empty() || features_.back().getConvexHulls().empty()) fatalError("hull point outside a convex hull");
          features_.back().getConvexHulls().back().addPoint({number_(attributes.valueUTF8("x")), number_(attributes.valueUTF8("y"))});
        }
        else if (name == "featureMap")
        {
          map_.setUniqueId(idFromText(attributes.valueUTF8("id"), "fm_"));
          map_.setIdentifier(attributes.valueUTF8("document_id"));
        }
        return true;
      }

      bool tryOnEndElementUTF8(std::string_view name) override
      {
        if (parser_.endElement(name) || processing_.endElement(name)) return true;
        if (name == "feature")
        {
          // The finished feature is moved out before pop_back. If the stack is then empty, it is a
          // top-level feature of the map; otherwise it becomes a subordinate of the feature now on
          // top.
          Feature done = std::move(features_.back());
          features_.pop_back();
          if (features_.empty()) map_.push_back(std::move(done));
          else features_.back().getSubordinates().push_back(std::move(done));
        }
        else if (!features_.empty())
        {
          Feature& f = features_.back();
          if (name == "position")
          {
            if (dimension_ == 0) f.setRT(number_(text_));
            else f.setMZ(number_(text_));
          }
          else if (name == "intensity") f.setIntensity(number_(text_));
          else if (name == "quality") f.setQuality(std::size_t(dimension_ == 0 ? 0 : 1), number_(text_));
          else if (name == "overallquality") f.setOverallQuality(number_(text_));
          else if (name == "charge") f.setCharge(int(StringUtils::toInt64(StringUtils::trimView(text_))));
          else if (name == "width") f.setWidth(number_(text_));
        }
        // Clearing after every end tag keeps a parent's trailing text out of the next value.
        text_.clear();
        return true;
      }

      bool tryOnCharactersUTF8(std::string_view chars) override
      {
        // The parser may deliver an element's text in several pieces, so the pieces are appended.
        text_ += chars;
        return true;
      }

    private:
      MetaInfoInterface* metaTarget_()
      {
        // Processing blocks lie outside features, so an open feature takes precedence.
        if (!features_.empty()) return &features_.back();
        if (MetaInfoInterface* target = processing_.metaTarget()) return target;
        return &map_;
      }

      // Surrounding space is trimmed; empty or non-numeric text stops the parse and quotes the
      // text.
      double number_(std::string_view text) const
      {
        double value = 0.0;
        if (!StringUtils::tryToDouble(StringUtils::trimView(text), value)) fatalError("not a number: '" + std::string(text) + "'");
        return value;
      }

      FeatureMap& map_;
      Internal::IdentificationXMLParser parser_;
      std::vector<Feature> features_; // the open feature and its open parents
      std::string text_;
      int dimension_ = 0;
      // Members are initialized in declaration order, so this reader is built after map_, whose
      // processing list it binds.
      DataProcessingReader processing_{*this, map_.getDataProcessing()};
    };

    void appendElement(std::string& out, const std::string& pad, const char* name, double value)
    {
      out += pad;
      out += '<';
      out += name;
      out += '>';
      appendDouble(out, value);
      out += "</";
      out += name;
      out += ">\n";
    }

    // Writes one feature at `indent` tabs, with its elements one tab deeper; subordinates go two
    // tabs deeper inside <subordinate> by recursion, so any nesting depth is written.
    void writeFeature(std::string& out, const Feature& f, int indent, const Internal::IdentificationXMLWriter& ids)
    {
      const std::string pad = tabs(indent);
      out += pad + "<feature id=\"f_" + std::to_string(f.getUniqueId()) + "\">\n";
      const std::string inner = pad + "\t";
      out += inner + "<position dim=\"0\">";
      appendDouble(out, f.getRT());
      out += "</position>\n" + inner + "<position dim=\"1\">";
      appendDouble(out, f.getMZ());
      out += "</position>\n";
      appendElement(out, inner, "intensity", f.getIntensity());
      out += inner + "<quality dim=\"0\">";
      appendDouble(out, f.getQuality(0));
      out += "</quality>\n" + inner + "<quality dim=\"1\">";
      appendDouble(out, f.getQuality(1));
      out += "</quality>\n";
      appendElement(out, inner, "overallquality", f.getOverallQuality());
      out += inner + "<charge>" + std::to_string(f.getCharge()) + "</charge>\n";
      if (f.getWidth() != 0.0) appendElement(out, inner, "width", f.getWidth());
      for (std::size_t k = 0; k < f.getConvexHulls().size(); ++k)
      {
        out += inner + "<convexhull nr=\"" + std::to_string(k) + "\">\n";
        for (const auto& [x, y] : f.getConvexHulls()[k].getHullPoints())
        {
          out += inner + "\t<pt x=\"";
          appendDouble(out, x);
          out += "\" y=\"";
          appendDouble(out, y);
          out += "\"/>\n";
        }
        out += inner + "</convexhull>\n";
      }
      for (const auto& id : f.getPeptideIdentifications()) ids.writePeptide(out, id, indent + 1, "PeptideIdentification", true);
      appendMetaValues(out, f, indent + 1);
      if (!f.getSubordinates().empty())
      {
        out += inner + "<subordinate>\n";
        for (const auto& sub : f.getSubordinates()) writeFeature(out, sub, indent + 2, ids);
        out += inner + "</subordinate>\n";
      }
      out += pad + "</feature>\n";
    }
  } // namespace

  FeatureXMLFile::FeatureXMLFile() : XMLFile("", "1.9") {}

  void FeatureXMLFile::load(const std::string& filename, FeatureMap& map)
  {
    // Cleared first, so the file's contents are not added to what the map held.
    map.clear(true);
    FeatureXMLHandler handler(filename, map);
    parse_(filename, &handler);
    // Reached only when the parse did not throw, so a failed load sets no file path.
    map.setLoadedFilePath(filename);
  }

  void FeatureXMLFile::store(const std::string& filename, const FeatureMap& map)
  {
    AtomicFileWriter file(filename);
    std::ostream& os = file.stream();
    const auto flush = [&os](std::string& buffer) { flushTo(os, buffer); };
    std::string out;
    // Reserving 2 MiB lets the buffer, which is flushed once it passes 1 MiB after a feature,
    // mostly avoid reallocation.
    out.reserve(1 << 21);
    // The root tag is left open here: writeMapHead adds document_id and closes it.
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<featureMap version=\"1.9\" id=\"fm_" + std::to_string(map.getUniqueId()) + "\"";
    Internal::IdentificationXMLWriter ids(map.getProteinIdentifications());
    writeMapHead(out, map.getIdentifier(), map.getDataProcessing(), ids, map.getUnassignedPeptideIdentifications(), flush);
    appendMetaValues(out, map, 1);
    // The count covers top-level features only; subordinates are not counted.
    out += "\t<featureList count=\"" + std::to_string(map.size()) + "\">\n";
    for (const auto& feature : map)
    {
      writeFeature(out, feature, 2, ids);
      // Flushing between features bounds memory to about 1 MiB plus one feature.
      if (out.size() > (1u << 20)) flush(out);
    }
    out += "\t</featureList>\n</featureMap>\n";
    flush(out);
    // Called only after the closing tags are flushed, so an exception thrown earlier never reaches
    // it.
    file.commit();
  }
} // namespace Zelvor
