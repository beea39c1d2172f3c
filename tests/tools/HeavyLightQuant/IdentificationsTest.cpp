// Identifications of a run: loading, checks with their exit codes and the prepared result, on generated
// SILAC runs.
#include "LabeledWorkflowOptions.h"

#include <zelvor/format/idxml/IdXMLFile.h>

#include "TestSupport.h"

using namespace Zelvor;
namespace fs = std::filesystem;

namespace
{
  class HeavyLightQuantIds : public ::testing::Test
  {
  protected:
    void SetUp() override
    {
      const auto result = ZelvorTest::run({ZelvorTest::testBinary("SilacRunGenerator").string(), dir_.path().string(), "2", "1"});
      ASSERT_EQ(result.exit_code, 0) << result.err;
      // The generated run is loaded into the fixture's own members, so each test can edit
      // proteins_ and peptides_ and then hand the edited copies to runWith.
      IdXMLFile().load(file("run1.idXML"), proteins_, peptides_);
    }
    std::string file(const std::string& name) const { return (dir_.path() / name).string(); }

    // Writes the (changed) identifications and runs the tool on them.
    ZelvorTest::ProcessResult runWith(const std::vector<std::string>& extra = {})
    {
      // The file is rewritten on every call, so each run of the tool sees the current state of
      // proteins_ and peptides_, including edits made since the previous call.
      IdXMLFile().store(file("changed.idXML"), proteins_, peptides_);
      std::vector<std::string> args = {ZelvorTest::toolBinary("HeavyLightQuant").string(), "-in", file("run1.mzML"), "-ids", file("changed.idXML"),
                                       "-out_cxml", file("o.consensusXML"), "-no_progress"};
      // Extra options go after the fixed ones, which lets a step add '-force' without repeating
      // the inputs.
      args.insert(args.end(), extra.begin(), extra.end());
      return ZelvorTest::run(args);
    }

    // Each test gets its own scratch directory from SetUp, so the edits of one test never reach
    // another.
    ZelvorTest::ScratchDir dir_;
    std::vector<ProteinIdentification> proteins_;
    PeptideIdentificationList peptides_;
  };
} // namespace

// The steps share proteins_ and peptides_, so each fault is undone (pop_back, resetting the run
// path) before the next step and only one check fails at a time; the unpatched run must pass first
// so that later failures are due to the edits.
TEST_F(HeavyLightQuantIds, ChecksEndWithIncompatibleInput)
{
  // Prepared runs are quantified, linked and written.
  auto result = runWith();
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(fs::exists(file("o.consensusXML")));

  // Two identification runs.
  proteins_.push_back(proteins_.front());
  result = runWith();
  EXPECT_EQ(result.exit_code, 11);
  EXPECT_NE(result.err.find("): Exactly one protein identification run must be annotated in " + file("changed.idXML")), std::string::npos)
    << result.err;
  // Back to exactly one run, so the steps below test only their own change.
  proteins_.pop_back();

  // Two spectra files named by the run.
  proteins_.front().setPrimaryMSRunPath({"a.mzML", "b.mzML"});
  result = runWith();
  EXPECT_EQ(result.exit_code, 11);
  EXPECT_NE(result.err.find("HeavyLightQuant does not support merged ID runs. ID file: "), std::string::npos) << result.err;
  // An empty run path is accepted with exit code 0: the tool warns and falls back to the spectra
  // file given at the same input position.
  proteins_.front().setPrimaryMSRunPath({});
  result = runWith();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.err.find("Warning: No spectra file origin annotated in ID file."), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("MS run path not set in ID file: " + file("changed.idXML") +
                            "\nResetting reference to MS file provided at same input position."),
            std::string::npos)
    << result.err;
  proteins_.front().setPrimaryMSRunPath({"run1.mzML"});

  // Labels not searched: 11, or a warning with -force.
  auto& variable = proteins_.front().getSearchParameters().variable_modifications;
  // Only the lysine label is listed, so the default '-labels [][Lys8,Arg10]' lacks Arg10, and the
  // message names it with its long form Label:13C(6)15N(4).
  variable = {"Oxidation (M)", "Label:13C(6)15N(2) (K)"};
  result = runWith();
  EXPECT_EQ(result.exit_code, 11);
  EXPECT_NE(result.err.find("do not contain the modification(s) implied by '-labels [][Lys8,Arg10]': Arg10 = Label:13C(6)15N(4). Without them"),
            std::string::npos)
    << result.err;
  EXPECT_NE(result.err.find("Use '-force' to run anyway."), std::string::npos);
  result = runWith({"-force"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.err.find("Continuing because of '-force'."), std::string::npos) << result.err;
  // No search modifications at all: only a warning.
  variable.clear();
  proteins_.front().getSearchParameters().fixed_modifications.clear();
  result = runWith();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.err.find("records no search modifications"), std::string::npos) << result.err;

  // A hit without a posterior error probability.
  peptides_[1].getHits()[0].removeMetaValue("Posterior Error Probability_score");
  result = runWith();
  EXPECT_EQ(result.exit_code, 11);
  EXPECT_NE(result.err.find("HeavyLightQuant expects a Posterior Error Probability score in all Peptide IDs. ID file: "), std::string::npos)
    << result.err;
}

TEST_F(HeavyLightQuantIds, PreparedIdentifications)
{
  // A repeat of the first identification and one without spectrum reference.
  PeptideIdentification repeat = peptides_[0];
  repeat.getHits()[0].setMetaValue("Posterior Error Probability_score", 0.5);
  peptides_.push_back(repeat);
  // The reference is saved before it is removed so that the repaired value can be compared with
  // it.
  const std::string expected_reference = peptides_[2].getSpectrumReference();
  peptides_[2].removeMetaValue("spectrum_reference");
  // protein_references is expected to survive only in strict mode, as the check after the loop
  // shows.
  peptides_[0].getHits()[0].setMetaValue("protein_references", "unique");
  peptides_[0].getHits()[0].setMetaValue("calcMZ", 1.0);
  IdXMLFile().store(file("changed.idXML"), proteins_, peptides_);

  // Both protein quantification modes load the same stored file, so any difference between them
  // comes from the option alone.
  for (const bool strict : {false, true})
  {
    auto options = ZelvorTest::workflowOptions();
    if (strict) options.protein_quantification = "strictly_unique_peptides";
    LabeledQuantWorkflow workflow(options);
    std::vector<ProteinIdentification> runs;
    PeptideIdentificationList ids;
    std::set<std::string> fixed, variable;
    MSExperiment ms1;
    // Fraction group 3 and fraction 2 come back as the run's meta values and in its identifier
    // "search_run1_3F2".
    const auto code = workflow.loadIdentifications(file("changed.idXML"), file("run1.mzML"), file("proteins.fasta"), 3, 2, runs, ids, fixed, variable, ms1);
    ASSERT_EQ(code, LabeledQuantStatus::OK);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].getIdentifier(), "search_run1_3F2");
    EXPECT_EQ(static_cast<int>(runs[0].getMetaValue("fraction_group")), 3);
    EXPECT_EQ(static_cast<int>(runs[0].getMetaValue("fraction")), 2);
    std::vector<std::string> paths;
    runs[0].getPrimaryMSRunPath(paths);
    EXPECT_EQ(paths, std::vector<std::string>{file("run1.mzML")});
    EXPECT_EQ(fixed, std::set<std::string>{"Carbamidomethyl (C)"});
    EXPECT_EQ(variable.count("Label:13C(6)15N(4) (R)"), 1u);
    EXPECT_TRUE(workflow.decoyAffixKnown());
    EXPECT_EQ(workflow.decoyAffix(), "DECOY_");
    // The repeat is gone; every identification keeps its best (target) hit with its PEP as main score.
    ASSERT_EQ(ids.size(), peptides_.size() - 1);
    for (const auto& id : ids)
    {
      EXPECT_EQ(id.getScoreType(), "Posterior Error Probability");
      ASSERT_EQ(id.getHits().size(), 1u);
      // A PEP below 0.1 shows that the survivor is the original and not the repeat with 0.5.
      EXPECT_LT(id.getHits()[0].getScore(), 0.1);
      EXPECT_EQ(id.getHits()[0].getMetaValue("target_decoy").toString(), "target");
      EXPECT_FALSE(id.getHits()[0].metaValueExists("calcMZ"));
      EXPECT_TRUE(id.getHits()[0].metaValueExists("hyperscore_score"));
    }
    // Only strictly_unique_peptides keeps the protein_references value set on the first hit.
    EXPECT_EQ(ids[0].getHits()[0].metaValueExists("protein_references"), strict);
    for (const auto& id : ids) EXPECT_EQ(id.getIdentifier(), "search_run1_3F2");
    // The missing reference is repaired from the MS2 spectrum at the identification's retention time.
    EXPECT_EQ(ids[2].getSpectrumReference(), expected_reference);
    EXPECT_FALSE(ids[0].metaValueExists("FAIMS_CV"));
    EXPECT_FALSE(ms1.getSpectra().empty());
    // ms1 receives only the level-1 spectra of the run.
    for (const auto& spectrum : ms1.getSpectra()) EXPECT_EQ(spectrum.getMSLevel(), 1u);
  }
}

TEST_F(HeavyLightQuantIds, MzIdentMLInput)
{
  // The generator's mzIdentML is valid against the 1.1 schema.
  ZELVOR_REQUIRE_SHARED_DATA(xsd, "mzidentml/schema/mzIdentML1.1.0.xsd");
  const auto valid = ZelvorTest::runPythonCheck("validate_xsd.py", {xsd.string(), file("run1.mzid")});
  ASSERT_EQ(valid.exit_code, 0) << valid.out << valid.err;

  LabeledQuantWorkflow workflow(ZelvorTest::workflowOptions());
  std::vector<ProteinIdentification> runs;
  PeptideIdentificationList ids;
  std::set<std::string> fixed, variable;
  MSExperiment ms1;
  // No FASTA path is given here, and the run is placed at fraction group 1, fraction 1.
  ASSERT_EQ(workflow.loadIdentifications(file("run1.mzid"), file("run1.mzML"), "", 1, 1, runs, ids, fixed, variable, ms1), LabeledQuantStatus::OK);
  // Nothing is removed here, so the mzid gives the same count as the unchanged idXML.
  ASSERT_EQ(ids.size(), peptides_.size());
  EXPECT_EQ(variable.count("Label:13C(6)15N(2) (K)"), 1u);
  // Index i pairs the mzid identification with the idXML one, which relies on both loads keeping
  // the generated order.
  for (std::size_t i = 0; i < ids.size(); ++i)
  {
    EXPECT_EQ(ids[i].getScoreType(), "Posterior Error Probability");
    ASSERT_EQ(ids[i].getHits().size(), 1u);
    // The PEP of the target hit, as in the idXML of the same run.
    EXPECT_NEAR(ids[i].getHits()[0].getScore(), static_cast<double>(peptides_[i].getHits()[0].getMetaValue("Posterior Error Probability_score")),
                1e-9);
    EXPECT_EQ(ids[i].getSpectrumReference(), peptides_[i].getSpectrumReference());
  }
}
