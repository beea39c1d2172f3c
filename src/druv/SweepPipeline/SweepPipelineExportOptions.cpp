// SweepPipeline: the options of the result exports (the filtered results table and the quantification
// matrices).
#include "DRUVSweepPipeline.h"

#include <zelvor/analysis/dia/workflow/RunOutputPaths.h>
#include <zelvor/base/ParamFlag.h>

using namespace Zelvor;

// Registers the Export options and turns them back into an ExportStageOptions record.
// registerExportOptions_ builds three subsections under the "Export:" prefix: parquet feature
// tables, the filtered results table and the quantification matrices. getExportOptions_ passes
// that same prefix to exportTasks and to the three config builders, so a renamed option must
// change in both places. The results, matrix and parquet configs are handed over as lambdas that
// read the parameters only when they are called. The targets, prefix, peak-quality floor and log
// type are fixed when the record is built.
void DRUVSweepPipeline::registerExportOptions_()
{
  // Registers a string option and limits it to the listed values; the results format, the matrix
  // format and the normalization go through it.
  auto choice = [&](const std::string& name, const char* value, const std::vector<std::string>& valid,
                    const std::string& description) {
    registerStringOption_(name, "<choice>", value, description, false, false);
    setValidStrings_(name, valid);
  };

  registerDRUVSubsection_("Export", "User-facing result and matrix export parameters.");
  registerDRUVSubsection_("Export:parquet", "Options for scored feature parquet export.");
  registerYesNo_("Export:parquet:run", false, "Whether to export scored feature parquet tables.");
  registerYesNo_("Export:parquet:include_transition_data", true, "Whether to also export transition-level parquet tables.");
  registerYesNo_("Export:parquet:exclude_decoys", false, "Whether to exclude decoys from parquet feature exports.");

  registerDRUVSubsection_("Export:results", "Options for user-facing filtered result export.");
  registerYesNo_("Export:results:run", true, "Whether to export the filtered results table.");
  choice("Export:results:format", "tsv", {"tsv", "parquet"}, "Output format for the filtered results table.");
  registerExportFilterOptions_("Export:results", false);

  registerDRUVSubsection_("Export:matrix", "Options for quantification matrix exports.");
  registerYesNo_("Export:matrix:precursor", false, "Whether to export the precursor-level quantification matrix.");
  registerYesNo_("Export:matrix:peptide", true, "Whether to export the peptide-level quantification matrix.");
  registerYesNo_("Export:matrix:protein", true, "Whether to export the protein-level quantification matrix.");
  registerYesNo_("Export:matrix:gene", false, "Whether to export the gene-level quantification matrix.");
  choice("Export:matrix:format", "tsv", {"tsv", "parquet"}, "Output format for quantification matrices.");
  registerExportFilterOptions_("Export:matrix", true);
  registerIntOption_("Export:matrix:top_n", "<num>", 3,
                     "Number of top precursors / peptides retained during matrix summarization.", false, false);
  registerYesNo_("Export:matrix:consistent_top", true, "Whether to use the same top precursors / peptides across all runs.");
  choice("Export:matrix:normalization", "none", {"none", "median", "medianmedian"},
         "Normalization applied to matrix sample columns after summarization.");
}

ExportStageOptions DRUVSweepPipeline::getExportOptions_(const std::vector<std::string>& in,
                                                      const std::string& out_dir) const
{
  ExportStageOptions options;
  // exportTasks reads which exports are switched on, using the same prefix the options were
  // registered under.
  options.targets = exportTasks(getParam_(), "Export:");
  options.prefix = RunOutputPaths::exportPrefix(in, out_dir);
  // Each lambda captures this and reads getParam_ again at call time, so the configs reflect the
  // parameters as they are when the export stage asks for them.
  options.results = [this]() { return resultsExportConfig(getParam_(), "Export:"); };
  // The level is a per-call argument, so a separate matrix config is built for each level the
  // export stage requests.
  options.matrix = [this](GlimraMatrixLevel level) { return matrixExportConfig(getParam_(), "Export:", level); };
  options.parquet = [this]() { return parquetExportConfig(getParam_(), "Export:"); };
  const std::string picker = "TargetedDataExtraction:Scoring:TransitionGroupPicker:";
  // The peak-quality floor comes from the picker's scoring options, outside the Export prefix, and
  // only when that picker computes peak quality. Otherwise min_peak_quality keeps whatever
  // ExportStageOptions starts with.
  if (getFlag(getParam_(), picker + "compute_peak_quality"))
  {
    options.min_peak_quality = static_cast<double>(getParam_().getValue(picker + "minimal_quality"));
  }
  options.log_type = log_type_;
  return options;
}
