// Typed meta values by key, attached to data objects (spectra, features, hits, ...).
// An object without meta values holds a single null pointer, so millions of them
// cost next to nothing. Keys are kept sorted (byte order): iteration, getKeys and
// writers see them in that order whatever the order of insertion.
#pragma once

#include <zelvor/kernel/DataValue.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Zelvor
{
  class MetaInfoInterface
  {
  public:
    using Entry = std::pair<std::string, DataValue>;

    MetaInfoInterface() noexcept = default;
    MetaInfoInterface(const MetaInfoInterface& other);
    MetaInfoInterface(MetaInfoInterface&& other) noexcept = default;
    MetaInfoInterface& operator=(const MetaInfoInterface& other);
    MetaInfoInterface& operator=(MetaInfoInterface&& other) noexcept = default;
    ~MetaInfoInterface();

    // Same keys with equal values.
    bool operator==(const MetaInfoInterface& other) const;
    bool operator!=(const MetaInfoInterface& other) const { return !(*this == other); }

    // The value under key; DataValue::EMPTY when there is none.
    const DataValue& getMetaValue(std::string_view key) const;
    // The value under key, or default_value when there is none.
    DataValue getMetaValue(std::string_view key, const DataValue& default_value) const;
    // Pointer to the value, null when absent (no copy, no exception).
    const DataValue* findMetaValue(std::string_view key) const;

    bool metaValueExists(std::string_view key) const;
    void setMetaValue(const std::string& key, const DataValue& value);
    void setMetaValue(std::string&& key, DataValue&& value);
    // Removes the value under key (nothing when absent).
    void removeMetaValue(std::string_view key);

    // Keys in sorted order.
    void getKeys(std::vector<std::string>& keys) const;
    std::vector<std::string> getKeys() const;
    // All entries, sorted by key; empty when there are none.
    const std::vector<Entry>& getMetaEntries() const;

    std::size_t metaSize() const noexcept { return meta_ ? meta_->size() : 0; }
    bool isMetaEmpty() const noexcept { return !meta_ || meta_->empty(); }
    void clearMetaInfo() noexcept { meta_.reset(); }
    void swap(MetaInfoInterface& other) noexcept { meta_.swap(other.meta_); }

  private:
    std::unique_ptr<std::vector<Entry>> meta_;
  };
} // namespace Zelvor
