// The features of one run, with the identification runs and unassigned identifications that belong to them.
#pragma once

#include <zelvor/kernel/Feature.h>
#include <zelvor/kernel/FeatureMapBase.h>

#include <string>
#include <vector>

namespace Zelvor
{
  class FeatureMap : public FeatureMapBase<Feature>
  {
  public:
    const std::string& getLoadedFilePath() const { return loaded_file_path_; }
    void setLoadedFilePath(const std::string& p) { loaded_file_path_ = p; }

    // Ranges of positions and intensities over the features (and their hulls or handles).
    void updateRanges();

    void clear(bool clear_meta_data = true);
    bool operator==(const FeatureMap& other) const;

  private:
    std::string loaded_file_path_;
  };
} // namespace Zelvor
