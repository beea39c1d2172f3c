// A uniquely named directory that lives as long as the object (unless kept).
#pragma once

#include <string>

namespace Zelvor
{
  class TempDir
  {
  public:
    // Creates "zelvor_<unique>" below `parent` (the system temporary directory when empty);
    // a missing parent is created. With `keep` the directory survives the object.
    // Throws Exception::UnableToCreateFile naming the directory when it cannot be created.
    explicit TempDir(const std::string& parent = "", bool keep = false);
    explicit TempDir(bool keep) : TempDir("", keep) {}
    ~TempDir();

    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The directory's absolute path, ending in "/".
    const std::string& getPath() const { return path_; }
    bool isKept() const { return keep_; }

  private:
    std::string path_;
    bool keep_ = false;
  };
} // namespace Zelvor
