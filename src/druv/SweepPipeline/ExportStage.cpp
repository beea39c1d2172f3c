// SweepPipeline: the options of the result exports (the filtered results table and the quantification
// matrices).
#include "DRUVSweepPipeline.h"

#include <zelvor/analysis/dia/workflow/RunOutputPaths.h>
#include <zelvor/base/File.h>
#include <zelvor/format/grz/GRZFile.h>

using namespace Zelvor;

namespace
{
  const std::vector<std::string> YES_NO = {"true", "false"};
  const char* const YES_NO_ARGUMENT = "<true|false>";
} // namespace

void DRUVSweepPipeline::registerExportOptions_()
{
  auto yesNo = [&](const std::string& name, const char* value, const std::string& description) {
    registerStringOption_(name, YES_NO_ARGUMENT, value, description, false, false);
    setValidStrings_(name, YES_NO);
  };
  auto choice = [&](const std::string& name, const char* value, const std::vector<std::string>& valid,
                    const std::string& description) {
    registerStringOption_(name, "<choice>", value, description, false, false);
    setValidStrings_(name, valid);
  };
  auto number = [&](const std::string& name, double value, const std::string& description) {
    registerDoubleOption_(name, "<num>", value, description, false, false);
  };
  // The fourteen filter options; the matrix section words some descriptions its own way.
  auto filterOptions = [&](const std::string& section, bool matrix) {
    const std::string s = section + ":";
    choice(s + "ipf", "peptidoform", {"peptidoform", "augmented", "disable"},
           "How IPF results should be represented when SCORE_IPF is present.");
    yesNo(s + "transition_quantification", "true",
          matrix ? "Whether to aggregate transition-level quantification columns onto the filtered feature rows."
                 : "Whether to aggregate transition-level quantification columns.");
    number(s + "max_transition_pep", 0.7, "Maximum transition PEP used for aggregated transition quantification.");
    number(s + "ipf_max_peptidoform_pep", 0.4, "Maximum IPF PEP used for peptidoform export filtering.");
    number(s + "max_rs_peakgroup_qvalue", 0.05, "Maximum run-specific peakgroup q-value retained.");
    yesNo(s + "use_peptide_scores", "true",
          matrix ? "Whether peptide-level scores should be required when peptide filtering is enabled."
                 : "Whether to append peptide-level scores if SCORE_PEPTIDE is present and to require passing the "
                   "peptide-level threshold.");
    number(s + "max_global_peptide_qvalue", 0.01,
           "Maximum global peptide-level q-value retained when peptide filtering is enabled.");
    yesNo(s + "use_protein_scores", "true",
          matrix ? "Whether protein-level scores should be required when protein filtering is enabled."
                 : "Whether to append protein-level scores if SCORE_PROTEIN is present and to require passing the "
                   "protein-level threshold.");
    number(s + "max_global_protein_qvalue", 0.01,
           "Maximum global protein-level q-value retained when protein filtering is enabled.");
    yesNo(s + "use_gene_scores", "false",
          matrix ? "Whether gene-level scores should be required when gene filtering is enabled."
                 : "Whether to append gene-level scores if SCORE_GENE is present and to require passing the "
                   "gene-level threshold.");
    number(s + "max_global_gene_qvalue", 0.01,
           "Maximum global gene-level q-value retained when gene filtering is enabled.");
    yesNo(s + "use_alignment", "false", "Whether to recover aligned features when legacy alignment tables are present.");
    number(s + "max_alignment_pep", 0.7, "Maximum alignment PEP retained when alignment recovery is enabled.");
    yesNo(s + "exclude_decoys", "true",
          matrix ? "Whether to exclude decoys from the filtered matrix input rows."
                 : "Whether to exclude decoys from the filtered results export.");
  };

  registerDRUVSubsection_("Export", "User-facing result and matrix export parameters.");
  registerDRUVSubsection_("Export:parquet", "Options for scored feature parquet export.");
  yesNo("Export:parquet:run", "false", "Whether to export scored feature parquet tables.");
  yesNo("Export:parquet:include_transition_data", "true", "Whether to also export transition-level parquet tables.");
  yesNo("Export:parquet:exclude_decoys", "false", "Whether to exclude decoys from parquet feature exports.");

  registerDRUVSubsection_("Export:results", "Options for user-facing filtered result export.");
  yesNo("Export:results:run", "true", "Whether to export the filtered results table.");
  choice("Export:results:format", "tsv", {"tsv", "parquet"}, "Output format for the filtered results table.");
  filterOptions("Export:results", false);

  registerDRUVSubsection_("Export:matrix", "Options for quantification matrix exports.");
  yesNo("Export:matrix:precursor", "false", "Whether to export the precursor-level quantification matrix.");
  yesNo("Export:matrix:peptide", "true", "Whether to export the peptide-level quantification matrix.");
  yesNo("Export:matrix:protein", "true", "Whether to export the protein-level quantification matrix.");
  yesNo("Export:matrix:gene", "false", "Whether to export the gene-level quantification matrix.");
  choice("Export:matrix:format", "tsv", {"tsv", "parquet"}, "Output format for quantification matrices.");
  filterOptions("Export:matrix", true);
  registerIntOption_("Export:matrix:top_n", "<num>", 3,
                     "Number of top precursors / peptides retained during matrix summarization.", false, false);
  yesNo("Export:matrix:consistent_top", "true", "Whether to use the same top precursors / peptides across all runs.");
  choice("Export:matrix:normalization", "none", {"none", "median", "medianmedian"},
         "Normalization applied to matrix sample columns after summarization.");
}

ExportStageOptions DRUVSweepPipeline::getExportOptions_(const std::vector<std::string>& in,
                                                      const std::string& out_dir) const
{
  ExportStageOptions options;
  options.targets = exportTasks(getParam_(), "Export:");
  options.prefix = RunOutputPaths::exportPrefix(in, out_dir);
  options.results = [this]() { return resultsExportConfig(getParam_(), "Export:"); };
  options.matrix = [this](GlimraMatrixLevel level) { return matrixExportConfig(getParam_(), "Export:", level); };
  options.parquet = [this]() { return parquetExportConfig(getParam_(), "Export:"); };
  return options;
}

void DRUVSweepPipeline::exportResults_(const std::string& working_file, const ExportStageOptions& options,
                                       const std::string& out_dir)
{
  if (options.targets.empty()) return;
  GRZFile file(working_file, false);
  File::ensureDir(out_dir);
  ExportStage::run(file, options);
}
