// Temporary stand-in until the parameter family lands.
#pragma once

#include <zelvor/tmpdeps/DataValue.h>

#include <map>
#include <string>
#include <vector>

namespace Zelvor
{
  // A string-keyed store of DataValue entries, kept in ascending key order by std::map.
  class MetaInfoInterface
  {
  public:
    // The returned reference points into the map when the key exists, else to DataValue::EMPTY;
    // removeMetaValue of that key ends a held reference's validity.
    const DataValue& getMetaValue(const std::string& key) const
    {
      auto it = meta_.find(key);
      return it == meta_.end() ? DataValue::EMPTY : it->second;
    }
    // Returns a copy, which is def when the key is missing.
    DataValue getMetaValue(const std::string& key, const DataValue& def) const
    {
      auto it = meta_.find(key);
      return it == meta_.end() ? def : it->second;
    }
    // Inserts a new entry or overwrites the existing one.
    void setMetaValue(const std::string& key, const DataValue& value) { meta_[key] = value; }
    bool metaValueExists(const std::string& key) const { return meta_.count(key) > 0; }
    void removeMetaValue(const std::string& key) { meta_.erase(key); }
    // Replaces the contents of keys with all stored keys, in ascending order.
    void getKeys(std::vector<std::string>& keys) const
    {
      keys.clear();
      for (const auto& [k, v] : meta_) keys.push_back(k);
    }
    bool isMetaEmpty() const { return meta_.empty(); }
    void clearMetaInfo() { meta_.clear(); }
    bool operator==(const MetaInfoInterface& o) const { return meta_ == o.meta_; }

  private:
    std::map<std::string, DataValue> meta_;
  };
} // namespace Zelvor
