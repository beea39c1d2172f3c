// Builds a parameter tree section by section, as a reader meets them. Every section keeps an
// index of its sections and entries by name, so adding one costs the same however many siblings
// it has (setting keys on a Param one by one searches the siblings every time), and the tree is
// handed over whole.
#pragma once

#include <zelvor/base/Param.h>

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace Zelvor::Internal
{
  class ParamTreeBuilder
  {
  public:
    ParamTreeBuilder();
    ParamTreeBuilder(const ParamTreeBuilder&) = delete;
    ParamTreeBuilder& operator=(const ParamTreeBuilder&) = delete;

    // Opens the sections of `name` ("a:b" is two) below the innermost open one, an existing one
    // of that name again, and sets the description of the last. False for an empty part.
    [[nodiscard]] bool open(const std::string& name, const std::string& description);
    // Closes the sections that the matching open() opened.
    void close();
    // The number of sections open.
    std::size_t depth() const { return open_.size() - 1; }
    // Sets the entry `name` (its leading parts are sections) below the innermost open section,
    // replacing an entry of that name. False for an empty part.
    [[nodiscard]] bool setEntry(const std::string& name, Param::ParamEntry entry);
    // The tree built so far.
    Param take();

  private:
    struct Index
    {
      std::unordered_map<std::string, std::size_t> nodes, entries; // name -> position in the node
      std::vector<Index> children;                                  // one per section of the node
    };
    struct Section
    {
      Param::ParamNode* node;
      Index* index;
    };
    // The section `name` below `at`, made when missing. Only the innermost open section gains
    // sections, so the sections open above it never move.
    Section child_(Section at, const std::string& name);

    Param::ParamNode root_;
    Index root_index_;
    std::vector<Section> open_;        // the root, then the open sections, innermost last
    std::vector<std::size_t> opened_;  // sections opened by each open() not yet closed
  };
} // namespace Zelvor::Internal
