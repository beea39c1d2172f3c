// The experiment after its runs: alignment and linking of two generated runs, inference, abundances,
// ratios and the three outputs, checked by independent readers (pyarrow against the QPX schemas,
// pyteomics for mzTab).
#include "LabeledRunMaps.h"
#include "LabeledWorkflowOptions.h"
#include "TestSupport.h"

#include <zelvor/base/Exception.h>
#include <zelvor/base/UniqueIdGenerator.h>
#include <zelvor/format/consensusxml/ConsensusXMLFile.h>
#include <zelvor/format/experimentaldesign/ExperimentalDesignFile.h>
#include <zelvor/kernel/ConsensusMap.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <set>

using namespace Zelvor;
namespace fs = std::filesystem;

namespace
{
  const std::vector<double> TRUTH = {0.25, 0.5, 1.0, 2.0, 4.0, 8.0};

  // Two runs of one fraction, the second shifted by 150 s and stretched by 2%; 6 proteins of 5 peptides, 4 decoy peptides.
  std::vector<ConsensusMap> twoRuns(std::vector<ZelvorTest::LabeledPeptide>& peptides)
  {
    peptides = ZelvorTest::labeledPeptides(6, 5, TRUTH, 4, 41);
    return {ZelvorTest::labeledRunMap("runA.mzML", peptides, 1.0, 0.0, 0.0, 0.2, 1),
            ZelvorTest::labeledRunMap("runB.mzML", peptides, 1.02, 150.0, 10.0, 0.2, 2)};
  }

  // Links the two runs and runs the stages after them, as the program does in test mode; returns the status of
  // the first stage that fails and leaves the final map in `map`. `inference`: the changes to the inference settings.
  LabeledQuantStatus finish(ConsensusMap& map, const std::string& out, const std::string& out_cxml, const std::string& out_qpx,
                            const std::function<void(LabeledQuantWorkflow::Options&)>& inference = {}, bool unexportable = false)
  {
    UniqueIdGenerator::setSeed(19991231235959ULL);
    auto options = ZelvorTest::workflowOptions();
    if (inference) inference(options);
    LabeledQuantWorkflow workflow(options);
    workflow.setDesign(ExperimentalDesignFile::load(ExperimentalDesignFile::unfractionatedDesign({"runA.mzML", "runB.mzML"}, 2), false, "test"));
    std::vector<ZelvorTest::LabeledPeptide> peptides;
    std::vector<ConsensusMap> runs = twoRuns(peptides);
    if (unexportable)
    {
      for (auto& run : runs)
        for (auto& [index, header] : run.getColumnHeaders()) header.label = "Custom" + std::to_string(index);
    }
    ConsensusMap fraction;
    workflow.alignAndLink(runs, fraction);
    map.appendColumns(fraction);
    const LabeledQuantStatus status = workflow.quantifyExperiment(map, {"Carbamidomethyl (C)"});
    if (status != LabeledQuantStatus::OK) return status;
    return workflow.writeOutputs(map, out, out_cxml, out_qpx);
  }
} // namespace

TEST(LabeledExperimentFinish, TwoShiftedRunsGiveAllOutputs)
{
  ZelvorTest::ScratchDir scratch;
  ConsensusMap map;
  const fs::path qpx = scratch / "qpx";
  fs::create_directories(qpx);
  ASSERT_EQ(finish(map, (scratch / "out.mzTab").string(), (scratch / "out.consensusXML").string(), qpx.string()), LabeledQuantStatus::OK);

  // One consensus feature per peptide (30 targets, 4 decoys), each with both runs.
  std::size_t linked = 0;
  for (const auto& feature : map)
  {
    std::set<std::uint64_t> columns;
    for (const auto& handle : feature.getFeatures()) columns.insert(handle.getMapIndex());
    if (columns == std::set<std::uint64_t>{0, 1, 2, 3}) ++linked;
  }
  EXPECT_EQ(linked, 34u);

  // Protein-group ratios of channel 2 within 15% of the truth, in both fraction groups.
  const auto& run = map.getProteinIdentifications().front();
  std::size_t checked = 0;
  for (const auto& group : run.getIndistinguishableProteins())
  {
    if (group.accessions.front().rfind("PROT", 0) != 0) continue;
    const double truth = TRUTH[std::stoul(group.accessions.front().substr(4)) % TRUTH.size()];
    const auto& labels = group.integer_data_arrays.at(1);
    const auto& ratios = group.float_data_arrays.at(0);
    ASSERT_EQ(ratios.getName(), "fraction_group_level_ratio");
    for (std::size_t i = 0; i < ratios.size(); ++i)
    {
      if (labels[i] != 2) continue;
      EXPECT_NEAR(ratios[i] / truth, 1.0, 0.15) << group.accessions.front();
      ++checked;
    }
  }
  EXPECT_EQ(checked, 12u);

  for (const char* table : {"quantms.feature.parquet", "quantms.psm.parquet", "quantms.pg.parquet"}) EXPECT_TRUE(fs::exists(qpx / table)) << table;
  const fs::path avsc = ZelvorTest::sharedData("qpx");
  ASSERT_FALSE(avsc.empty());
  const auto tables = ZelvorTest::runPythonCheck("check_qpx_tables.py", {qpx.string(), avsc.string()});
  EXPECT_EQ(tables.exit_code, 0) << tables.out << tables.err;
  std::vector<std::string> args = {(qpx / "quantms.pg.parquet").string(), "SILAC heavy", "0.15"};
  for (std::size_t p = 0; p < TRUTH.size(); ++p) args.push_back("PROT" + std::to_string(p) + "=" + std::to_string(TRUTH[p]));
  const auto ratios = ZelvorTest::runPythonCheck("check_qpx_ratios.py", args);
  EXPECT_EQ(ratios.exit_code, 0) << ratios.out << ratios.err;
  const auto mztab = ZelvorTest::runPythonCheck("check_mztab.py", {(scratch / "out.mzTab").string(), "Quantification", "6", "30", "60"});
  EXPECT_EQ(mztab.exit_code, 0) << mztab.out << mztab.err;
  EXPECT_TRUE(fs::exists(scratch / "out.consensusXML"));
}

TEST(LabeledExperimentFinish, FailedQpxExportLeavesNothing)
{
  ZelvorTest::ScratchDir scratch;
  const fs::path qpx = scratch / "qpx";
  // The protein-group table cannot be written: a folder holds its name.
  fs::create_directories(qpx / "quantms.pg.parquet" / "blocker");
  ConsensusMap map;
  // An output that cannot be written (exit 5 in the program); the table and the cause are named.
  std::string message;
  try
  {
    finish(map, (scratch / "out.mzTab").string(), (scratch / "out.consensusXML").string(), qpx.string());
    ADD_FAILURE() << "the outputs were written";
  }
  catch (const Exception::UnableToCreateFile& e)
  {
    message = e.what();
  }
  EXPECT_NE(message.find("Failed to write protein groups Parquet file: "), std::string::npos) << message;
  EXPECT_FALSE(fs::exists(qpx / "quantms.feature.parquet"));
  EXPECT_FALSE(fs::exists(qpx / "quantms.psm.parquet"));
  for (const auto& entry : fs::directory_iterator(qpx)) EXPECT_EQ(entry.path().filename(), "quantms.pg.parquet") << entry.path();
  EXPECT_FALSE(fs::exists(scratch / "out.mzTab"));
  EXPECT_FALSE(fs::exists(scratch / "out.consensusXML"));
}

TEST(LabeledExperimentFinish, UnexportableMapSaysWhy)
{
  ZelvorTest::ScratchDir scratch;
  const fs::path qpx = scratch / "qpx";
  fs::create_directories(qpx);
  ConsensusMap map;
  testing::internal::CaptureStderr();
  const LabeledQuantStatus status = finish(map, (scratch / "out.mzTab").string(), "", qpx.string(), {}, true);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, LabeledQuantStatus::OUTPUT_NOT_WRITABLE);
  EXPECT_NE(err.find("cannot be exported as QPX: 4 column(s) have no QPX intensity label"), std::string::npos) << err;
  EXPECT_NE(err.find("label 'Custom1'"), std::string::npos) << err;
  EXPECT_TRUE(fs::is_empty(qpx));
  EXPECT_FALSE(fs::exists(scratch / "out.mzTab"));
}

TEST(LabeledExperimentFinish, InferenceSettings)
{
  using Options = LabeledQuantWorkflow::Options;
  const std::vector<std::pair<std::string, std::function<void(Options&)>>> cases = {
    {"bayesian", [](Options& o) { o.bayesian_inference = true; }},
    {"bayesian, shared peptides, picked protein FDR",
     [](Options& o) {
       o.bayesian_inference = true;
       o.protein_quantification = "shared_peptides";
       o.picked_protein_fdr = true;
     }},
    {"PSM+peptide FDR at 0.05",
     [](Options& o) {
       o.peptide_level_fdr = true;
       o.psm_fdr = 0.05;
     }},
    // Every generated peptide names one protein, so the strict filter keeps them all.
    {"strictly unique peptides", [](Options& o) { o.protein_quantification = "strictly_unique_peptides"; }},
  };
  for (const auto& [name, inference] : cases)
  {
    ZelvorTest::ScratchDir scratch;
    ConsensusMap map;
    EXPECT_EQ(finish(map, (scratch / "out.mzTab").string(), "", "", inference), LabeledQuantStatus::OK) << name;
    EXPECT_TRUE(std::filesystem::exists(scratch / "out.mzTab")) << name;
    const auto& run = map.getProteinIdentifications().front();
    EXPECT_EQ(run.getScoreType(), "q-value") << name;
    EXPECT_GE(run.getIndistinguishableProteins().size(), 6u) << name;
  }
}

TEST(LabeledExperimentFinish, TestModeOutputIsReproducible)
{
  ZelvorTest::ScratchDir scratch;
  std::vector<std::string> texts;
  for (const char* name : {"first.consensusXML", "second.consensusXML"})
  {
    ConsensusMap map;
    ASSERT_EQ(finish(map, "", (scratch / name).string(), ""), LabeledQuantStatus::OK);
    std::ifstream in(scratch / name, std::ios::binary);
    texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_FALSE(texts[0].empty());
  EXPECT_EQ(texts[0], texts[1]);
  // The protein-group ratios travel with the groups.
  EXPECT_NE(texts[0].find(":fraction_group_level_ratio\""), std::string::npos);
}
