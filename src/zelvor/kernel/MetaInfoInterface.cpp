/*
 * Keeps key/value metadata as a vector of entries sorted by key, allocated when the first value is
 * set and released when the last one is removed. Lookups, inserts and removals all binary-search
 * through lowerBound, which relies on that order; setMetaValue inserts at the found position to
 * preserve it. Copies duplicate the entries only when there are any, otherwise the copy holds no
 * vector.
 */
#include <zelvor/kernel/MetaInfoInterface.h>

#include <algorithm>

namespace Zelvor
{
  namespace
  {
    using Entries = std::vector<MetaInfoInterface::Entry>;

    const Entries& emptyEntries()
    {
      // A function-local static gives getMetaEntries a reference to return when nothing is
      // allocated.
      static const Entries empty;
      return empty;
    }

    Entries::const_iterator lowerBound(const Entries& entries, std::string_view key)
    {
      // Compares through string_view, so a key can be looked up without building a std::string.
      return std::lower_bound(entries.begin(), entries.end(), key,
                              [](const MetaInfoInterface::Entry& e, std::string_view k) { return std::string_view(e.first) < k; });
    }
  } // namespace

  MetaInfoInterface::MetaInfoInterface(const MetaInfoInterface& other)
    : meta_(other.meta_ && !other.meta_->empty() ? std::make_unique<Entries>(*other.meta_) : nullptr)
  {
  }

  MetaInfoInterface& MetaInfoInterface::operator=(const MetaInfoInterface& other)
  {
    if (this != &other)
    {
      meta_ = other.meta_ && !other.meta_->empty() ? std::make_unique<Entries>(*other.meta_) : nullptr;
    }
    return *this;
  }

  MetaInfoInterface::~MetaInfoInterface() = default;

  bool MetaInfoInterface::operator==(const MetaInfoInterface& other) const
  {
    if (isMetaEmpty() || other.isMetaEmpty())
    {
      return isMetaEmpty() == other.isMetaEmpty();
    }
    return *meta_ == *other.meta_;
  }

  const DataValue* MetaInfoInterface::findMetaValue(std::string_view key) const
  {
    if (!meta_)
    {
      return nullptr;
    }
    auto it = lowerBound(*meta_, key);
    // lower_bound lands on the first key not less than key; only an exact match counts.
    if (it != meta_->end() && it->first == key)
    {
      return &it->second;
    }
    return nullptr;
  }

  const DataValue& MetaInfoInterface::getMetaValue(std::string_view key) const
  {
    const DataValue* value = findMetaValue(key);
    // A missing key yields a reference to the shared DataValue::EMPTY instead of null.
    return value ? *value : DataValue::EMPTY;
  }

  DataValue MetaInfoInterface::getMetaValue(std::string_view key, const DataValue& default_value) const
  {
    const DataValue* value = findMetaValue(key);
    return value ? *value : default_value;
  }

  bool MetaInfoInterface::metaValueExists(std::string_view key) const { return findMetaValue(key) != nullptr; }

  void MetaInfoInterface::setMetaValue(const std::string& key, const DataValue& value)
  {
    // Copies both arguments and forwards to the move overload, so the insert logic exists only
    // once.
    setMetaValue(std::string(key), DataValue(value));
  }

  void MetaInfoInterface::setMetaValue(std::string&& key, DataValue&& value)
  {
    if (!meta_)
    {
      meta_ = std::make_unique<Entries>();
    }
    auto it = lowerBound(*meta_, key);
    // An existing key has its value overwritten, so keys stay unique; a new key is inserted at its
    // sorted position, e.g. adding "b" to {"a", "c"} gives {"a", "b", "c"}.
    if (it != meta_->end() && it->first == key)
    {
      (*meta_)[static_cast<std::size_t>(it - meta_->begin())].second = std::move(value);
      return;
    }
    meta_->emplace(it, std::move(key), std::move(value));
  }

  void MetaInfoInterface::removeMetaValue(std::string_view key)
  {
    if (!meta_)
    {
      return;
    }
    auto it = lowerBound(*meta_, key);
    if (it != meta_->end() && it->first == key)
    {
      meta_->erase(it);
      // Removing the last entry frees the vector and returns to the unallocated state.
      if (meta_->empty())
      {
        meta_.reset();
      }
    }
  }

  void MetaInfoInterface::getKeys(std::vector<std::string>& keys) const
  {
    // keys is cleared first, so it ends empty without metadata and is otherwise filled in
    // ascending key order.
    keys.clear();
    if (!meta_)
    {
      return;
    }
    keys.reserve(meta_->size());
    for (const auto& entry : *meta_)
    {
      keys.push_back(entry.first);
    }
  }

  std::vector<std::string> MetaInfoInterface::getKeys() const
  {
    std::vector<std::string> keys;
    getKeys(keys);
    return keys;
  }

  const std::vector<MetaInfoInterface::Entry>& MetaInfoInterface::getMetaEntries() const
  {
    return meta_ ? *meta_ : emptyEntries();
  }
} // namespace Zelvor
