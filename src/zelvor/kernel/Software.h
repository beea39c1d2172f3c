// A program that processed data: name and version, with meta values.
#pragma once

#include <zelvor/kernel/MetaInfoInterface.h>

#include <string>

namespace Zelvor
{
  class Software : public MetaInfoInterface
  {
  public:
    Software() = default;
    Software(const std::string& name, const std::string& version) : name_(name), version_(version) {}
    const std::string& getName() const { return name_; }
    void setName(const std::string& name) { name_ = name; }
    const std::string& getVersion() const { return version_; }
    void setVersion(const std::string& version) { version_ = version; }
    // Equality is defaulted, so it compares the MetaInfoInterface base first and then name and
    // version; two entries that differ only in meta values are unequal.
    bool operator==(const Software& other) const = default;

  private:
    // Empty when default-constructed, as is version_.
    std::string name_;
    std::string version_;
  };
} // namespace Zelvor
