// A tree of typed parameters under ":"-joined keys ("algorithm:tolerance"). Every entry
// has a value, a description, tags and restrictions (valid strings, integer and floating
// bounds); every section may have a description.
//
// Order: within a section, entries keep the order in which they were first set and
// subsections the order in which they were first created. Iteration visits the leaves of
// a section first, then each subsection in turn (depth first); the parameter files use
// the same order.
#pragma once

#include <zelvor/base/ParamValue.h>

#include <atomic>
#include <cstddef>
#include <iosfwd>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace Zelvor
{
  class Param
  {
  public:
    // Integer bounds: these two values mean "no bound" (also for 64-bit values).
    static constexpr int NO_MIN_INT = -std::numeric_limits<int>::max();
    static constexpr int NO_MAX_INT = std::numeric_limits<int>::max();
    static constexpr double NO_MIN_FLOAT = std::numeric_limits<double>::lowest();
    static constexpr double NO_MAX_FLOAT = std::numeric_limits<double>::max();

    // One parameter (a leaf of the tree).
    struct ParamEntry
    {
      ParamEntry() = default;
      ParamEntry(const std::string& name, const ParamValue& value, const std::string& description,
                 const std::vector<std::string>& tags = {});

      // Checks the value against the restrictions. On failure returns false and sets
      // message (naming the entry by its own name). Empty values and unrestricted kinds pass.
      bool isValid(std::string& message) const;
      bool hasTag(const std::string& tag) const;
      bool operator==(const ParamEntry& other) const;
      bool operator!=(const ParamEntry& other) const { return !(*this == other); }

      std::string name;        // last part of the key
      std::string description;
      ParamValue value;
      std::vector<std::string> tags; // in the order given, each once
      double min_float = NO_MIN_FLOAT;
      double max_float = NO_MAX_FLOAT;
      int min_int = NO_MIN_INT;
      int max_int = NO_MAX_INT;
      std::vector<std::string> valid_strings;
      // Set when the value is read through Param::getValue. Shared by every copy of the entry
      // (sections copied out, entries that take this entry's value in update()), so a tool can
      // tell which of its settings a run used, wherever the reading code holds its copy.
      std::shared_ptr<std::atomic<bool>> read_mark = std::make_shared<std::atomic<bool>>(false);
      bool wasRead() const { return read_mark && read_mark->load(std::memory_order_relaxed); }
    };

    // One section. Public so that writers can walk the tree; use Param's members to change it.
    struct ParamNode
    {
      ParamNode() = default;
      ParamNode(const std::string& name, const std::string& description) : name(name), description(description) {}

      ParamEntry* findEntry(const std::string& name);
      const ParamEntry* findEntry(const std::string& name) const;
      ParamNode* findNode(const std::string& name);
      const ParamNode* findNode(const std::string& name) const;
      std::size_t size() const; // number of leaves below this node
      bool operator==(const ParamNode& other) const; // order-insensitive
      bool operator!=(const ParamNode& other) const { return !(*this == other); }

      std::string name;
      std::string description;
      std::vector<ParamEntry> entries;
      std::vector<ParamNode> nodes;
    };

    // Forward iterator over the leaves; getName() gives the full key.
    class ParamIterator
    {
    public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = ParamEntry;
      using difference_type = std::ptrdiff_t;
      using pointer = const ParamEntry*;
      using reference = const ParamEntry&;

      ParamIterator() = default;
      explicit ParamIterator(const ParamNode& root);

      const ParamEntry& operator*() const;
      const ParamEntry* operator->() const;
      ParamIterator& operator++();
      ParamIterator operator++(int);
      bool operator==(const ParamIterator& other) const;
      bool operator!=(const ParamIterator& other) const { return !(*this == other); }

      // Full ":"-joined key of the current leaf.
      std::string getName() const;

    private:
      void descend_();
      struct Level
      {
        const ParamNode* node;
        std::size_t entry; // next entry index, then node index past entries
        std::size_t node_index;
      };
      std::vector<Level> stack_;
    };
    using const_iterator = ParamIterator;

    Param();
    // Takes over a whole tree (names without ':', each entry and section once per section), as
    // a reader that builds one itself hands it over.
    explicit Param(ParamNode root);
    Param(const Param&) = default;
    Param(Param&&) noexcept = default;
    Param& operator=(const Param&) = default;
    Param& operator=(Param&&) noexcept = default;
    ~Param() = default;

    // Same entries (values, descriptions, tags, restrictions) and section descriptions;
    // the order does not matter.
    bool operator==(const Param& other) const;
    bool operator!=(const Param& other) const { return !(*this == other); }

    ParamIterator begin() const;
    ParamIterator end() const;

    // ---- values ----------------------------------------------------------
    // Sets value, description and tags; an existing entry keeps its place and restrictions.
    // Throws Exception::IllegalArgument for an empty key, an empty key part or a tag with a comma.
    void setValue(const std::string& key, const ParamValue& value, const std::string& description = "",
                  const std::vector<std::string>& tags = {});
    // Throws Exception::ElementNotFound when the key does not exist.
    const ParamValue& getValue(const std::string& key) const;
    const ParamEntry& getEntry(const std::string& key) const;
    // The entry, or null when it does not exist.
    const ParamEntry* findEntry(const std::string& key) const;
    // Sets a whole entry (value, description, tags, restrictions) under key; entry.name is replaced by the last key part.
    void setEntry(const std::string& key, const ParamEntry& entry);
    bool exists(const std::string& key) const;
    // A section of that name exists (a trailing ":" is allowed).
    bool hasSection(const std::string& key) const;

    // ---- descriptions ----------------------------------------------------
    const std::string& getDescription(const std::string& key) const;
    // Creates the section when it is missing.
    void setSectionDescription(const std::string& key, const std::string& description);
    // Empty when the section does not exist or has no description.
    const std::string& getSectionDescription(const std::string& key) const;

    // ---- tags ------------------------------------------------------------
    void addTag(const std::string& key, const std::string& tag);
    void addTags(const std::string& key, const std::vector<std::string>& tags);
    bool hasTag(const std::string& key, const std::string& tag) const;
    std::vector<std::string> getTags(const std::string& key) const;
    void clearTags(const std::string& key);

    // ---- restrictions ----------------------------------------------------
    // Text and text-list entries only; texts must not contain commas (Exception::InvalidParameter).
    void setValidStrings(const std::string& key, const std::vector<std::string>& strings);
    const std::vector<std::string>& getValidStrings(const std::string& key) const;
    // Integer and integer-list entries only.
    void setMinInt(const std::string& key, int min);
    void setMaxInt(const std::string& key, int max);
    // Double and double-list entries only.
    void setMinFloat(const std::string& key, double min);
    void setMaxFloat(const std::string& key, double max);
    // Wrong kinds throw Exception::IllegalArgument, missing keys Exception::ElementNotFound.

    // ---- structure -------------------------------------------------------
    // Removes an entry; a key ending in ":" removes that section with everything in it.
    // Sections left empty by the removal disappear too. Missing keys are ignored.
    void remove(const std::string& key);
    // Removes every entry and section whose full key begins with prefix (plain text
    // prefix: "a:b" also hits "a:bc"); an empty prefix clears the tree.
    void removeAll(const std::string& prefix);
    // The entries whose full key begins with prefix (plain text prefix), with the section
    // descriptions below it; with remove_prefix the keys lose the prefix.
    Param copy(const std::string& prefix, bool remove_prefix = false) const;
    // The entries of this tree whose keys the subset tree holds, in the subset's order.
    Param copySubset(const Param& subset) const;
    // Every entry and section description of tree under prefix (prefix + key), overwriting.
    void insert(const std::string& prefix, const Param& tree);
    // Adds the entries of tree whose keys are missing here (with their restrictions) and the
    // section descriptions this tree lacks; existing entries stay unchanged.
    void merge(const Param& tree);

    struct UpdateOptions
    {
      // Keys this tree lacks are copied rather than ignored.
      bool add_unknown = false;
      // Values outside the bounds or valid strings are rejected too.
      bool check_restrictions = false;
      // Compatible kinds are converted (int to double, numeric text to a number or number list,
      // scalar to one-element list, number to text, number list to text list, empty value to
      // empty text or list); false: only identical kinds are taken.
      bool convert_kinds = true;
      // Where each rejection is written as one "Warning: ..." line naming the key; none: silent.
      std::ostream* report = nullptr;
    };

    // Takes the values of `old` for the keys this tree holds; descriptions, tags and
    // restrictions stay. A value of another kind than the entry's (unless converted) is
    // rejected, and the old value stays. Returns false when any value was rejected.
    bool update(const Param& old, const UpdateOptions& options);
    // The options' defaults with `add_unknown`, rejections reported to the global warning stream.
    bool update(const Param& old, bool add_unknown = false);

    // Checks every entry against its restrictions; throws Exception::InvalidParameter
    // naming the first offending key.
    void checkRestrictions() const;

    // Full keys of the entries whose value nobody has read through getValue (see ParamEntry::read_mark).
    std::vector<std::string> unreadKeys() const;

    std::size_t size() const; // number of entries
    bool empty() const;
    void clear();

    // Root of the tree, for writers that walk sections.
    const ParamNode& getRoot() const { return root_; }

  private:
    ParamNode* findParentOf_(const std::string& key, std::string& leaf_name);
    const ParamNode* findParentOf_(const std::string& key, std::string& leaf_name) const;
    ParamNode* findOrCreateSection_(const std::string& section_path);
    ParamEntry& getEntryRef_(const std::string& key);
    const ParamNode* findSection_(const std::string& key) const;
    ParamNode root_;
  };

  // One line per entry: "<key>" -> "<value>" (and the description in parentheses when present).
  std::ostream& operator<<(std::ostream& os, const Param& param);
} // namespace Zelvor
