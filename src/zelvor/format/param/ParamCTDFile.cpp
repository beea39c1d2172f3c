/*
 * Serializes a Param tree and a ToolInfo as a CTD XML document by streaming text directly, without
 * building an XML tree. writeCTDToStream writes the declaration, the tool element with its
 * attributes, the description, manual and citations, and then the PARAMETERS block. Inside that
 * block, writeNode recurses through the sections and writeEntry turns each parameter into an ITEM
 * or an ITEMLIST. Every attribute value and element text passes through XMLEscape, so quotes or
 * markup in names and descriptions keep the document well formed. store sends the same output to
 * an AtomicFileWriter and calls commit only after the whole document has been written.
 */
#include <zelvor/format/param/ParamCTDFile.h>
#include <zelvor/format/param/ParamEntryKinds.h>

#include <zelvor/base/AtomicFileWriter.h>
#include <zelvor/base/Param.h>
#include <zelvor/base/StringUtils.h>
#include <zelvor/format/param/ToolInfo.h>
#include <zelvor/format/xml/XMLEscape.h>

#include <ostream>
#include <string>
#include <vector>

namespace Zelvor
{
  using Internal::FLAT_SEPARATOR;
  using Internal::instancePrefix;
  using Internal::FileRole;
  using Internal::fileRoleOf;
  using Internal::isFlagEntry;
  using Internal::isListValue;
  using Internal::itemRestrictions;
  using Internal::itemTypeName;
  using Internal::ParamXMLFlavour;

  namespace
  {
    // Written as the ctdVersion attribute of the tool element; PARAM_SCHEMA_VERSION goes on the
    // PARAMETERS element.
    const char* const CTD_VERSION = "1.7";
    const char* const PARAM_SCHEMA_VERSION = "1.7.0";

    // Produces one string per list item for the LISTITEM elements: ints through toString, doubles
    // through toString(v, true). Non-list values give an empty vector, which writeEntry handles
    // like an empty list.
    std::vector<std::string> listItems(const ParamValue& value)
    {
      switch (value.valueType())
      {
        case ParamValue::STRING_LIST:
          return value.stringList();
        case ParamValue::INT_LIST:
        {
          std::vector<std::string> items;
          for (std::int64_t v : value.intList())
          {
            items.push_back(StringUtils::toString(v));
          }
          return items;
        }
        case ParamValue::DOUBLE_LIST:
        {
          std::vector<std::string> items;
          for (double v : value.doubleList())
          {
            items.push_back(StringUtils::toString(v, true));
          }
          return items;
        }
        default:
          return {};
      }
    }

    // Emits ` name="value"` with a leading space so that calls can follow each other directly
    // after an open tag; the value is escaped for attribute context.
    void attribute(std::ostream& os, const char* name, const std::string& value)
    {
      os << ' ' << name << "=\"";
      XMLEscape::writeAttribute(os, value);
      os << '"';
    }

    // A list value becomes an ITEMLIST with no value attribute, since its items become LISTITEM
    // children; any other value becomes an ITEM. The attributes always follow the order name,
    // value, type, description, required, advanced, tags, restrictions.
    void writeEntry(std::ostream& os, const Param::ParamEntry& entry, const std::string& indent)
    {
      const bool list = isListValue(entry.value);
      os << indent << (list ? "<ITEMLIST" : "<ITEM");
      attribute(os, "name", entry.name);
      if (!list)
      {
        // An empty value is written as value="" instead of whatever toString would give for an
        // empty ParamValue.
        attribute(os, "value", entry.value.isEmpty() ? std::string() : entry.value.toString(true));
      }
      attribute(os, "type", itemTypeName(entry, ParamXMLFlavour::CTD));
      attribute(os, "description", entry.description);
      // required and advanced come only from the entry's tags and are always written, as the
      // literal text true or false.
      attribute(os, "required", entry.hasTag("required") ? "true" : "false");
      attribute(os, "advanced", entry.hasTag("advanced") ? "true" : "false");
      if (!entry.tags.empty())
      {
        attribute(os, "tags", StringUtils::join(entry.tags, ","));
      }
      // For example, an int with min 0 and no max gives "0:". A flag gives "" in the CTD flavour,
      // so it gets no restrictions attribute.
      const std::string restriction = itemRestrictions(entry, ParamXMLFlavour::CTD);
      if (!restriction.empty())
      {
        attribute(os, "restrictions", restriction);
        // For entries with a file role other than input prefix, the same text (the file patterns)
        // is repeated as supported_formats. Input prefixes and plain parameters get only
        // restrictions.
        if (fileRoleOf(entry) != FileRole::NONE && fileRoleOf(entry) != FileRole::INPUT_PREFIX)
        {
          attribute(os, "supported_formats", restriction);
        }
      }
      if (!list)
      {
        os << " />\n";
        return;
      }
      // A list with no items closes itself, so it has no LISTITEM children and no closing tag.
      const std::vector<std::string> items = listItems(entry.value);
      if (items.empty())
      {
        os << " />\n";
        return;
      }
      os << ">\n";
      for (const std::string& item : items)
      {
        os << indent << "  <LISTITEM";
        attribute(os, "value", item);
        os << " />\n";
      }
      os << indent << "</ITEMLIST>\n";
    }

    // Recursive: each node writes its entries before its child nodes, and every level is indented
    // two spaces more. A node with neither entries nor children closes itself.
    void writeNode(std::ostream& os, const Param::ParamNode& node, const std::string& indent)
    {
      os << indent << "<NODE";
      attribute(os, "name", node.name);
      attribute(os, "description", node.description);
      if (node.entries.empty() && node.nodes.empty())
      {
        os << " />\n";
        return;
      }
      os << ">\n";
      const std::string inner = indent + "  ";
      for (const auto& entry : node.entries)
      {
        writeEntry(os, entry, inner);
      }
      for (const auto& child : node.nodes)
      {
        writeNode(os, child, inner);
      }
      os << indent << "</NODE>\n";
    }

    // Writes a child of tool at two-space indent, with its text escaped; used for description and
    // manual.
    void element(std::ostream& os, const char* name, const std::string& text)
    {
      os << "  <" << name << '>';
      XMLEscape::writeText(os, text);
      os << "</" << name << ">\n";
    }
  } // namespace

  // docurl is written only when non-empty, and the citations block only when there is at least one
  // DOI. Root entries are written before root nodes at four-space indent, the same order that
  // writeNode uses.
  void ParamCTDFile::writeCTDToStream(std::ostream& os, const Param& param, const ToolInfo& tool_info) const
  {
    os << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    os << "<tool";
    attribute(os, "ctdVersion", CTD_VERSION);
    attribute(os, "version", tool_info.version);
    attribute(os, "name", tool_info.name);
    if (!tool_info.docurl.empty())
    {
      attribute(os, "docurl", tool_info.docurl);
    }
    attribute(os, "category", tool_info.category);
    os << ">\n";
    element(os, "description", tool_info.description);
    element(os, "manual", tool_info.description);
    if (!tool_info.citations.empty())
    {
      os << "  <citations>\n";
      for (const std::string& doi : tool_info.citations)
      {
        os << "    <citation";
        attribute(os, "doi", doi);
        os << " />\n";
      }
      os << "  </citations>\n";
    }
    os << "  <PARAMETERS";
    attribute(os, "version", PARAM_SCHEMA_VERSION);
    os << ">\n";
    const Param::ParamNode& root = param.getRoot();
    for (const auto& entry : root.entries)
    {
      writeEntry(os, entry, "    ");
    }
    for (const auto& node : root.nodes)
    {
      writeNode(os, node, "    ");
    }
    os << "  </PARAMETERS>\n";
    os << "</tool>\n";
  }

  // If writeCTDToStream throws, commit is never reached.
  void ParamCTDFile::store(const std::string& filename, const Param& param, const ToolInfo& tool_info) const
  {
    AtomicFileWriter writer(filename);
    writeCTDToStream(writer.stream(), param, tool_info);
    writer.commit();
  }
} // namespace Zelvor
