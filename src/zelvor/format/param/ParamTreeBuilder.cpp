/*
 * Builds a Param tree from nested opens, closes and entry settings, as a reader meets them. The
 * root node is paired with a parallel Index tree whose maps give the position of each section and
 * entry by name. open_ is a stack of node/index pairs, and opened_ records how many stack levels
 * each open() pushed, so close() pops exactly those. take() hands over the finished root and
 * resets everything for reuse.
 */
#include <zelvor/format/param/ParamTreeBuilder.h>

#include <zelvor/base/StringUtils.h>

#include <algorithm>
#include <utility>

namespace Zelvor::Internal
{
  // The stack starts with the root, so depth() is 0 and setEntry works before any section is
  // opened.
  ParamTreeBuilder::ParamTreeBuilder() : root_("ROOT", "") { open_.push_back({&root_, &root_index_}); }

  ParamTreeBuilder::Section ParamTreeBuilder::child_(Section at, const std::string& name)
  {
    // The new position is the current section count. Node and index child are appended only when
    // the name is new, so the positions in both stay aligned.
    const auto [found, added] = at.index->nodes.try_emplace(name, at.node->nodes.size());
    if (added)
    {
      at.node->nodes.emplace_back(name, "");
      at.index->children.emplace_back();
    }
    return {&at.node->nodes[found->second], &at.index->children[found->second]};
  }

  bool ParamTreeBuilder::open(const std::string& name, const std::string& description)
  {
    const std::vector<std::string> parts = StringUtils::split(name, ':');
    if (parts.empty() || std::any_of(parts.begin(), parts.end(), [](const std::string& part) { return part.empty(); }))
    {
      return false;
    }
    // "a:b" pushes two levels, both counted in opened_.
    for (const auto& part : parts) open_.push_back(child_(open_.back(), part));
    open_.back().node->description = description;
    opened_.push_back(parts.size());
    return true;
  }

  void ParamTreeBuilder::close()
  {
    // A close() without a matching open() does nothing.
    if (opened_.empty()) return;
    open_.resize(open_.size() - opened_.back());
    opened_.pop_back();
  }

  bool ParamTreeBuilder::setEntry(const std::string& name, Param::ParamEntry entry)
  {
    const std::vector<std::string> parts = StringUtils::split(name, ':');
    if (parts.empty() || std::any_of(parts.begin(), parts.end(), [](const std::string& part) { return part.empty(); }))
    {
      return false;
    }
    Section section = open_.back();
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) section = child_(section, parts[i]);
    entry.name = parts.back();
    // An entry name seen before is replaced in place and keeps its position.
    const auto [found, added] = section.index->entries.try_emplace(entry.name, section.node->entries.size());
    if (added) section.node->entries.push_back(std::move(entry));
    else section.node->entries[found->second] = std::move(entry);
    return true;
  }

  Param ParamTreeBuilder::take()
  {
    // Resets the stack, counts and index before handing over the root, so the builder can start
    // again empty.
    open_.resize(1);
    opened_.clear();
    root_index_ = Index();
    return Param(std::exchange(root_, Param::ParamNode("ROOT", "")));
  }
} // namespace Zelvor::Internal
