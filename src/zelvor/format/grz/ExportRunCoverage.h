// Which runs the rows of a results export leave out entirely, and why: counted while the
// candidate peak groups are filtered, then told as one warning per run without a row.
#pragma once

#include <zelvor/format/grz/GRZRecords.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Zelvor
{
  class ExportRunCoverage
  {
  public:
    // A peak group of the run within the q-value cut and the quality limit.
    void candidate(std::int64_t run_id) { ++counts_[run_id].candidates; }
    // One that passed the peptide, protein and gene limits too.
    void passedLevels(std::int64_t run_id) { ++counts_[run_id].passed_levels; }

    // One warning for each run of `run_names` (identifier -> file name) without a row in `rows`,
    // naming the step that removed its last peak groups.
    std::vector<std::string> runsWithoutRows(const std::map<std::int64_t, std::string>& run_names,
                                             const std::vector<ResultTableExportRow>& rows) const;

  private:
    struct Counts
    {
      std::size_t candidates = 0, passed_levels = 0;
    };
    std::map<std::int64_t, Counts> counts_;
  };
} // namespace Zelvor
