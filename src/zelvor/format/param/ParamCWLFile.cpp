/*
 * Builds a CWL CommandLineTool document as ordered JSON from a Param tree and a ToolInfo.
 * toCWLString first collects the parameters under the instance prefix as Leaf records. In flat
 * mode it describes each Leaf as its own input. In nested mode it groups them with buildSections
 * into a Section tree, and each top-level section becomes a record input through describeSection.
 * Inputs must be described before outputs, because outputFor builds its globs from the Leaf paths
 * that input building fills in. A needs_javascript flag, passed by reference through describe,
 * describeSection and outputFor, decides whether InlineJavascriptRequirement is added.
 */
#include <zelvor/format/param/ParamCWLFile.h>
#include <zelvor/format/param/ParamEntryKinds.h>

#include <zelvor/base/AtomicFileWriter.h>
#include <zelvor/base/Param.h>
#include <zelvor/base/StringUtils.h>
#include <zelvor/format/param/ToolInfo.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Zelvor
{
  // The entry kinds shared by every parameter and description file.
  using namespace Internal;

  namespace
  {
    using ordered_json = nlohmann::ordered_json;

    // Appended to the flat input name to form an output id; underscores are added while the id
    // collides with a name already used.
    const char* const OUTPUT_SUFFIX = "_output";

    // A parameter and where it sits: its option text and the path of names to it in the
    // job (one name when flat, the record fields when nested).
    struct Leaf
    {
      // Points into the Param, so it is valid only while that Param stays alive and unmodified
      // during toCWLString.
      const Param::ParamEntry* entry = nullptr;
      std::string option;             // key without the instance prefix
      // Empty after collectLeaves. It is set later: to a single flat name in flat mode, or by
      // buildSections in nested mode.
      std::vector<std::string> path;  // input name, then field names
    };

    // A section of the nested layout; members keep the order of the tree.
    struct Section
    {
      std::string description;
      struct Member
      {
        std::string name;
        std::optional<Leaf> leaf;
        std::unique_ptr<Section> section;
      };
      std::vector<Member> members;

      // Linear search that returns the first member with the name, or nullptr. The pointer becomes
      // invalid after the next push_back into members; buildSections only uses it before pushing
      // again.
      Member* find(const std::string& name)
      {
        for (auto& member : members)
        {
          if (member.name == name)
          {
            return &member;
          }
        }
        return nullptr;
      }
    };

    // Access to a job value, "inputs['a']['b']" (the same in parameter references and JavaScript).
    std::string access(const std::vector<std::string>& path)
    {
      // Quotes and backslashes in names are escaped with a backslash so the quoted key stays
      // valid; for example the path {"a", "b'c"} gives inputs['a']['b\'c'].
      std::string ref = "inputs";
      for (const std::string& name : path)
      {
        ref += "['";
        for (char c : name)
        {
          if (c == '\'' || c == '\\')
          {
            ref += '\\';
          }
          ref += c;
        }
        ref += "']";
      }
      return ref;
    }

    // Parameter reference to a job value: $(inputs['a']['b']).
    std::string reference(const std::vector<std::string>& path)
    {
      return "$(" + access(path) + ")";
    }

    // How one parameter is described as an input (or record field).
    struct InputDescription
    {
      // type holds a JSON string such as "int?". default_value is left empty when there is no
      // usable default, and then no "default" key is written.
      ordered_json type;
      std::optional<ordered_json> default_value;
      ordered_json binding = ordered_json::object();
      bool required = false;
    };

    // NaN and infinities give nullopt, so no default is written for them.
    std::optional<ordered_json> doubleJSON(double v)
    {
      if (!std::isfinite(v))
      {
        return std::nullopt; // no JSON number for it: the tool keeps its own default
      }
      return ordered_json(v);
    }

    // Type, default and command-line binding of one parameter; sets needs_javascript when
    // the binding uses an expression.
    InputDescription describe(const Leaf& leaf, bool& needs_javascript)
    {
      // The option prefix is always "-" plus the key without the instance prefix; for example the
      // option "algorithm:window" binds as "-algorithm:window".
      const Param::ParamEntry& entry = *leaf.entry;
      const ParamValue& value = entry.value;
      InputDescription d;
      d.required = entry.hasTag("required");
      d.binding["prefix"] = "-" + leaf.option;

      // A flag becomes a CWL boolean whose default is its current value. When that default is
      // false, the plain boolean binding applies: the prefix alone when the value is true, nothing
      // when it is false.
      if (isFlagEntry(entry))
      {
        const bool on = value.toBool();
        d.type = d.required ? "boolean" : "boolean?";
        d.default_value = on;
        if (on)
        {
          // Leaving the option out would keep "true": say the value explicitly. (A null
          // value skips the binding, so the tool keeps its default then.)
          d.binding["valueFrom"] = "$(self ? 'true' : 'false')";
          needs_javascript = true;
        }
        return d;
      }

      const bool list = isListValue(value);
      std::string base;
      // The input file tag takes precedence over the value type. No default is set for it, and a
      // list of input files becomes File[] through the list suffix added below.
      if (entry.hasTag("input file"))
      {
        base = "File"; // no default: a path in the tree means nothing where the job runs
      }
      else
      {
        switch (value.valueType())
        {
          case ParamValue::INT_VALUE:
          {
            // The 32-bit range decides between int and long; for example 3000000000 is above
            // 2147483647, so its type is long.
            const long long v = static_cast<long long>(value);
            using Limits = std::numeric_limits<std::int32_t>;
            base = (v >= Limits::min() && v <= Limits::max()) ? "int" : "long";
            d.default_value = ordered_json(v);
            break;
          }
          case ParamValue::DOUBLE_VALUE:
            base = "double";
            d.default_value = doubleJSON(static_cast<double>(value));
            break;
          case ParamValue::INT_LIST:
            base = "int";
            // An empty list gets no default, which leaves the value to the job or to the tool.
            if (!value.intList().empty())
            {
              d.default_value = ordered_json(value.intList());
            }
            break;
          case ParamValue::DOUBLE_LIST:
          {
            base = "double";
            const auto& values = value.doubleList();
            // A default is written only when every element is finite; a single NaN drops the whole
            // default.
            if (!values.empty() && std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); }))
            {
              d.default_value = ordered_json(values);
            }
            break;
          }
          case ParamValue::STRING_LIST:
            base = "string";
            if (!value.stringList().empty())
            {
              d.default_value = ordered_json(value.stringList());
            }
            break;
          case ParamValue::STRING_VALUE:
            base = "string";
            // An empty string gets no default.
            if (!value.toText().empty())
            {
              d.default_value = ordered_json(value.toText());
            }
            break;
          default:
            base = "string";
            break;
        }
      }
      // The base type, then "[]" for lists, then "?" unless the entry is required; for example an
      // optional int list gives "int[]?".
      std::string type = base + (list ? "[]" : "");
      if (!d.required)
      {
        type += "?";
      }
      d.type = type;
      return d;
    }

    // doc is left out when empty; inputBinding is always present, so the parameter reaches the
    // command line.
    ordered_json inputObject(const InputDescription& d, const std::string& doc)
    {
      ordered_json input = ordered_json::object();
      input["type"] = d.type;
      if (!doc.empty())
      {
        input["doc"] = doc;
      }
      if (d.default_value)
      {
        input["default"] = *d.default_value;
      }
      input["inputBinding"] = d.binding;
      return input;
    }

    bool isOutput(const Param::ParamEntry& entry)
    {
      return Internal::isOutputRole(Internal::fileRoleOf(entry));
    }

    // The record of a nested section: its type, and the default object (absent when a
    // parameter inside is required: then the job must give the record). A subsection
    // may be left out of a record unless it holds a required parameter or an output
    // (whose glob reads the record).
    struct RecordResult
    {
      ordered_json type;
      std::optional<ordered_json> default_value;
      bool may_be_null = true;
    };

    // Recursive. Each leaf becomes a field with its own binding, and each subsection becomes a
    // field of type ["null", record] when it may be left out. A subsection without a default
    // counts as required in its parent, and one that may not be null counts as holding an output,
    // so both properties propagate upward. Example: a section holding a required int has
    // has_required set, so it gets no default and may_be_null is false. Its parent then sees no
    // sub default and becomes required too.
    RecordResult describeSection(const Section& section, bool& needs_javascript)
    {
      ordered_json fields = ordered_json::object();
      ordered_json defaults = ordered_json::object();
      bool has_required = false;
      bool has_output = false;
      for (const auto& member : section.members)
      {
        if (member.leaf)
        {
          const InputDescription d = describe(*member.leaf, needs_javascript);
          ordered_json field = ordered_json::object();
          field["type"] = d.type;
          if (!member.leaf->entry->description.empty())
          {
            field["doc"] = member.leaf->entry->description;
          }
          field["inputBinding"] = d.binding;
          fields[member.name] = field;
          if (d.default_value)
          {
            defaults[member.name] = *d.default_value;
          }
          has_required = has_required || d.required;
          has_output = has_output || isOutput(*member.leaf->entry);
        }
        else
        {
          const RecordResult sub = describeSection(*member.section, needs_javascript);
          ordered_json field = ordered_json::object();
          field["type"] = sub.may_be_null ? ordered_json::array({"null", sub.type}) : sub.type;
          has_output = has_output || !sub.may_be_null;
          if (!member.section->description.empty())
          {
            field["doc"] = member.section->description;
          }
          field["inputBinding"] = ordered_json::object();
          fields[member.name] = field;
          if (sub.default_value)
          {
            defaults[member.name] = *sub.default_value;
          }
          else
          {
            has_required = true;
          }
        }
      }
      RecordResult result;
      result.type = ordered_json::object();
      result.type["type"] = "record";
      result.type["fields"] = fields;
      if (!has_required)
      {
        result.default_value = defaults;
      }
      // The record may be null only when nothing inside is required and no output glob needs to
      // read it.
      result.may_be_null = !has_required && !has_output;
      return result;
    }

    // The output that collects what an output parameter names, or nothing for other parameters.
    std::optional<ordered_json> outputFor(const Leaf& leaf, bool& needs_javascript)
    {
      // Globs read the job value at leaf.path, so the paths must already be set. An output file
      // list is always File[]; a single output file is File? unless it is required.
      const Param::ParamEntry& entry = *leaf.entry;
      const std::string ref = reference(leaf.path);
      const bool required = entry.hasTag("required");
      ordered_json output = ordered_json::object();
      ordered_json binding = ordered_json::object();
      if (entry.hasTag("output file"))
      {
        if (isListValue(entry.value))
        {
          output["type"] = "File[]";
        }
        else
        {
          output["type"] = required ? "File" : "File?";
        }
        binding["glob"] = ref;
      }
      else if (entry.hasTag("output prefix"))
      {
        // An empty prefix would glob every file of the run: collect nothing then.
        output["type"] = "File[]";
        // p is the job value of the prefix. A non-empty prefix globs p followed by '*'; an empty
        // or null prefix returns [], which matches nothing.
        binding["glob"] = "${ var p = " + access(leaf.path) + "; return p ? p + '*' : []; }";
        needs_javascript = true;
      }
      else if (entry.hasTag("output dir"))
      {
        output["type"] = required ? "Directory" : "Directory?";
        binding["glob"] = ref;
      }
      else
      {
        return std::nullopt;
      }
      if (!entry.description.empty())
      {
        output["doc"] = entry.description;
      }
      output["outputBinding"] = binding;
      return output;
    }

    // Follows Param's iteration order. Keys that do not start with the prefix are skipped; with an
    // empty prefix every key is taken whole. For example, "tool:1:algorithm:window" with the
    // prefix "tool:1:" gives the option "algorithm:window".
    std::vector<Leaf> collectLeaves(const Param& param, const std::string& prefix)
    {
      std::vector<Leaf> leaves;
      for (auto it = param.begin(); it != param.end(); ++it)
      {
        const std::string key = it.getName();
        if (!prefix.empty() && !StringUtils::startsWith(key, prefix))
        {
          continue; // e.g. "<tool>:version"
        }
        Leaf leaf;
        leaf.entry = &*it;
        leaf.option = key.substr(prefix.size());
        leaves.push_back(std::move(leaf));
      }
      return leaves;
    }

    // Builds the nested sections like the nested JSON layout: a key part that names a
    // parameter of the same section keeps the rest of the key flat there.
    void buildSections(Section& root, std::vector<Leaf>& leaves, const Param& param, const std::string& prefix)
    {
      // Every key part except the last creates or reuses a section member. Reaching a part that
      // names an existing leaf stops the descent, and the remaining parts, joined with
      // FLAT_SEPARATOR, become one leaf name in the current section. The result therefore depends
      // on leaf order. Example: with "a" then "a:b", "a" is a root leaf, so "a:b" stops at i = 0
      // and becomes a flat member of the root whose name is "a" and "b" joined.
      for (Leaf& leaf : leaves)
      {
        const std::vector<std::string> parts = StringUtils::split(leaf.option, ':');
        Section* section = &root;
        std::string section_key = prefix;
        std::size_t i = 0;
        for (; i + 1 < parts.size(); ++i)
        {
          Section::Member* member = section->find(parts[i]);
          if (member == nullptr)
          {
            section->members.push_back({parts[i], std::nullopt, std::make_unique<Section>()});
            member = &section->members.back();
            // The description is looked up with the full key, prefix included; for example
            // "tool:1:algorithm".
            member->section->description = param.getSectionDescription(section_key + parts[i]);
          }
          else if (member->leaf)
          {
            break;
          }
          section_key += parts[i] + ":";
          leaf.path.push_back(parts[i]);
          section = member->section.get();
        }
        // The remaining parts; normally only the last part, or more when the descent stopped at a
        // leaf.
        const std::vector<std::string> rest(parts.begin() + static_cast<std::ptrdiff_t>(i), parts.end());
        const std::string name = StringUtils::join(rest, FLAT_SEPARATOR);
        leaf.path.push_back(name);
        section->members.push_back({name, leaf, nullptr});
      }
    }

    std::string flatName(const std::vector<std::string>& path)
    {
      return StringUtils::join(path, FLAT_SEPARATOR);
    }
  } // namespace

  // If instancePrefix returns empty, every parameter is included with its full key.
  std::string ParamCWLFile::toCWLString(const Param& param, const ToolInfo& tool_info) const
  {
    const std::string prefix = instancePrefix(param, tool_info.name);
    std::vector<Leaf> leaves = collectLeaves(param, prefix);

    bool needs_javascript = false;
    ordered_json inputs = ordered_json::object();
    if (flatten_)
    {
      for (Leaf& leaf : leaves)
      {
        // Flat mode: the path is a single name, made from the option's colon-separated parts
        // joined with FLAT_SEPARATOR.
        leaf.path = {flatName(StringUtils::split(leaf.option, ':'))};
        inputs[leaf.path.front()] = inputObject(describe(leaf, needs_javascript), leaf.entry->description);
      }
    }
    else
    {
      Section root;
      buildSections(root, leaves, param, prefix);
      for (const auto& member : root.members)
      {
        if (member.leaf)
        {
          inputs[member.name] = inputObject(describe(*member.leaf, needs_javascript), member.leaf->entry->description);
          continue;
        }
        // A top-level section becomes a record input that cannot be null. Its default is omitted
        // when anything inside is required, so the job must then supply the record.
        const RecordResult record = describeSection(*member.section, needs_javascript);
        ordered_json input = ordered_json::object();
        input["type"] = record.type;
        if (!member.section->description.empty())
        {
          input["doc"] = member.section->description;
        }
        if (record.default_value)
        {
          input["default"] = *record.default_value;
        }
        input["inputBinding"] = ordered_json::object();
        inputs[member.name] = input;
      }
    }

    // Output names: the flat input name plus a suffix, kept apart from every input name.
    std::set<std::string> used;
    // Both the flat name and the top-level input name of every leaf are reserved, so no output id
    // can collide with any input or record name.
    for (const auto& leaf : leaves)
    {
      used.insert(flatName(leaf.path));
      used.insert(leaf.path.front());
    }
    ordered_json outputs = ordered_json::object();
    for (const auto& leaf : leaves)
    {
      std::optional<ordered_json> output = outputFor(leaf, needs_javascript);
      if (!output)
      {
        continue;
      }
      // For example, the flat name "out" gives "out_output", or "out_output_" when that name is
      // already used.
      std::string id = flatName(leaf.path) + OUTPUT_SUFFIX;
      while (used.count(id) != 0)
      {
        id += "_";
      }
      used.insert(id);
      outputs[id] = *output;
    }

    ordered_json doc = ordered_json::object();
    doc["cwlVersion"] = "v1.2";
    doc["class"] = "CommandLineTool";
    if (!tool_info.description.empty())
    {
      doc["label"] = tool_info.description;
    }
    // The description, then a blank line and a "Documentation:" line; with only a docurl, just
    // that line.
    std::string text = tool_info.description;
    if (!tool_info.docurl.empty())
    {
      text += (text.empty() ? "" : "\n\n") + std::string("Documentation: ") + tool_info.docurl;
    }
    if (!text.empty())
    {
      doc["doc"] = text;
    }
    // The namespace is declared only when an s: key is written.
    if (!tool_info.docurl.empty() || !tool_info.citations.empty())
    {
      doc["$namespaces"] = {{"s", "https://schema.org/"}};
      if (!tool_info.docurl.empty())
      {
        doc["s:url"] = tool_info.docurl;
      }
      if (!tool_info.citations.empty())
      {
        ordered_json citations = ordered_json::array();
        for (const std::string& doi : tool_info.citations)
        {
          citations.push_back("https://doi.org/" + doi);
        }
        doc["s:citation"] = citations;
      }
    }
    // Must come after both the input and output loops, since either can set the flag.
    if (needs_javascript)
    {
      doc["requirements"] = {{"InlineJavascriptRequirement", ordered_json::object()}};
    }
    if (!tool_info.version.empty())
    {
      ordered_json package = ordered_json::object();
      package["version"] = ordered_json::array({tool_info.version});
      doc["hints"] = {{"SoftwareRequirement", {{"packages", {{"zelvor", package}}}}}};
    }
    // Each input binding adds its option after this command.
    doc["baseCommand"] = tool_info.name;
    doc["inputs"] = inputs;
    doc["outputs"] = outputs;
    // Indented by two spaces, with a trailing newline.
    return doc.dump(2) + "\n";
  }

  void ParamCWLFile::store(const std::string& filename, const Param& param, const ToolInfo& tool_info) const
  {
    // The text is built completely before the AtomicFileWriter is constructed, so a failure while
    // building the document happens before the writer exists.
    const std::string text = toCWLString(param, tool_info);
    AtomicFileWriter writer(filename);
    writer.stream().write(text.data(), static_cast<std::streamsize>(text.size()));
    writer.commit();
  }
} // namespace Zelvor
