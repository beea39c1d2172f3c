// A uniquely named directory that lives as long as the object (unless kept).
#pragma once

#include <zelvor/base/TerminationCleanup.h>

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
    // Creates "<name_prefix><process id>-<unique>" below `parent`, so that removeAbandoned can
    // tell the directories of processes that are gone (killed before they could clean up).
    TempDir(const std::string& parent, bool keep, const std::string& name_prefix);

    // Removes the directories "<name_prefix><process id>-*" below `parent` whose process no
    // longer runs. Best effort: what cannot be removed stays.
    static void removeAbandoned(const std::string& parent, const std::string& name_prefix);
    ~TempDir();

    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The directory's absolute path, ending in "/".
    const std::string& getPath() const { return path_; }
    bool isKept() const { return keep_; }

  private:
    void create_(const std::string& parent, const std::string& name);
    std::string path_;
    bool keep_ = false;
    TerminationCleanup::Registration removed_on_termination_; // unless kept
  };
} // namespace Zelvor
