/*
 * Writes a Param tree as a PARAMETERS XML document and reads such documents back. Writing builds
 * the whole text in a string: at each level the node's entries come first, as ITEM or as ITEMLIST
 * with LISTITEM children, then each child node as a NODE element, recursively. Reading runs
 * ParamXMLHandler, which tracks element depth and the current section path, gathers each item's
 * attributes into a ParamEntry, and passes sections and entries to a ParamTreeBuilder. An ITEMLIST
 * entry is finished only at its end tag, once all LISTITEM values are collected. The loaded tree
 * then replaces an empty Param or is inserted into a filled one.
 */
#include <zelvor/format/param/ParamXMLFile.h>
#include <zelvor/format/param/ParamEntryKinds.h>
#include <zelvor/format/param/ParamTreeBuilder.h>

#include <zelvor/base/AtomicFileWriter.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/Param.h>
#include <zelvor/base/StringUtils.h>
#include <zelvor/format/xml/XMLEscape.h>
#include <zelvor/format/xml/XMLHandler.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <sstream>

namespace Zelvor
{
  using Internal::FLAT_SEPARATOR;
  using Internal::instancePrefix;
  using Internal::isFlagEntry;
  using Internal::ParamTreeBuilder;

  namespace
  {
    const char* const FORMAT_VERSION = "1.7.0";

    // Two spaces per nesting level.
    void indent(std::string& out, std::size_t level) { out.append(level * 2, ' '); }

    void appendAttribute(std::string& out, const char* name, std::string_view value)
    {
      out += ' ';
      out += name;
      out += "=\"";
      XMLEscape::appendAttribute(out, value);
      out += '"';
    }

    // Scalars carry a value attribute. Lists carry their values in LISTITEM children instead.
    // "required" and "advanced" are written both as attributes and inside tags; readItem's addTag
    // drops the duplicates on reading.
    void writeEntry(std::string& out, const Param::ParamEntry& entry, std::size_t level)
    {
      const ParamValue& value = entry.value;
      const bool is_list = Internal::isListValue(value);
      indent(out, level);
      out += is_list ? "<ITEMLIST" : "<ITEM";
      appendAttribute(out, "name", entry.name);
      if (!is_list)
      {
        appendAttribute(out, "value", value.toString(true));
      }
      appendAttribute(out, "type", Internal::itemTypeName(entry, Internal::ParamXMLFlavour::INI));
      appendAttribute(out, "description", entry.description);
      appendAttribute(out, "required", entry.hasTag("required") ? "true" : "false");
      appendAttribute(out, "advanced", entry.hasTag("advanced") ? "true" : "false");
      if (!entry.tags.empty())
      {
        appendAttribute(out, "tags", StringUtils::join(entry.tags, ","));
      }
      const std::string restrictions = Internal::itemRestrictions(entry, Internal::ParamXMLFlavour::INI);
      if (!restrictions.empty())
      {
        appendAttribute(out, "restrictions", restrictions);
      }
      if (!is_list)
      {
        out += " />\n";
        return;
      }
      out += ">\n";
      for (const auto& item : value.toStringVector())
      {
        indent(out, level + 1);
        out += "<LISTITEM";
        appendAttribute(out, "value", item);
        out += "/>\n";
      }
      indent(out, level);
      out += "</ITEMLIST>\n";
    }

    // The root's entries and sections are written at level 1, inside PARAMETERS.
    void writeNode(std::string& out, const Param::ParamNode& node, std::size_t level)
    {
      for (const auto& entry : node.entries)
      {
        writeEntry(out, entry, level);
      }
      for (const auto& child : node.nodes)
      {
        indent(out, level);
        out += "<NODE";
        appendAttribute(out, "name", child.name);
        appendAttribute(out, "description", child.description);
        out += ">\n";
        writeNode(out, child, level + 1);
        indent(out, level);
        out += "</NODE>\n";
      }
    }

    // Parameter files are a few sections deep with short keys; deeper documents and longer keys
    // are refused while parsing. With the tree built through an index of every section's names,
    // reading takes time in proportion to the file's size.
    constexpr std::size_t MAX_NODE_DEPTH = 64;
    constexpr std::size_t MAX_KEY_LENGTH = 4096;

    // Reads a PARAMETERS document into a Param.
    class ParamXMLHandler : public Internal::XMLHandler
    {
    public:
      explicit ParamXMLHandler(const std::string& filename) : XMLHandler(filename, FORMAT_VERSION) {}

      Param take() { return tree_.take(); }

      // depth_ counts open elements. The first one must be PARAMETERS, and nothing else is done
      // for it.
      bool tryOnStartElementUTF8(std::string_view qname, const Internal::XMLAttributes& attributes) override
      {
        ++depth_;
        if (depth_ == 1)
        {
          if (qname != "PARAMETERS")
          {
            fatalError("not a parameter file: the root element is '" + std::string(qname) + "', not 'PARAMETERS'");
          }
          return true;
        }
        if (qname == "NODE")
        {
          if (in_list_)
          {
            fatalError("NODE inside ITEMLIST");
          }
          const std::string name = required(attributes, "name");
          // The key is checked before the section opens, using the path so far plus the new name.
          if (path_.size() + name.size() >= MAX_KEY_LENGTH)
          {
            fatalError("a section key longer than " + std::to_string(MAX_KEY_LENGTH) + " bytes");
          }
          if (!tree_.open(name, attributes.valueUTF8("description")))
          {
            fatalError("section '" + path_ + name + "' has a name with an empty part");
          }
          // Depth is checked after the open, on the builder's count, which counts each part of a
          // name like "a:b".
          if (tree_.depth() > MAX_NODE_DEPTH)
          {
            fatalError("sections nested deeper than " + std::to_string(MAX_NODE_DEPTH) + " levels");
          }
          // path_ holds the "a:b:" form. node_depths_ records how many characters this NODE added,
          // e.g. 4 for "x:y", so the end tag trims exactly that while tree_.close() closes both
          // sections.
          path_ += name;
          path_ += ':';
          node_depths_.push_back(name.size() + 1);
        }
        else if (qname == "ITEM")
        {
          readItem(attributes, false);
        }
        else if (qname == "ITEMLIST")
        {
          readItem(attributes, true);
          // readItem does not store a list entry; it waits for the ITEMLIST end tag, and the
          // LISTITEM values collect in list_items_ until then.
          in_list_ = true;
          list_items_.clear();
        }
        else if (qname == "LISTITEM")
        {
          if (!in_list_)
          {
            fatalError("LISTITEM outside ITEMLIST");
          }
          list_items_.push_back(required(attributes, "value"));
        }
        // Other elements carry nothing we read.
        return true;
      }

      bool tryOnEndElementUTF8(std::string_view qname) override
      {
        --depth_;
        // Only a NODE end that matches a recorded start trims the path. Other end tags just lower
        // the depth.
        if (qname == "NODE" && !node_depths_.empty())
        {
          path_.resize(path_.size() - node_depths_.back());
          node_depths_.pop_back();
          tree_.close();
        }
        else if (qname == "ITEMLIST" && in_list_)
        {
          in_list_ = false;
          finishList();
        }
        return true;
      }

      // Element text carries nothing in this format.
      bool tryOnCharactersUTF8(std::string_view) override { return true; }

    private:
      std::string required(const Internal::XMLAttributes& attributes, const char* name) const
      {
        std::string value;
        if (!attributes.valueUTF8(name, value))
        {
          fatalError(std::string("missing attribute '") + name + "'");
        }
        return value;
      }

      // Starts a fresh entry. Tags come from the comma-separated attribute, trimmed and with
      // empties and duplicates dropped, then the required and advanced attributes. A file type
      // adds its role tag, e.g. type "input-file" adds "input file" unless present. The pair types
      // are accepted and read as texts.
      void readItem(const Internal::XMLAttributes& attributes, bool is_list)
      {
        entry_ = Param::ParamEntry();
        name_ = required(attributes, "name");
        key_ = path_ + name_;
        if (key_.size() > MAX_KEY_LENGTH)
        {
          fatalError("a parameter key longer than " + std::to_string(MAX_KEY_LENGTH) + " bytes");
        }
        type_ = required(attributes, "type");
        entry_.description = attributes.valueUTF8("description");

        std::vector<std::string> tags;
        auto addTag = [&tags](const std::string& tag) {
          if (std::find(tags.begin(), tags.end(), tag) == tags.end())
          {
            tags.push_back(tag);
          }
        };
        for (auto& tag : StringUtils::split(attributes.valueUTF8("tags"), ','))
        {
          StringUtils::trimInPlace(tag);
          if (!tag.empty())
          {
            addTag(tag);
          }
        }
        if (attributes.boolean("required"))
        {
          addTag("required");
        }
        if (attributes.boolean("advanced"))
        {
          addTag("advanced");
        }
        if (type_ == "input-file")
        {
          addTag("input file");
        }
        else if (type_ == "output-file")
        {
          addTag("output file");
        }
        else if (type_ == "output-prefix")
        {
          addTag("output prefix");
        }
        else if (type_ == "input-prefix")
        {
          addTag("input prefix");
        }
        else if (type_ != "int" && type_ != "double" && type_ != "float" && type_ != "string" && type_ != "bool" &&
                 type_ != "int-pair" && type_ != "double-pair")
        {
          fatalError("unknown type '" + type_ + "' of parameter '" + key_ + "'");
        }
        entry_.tags = std::move(tags);

        restrictions_ = attributes.valueUTF8("restrictions");
        // Only when restrictions are empty and the type is not numeric, the supported_formats
        // attribute is used in their place unless it says "false".
        if (restrictions_.empty() && type_ != "int" && type_ != "double" && type_ != "float")
        {
          // Older files name the allowed file formats here.
          const std::string formats = attributes.valueUTF8("supported_formats");
          if (formats != "false")
          {
            restrictions_ = formats;
          }
        }
        if (!is_list)
        {
          const std::string text = required(attributes, "value");
          if (type_ == "int")
          {
            // A scalar int is parsed as a 64-bit integer.
            entry_.value = ParamValue(static_cast<long long>(number<std::int64_t>(text)));
          }
          else if (type_ == "double" || type_ == "float")
          {
            entry_.value = ParamValue(number<double>(text));
          }
          else
          {
            entry_.value = ParamValue(text);
          }
          // A scalar is finished here. A list is finished in finishList.
          applyRestrictions();
          storeEntry();
        }
      }

      void storeEntry()
      {
        // The name goes in below the innermost open section. A name such as "a:b" makes section
        // "a" there.
        if (!tree_.setEntry(name_, std::move(entry_)))
        {
          fatalError("parameter '" + key_ + "' has a name with an empty part");
        }
      }

      // The list type follows type_: int gives an integer list, double or float a double list, and
      // anything else the collected texts. list_items_ is cleared after the move so the next list
      // starts empty.
      void finishList()
      {
        if (type_ == "int")
        {
          std::vector<long long> values;
          for (const auto& text : list_items_)
          {
            values.push_back(number<std::int64_t>(text));
          }
          entry_.value = ParamValue(values);
        }
        else if (type_ == "double" || type_ == "float")
        {
          std::vector<double> values;
          for (const auto& text : list_items_)
          {
            values.push_back(number<double>(text));
          }
          entry_.value = ParamValue(std::move(values));
        }
        else
        {
          entry_.value = ParamValue(std::move(list_items_));
        }
        list_items_.clear();
        applyRestrictions();
        storeEntry();
      }

      // T selects the parser: int (32-bit) for integer bounds, int64 for integer values, double
      // otherwise. A ConversionError is reported together with the parameter key.
      template <typename T>
      T number(const std::string& text) const
      {
        try
        {
          if constexpr (std::is_same_v<T, double>)
          {
            return StringUtils::toDouble(text);
          }
          else if constexpr (std::is_same_v<T, int>)
          {
            return StringUtils::toInt32(text);
          }
          else
          {
            return StringUtils::toInt64(text);
          }
        }
        catch (const Exception::ConversionError& e)
        {
          fatalError("parameter '" + key_ + "': " + e.getMessage());
        }
      }

      void applyRestrictions()
      {
        // A bool without restrictions gets the two valid texts, which makes the entry a flag as
        // isFlagEntry describes.
        if (type_ == "bool" && restrictions_.empty())
        {
          entry_.valid_strings = {"true", "false"};
          return;
        }
        // Pair types keep no restrictions.
        if (restrictions_.empty() || type_ == "int-pair" || type_ == "double-pair")
        {
          return;
        }
        const bool is_int = type_ == "int";
        const bool is_double = type_ == "double" || type_ == "float";
        if (!is_int && !is_double)
        {
          // Text restrictions are split on ',' with no trimming.
          entry_.valid_strings = StringUtils::split(restrictions_, ',');
          return;
        }
        // "min:max" with each side trimmed and an empty side left unset, e.g. "1:10" sets 1 and
        // 10, and ":5" only the maximum.
        const std::size_t colon = restrictions_.find(':');
        if (colon == std::string::npos)
        {
          fatalError("parameter '" + key_ + "': numeric restrictions '" + restrictions_ + "' are not of the form 'min:max'");
        }
        const std::string low = StringUtils::trim(restrictions_.substr(0, colon));
        const std::string high = StringUtils::trim(restrictions_.substr(colon + 1));
        if (is_int)
        {
          if (!low.empty())
          {
            entry_.min_int = number<int>(low);
          }
          if (!high.empty())
          {
            entry_.max_int = number<int>(high);
          }
        }
        else
        {
          if (!low.empty())
          {
            entry_.min_float = number<double>(low);
          }
          if (!high.empty())
          {
            entry_.max_float = number<double>(high);
          }
        }
      }

      ParamTreeBuilder tree_;
      std::size_t depth_ = 0;
      std::string path_;
      std::vector<std::size_t> node_depths_;
      bool in_list_ = false;
      std::vector<std::string> list_items_;
      Param::ParamEntry entry_;
      std::string name_; // of the item being read
      std::string key_;
      std::string type_;
      std::string restrictions_;
    };

    class ParamLoader : public Internal::XMLFile
    {
    public:
      // Each call uses its own handler, so the tree taken at the end holds only that document.
      Param loadFile(const std::string& filename)
      {
        ParamXMLHandler handler(filename);
        parse_(filename, handler);
        return handler.take();
      }
      Param loadBuffer(const std::string& xml, const std::string& name)
      {
        ParamXMLHandler handler(name);
        parseBuffer_(xml, &handler, name);
        return handler.take();
      }
    };
  } // namespace

  namespace
  {
    // A tree read into an empty Param is taken whole; into a filled one, key by key.
    void adopt(Param loaded, Param& param)
    {
      // An empty target takes the loaded tree whole. Otherwise insert with an empty prefix adds
      // the loaded keys into the existing tree.
      if (param.getRoot().entries.empty() && param.getRoot().nodes.empty())
      {
        param = std::move(loaded);
        return;
      }
      param.insert("", loaded);
    }
  } // namespace

  // Schema name and format version handed to XMLFile.
  ParamXMLFile::ParamXMLFile() : XMLFile("Param_1_7_0.xsd", FORMAT_VERSION) {}

  void ParamXMLFile::writeXMLToStream(std::ostream* os, const Param& param) const
  {
    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<PARAMETERS version=\"";
    out += FORMAT_VERSION;
    out += "\">\n";
    writeNode(out, param.getRoot(), 1);
    out += "</PARAMETERS>\n";
    // The document is built in memory and written to the stream in a single write.
    os->write(out.data(), static_cast<std::streamsize>(out.size()));
  }

  void ParamXMLFile::store(const std::string& filename, const Param& param) const
  {
    AtomicFileWriter writer(filename);
    writeXMLToStream(&writer.stream(), param);
    writer.commit();
  }

  void ParamXMLFile::load(const std::string& filename, Param& param)
  {
    std::error_code ec;
    // A regular file of size zero is reported as FileEmpty before parsing. The !ec check keeps a
    // failed size query from counting as empty.
    if (std::filesystem::is_regular_file(filename, ec) && std::filesystem::file_size(filename, ec) == 0 && !ec)
    {
      throw Exception::FileEmpty(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
    }
    // Parse into a scratch tree so that a broken file leaves param unchanged.
    adopt(ParamLoader().loadFile(filename), param);
  }

  void ParamXMLFile::loadFromString(const std::string& xml, Param& param, const std::string& name)
  {
    // Like load, the buffer is parsed into a separate tree before adopt touches param.
    adopt(ParamLoader().loadBuffer(xml, name), param);
  }
} // namespace Zelvor
