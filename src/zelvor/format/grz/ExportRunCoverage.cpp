/*
 * Turns per-run counts of peak groups that survived each filter step into one warning for each run
 * without an export row. The warning names the first step at which the run's count is zero.
 */
#include <zelvor/format/grz/ExportRunCoverage.h>

#include <set>

namespace Zelvor
{
  std::vector<std::string> ExportRunCoverage::runsWithoutRows(const std::map<std::int64_t, std::string>& run_names,
                                                              const std::vector<ResultTableExportRow>& rows) const
  {
    // Only whether a run has a row matters, not how many rows it has.
    std::set<std::int64_t> with_rows;
    for (const auto& row : rows) with_rows.insert(row.run_id);
    std::vector<std::string> warnings;
    for (const auto& [run, name] : run_names)
    {
      if (with_rows.count(run)) continue;
      const auto found = counts_.find(run);
      // A run that was never counted gets zero counts, and so the first cause.
      const Counts counts = found == counts_.end() ? Counts() : found->second;
      std::string cause;
      // Example: 12 candidates and 0 past the levels give the second cause; 12 candidates and 3
      // past the levels give the third.
      if (counts.candidates == 0)
        cause = "none of its peak groups passes the run-specific q-value cut (max_rs_peakgroup_qvalue) and the "
                "peak-quality limit";
      else if (counts.passed_levels == 0)
        cause = "none of its " + std::to_string(counts.candidates) +
                " peak groups within the q-value cut passes the global peptide, protein or gene q-value limits";
      else
        cause = "none of its " + std::to_string(counts.passed_levels) +
                " peak groups that pass the q-value limits has a confident peptidoform (IPF PEP at most "
                "ipf_max_peptidoform_pep); the 'ipf' choice 'augmented' reports them";
      warnings.push_back("Run '" + name + "' has no row in the results: " + cause + ".");
    }
    return warnings;
  }
} // namespace Zelvor
