/*
 * Stores settings as a tree of ParamNode sections holding ParamEntry values, addressed by keys
 * whose colon-separated parts name sections and end with the entry name ("a:b:x"); a key ending in
 * ':' names a section. Lookups walk the tree part by part through findParentOf_ without creating
 * anything, while setters go through findOrCreateSection_ and remove() prunes sections it left
 * empty. ParamIterator visits entries depth first, a node's entries before its subsections, and
 * builds their full keys. copy, insert and merge move subtrees with mergeNodes or walkNodes, and
 * update takes values from another tree, converting kinds and checking restrictions.
 */
#include <zelvor/base/Param.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/ParamFlag.h>
#include <zelvor/base/StringUtils.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <unordered_map>

namespace Zelvor
{
  namespace
  {
    // A static string so getSectionDescription can return a reference when no section is found.
    const std::string& emptyString()
    {
      static const std::string empty;
      return empty;
    }

    // Splits a key at ":"; throws for an empty key or an empty part.
    std::vector<std::string> keyParts(const std::string& key)
    {
      if (key.empty())
      {
        throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "Empty parameter key");
      }
      // setValue and setEntry take the last part as the entry name and the text before the last
      // colon as the section path; "a::x" throws for its empty middle part.
      std::vector<std::string> parts = StringUtils::split(key, ':');
      for (const auto& part : parts)
      {
        if (part.empty())
        {
          throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                           "Invalid parameter key '" + key + "' (empty part)");
        }
      }
      return parts;
    }

    std::string stripTrailingColon(const std::string& key)
    {
      // Removes one colon only: "a:b:" becomes "a:b", so section keys are accepted with or without
      // it.
      if (!key.empty() && key.back() == ':')
      {
        return key.substr(0, key.size() - 1);
      }
      return key;
    }

    void checkTag(const std::string& tag)
    {
      // Called before any tag is stored, so a comma in a tag throws IllegalArgument and changes
      // nothing.
      if (tag.find(',') != std::string::npos)
      {
        throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                         "Parameter tags must not contain commas: '" + tag + "'");
      }
    }

    std::vector<std::string> uniqueTags(const std::vector<std::string>& tags)
    {
      // Keeps the first occurrence of each tag in its order, {"x","y","x"} giving {"x","y"}.
      std::vector<std::string> result;
      result.reserve(tags.size());
      for (const auto& tag : tags)
      {
        checkTag(tag);
        if (std::find(result.begin(), result.end(), tag) == result.end())
        {
          result.push_back(tag);
        }
      }
      return result;
    }

    // Integer settings are 32-bit: an unbounded side ends at the type's limit.
    std::int64_t lowestInt(int min) { return min == Param::NO_MIN_INT ? std::numeric_limits<int>::min() : min; }
    // Widened to 64 bits so values of integer lists, which may exceed int, compare against the
    // same bounds.
    std::int64_t highestInt(int max) { return max == Param::NO_MAX_INT ? std::numeric_limits<int>::max() : max; }

    // A value outside int fails even without bounds: 3000000000 is above highestInt(NO_MAX_INT),
    // the largest int.
    bool intInRange(std::int64_t v, int min, int max) { return v >= lowestInt(min) && v <= highestInt(max); }

    // NaN lies in no range: only an entry without bounds takes it.
    bool floatInRange(double v, double min, double max)
    {
      if (std::isnan(v)) return min == Param::NO_MIN_FLOAT && max == Param::NO_MAX_FLOAT;
      // Written with negations so that a NaN bound compares false and leaves that side open.
      return !(v < min) && !(v > max);
    }

    std::string quotedList(const std::vector<std::string>& values)
    {
      std::string text;
      for (std::size_t i = 0; i < values.size(); ++i)
      {
        // {"a","b"} gives "'a', 'b'".
        text += (i ? ", '" : "'") + values[i] + "'";
      }
      return text;
    }

    // ("1","5") gives "'1'-'5'".
    std::string rangeText(const std::string& min, const std::string& max) { return "'" + min + "'-'" + max + "'"; }

    // Walks every node depth first with its full section key ("a:b:"; root ""), entries first.
    template <typename Node, typename Visit>
    void walkNodes(Node& node, const std::string& path, Visit&& visit)
    {
      // The node is visited before its children; a child's path appends its name and a colon, so
      // section b under a is visited with "a:b:".
      visit(node, path);
      for (auto& child : node.nodes)
      {
        walkNodes(child, path + child.name + ":", visit);
      }
    }

    // Copies the entries and sections of `from` into `into` by name, one pass per section, so a
    // tree of n entries costs n steps. With `overwrite` the entries and (non-empty) descriptions of
    // `from` replace those of `into`; otherwise only missing entries and empty descriptions are filled.
    void mergeNodes(Param::ParamNode& into, const Param::ParamNode& from, bool overwrite, bool with_description)
    {
      // With overwrite a non-empty description of from wins; otherwise from's only fills an empty
      // one here.
      if (with_description && (overwrite ? !from.description.empty() : into.description.empty()))
      {
        into.description = from.description;
      }
      std::unordered_map<std::string, std::size_t> entry_at;
      if (!from.entries.empty())
      {
        // Built only when there are entries to place; try_emplace keeps the first index if into
        // holds a name twice.
        for (std::size_t i = 0; i < into.entries.size(); ++i) entry_at.try_emplace(into.entries[i].name, i);
      }
      for (const auto& entry : from.entries)
      {
        // A new name is mapped to the index push_back is about to give it, so a later entry of
        // from with the same name finds it: without overwrite the first such entry stays, with
        // overwrite the last.
        const auto [found, added] = entry_at.try_emplace(entry.name, into.entries.size());
        if (!added && !overwrite) continue;
        Param::ParamEntry copy = entry;
        // Tags are deduplicated on each copy, so copied entries hold each tag once.
        copy.tags = uniqueTags(copy.tags);
        if (added) into.entries.push_back(std::move(copy));
        else into.entries[found->second] = std::move(copy);
      }
      std::unordered_map<std::string, std::size_t> node_at;
      if (!from.nodes.empty())
      {
        for (std::size_t i = 0; i < into.nodes.size(); ++i) node_at.try_emplace(into.nodes[i].name, i);
      }
      for (const auto& child : from.nodes)
      {
        const auto [found, added] = node_at.try_emplace(child.name, into.nodes.size());
        // A missing section is created empty and filled by the recursion, which merges
        // descriptions below the top level whatever with_description says; an index is kept rather
        // than a pointer because emplace_back can move the sections.
        if (added) into.nodes.emplace_back(child.name, "");
        mergeNodes(into.nodes[found->second], child, overwrite, true);
      }
    }

    // Converts value to the kind `target`; false when the kinds are not compatible.
    bool convertValue(const ParamValue& value, ParamValue::ValueType target, bool convert_kinds, ParamValue& out)
    {
      const ParamValue::ValueType source = value.valueType();
      // An empty target accepts any kind, and the same kind is copied as it is.
      if (source == target || target == ParamValue::EMPTY_VALUE)
      {
        out = value;
        return true;
      }
      // Without convert_kinds every change of kind is refused, an integer for a double entry
      // included.
      if (!convert_kinds)
      {
        return false;
      }
      switch (target)
      {
        case ParamValue::STRING_VALUE:
          if (source == ParamValue::INT_VALUE || source == ParamValue::DOUBLE_VALUE)
          {
            // Numbers become their text and an empty value becomes the empty string; lists are
            // refused.
            out = ParamValue(value.toString(true));
            return true;
          }
          if (source == ParamValue::EMPTY_VALUE)
          {
            out = ParamValue(std::string());
            return true;
          }
          return false;
        case ParamValue::INT_VALUE:
          // Only text converts to an integer, and only when it parses; a double such as 2.5 is
          // refused rather than truncated.
          if (source == ParamValue::STRING_VALUE)
          {
            std::int64_t v = 0;
            if (StringUtils::tryToInt64(value.toText(), v))
            {
              out = ParamValue(static_cast<long long>(v));
              return true;
            }
          }
          return false;
        case ParamValue::DOUBLE_VALUE:
          // An integer widens to double; text must parse as a number.
          if (source == ParamValue::INT_VALUE)
          {
            out = ParamValue(static_cast<double>(value));
            return true;
          }
          if (source == ParamValue::STRING_VALUE)
          {
            double v = 0;
            if (StringUtils::tryToDouble(value.toText(), v))
            {
              out = ParamValue(v);
              return true;
            }
          }
          return false;
        case ParamValue::STRING_LIST:
          // An empty value gives an empty list; any other kind gives whatever toStringVector makes
          // of it.
          if (source == ParamValue::EMPTY_VALUE)
          {
            out = ParamValue(std::vector<std::string>());
            return true;
          }
          out = ParamValue(value.toStringVector());
          return true;
        case ParamValue::INT_LIST:
        {
          std::vector<long long> ints;
          // Empty gives an empty list and one integer a list of one; text and text lists must
          // parse element by element, one failing element such as the "x" of {"1","x"} refusing
          // the whole value; double kinds are refused.
          if (source == ParamValue::EMPTY_VALUE)
          {
          }
          else if (source == ParamValue::INT_VALUE)
          {
            ints.push_back(static_cast<long long>(value));
          }
          else if (source == ParamValue::STRING_VALUE || source == ParamValue::STRING_LIST)
          {
            for (const auto& text : value.toStringVector())
            {
              std::int64_t v = 0;
              if (!StringUtils::tryToInt64(text, v))
              {
                return false;
              }
              ints.push_back(v);
            }
          }
          else
          {
            return false;
          }
          out = ParamValue(ints);
          return true;
        }
        case ParamValue::DOUBLE_LIST:
        {
          std::vector<double> doubles;
          // Same rules as the integer list, except that numbers of either kind and integer lists
          // widen to doubles.
          if (source == ParamValue::EMPTY_VALUE)
          {
          }
          else if (source == ParamValue::INT_VALUE || source == ParamValue::DOUBLE_VALUE)
          {
            doubles.push_back(static_cast<double>(value));
          }
          else if (source == ParamValue::INT_LIST)
          {
            doubles = value.toDoubleVector();
          }
          else if (source == ParamValue::STRING_VALUE || source == ParamValue::STRING_LIST)
          {
            for (const auto& text : value.toStringVector())
            {
              double v = 0;
              if (!StringUtils::tryToDouble(text, v))
              {
                return false;
              }
              doubles.push_back(v);
            }
          }
          else
          {
            return false;
          }
          out = ParamValue(std::move(doubles));
          return true;
        }
        case ParamValue::EMPTY_VALUE:
          // Not reached, since an empty target returned at the top; it falls through to the
          // refusal.
          break;
      }
      return false;
    }
  } // namespace

  // ---- ParamEntry --------------------------------------------------------

  Param::ParamEntry::ParamEntry(const std::string& name, const ParamValue& value, const std::string& description,
                                const std::vector<std::string>& tags)
    : name(name), description(description), value(value), tags(uniqueTags(tags))
  {
  }

  bool Param::ParamEntry::hasTag(const std::string& tag) const
  {
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
  }

  bool Param::ParamEntry::isValid(std::string& message) const
  {
    // Checks the value against the restriction of its kind; message is written only on failure,
    // and an empty value passes.
    switch (value.valueType())
    {
      case ParamValue::STRING_VALUE:
      {
        const std::string& text = value.toText();
        // An empty text leaves a choice unset, but is no value of a switch.
        if (!valid_strings.empty() && (!text.empty() || isSwitch(valid_strings)) &&
            std::find(valid_strings.begin(), valid_strings.end(), text) == valid_strings.end())
        {
          // With valid strings {"fast","slow"} the message ends with "Valid values are: 'fast',
          // 'slow'."
          message = "Invalid string parameter value '" + StringUtils::shownText(text) + "' for parameter '" + name +
                    "' given! Valid values are: " + quotedList(valid_strings) + ".";
          return false;
        }
        return true;
      }
      case ParamValue::STRING_LIST:
        if (!valid_strings.empty())
        {
          // Every element must be listed; unlike a single text, an empty element is not exempt.
          for (const auto& text : value.stringList())
          {
            if (std::find(valid_strings.begin(), valid_strings.end(), text) == valid_strings.end())
            {
              message = "Invalid string parameter value '" + StringUtils::shownText(text) + "' for parameter '" + name +
                        "' given! Valid values are: " + quotedList(valid_strings) + ".";
              return false;
            }
          }
        }
        return true;
      case ParamValue::INT_VALUE:
      case ParamValue::INT_LIST:
      {
        // A single integer and a list are checked alike, each value against the same bounds; the
        // message shows the range from lowestInt and highestInt, so an unbounded side shows the
        // int limit.
        std::vector<std::int64_t> values;
        if (value.valueType() == ParamValue::INT_VALUE)
        {
          values.push_back(static_cast<long long>(value));
        }
        else
        {
          values = value.intList();
        }
        for (auto v : values)
        {
          if (!intInRange(v, min_int, max_int))
          {
            message = "Invalid integer parameter value '" + StringUtils::toString(v) + "' for parameter '" + name +
                      "' given! The valid range is " +
                      rangeText(StringUtils::toString(lowestInt(min_int)), StringUtils::toString(highestInt(max_int))) +
                      ".";
            return false;
          }
        }
        return true;
      }
      case ParamValue::DOUBLE_VALUE:
      case ParamValue::DOUBLE_LIST:
      {
        // Doubles likewise, with the bounds as stored and NaN decided by floatInRange.
        std::vector<double> values;
        if (value.valueType() == ParamValue::DOUBLE_VALUE)
        {
          values.push_back(static_cast<double>(value));
        }
        else
        {
          values = value.doubleList();
        }
        for (auto v : values)
        {
          if (!floatInRange(v, min_float, max_float))
          {
            message = "Invalid double parameter value '" + StringUtils::toString(v) + "' for parameter '" + name +
                      "' given! The valid range is " +
                      rangeText(StringUtils::toString(min_float), StringUtils::toString(max_float)) + ".";
            return false;
          }
        }
        return true;
      }
      case ParamValue::EMPTY_VALUE:
        return true;
    }
    // Reached only for a value type outside the enumerators.
    return true;
  }

  bool Param::ParamEntry::operator==(const ParamEntry& other) const
  {
    // read_mark is not compared; tags compare regardless of order, by equal counts and every tag
    // being found in other.
    if (name != other.name || description != other.description || value != other.value ||
        valid_strings != other.valid_strings || min_int != other.min_int || max_int != other.max_int ||
        min_float != other.min_float || max_float != other.max_float || tags.size() != other.tags.size())
    {
      return false;
    }
    for (const auto& tag : tags)
    {
      if (!other.hasTag(tag))
      {
        return false;
      }
    }
    return true;
  }

  // ---- ParamNode ---------------------------------------------------------

  Param::ParamEntry* Param::ParamNode::findEntry(const std::string& entry_name)
  {
    // Linear search; the first entry with the name is returned.
    for (auto& e : entries)
    {
      if (e.name == entry_name)
      {
        return &e;
      }
    }
    return nullptr;
  }

  const Param::ParamEntry* Param::ParamNode::findEntry(const std::string& entry_name) const
  {
    // Reuses the non-const search, which changes nothing.
    return const_cast<ParamNode*>(this)->findEntry(entry_name);
  }

  Param::ParamNode* Param::ParamNode::findNode(const std::string& node_name)
  {
    for (auto& n : nodes)
    {
      if (n.name == node_name)
      {
        return &n;
      }
    }
    return nullptr;
  }

  const Param::ParamNode* Param::ParamNode::findNode(const std::string& node_name) const
  {
    return const_cast<ParamNode*>(this)->findNode(node_name);
  }

  std::size_t Param::ParamNode::size() const
  {
    // Counts entries at every depth; sections themselves are not counted.
    std::size_t count = entries.size();
    for (const auto& n : nodes)
    {
      count += n.size();
    }
    return count;
  }

  bool Param::ParamNode::operator==(const ParamNode& other) const
  {
    // The order of entries and sections does not matter: each is matched by name in other.
    if (name != other.name || description != other.description || entries.size() != other.entries.size() ||
        nodes.size() != other.nodes.size())
    {
      return false;
    }
    for (const auto& e : entries)
    {
      const ParamEntry* o = other.findEntry(e.name);
      if (!o || !(*o == e))
      {
        return false;
      }
    }
    for (const auto& n : nodes)
    {
      const ParamNode* o = other.findNode(n.name);
      if (!o || !(*o == n))
      {
        return false;
      }
    }
    return true;
  }

  // ---- ParamIterator -----------------------------------------------------

  Param::ParamIterator::ParamIterator(const ParamNode& root)
  {
    // Starts at the root and moves to its first entry; a tree without entries leaves the stack
    // empty, which equals end().
    stack_.push_back({&root, 0, 0});
    descend_();
  }

  void Param::ParamIterator::descend_()
  {
    // Stops at the first level with an entry left, else enters the next unvisited subsection, else
    // pops the exhausted node; so a node's entries come before its subsections.
    while (!stack_.empty())
    {
      Level& top = stack_.back();
      if (top.entry < top.node->entries.size())
      {
        return;
      }
      if (top.node_index < top.node->nodes.size())
      {
        const ParamNode* child = &top.node->nodes[top.node_index];
        ++top.node_index;
        stack_.push_back({child, 0, 0});
        continue;
      }
      stack_.pop_back();
    }
  }

  const Param::ParamEntry& Param::ParamIterator::operator*() const
  {
    // Only valid while not at end, when the stack is non-empty.
    const Level& top = stack_.back();
    return top.node->entries[top.entry];
  }

  const Param::ParamEntry* Param::ParamIterator::operator->() const { return &**this; }

  Param::ParamIterator& Param::ParamIterator::operator++()
  {
    // Incrementing end() does nothing.
    if (!stack_.empty())
    {
      ++stack_.back().entry;
      descend_();
    }
    return *this;
  }

  Param::ParamIterator Param::ParamIterator::operator++(int)
  {
    ParamIterator copy(*this);
    ++*this;
    return copy;
  }

  bool Param::ParamIterator::operator==(const ParamIterator& other) const
  {
    // Equal depth and the same node and entry index on top; two empty stacks are both end().
    if (stack_.size() != other.stack_.size())
    {
      return false;
    }
    if (stack_.empty())
    {
      return true;
    }
    return stack_.back().node == other.stack_.back().node && stack_.back().entry == other.stack_.back().entry;
  }

  std::string Param::ParamIterator::getName() const
  {
    std::string name;
    // Starts at 1 to leave out the root's name: stack root, a, b at entry x gives "a:b:x".
    for (std::size_t i = 1; i < stack_.size(); ++i)
    {
      name += stack_[i].node->name;
      name += ':';
    }
    if (!stack_.empty())
    {
      name += (**this).name;
    }
    return name;
  }

  // ---- Param -------------------------------------------------------------

  Param::Param() : root_("ROOT", "") {}

  Param::Param(ParamNode root) : root_(std::move(root)) {}

  bool Param::operator==(const Param& other) const { return root_ == other.root_; }

  Param::ParamIterator Param::begin() const { return ParamIterator(root_); }

  Param::ParamIterator Param::end() const { return ParamIterator(); }

  Param::ParamNode* Param::findParentOf_(const std::string& key, std::string& leaf_name)
  {
    std::size_t start = 0;
    ParamNode* node = &root_;
    // Treats every part before the last colon as a section, creating nothing: "a:b:x" visits a
    // then b and leaves "x", a missing section returns nullptr, and a key ending in ':' leaves an
    // empty leaf.
    for (std::size_t pos = key.find(':'); pos != std::string::npos; pos = key.find(':', start))
    {
      node = node->findNode(key.substr(start, pos - start));
      if (!node)
      {
        return nullptr;
      }
      start = pos + 1;
    }
    leaf_name = key.substr(start);
    return node;
  }

  const Param::ParamNode* Param::findParentOf_(const std::string& key, std::string& leaf_name) const
  {
    return const_cast<Param*>(this)->findParentOf_(key, leaf_name);
  }

  const Param::ParamNode* Param::findSection_(const std::string& key) const
  {
    // "a:b:" and "a:b" both find section b under a; an empty key never yields the root.
    const std::string path = stripTrailingColon(key);
    if (path.empty())
    {
      return nullptr;
    }
    std::string leaf;
    const ParamNode* parent = findParentOf_(path, leaf);
    return parent ? parent->findNode(leaf) : nullptr;
  }

  Param::ParamNode* Param::findOrCreateSection_(const std::string& section_path)
  {
    ParamNode* node = &root_;
    // An empty path is the root; otherwise keyParts throws for an empty part before any section is
    // made, then missing sections are appended in order.
    if (section_path.empty())
    {
      return node;
    }
    for (const auto& part : keyParts(section_path))
    {
      ParamNode* child = node->findNode(part);
      if (!child)
      {
        node->nodes.emplace_back(part, "");
        child = &node->nodes.back();
      }
      node = child;
    }
    return node;
  }

  Param::ParamEntry& Param::getEntryRef_(const std::string& key)
  {
    std::string leaf;
    ParamNode* parent = findParentOf_(key, leaf);
    ParamEntry* entry = parent ? parent->findEntry(leaf) : nullptr;
    if (!entry)
    {
      throw Exception::ElementNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, key);
    }
    return *entry;
  }

  void Param::setValue(const std::string& key, const ParamValue& value, const std::string& description,
                       const std::vector<std::string>& tags)
  {
    // The entry is built first so its tags are checked and deduplicated, and keyParts validates
    // the key, before any section is created.
    ParamEntry entry(std::string(), value, description, tags);
    const std::vector<std::string> parts = keyParts(key);
    const std::size_t colon = key.rfind(':');
    ParamNode* parent = findOrCreateSection_(colon == std::string::npos ? std::string() : key.substr(0, colon));
    ParamEntry* existing = parent->findEntry(parts.back());
    if (existing)
    {
      // An existing entry keeps its restrictions and read mark; value, description (even an empty
      // one) and tags are replaced.
      existing->value = std::move(entry.value);
      existing->description = description;
      existing->tags = std::move(entry.tags);
      return;
    }
    // The name is set only now, to the last key part: setValue("a:b:x", v) creates a and a:b if
    // needed and adds x there.
    entry.name = parts.back();
    parent->entries.push_back(std::move(entry));
  }

  void Param::setEntry(const std::string& key, const ParamEntry& entry)
  {
    const std::vector<std::string> parts = keyParts(key);
    // Unlike setValue, the whole entry is replaced, restrictions included, and its name is forced
    // to the key's last part.
    ParamEntry copy = entry;
    copy.name = parts.back();
    copy.tags = uniqueTags(copy.tags);
    const std::size_t colon = key.rfind(':');
    ParamNode* parent = findOrCreateSection_(colon == std::string::npos ? std::string() : key.substr(0, colon));
    ParamEntry* existing = parent->findEntry(copy.name);
    if (existing)
    {
      *existing = std::move(copy);
    }
    else
    {
      parent->entries.push_back(std::move(copy));
    }
  }

  const ParamValue& Param::getValue(const std::string& key) const
  {
    const ParamEntry& entry = getEntry(key);
    // Each read through getValue sets the entry's shared read flag; getEntry and findEntry leave
    // it unset.
    if (entry.read_mark) entry.read_mark->store(true, std::memory_order_relaxed);
    return entry.value;
  }

  const Param::ParamEntry& Param::getEntry(const std::string& key) const
  {
    const ParamEntry* entry = findEntry(key);
    if (!entry)
    {
      throw Exception::ElementNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, key);
    }
    return *entry;
  }

  const Param::ParamEntry* Param::findEntry(const std::string& key) const
  {
    // An empty key finds nothing rather than the root.
    if (key.empty())
    {
      return nullptr;
    }
    std::string leaf;
    const ParamNode* parent = findParentOf_(key, leaf);
    return parent ? parent->findEntry(leaf) : nullptr;
  }

  bool Param::exists(const std::string& key) const { return findEntry(key) != nullptr; }

  bool Param::hasSection(const std::string& key) const { return findSection_(key) != nullptr; }

  const std::string& Param::getDescription(const std::string& key) const { return getEntry(key).description; }

  void Param::setSectionDescription(const std::string& key, const std::string& description)
  {
    const std::string path = stripTrailingColon(key);
    // An empty key, or a lone colon, names no section and is refused.
    if (path.empty())
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "Empty section key");
    }
    findOrCreateSection_(path)->description = description;
  }

  const std::string& Param::getSectionDescription(const std::string& key) const
  {
    const ParamNode* node = findSection_(key);
    // A missing section gives an empty description instead of throwing.
    return node ? node->description : emptyString();
  }

  void Param::addTag(const std::string& key, const std::string& tag)
  {
    // The tag is checked before the entry is looked up, so a bad tag throws even for a missing
    // key.
    checkTag(tag);
    ParamEntry& entry = getEntryRef_(key);
    if (!entry.hasTag(tag))
    {
      entry.tags.push_back(tag);
    }
  }

  void Param::addTags(const std::string& key, const std::vector<std::string>& tags)
  {
    // All tags are checked before any is added, so one comma leaves the entry unchanged.
    for (const auto& tag : tags)
    {
      checkTag(tag);
    }
    ParamEntry& entry = getEntryRef_(key);
    for (const auto& tag : tags)
    {
      if (!entry.hasTag(tag))
      {
        entry.tags.push_back(tag);
      }
    }
  }

  bool Param::hasTag(const std::string& key, const std::string& tag) const { return getEntry(key).hasTag(tag); }

  std::vector<std::string> Param::getTags(const std::string& key) const { return getEntry(key).tags; }

  void Param::clearTags(const std::string& key) { getEntryRef_(key).tags.clear(); }

  void Param::setValidStrings(const std::string& key, const std::vector<std::string>& strings)
  {
    // Checked first, so a rejected list changes nothing.
    for (const auto& s : strings)
    {
      if (s.find(',') != std::string::npos)
      {
        throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                          "Comma characters in Param string restrictions are not allowed!");
      }
    }
    ParamEntry& entry = getEntryRef_(key);
    const auto type = entry.value.valueType();
    // Only text kinds take valid strings; the list replaces the previous one, and an empty list
    // lifts the restriction.
    if (type != ParamValue::STRING_VALUE && type != ParamValue::STRING_LIST)
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                       "Valid strings apply to text parameters only: '" + key + "'");
    }
    entry.valid_strings = strings;
  }

  const std::vector<std::string>& Param::getValidStrings(const std::string& key) const
  {
    return getEntry(key).valid_strings;
  }

  namespace
  {
    void requireKind(const std::string& key, const Param::ParamEntry& entry, ParamValue::ValueType a,
                     ParamValue::ValueType b, const char* what)
    {
      // For example setMinInt on a double entry throws IllegalArgument naming both allowed kinds
      // and the key.
      const auto type = entry.value.valueType();
      if (type != a && type != b)
      {
        throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                         std::string(what) + " apply to " + valueTypeName(a) + " and " +
                                           valueTypeName(b) + " parameters only: '" + key + "'");
      }
    }
  } // namespace

  void Param::setMinInt(const std::string& key, int min)
  {
    ParamEntry& entry = getEntryRef_(key);
    requireKind(key, entry, ParamValue::INT_VALUE, ParamValue::INT_LIST, "Integer bounds");
    entry.min_int = min;
  }

  void Param::setMaxInt(const std::string& key, int max)
  {
    ParamEntry& entry = getEntryRef_(key);
    requireKind(key, entry, ParamValue::INT_VALUE, ParamValue::INT_LIST, "Integer bounds");
    entry.max_int = max;
  }

  void Param::setMinFloat(const std::string& key, double min)
  {
    ParamEntry& entry = getEntryRef_(key);
    requireKind(key, entry, ParamValue::DOUBLE_VALUE, ParamValue::DOUBLE_LIST, "Floating bounds");
    entry.min_float = min;
  }

  void Param::setMaxFloat(const std::string& key, double max)
  {
    ParamEntry& entry = getEntryRef_(key);
    requireKind(key, entry, ParamValue::DOUBLE_VALUE, ParamValue::DOUBLE_LIST, "Floating bounds");
    entry.max_float = max;
  }

  void Param::remove(const std::string& key)
  {
    if (key.empty())
    {
      return;
    }
    // A trailing colon selects a section, otherwise an entry: "a:b:" removes section b under a.
    std::vector<std::string> parts = StringUtils::split(stripTrailingColon(key), ':');
    const bool section = key.back() == ':';
    // Path of nodes from the root to the parent of the removed item.
    std::vector<ParamNode*> path{&root_};
    // Records the nodes down to the parent; a missing section makes the call do nothing.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
    {
      ParamNode* child = path.back()->findNode(parts[i]);
      if (!child)
      {
        return;
      }
      path.push_back(child);
    }
    ParamNode* parent = path.back();
    if (section)
    {
      auto it = std::find_if(parent->nodes.begin(), parent->nodes.end(),
                             [&](const ParamNode& n) { return n.name == parts.back(); });
      if (it == parent->nodes.end())
      {
        return;
      }
      parent->nodes.erase(it);
    }
    else
    {
      auto it = std::find_if(parent->entries.begin(), parent->entries.end(),
                             [&](const ParamEntry& e) { return e.name == parts.back(); });
      if (it == parent->entries.end())
      {
        return;
      }
      parent->entries.erase(it);
    }
    // Drop sections left empty, innermost first.
    for (std::size_t depth = path.size() - 1; depth > 0; --depth)
    {
      // The root at depth 0 is never dropped, and pruning stops at the first section still holding
      // something: removing "a:b:x", the last item of a:b, drops b, then a if it is empty too.
      ParamNode* node = path[depth];
      if (!node->entries.empty() || !node->nodes.empty())
      {
        break;
      }
      ParamNode* up = path[depth - 1];
      const std::string name = node->name;
      // up stays valid, as the erase moves only node and its siblings.
      up->nodes.erase(std::find_if(up->nodes.begin(), up->nodes.end(), [&](const ParamNode& n) { return n.name == name; }));
    }
  }

  namespace
  {
    // Removes below node (whose section key is path) everything whose key starts with
    // prefix; returns true when the node was touched.
    bool removeWithPrefix(Param::ParamNode& node, const std::string& path, const std::string& prefix)
    {
      // The prefix is matched against full key text, not parts: prefix "a:b" removes entries "a:b"
      // and "a:bc" and sections "a:b:" and "a:bx:".
      bool touched = false;
      auto& entries = node.entries;
      const auto old_size = entries.size();
      entries.erase(std::remove_if(entries.begin(), entries.end(),
                                   [&](const Param::ParamEntry& e) { return StringUtils::startsWith(path + e.name, prefix); }),
                    entries.end());
      touched = entries.size() != old_size;
      for (auto it = node.nodes.begin(); it != node.nodes.end();)
      {
        const std::string child_path = path + it->name + ":";
        if (StringUtils::startsWith(child_path, prefix))
        {
          it = node.nodes.erase(it);
          touched = true;
          continue;
        }
        // A child is entered only when the prefix reaches below it, as "a:b:c" does below section
        // "a:"; a child left empty afterwards is erased.
        if (StringUtils::startsWith(prefix, child_path) && removeWithPrefix(*it, child_path, prefix))
        {
          touched = true;
          if (it->entries.empty() && it->nodes.empty())
          {
            it = node.nodes.erase(it);
            continue;
          }
        }
        ++it;
      }
      return touched;
    }
  } // namespace

  void Param::removeAll(const std::string& prefix)
  {
    // An empty prefix matches every key; clear() also empties the root description.
    if (prefix.empty())
    {
      clear();
      return;
    }
    removeWithPrefix(root_, std::string(), prefix);
  }

  Param Param::copy(const std::string& prefix, bool remove_prefix) const
  {
    Param result;
    // A section key or empty prefix copies that section whole; a missing section gives an empty
    // result.
    if (prefix.empty() || prefix.back() == ':')
    {
      // A whole section: copied node by node.
      const ParamNode* section = prefix.empty() ? &root_ : findSection_(prefix);
      if (!section) return result;
      ParamNode* into = &result.root_;
      // Without remove_prefix the section path and its description are recreated; with it the
      // contents land at the root.
      if (!prefix.empty() && !remove_prefix)
      {
        into = result.findOrCreateSection_(stripTrailingColon(prefix));
        into->description = section->description;
      }
      // Overwrite into a fresh target just copies; descriptions of subsections come along through
      // the recursion.
      mergeNodes(*into, *section, true, false);
      return result;
    }
    walkNodes(root_, std::string(), [&](const ParamNode& node, const std::string& path) {
      // Any other prefix is matched as text; sections under it keep their descriptions, and with
      // remove_prefix "a:b" section "a:bc:" becomes "c".
      if (!path.empty() && StringUtils::startsWith(path, prefix))
      {
        const std::string section = stripTrailingColon(remove_prefix ? path.substr(prefix.size()) : path);
        if (!section.empty())
        {
          result.findOrCreateSection_(section)->description = node.description;
        }
      }
      for (const auto& entry : node.entries)
      {
        const std::string key = path + entry.name;
        if (StringUtils::startsWith(key, prefix))
        {
          const std::string new_key = remove_prefix ? key.substr(prefix.size()) : key;
          // When the prefix is removed, a key equal to it, or one continuing with a colon ("a:b:x"
          // gives ":x"), is skipped.
          if (!new_key.empty() && new_key.front() != ':')
          {
            result.setEntry(new_key, entry);
          }
        }
      }
    });
    return result;
  }

  Param Param::copySubset(const Param& subset) const
  {
    Param result;
    // Keys come from subset, entries with their values and restrictions from this tree; keys
    // missing here are left out.
    for (auto it = subset.begin(); it != subset.end(); ++it)
    {
      const std::string key = it.getName();
      if (const ParamEntry* entry = findEntry(key))
      {
        result.setEntry(key, *entry);
      }
    }
    walkNodes(subset.root_, std::string(), [&](const ParamNode& node, const std::string& path) {
      if (!path.empty() && result.hasSection(path))
      {
        const std::string& own = getSectionDescription(path);
        // Only sections that received an entry are described; this tree's description wins and
        // subset's fills in when it is empty.
        result.setSectionDescription(path, own.empty() ? node.description : own);
      }
    });
    return result;
  }

  void Param::insert(const std::string& prefix, const Param& tree)
  {
    if (prefix.empty() || prefix.back() == ':')
    {
      // An empty tree returns early so no empty section is created under prefix.
      if (tree.root_.entries.empty() && tree.root_.nodes.empty()) return;
      // Entries of tree replace same-named ones, and non-empty descriptions of subsections replace
      // existing ones.
      mergeNodes(*findOrCreateSection_(stripTrailingColon(prefix)), tree.root_, true, false);
      return;
    }
    walkNodes(tree.root_, std::string(), [&](const ParamNode& node, const std::string& path) {
      // Other prefixes are prepended as text: prefix "p" and key "x:y" give "px:y"; sections are
      // created and take only non-empty descriptions.
      if (!path.empty())
      {
        ParamNode* section = findOrCreateSection_(stripTrailingColon(prefix + path));
        if (!node.description.empty())
        {
          section->description = node.description;
        }
      }
      for (const auto& entry : node.entries)
      {
        setEntry(prefix + path + entry.name, entry);
      }
    });
  }

  // Adds only entries missing here and fills empty descriptions of subsections; existing values
  // and the root description stay.
  void Param::merge(const Param& tree) { mergeNodes(root_, tree.root_, false, false); }

  bool Param::update(const Param& old, bool add_unknown)
  {
    // Warnings go to getGlobalLogWarn(); the other options keep their defaults.
    return update(old, UpdateOptions{.add_unknown = add_unknown, .report = &getGlobalLogWarn()});
  }

  bool Param::update(const Param& old, const UpdateOptions& options)
  {
    bool all_taken = true;
    for (auto it = old.begin(); it != old.end(); ++it)
    {
      const std::string key = it.getName();
      std::string leaf;
      ParamNode* parent = findParentOf_(key, leaf);
      ParamEntry* target = parent ? parent->findEntry(leaf) : nullptr;
      // Keys unknown here are added only with add_unknown and never make the result false.
      if (!target)
      {
        if (options.add_unknown)
        {
          setEntry(key, *it);
        }
        continue;
      }
      ParamValue converted;
      // A value that cannot take the target's kind is refused with a warning, and the old value is
      // kept.
      if (!convertValue(it->value, target->value.valueType(), options.convert_kinds, converted))
      {
        all_taken = false;
        if (options.report)
        {
          *options.report << "Warning: The " << valueTypeName(it->value.valueType()) << " value '" << StringUtils::shownText(it->value.toString(true))
                 << "' given for parameter '" << key << "' does not fit its type ("
                 << valueTypeName(target->value.valueType()) << "); keeping '" << StringUtils::shownText(target->value.toString(true)) << "'."
                 << std::endl;
        }
        continue;
      }
      if (options.check_restrictions)
      {
        // Checked on a copy named by the full key, so the message shows "a:b:x" and the entry is
        // untouched when refused.
        ParamEntry probe = *target;
        probe.name = key;
        probe.value = converted;
        std::string message;
        if (!probe.isValid(message))
        {
          all_taken = false;
          if (options.report)
          {
            *options.report << "Warning: " << message << " Keeping '" << StringUtils::shownText(target->value.toString(true)) << "'."
                            << std::endl;
          }
          continue;
        }
      }
      target->value = std::move(converted);
      // The entry now stands for the one it took its value from: a read of either counts for both.
      if (it->read_mark) target->read_mark = it->read_mark;
    }
    // True only when every known key took its value.
    return all_taken;
  }

  void Param::checkRestrictions() const
  {
    for (auto it = begin(); it != end(); ++it)
    {
      // Each entry is checked under its full key; the first invalid one throws InvalidParameter
      // with isValid's message.
      ParamEntry probe = *it;
      probe.name = it.getName();
      std::string message;
      if (!probe.isValid(message))
      {
        throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, message);
      }
    }
  }

  std::vector<std::string> Param::unreadKeys() const
  {
    std::vector<std::string> keys;
    // Keys come in iteration order, a section's entries before those of its subsections.
    for (auto it = begin(); it != end(); ++it)
      if (!it->wasRead()) keys.push_back(it.getName());
    return keys;
  }

  // Counts entries, not sections.
  std::size_t Param::size() const { return root_.size(); }

  bool Param::empty() const { return size() == 0; }

  void Param::clear()
  {
    // The root keeps its name.
    root_.entries.clear();
    root_.nodes.clear();
    root_.description.clear();
  }

  std::ostream& operator<<(std::ostream& os, const Param& param)
  {
    for (auto it = param.begin(); it != param.end(); ++it)
    {
      // One line per entry, as "a:b:x" -> "5" followed by the description in parentheses when
      // there is one.
      os << '"' << it.getName() << "\" -> \"" << it->value.toString(true) << '"';
      if (!it->description.empty())
      {
        os << " (" << it->description << ')';
      }
      os << '\n';
    }
    return os;
  }
} // namespace Zelvor
