// The QPX directory as a whole: whether a map can be written as QPX, and an all-or-nothing
// transaction over its three tables (quantms.feature.parquet, quantms.psm.parquet, quantms.pg.parquet).
#pragma once

#include <string>
#include <vector>

namespace Zelvor
{
  class ConsensusMap;
  class ExperimentalDesign;

  class QPXCollectionExport
  {
  public:
    // Why the map cannot be written as QPX (the columns without a QPX intensity label, see
    // ArrowIOHelpers::qpxIntensityLabels, or no columns); empty when it can. The design is not
    // needed for that and may be empty.
    static std::string exportProblem(const ConsensusMap& map, const ExperimentalDesign& design);

    // Writes the three tables of the map into the directory, all or none; the features and PSMs are
    // written in batches. A failing table throws UnableToCreateFile naming it ("Failed to write PSM
    // Parquet file") and its cause.
    static void exportCollection(const ConsensusMap& map, const ExperimentalDesign& design, const std::string& directory);

    // The three table paths of a QPX directory.
    static std::vector<std::string> tablePaths(const std::string& directory);

    // Opened before the three exports; commit() after all succeeded. Destroyed without commit(),
    // it removes the three tables from the directory, so a failed export leaves none of them
    // (also not an older table of the same name).
    class Transaction
    {
    public:
      explicit Transaction(const std::string& directory);
      ~Transaction();
      Transaction(const Transaction&) = delete;
      Transaction& operator=(const Transaction&) = delete;
      void commit() { committed_ = true; }
      bool committed() const { return committed_; }

    private:
      std::string directory_;
      bool committed_ = false;
    };
  };
} // namespace Zelvor
