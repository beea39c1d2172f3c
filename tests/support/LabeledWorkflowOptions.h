// Settings of the labelled quantification as the program's defaults give them, with a test's changes, and
// the detection of a generated run.
#pragma once

#include <zelvor/analysis/quantitation/labeled/LabeledQuantSections.h>
#include <zelvor/analysis/quantitation/labeled/LabeledQuantWorkflow.h>
#include <zelvor/base/ParamValue.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/FeatureMap.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ZelvorTest
{
  // `sections`: values of section keys ("algorithm:charge" -> "2:4"), typed as the program reads them.
  inline Zelvor::LabeledQuantWorkflow::Options workflowOptions(const std::string& labels = "[][Lys8,Arg10]",
                                                              const std::vector<std::pair<std::string, Zelvor::ParamValue>>& sections = {})
  {
    Zelvor::LabeledQuantWorkflow::Options options;
    options.parameters = Zelvor::LabeledQuantSections::defaults();
    options.labels = labels;
    for (const auto& [key, value] : sections) options.parameters.setValue(key, value);
    return options;
  }

  // The identifications and detected multiplets of one run.
  struct DetectedRun
  {
    std::vector<Zelvor::ProteinIdentification> runs;
    Zelvor::PeptideIdentificationList ids;
    std::set<std::string> fixed, variable;
    Zelvor::ConsensusMap multiplets;
    Zelvor::FeatureMap features;
    Zelvor::MSExperiment blacklist, centroided;
  };

  // Loads run1.idXML of `dir` and detects the multiplets of run1.mzML (call with ASSERT_NO_FATAL_FAILURE).
  inline void detectRun1(Zelvor::LabeledQuantWorkflow& workflow, const std::filesystem::path& dir, DetectedRun& run)
  {
    Zelvor::MSExperiment ms1;
    ASSERT_EQ(workflow.loadIdentifications((dir / "run1.idXML").string(), (dir / "run1.mzML").string(), "", 1, 1, run.runs, run.ids, run.fixed,
                                           run.variable, ms1),
              Zelvor::LabeledQuantStatus::OK);
    ASSERT_EQ(workflow.detectMultiplets((dir / "run1.mzML").string(), ms1, run.multiplets, run.features, run.blacklist, run.centroided),
              Zelvor::LabeledQuantStatus::OK);
  }
} // namespace ZelvorTest
